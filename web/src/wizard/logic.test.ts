import { describe, expect, it } from "vitest";
import { defaultSettings } from "../catalogue";
import { golden } from "../test/golden";
import { gateError, type GateState } from "./flow";
import { errorText, successText, visiblePrompts } from "./logic";

const none = defaultSettings.companions;
const open: GateState = { claudeStatus: null, quorvelConnected: null, companions: none, readiness: {}, report: null };
const report = (all_passed: boolean) => ({ ...golden.verify_report, all_passed });
const installed = golden.claude_desktop_status;

describe("primary button gate", () => {
  it.each<[string, number, Partial<GateState>, string | null]>([
    ["Welcome always passes", 0, {}, null],
    ["no Claude status yet", 1, {}, "Claude Desktop must be installed before continuing."],
    ["Claude not installed", 1, { claudeStatus: { ...installed, installed: false } }, "Claude Desktop must be installed before continuing."],
    ["Claude installed", 1, { claudeStatus: installed }, null],
    ["Companions always passes", 2, {}, null],
    ["Quorvel unknown", 3, {}, "Connect your Quorvel account before continuing."],
    ["Quorvel disconnected", 3, { quorvelConnected: false }, "Connect your Quorvel account before continuing."],
    ["Quorvel connected", 3, { quorvelConnected: true }, null],
    ["no companion chosen", 4, {}, null],
    ["a chosen companion not reported", 4, { companions: { ...none, notion: true } }, "Complete setup for each selected companion before continuing."],
    ["one of two chosen not ready", 4, { companions: { ...none, notion: true, foundry: true }, readiness: { notion: true, foundry: false } }, "Complete setup for each selected companion before continuing."],
    ["every chosen one ready", 4, { companions: { ...none, notion: true, foundry: true }, readiness: { notion: true, foundry: true } }, null],
    ["ready but not chosen does not matter", 4, { readiness: { obsidian: false } }, null],
    ["no report", 5, {}, "Run verification and ensure all checks pass before finishing."],
    ["failed report", 5, { report: report(false) }, "Run verification and ensure all checks pass before finishing."],
    ["passed report", 5, { report: report(true) }, null],
  ])("%s", (_name, step, state, expected) => {
    expect(gateError(step, { ...open, ...state })).toBe(expected);
  });
});

describe("banner texts", () => {
  it.each<[unknown, string]>([
    ["Vault list refreshed.", "Vault list refreshed."],
    ["  padded  ", "  padded  "],
    ["", "Done."],
    [" \n\t", "Done."],
    [undefined, "Done."],
    [null, "Done."],
    [{ config_path: "x" }, "Done."],
  ])("success answer %j shows %j", (answer, shown) => {
    expect(successText(answer)).toBe(shown);
  });

  it.each<[unknown, string]>([
    ["Node.js runtime is not available. Run Install / repair first.", "Node.js runtime is not available. Run Install / repair first."],
    [new Error("Notion OAuth was not detected."), "Notion OAuth was not detected."],
    [42, "42"],
  ])("rejection %j shows %j", (error, shown) => {
    expect(errorText(error)).toBe(shown);
  });
});

describe("sample prompts", () => {
  it("shows only prompts whose companions are all chosen, in table order", () => {
    expect(visiblePrompts(none)).toEqual([]);
    expect(visiblePrompts({ ...none, obsidian: true, notebooklm: true }).map((p) => p.id)).toEqual([
      "notebooklm-podcast",
      "obsidian-export",
    ]);
  });
});
