import { fireEvent, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { TavrinSettings } from "../../types";
import { golden } from "../../test/golden";
import { bannerText, click, settingsWith, settle, startWizard, walkTo } from "../../test/wizard";

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
// A disabled button stays focusable, so it says so to assistive technology only.
const disabled = (name: string) => button(name).getAttribute("aria-disabled") === "true";
const [, serverVersion] = golden.foundry_server_install;
const lastSaved = (bridge: Awaited<ReturnType<typeof startWizard>>) =>
  bridge.calls.filter((call) => call.command === "save_selections").at(-1)?.args.selections as TavrinSettings;

describe("status refresh", () => {
  it("asks for every chosen companion's state in order and preselects existing vaults", async () => {
    const bridge = await startWizard({
      get_selections: settingsWith({ notebooklm: true, foundry: true, notion: true, obsidian: true }),
      get_dependency_status: { ...golden.dependency_status, notebooklm_ready: true },
      check_notebooklm_auth: () => { throw "nlm failed"; },
      detect_obsidian_vaults: [
        { id: "a", path: "/Users/you/Campaign", name: "Campaign", exists: true },
        { id: "b", path: "/Users/you/Gone", name: "Gone", exists: false },
      ],
    });
    await walkTo(4);
    const start = bridge.commands().lastIndexOf("save_companion_config") + 1;
    const states = [
      "get_dependency_status",
      "check_notebooklm_auth",
      "check_notion_oauth",
      "check_foundry_installed",
      "check_foundry_module_installed",
      "check_foundry_data_detected",
    ];
    // the vault list grew, so the states are asked for again (without detection)
    expect(bridge.commands().slice(start)).toEqual([...states, "detect_obsidian_vaults", ...states]);
    expect(screen.getAllByRole("heading", { level: 3 }).map((h) => h.textContent)).toEqual([
      "NotebookLM",
      "Notion",
      "Foundry VTT",
      "Obsidian",
    ]);
    expect(screen.getByText("Gone").parentElement?.textContent).toContain("Gone (missing)");
    const boxes = screen.getAllByRole("checkbox") as HTMLInputElement[];
    const vaultBox = (label: string) => boxes.find((box) => box.parentElement?.textContent?.includes(label))!;
    expect([vaultBox("/Users/you/Campaign").checked, vaultBox("/Users/you/Gone").checked]).toEqual([true, false]);
    expect(screen.getByText(`(${golden.foundry_data_status[1]})`, { exact: false })).toBeTruthy();
    // a rejected login check counts as not signed in
    expect(disabled("Connect Google / NotebookLM")).toBe(false);
    expect(bannerText()).toBe("Quorvel MCP configuration saved.");
  });
});

describe("NotebookLM", () => {
  it("enables the login only once the tools are installed, and reports a login not detected", async () => {
    const bridge = await startWizard({ get_selections: settingsWith({ notebooklm: true }), check_notebooklm_auth: [false, "expired"] });
    await walkTo(4);
    expect(disabled("Connect Google / NotebookLM")).toBe(true);
    await click("Install / Repair NotebookLM MCP");
    expect(bannerText()).toBe("NotebookLM MCP installed.");
    expect(bridge.calls.at(-1)).toEqual({ command: "install_dependencies", args: { installNotebooklm: true } });
    expect(screen.getByText("NotebookLM MCP installed")).toBeTruthy();

    bridge.on({ run_notebooklm_login: "opened" });
    await click("Connect Google / NotebookLM");
    expect(bannerText()).toBe("NotebookLM login was not detected.");
    expect(bridge.commands()).not.toContain("disconnect_notebooklm_auth");

    bridge.on({ check_notebooklm_auth: [true, "valid"] });
    await click("Connect Google / NotebookLM");
    expect(bannerText()).toBe("NotebookLM login looks valid.");
    expect(bridge.commands().slice(-3)).toEqual(["run_notebooklm_login", "check_notebooklm_auth", "save_companion_config"]);
    await click("Save & Continue");
    expect(bannerText()).toBe("Companion MCP configuration saved.");
  });
});

describe("Notion", () => {
  it("stores the connection after sign-in; a disconnect leaves the stored flag but not readiness", async () => {
    const bridge = await startWizard({ get_selections: settingsWith({ notion: true }) });
    await walkTo(4);
    bridge.on({ run_notion_oauth: "ok", check_notion_oauth: [false, "no tokens"] });
    const entered = bridge.commands().length;
    await click("Connect Notion");
    expect(bannerText()).toBe("Notion OAuth was not detected.");
    expect(bridge.commands().slice(entered)).toEqual(["install_dependencies", "run_notion_oauth", "check_notion_oauth"]);

    bridge.on({ check_notion_oauth: [true, "tokens"] });
    const before = bridge.commands().length;
    await click("Connect Notion");
    expect(bannerText()).toBe("Notion connected.");
    expect(bridge.commands().slice(before, before + 5)).toEqual([
      "install_dependencies",
      "run_notion_oauth",
      "check_notion_oauth",
      "save_selections",
      "save_companion_config",
    ]);
    expect(lastSaved(bridge).notion).toEqual({ connected: true });

    bridge.on({ disconnect_notion_oauth: null, check_notion_oauth: [false, "no tokens"] });
    await click("Disconnect Notion");
    expect(bannerText()).toBe("Notion disconnected.");
    await click("Save & Continue");
    expect(bannerText()).toBe("Complete setup for each selected companion before continuing.");
    await click("Back");
    await click("Back");
    await click("Continue");
    expect(lastSaved(bridge).notion).toEqual({ connected: true });
  });
});

describe("Foundry VTT", () => {
  it("keeps the module button usable until the data folder is known to be missing", async () => {
    let answer: (value: unknown) => void = () => undefined;
    await startWizard({
      get_selections: settingsWith({ foundry: true }),
      check_foundry_installed: false,
      check_foundry_module_installed: false,
      check_foundry_data_detected: () => new Promise((resolve) => (answer = resolve)),
    });
    await walkTo(4);
    expect(disabled("Install Foundry Module")).toBe(false);
    answer([false, null]);
    await settle();
    expect(disabled("Install Foundry Module")).toBe(true);
    expect(screen.getByText("Install Foundry VTT and launch it once before installing the MCP Bridge module.")).toBeTruthy();
  });

  it("installs both pieces, stores the version and the acknowledgement, then lets the step pass", async () => {
    const installed = { server: false, module: false };
    const bridge = await startWizard({
      get_selections: settingsWith({ foundry: true }),
      check_foundry_installed: () => installed.server,
      check_foundry_module_installed: () => installed.module,
      install_foundry_mcp: () => ((installed.server = true), golden.foundry_server_install),
      install_foundry_module: () => (
        (installed.module = true), "Installed Foundry MCP Bridge 0.6.2 into /Users/you/FoundryData/Data/modules"
      ),
    });
    await walkTo(4);
    await click("Install Foundry MCP Server");
    expect(bannerText()).toBe(`Foundry MCP server v${serverVersion} installed and configured.`);
    expect(lastSaved(bridge).foundry.version).toBe(serverVersion);
    expect(screen.getByText("MCP server installed")).toBeTruthy();

    await click("Install Foundry Module");
    expect(bannerText()).toBe("Installed Foundry MCP Bridge 0.6.2 into /Users/you/FoundryData/Data/modules");
    await click("Save & Continue");
    expect(bannerText()).toBe("Complete setup for each selected companion before continuing.");

    fireEvent.change(screen.getByRole("spinbutton"), { target: { value: "" } });
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "192.168.1.20" } });
    const saves = bridge.commands().filter((name) => name === "save_selections").length;
    fireEvent.click(screen.getByRole("checkbox", { name: /must be enabled per world/ }));
    await settle();
    expect(bridge.commands().filter((name) => name === "save_selections").length).toBe(saves + 1);
    expect(lastSaved(bridge).foundry).toMatchObject({
      host: "192.168.1.20",
      port: golden.default_settings.foundry.port,
      checklist_acknowledged: true,
    });
    expect(bannerText()).toBe("Complete setup for each selected companion before continuing.");

    await click("Save & Continue");
    expect(bannerText()).toBe("Companion MCP configuration saved.");
  });

  it("keeps a host typed while the server installs", async () => {
    let finish: (value: unknown) => void = () => undefined;
    const bridge = await startWizard({
      get_selections: settingsWith({ foundry: true }),
      check_foundry_installed: false,
      install_foundry_mcp: () => new Promise((resolve) => (finish = resolve)),
    });
    await walkTo(4);
    await click("Install Foundry MCP Server");
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "10.0.0.5" } });
    finish(golden.foundry_server_install);
    await settle();
    expect(lastSaved(bridge).foundry).toMatchObject({ host: "10.0.0.5", version: serverVersion });
    expect((screen.getByRole("textbox") as HTMLInputElement).value).toBe("10.0.0.5");
  });
});

