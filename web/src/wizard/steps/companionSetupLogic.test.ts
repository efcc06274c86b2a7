import { describe, expect, it } from "vitest";
import { defaultSettings } from "../../catalogue";
import { golden } from "../../test/golden";
import type { TavrinSettings } from "../../types";
import { manualVault, portFromInput, readinessFor, vaultsToSave, type SetupStatus } from "./companionSetupLogic";

const nothing: SetupStatus = {
  notebooklmInstalled: false,
  notebooklmSignedIn: null,
  notionConnected: null,
  serverInstalled: false,
  moduleInstalled: false,
};
const all = ["notebooklm", "foundry", "notion", "obsidian"] as const;
const settingsWith = (change: Partial<TavrinSettings>): TavrinSettings => ({ ...defaultSettings, ...change });

describe("readiness", () => {
  it("has an entry for each chosen companion only", () => {
    expect(readinessFor(["notion"], defaultSettings, nothing)).toEqual({ notion: false });
  });

  it.each<[string, TavrinSettings, Partial<SetupStatus>, Record<string, boolean>]>([
    ["nothing done", defaultSettings, {}, { notebooklm: false, foundry: false, notion: false, obsidian: false }],
    ["NotebookLM signed in but not installed", defaultSettings, { notebooklmSignedIn: true }, { notebooklm: false }],
    ["NotebookLM installed and signed in", defaultSettings, { notebooklmInstalled: true, notebooklmSignedIn: true }, { notebooklm: true }],
    ["Notion's stored flag is not consulted", settingsWith({ notion: { connected: true } }), { notionConnected: false }, { notion: false }],
    ["Notion connected by the live check", defaultSettings, { notionConnected: true }, { notion: true }],
    ["Foundry without acknowledgement", defaultSettings, { serverInstalled: true, moduleInstalled: true }, { foundry: false }],
    [
      "Foundry with both pieces and acknowledgement",
      settingsWith({ foundry: { ...defaultSettings.foundry, checklist_acknowledged: true } }),
      { serverInstalled: true, moduleInstalled: true },
      { foundry: true },
    ],
    [
      "Obsidian with a saved vault",
      settingsWith({ obsidian: { vaults: [{ path: "/v" }], prefer_mcpvault: true } }),
      {},
      { obsidian: true },
    ],
  ])("%s", (_name, settings, status, expected) => {
    expect(readinessFor([...all], settings, { ...nothing, ...status })).toMatchObject(expected);
  });
});

describe("port field", () => {
  const { port } = golden.default_settings.foundry;
  it.each<[string, number]>([
    ["", port],
    ["0", port],
    ["abc", port],
    ["31414", 31414],
    ["70000", 70000],
  ])("%j gives %d", (typed, port) => {
    expect(portFromInput(typed)).toBe(port);
  });
});

describe("vaults", () => {
  it.each<[string, string]>([
    ["/Users/you/Documents/Campaign", "Campaign"],
    ["/Users/you/Vault/", "Vault"],
    ["/Users/you/Notes/", "Vault"],
    ["Loose", "Loose"],
  ])("a manual path %j is named %j", (path, name) => {
    expect(manualVault(path)).toEqual({ id: path, path, name, exists: true });
  });

  it("saves the selection in order, named after the first listed vault with that path", () => {
    const listed = [
      { id: "a", path: "/a", name: "First A", exists: true },
      { id: "a2", path: "/a", name: "Second A", exists: true },
      { id: "b", path: "/b", name: "B", exists: false },
    ];
    expect(vaultsToSave(["/b", "/x", "/a"], listed)).toEqual([{ path: "/b", name: "B" }, { path: "/x" }, { path: "/a", name: "First A" }]);
  });
});
