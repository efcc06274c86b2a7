import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { VerifyCheck, VerifyReport } from "../../types";
import { golden } from "../../test/golden";
import { bannerText, click, settingsWith, settle, startWizard, subtitle, walkTo } from "../../test/wizard";

const check = (id: string, passed: boolean, blocking: boolean, detail: string | null = null): VerifyCheck => ({
  id,
  label: `Label ${id}`,
  passed,
  detail,
  fix_hint: `Fix ${id}`,
  blocking,
});

const rows = () =>
  [...document.querySelectorAll(".check-row")].map((row) => ({
    outcome: row.className.replace("check-row check-row--", ""),
    icon: row.querySelector(".check-row__icon")?.textContent,
    text: row.querySelector(".check-row__body")?.textContent,
  }));

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("Verify step", () => {
  it("lists every check with its outcome, detail and fix hint", async () => {
    const report: VerifyReport = {
      all_passed: true,
      checks: [check("claude-config", true, true, "found"), check("foundry-bridge", false, false, "port closed"), check("node", false, true)],
      config_path: null,
    };
    await startWizard({ verify_setup: report });
    await walkTo(5);
    expect(screen.getByText("Click Verify Setup to confirm everything is configured correctly.")).toBeTruthy();
    await click("Verify Setup");
    expect(rows()).toEqual([
      { outcome: "pass", icon: "✓", text: "Label claude-configfound" },
      { outcome: "warn", icon: "○", text: "Label foundry-bridgeport closedFix foundry-bridge" },
      { outcome: "fail", icon: "✗", text: "Label nodeFix node" },
    ]);
    await click("Finish");
    expect(subtitle()).toBe("You're all set!");
  });

  it("keeps the last report when a verification fails, and its verdict still decides Finish", async () => {
    const bridge = await startWizard({ verify_setup: { ...golden.verify_report, all_passed: false } });
    await walkTo(5);
    await click("Verify Setup");
    expect(bannerText()).toBe("Some checks failed. Review the list below.");
    bridge.on({ verify_setup: () => { throw "Invalid tavrin-settings.json: bad"; } });
    await click("Verify Setup");
    expect(bannerText()).toBe("Invalid tavrin-settings.json: bad");
    expect(rows()).toHaveLength(golden.verify_report.checks.length);
    await click("Finish");
    expect(bannerText()).toBe("Run verification and ensure all checks pass before finishing.");
  });

  it("repairs and then verifies again, showing the repair's text whatever the checks say", async () => {
    const bridge = await startWizard({ verify_setup: { all_passed: false, checks: [check("node", false, true)], config_path: null } });
    await walkTo(5);
    await click("Repair Installation");
    expect(bannerText()).toBe("Installation repaired and re-verified.");
    expect(bridge.commands().slice(-2)).toEqual(["repair_installation", "verify_setup"]);
    expect(rows().map((row) => row.icon)).toEqual(["✗"]);

    bridge.on({ repair_installation: () => { throw "Node.js runtime is not available."; } });
    const before = bridge.commands().length;
    await click("Repair Installation");
    expect(bannerText()).toBe("Node.js runtime is not available.");
    expect(bridge.commands().slice(before)).toEqual(["repair_installation"]);
  });
});

describe("Done step", () => {
  it("shows the prompts of the chosen companions only", async () => {
    await startWizard();
    await walkTo(6);
    expect(screen.getByText("Sample prompts")).toBeTruthy();
    expect(document.querySelectorAll(".prompt-card")).toHaveLength(0);
  });

  it("copies a prompt, marks it for two seconds, and reports a refused copy", async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    await startWizard({ get_selections: settingsWith({ notion: true, foundry: true }), check_notion_oauth: [true, ""] });
    await walkTo(4);
    fireEvent.click(screen.getByRole("checkbox", { name: /must be enabled per world/ }));
    await settle();
    await walkToDone();
    expect(screen.getAllByRole("heading", { level: 4 }).map((h) => h.textContent)).toEqual([
      "Foundry session recon",
      "Sync campaign wiki to Notion",
    ]);

    vi.useFakeTimers();
    await click("Copy Foundry session recon prompt");
    expect(writeText.mock.calls[0][0]).toMatch(/^Help me prep Foundry VTT.*\n\nSteps:\n1\. From Quorvel/s);
    expect(writeText.mock.calls[0][0]).toMatch(/enable the module in my world\.$/);
    expect(bannerText()).toBe("Prompt copied to clipboard.");
    expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(1500));
    await click("Copy Sync campaign wiki to Notion prompt");
    expect(screen.getByRole("button", { name: "Copy Foundry session recon prompt" })).toBeTruthy();
    // the first copy's timer clears the mark of the second
    await act(async () => vi.advanceTimersByTime(500));
    expect(screen.queryByRole("button", { name: "Copied" })).toBeNull();
    vi.useRealTimers();

    writeText.mockRejectedValue(new Error("denied"));
    await click("Copy Sync campaign wiki to Notion prompt");
    expect(bannerText()).toBe("Could not copy to clipboard. Select the text and copy manually.");
  });

  it("collapses a prompt taller than the cut and toggles it", async () => {
    vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockReturnValue(137);
    await startWizard({ get_selections: settingsWith({ obsidian: true }) });
    await walkTo(4);
    fireEvent.change(screen.getByPlaceholderText("/Users/you/Documents/MyVault"), { target: { value: "/v" } });
    await click("Add Vault");
    await click("Save Vault Connections");
    await walkToDone();
    const toggle = screen.getByRole("button", { name: "Show Full Prompt" });
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
    expect(document.querySelector(".prompt-card__text--collapsed")).toBeTruthy();
    await click("Show Full Prompt");
    expect(screen.getByRole("button", { name: "Show Less" }).getAttribute("aria-expanded")).toBe("true");
    expect(document.querySelector(".prompt-card__text--collapsed")).toBeNull();
  });

  it("removes the managed entries only when confirmed", async () => {
    const bridge = await startWizard();
    await walkTo(6);
    await click("Restart Claude Desktop");
    expect(bannerText()).toBe("Claude Desktop restarted.");
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    await click("Uninstall managed MCP entries");
    expect(confirm).toHaveBeenCalledWith(
      "Remove all Tavrin-managed MCP entries from Claude Desktop config? Other MCP servers will not be changed.",
    );
    expect(bridge.commands()).not.toContain("remove_managed_entries");
    expect(bannerText()).toBe("Claude Desktop restarted.");
    confirm.mockReturnValue(true);
    await click("Uninstall managed MCP entries");
    expect(bannerText()).toBe("Managed MCP entries removed. Restart Claude Desktop.");
    await click("Repair installation");
    expect(bannerText()).toBe("Installation repaired.");
    expect(bridge.commands().slice(-3)).toEqual(["restart_claude_desktop", "remove_managed_entries", "repair_installation"]);
  });

  it("goes back to the companion choice, and the earlier report still allows Finish", async () => {
    const bridge = await startWizard();
    await walkTo(6);
    await click("Manage companions");
    expect(subtitle()).toBe("Step 2 · Choose companion MCPs");
    expect(bannerText()).toBeNull();
    await click("Continue");
    await click("Save & Continue");
    await click("Save & Continue");
    await click("Finish");
    expect(subtitle()).toBe("You're all set!");
    expect(bridge.commands().filter((name) => name === "verify_setup")).toHaveLength(1);
  });
});

/** From step 4 with every chosen companion ready: on to Done. */
async function walkToDone() {
  await click("Save & Continue");
  await click("Verify Setup");
  await click("Finish");
  expect(subtitle()).toBe("You're all set!");
}