describe("Obsidian", () => {
  it("adds vaults by hand, keeps them selected across detection and saves them", async () => {
    const bridge = await startWizard({
      get_selections: settingsWith({ obsidian: true }),
      detect_obsidian_vaults: [{ id: "d", path: "/Users/you/Lore", name: "Lore", exists: true }],
    });
    await walkTo(4);
    const field = screen.getByPlaceholderText("/Users/you/Documents/MyVault");
    expect(disabled("Add Vault")).toBe(true);
    fireEvent.change(field, { target: { value: "  /Users/you/Side/  " } });
    await click("Add Vault");
    expect((field as HTMLInputElement).value).toBe("");
    expect(screen.getByText("Vault")).toBeTruthy();

    await click("Save & Continue");
    expect(bannerText()).toBe("Complete setup for each selected companion before continuing.");

    await click("Detect Vaults");
    expect(bannerText()).toBe("Vault list refreshed.");
    expect(screen.queryByText("Vault")).toBeNull();

    await click("Save Vault Connections");
    expect(bannerText()).toBe("Done.");
    expect(lastSaved(bridge).obsidian).toEqual({
      vaults: [{ path: "/Users/you/Lore", name: "Lore" }, { path: "/Users/you/Side/" }],
      prefer_mcpvault: true,
    });
    expect(bridge.commands().at(-1)).not.toBe("save_selections");
    await click("Save & Continue");
    expect(bannerText()).toBe("Companion MCP configuration saved.");
  });

  it("starts again from the saved vaults when the step is entered anew", async () => {
    const saved = settingsWith({ obsidian: true });
    saved.obsidian.vaults = [{ path: "/Users/you/Kept", name: "Kept" }];
    const bridge = await startWizard({
      get_selections: saved,
      detect_obsidian_vaults: [
        { id: "k", path: "/Users/you/Kept", name: "Kept", exists: true },
        { id: "o", path: "/Users/you/Other", name: "Other", exists: true },
      ],
    });
    await walkTo(4);
    const checked = () =>
      (screen.getAllByRole("checkbox") as HTMLInputElement[]).filter((box) => box.checked).map((box) => box.parentElement?.textContent);
    expect(checked()).toEqual(["Kept/Users/you/Kept", "Use mcpvault (uncheck for filesystem server fallback)"]);
    fireEvent.click(screen.getByText("Other"));
    await click("Back");
    await click("Save & Continue");
    expect(checked()).toEqual(["Kept/Users/you/Kept", "Use mcpvault (uncheck for filesystem server fallback)"]);
    expect(bridge.commands().filter((name) => name === "detect_obsidian_vaults").length).toBe(2);

    fireEvent.click(screen.getByRole("checkbox", { name: /Use mcpvault/ }));
    await settle();
    expect(lastSaved(bridge).obsidian.prefer_mcpvault).toBe(false);
  });
});
