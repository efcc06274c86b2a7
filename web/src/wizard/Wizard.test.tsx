import { fireEvent, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { golden } from "../test/golden";
import { bannerText, click, later, settingsWith, settle, startWizard, subtitle, walkTo } from "../test/wizard";
import { claudeRequired } from "./flow";
import { stepSettleMs } from "./Shell";

describe("wizard start", () => {
  it("asks for Claude Desktop's status and the selections, and listens to progress", async () => {
    const bridge = await startWizard({ get_selections: settingsWith({ notion: true }) });
    expect(bridge.calls.map((call) => call.command)).toEqual(["check_claude_desktop", "get_selections", "plugin:event|listen"]);
    expect(bridge.listenerCount("install-progress")).toBe(1);
    await walkTo(2);
    expect(screen.getByRole("checkbox", { name: "Notion" })).toHaveProperty("checked", true);
  });

  it("keeps the defaults when the selections cannot be read, and shows nothing", async () => {
    await startWizard({ get_selections: () => { throw "Invalid tavrin-settings.json: expected value"; } });
    await walkTo(2);
    expect(bannerText()).toBeNull();
    expect(screen.getAllByRole("checkbox").map((box) => (box as HTMLInputElement).checked)).toEqual([false, false, false, false]);
  });
});

describe("moving through the steps", () => {
  it("walks from Welcome to Done with the commands of each step", async () => {
    const bridge = await startWizard();
    expect(subtitle()).toBeNull();
    await click("Get Started");
    expect(subtitle()).toBe("Step 1 · Install Claude Desktop");
    expect(screen.getByText("Claude Desktop was found on this computer.")).toBeTruthy();
    await click("Continue");
    expect(subtitle()).toBe("Step 2 · Choose companion MCPs");
    await click("Continue");
    expect(bannerText()).toBe("Companion selections saved.");
    expect(subtitle()).toBe("Step 3 · Connect Quorvel");
    await click("Save & Continue");
    expect(bannerText()).toBe("Quorvel MCP configuration saved.");
    expect(screen.getByText("No optional companions selected. Continue to verify Quorvel only.")).toBeTruthy();
    await click("Save & Continue");
    expect(bannerText()).toBe("Companion MCP configuration saved.");
    await click("Finish");
    expect(bannerText()).toBe("Run verification and ensure all checks pass before finishing.");
    await click("Verify Setup");
    expect(bannerText()).toBe("All checks passed.");
    await click("Finish");
    expect(subtitle()).toBe("You're all set!");
    expect(document.querySelector(".shell__footer")).toBeNull();
    expect(bridge.commands().slice(2)).toEqual([
      "save_selections",
      "check_quorvel_oauth",
      "save_companion_config",
      "save_companion_config",
      "verify_setup",
    ]);
  });

  it("does not leave the Claude Desktop step before the status says installed", async () => {
    let answer: (value: unknown) => void = () => undefined;
    const bridge = await startWizard({ check_claude_desktop: () => new Promise((resolve) => (answer = resolve)) });
    await click("Get Started");
    expect(screen.getByText("Not found")).toBeTruthy();
    await click("Continue");
    expect(bannerText()).toBe("Claude Desktop must be installed before continuing.");
    expect(subtitle()).toBe("Step 1 · Install Claude Desktop");

    answer({ ...golden.claude_desktop_status, installed: false, config_path: null });
    await settle();
    bridge.on({ check_claude_desktop: golden.claude_desktop_status });
    await click("Check Again");
    expect(screen.getByText("Found")).toBeTruthy();
    expect(screen.getByText(`Config: ${golden.claude_desktop_status.config_path}`)).toBeTruthy();
    await click("Continue");
    expect(subtitle()).toBe("Step 2 · Choose companion MCPs");
  });

  it("shows a failing action's error exactly and stays on the step", async () => {
    const failure = "  Invalid tavrin-settings.json: missing field `companions`  ";
    await startWizard({ save_selections: () => { throw failure; } });
    await walkTo(2);
    await click("Continue");
    expect(bannerText()).toBe(failure);
    expect(document.querySelector(".status-banner--error")).toBeTruthy();
    expect(subtitle()).toBe("Step 2 · Choose companion MCPs");
  });

  it("shows progress events as info banners and clears the banner on Back", async () => {
    let finish: () => void = () => undefined;
    const bridge = await startWizard({ save_selections: () => new Promise<void>((resolve) => (finish = resolve)) });
    await walkTo(2);
    await click("Continue");
    expect(document.querySelector(".spinner")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Back" })).toHaveProperty("disabled", true);
    bridge.emit("install-progress", "Downloading Node.js 22.15.0...");
    await settle();
    expect(bannerText()).toBe("Downloading Node.js 22.15.0...");
    finish();
    await settle();
    bridge.emit("install-progress", "late line");
    await settle();
    expect(bannerText()).toBe("late line");
    expect(document.querySelector(".spinner")).toBeNull();
    await click("Back");
    expect(bannerText()).toBeNull();
    expect(subtitle()).toBe("Step 2 · Choose companion MCPs");
  });

  it("keeps toggled companions in the page after Back without storing them", async () => {
    const bridge = await startWizard();
    await walkTo(2);
    fireEvent.click(screen.getByText("Foundry VTT"));
    fireEvent.click(screen.getByRole("checkbox", { name: "Obsidian" }));
    fireEvent.click(screen.getByRole("link", { name: "Notion MCP docs" }));
    await click("Back");
    await click("Continue");
    expect(screen.getAllByRole("checkbox").map((box) => (box as HTMLInputElement).checked)).toEqual([false, true, false, true]);
    expect(bridge.commands()).not.toContain("save_selections");
    await click("Continue");
    expect(bridge.calls.find((call) => call.command === "save_selections")?.args.selections).toMatchObject({
      companions: { notebooklm: false, foundry: true, notion: false, obsidian: true },
    });
  });
});

describe("Claude Desktop step's banner", () => {
  const found = golden.claude_desktop_status;
  const missing = { ...found, installed: false, config_path: null };

  it.each([
    ["goes when the start-up answer finds Claude Desktop", "start", found, null],
    ["goes when Check Again finds Claude Desktop", "check", found, null],
    ["stays when Check Again does not find it", "check", missing, claudeRequired],
  ])("%s", async (_, by, status, expected) => {
    let answer: (value: unknown) => void = () => undefined;
    const bridge = await startWizard({ check_claude_desktop: () => new Promise((resolve) => (answer = resolve)) });
    await click("Get Started");
    await click("Continue");
    expect(bannerText()).toBe(claudeRequired);
    if (by === "check") {
      answer(missing);
      await settle();
      bridge.on({ check_claude_desktop: status });
      await click("Check Again");
    } else {
      answer(status);
      await settle();
    }
    expect(bannerText()).toBe(expected);
    expect(screen.getByText(status.installed ? "Found" : "Not found")).toBeTruthy();
  });
});

describe("one activation changes the step once", () => {
  const primary = () => document.querySelector<HTMLButtonElement>(".shell__footer .btn--primary");
  // A press of the mouse as a browser handles it: unless the page prevents it, the button under
  // the pointer takes the focus; `detail` counts the presses of a double-click.
  const press = (target: HTMLElement, detail: number) => {
    if (fireEvent.mouseDown(target, { detail })) target.focus();
    fireEvent.mouseUp(target, { detail });
    fireEvent.click(target, { detail });
  };
  // Enter as a browser handles it: on a focused button it is a click with detail 0.
  const pressEnter = () => {
    const target = document.activeElement as HTMLElement;
    fireEvent.keyDown(target, { key: "Enter" });
    if (target instanceof HTMLButtonElement) fireEvent.click(target, { detail: 0 });
  };
  // The second activation comes after the settle time, so only the guard named holds it back.
  const ways = {
    // The second click lands where the first did: on the new step's primary button, if it has one.
    "a double-click": async () => {
      press(primary()!, 1);
      await settle();
      later(stepSettleMs);
      press(primary() ?? document.body, 2);
    },
    "two Enters": async () => {
      primary()!.focus();
      pressEnter();
      await settle();
      later(stepSettleMs);
      pressEnter();
    },
  };
  const targets = [
    [0, "Step 1 · Install Claude Desktop", "Claude Desktop"],
    [1, "Step 2 · Choose companion MCPs", "Optional companion MCPs"],
    [5, "You're all set!", "Setup complete!"],
  ] as const;
  const cases = targets.flatMap((target) => (["a double-click", "two Enters"] as const).map((way) => [way, ...target] as const));

  it.each(cases)("%s on step %i's primary button opens %j with the focus on its heading", async (way, from, to, heading) => {
    const bridge = await startWizard();
    await walkTo(from);
    if (from === 5) await click("Verify Setup");
    const before = bridge.commands().length;
    later(stepSettleMs);
    await ways[way]();
    await settle();
    expect(subtitle()).toBe(to);
    expect(document.activeElement?.tagName).toBe("H2");
    expect(document.activeElement?.textContent).toBe(heading);
    expect(bridge.commands().slice(before)).toEqual([]);
  });

  it.each([
    [1, "Back", null],
    [1, "Continue", "Step 2 · Choose companion MCPs"],
    [3, "Back", "Step 2 · Choose companion MCPs"],
    [3, "Save & Continue", "Step 4 · Set up companions"],
  ])("on step %i, %s does nothing right after the step opened, and works once it settled", async (step, name, after) => {
    await startWizard();
    await walkTo(step);
    const opened = subtitle();
    fireEvent.click(screen.getByRole("button", { name }), { detail: 1 });
    await settle();
    expect(subtitle()).toBe(opened);
    later(stepSettleMs);
    fireEvent.click(screen.getByRole("button", { name }), { detail: 1 });
    await settle();
    expect(subtitle()).toBe(after);
  });
});

describe("scrolling the main area", () => {
  afterEach(() => vi.restoreAllMocks());

  const main = () => document.querySelector(".shell__main") as HTMLElement;
  // jsdom keeps no scroll offset, so the test gives the main area one of its own.
  const scrollDown = () => Object.defineProperty(main(), "scrollTop", { value: 400, writable: true, configurable: true });

  it("opens each step at the top, whatever the step before was scrolled to", async () => {
    await startWizard();
    await walkTo(5);
    await click("Verify Setup");
    scrollDown();
    await click("Finish");
    expect(subtitle()).toBe("You're all set!");
    expect(main().scrollTop).toBe(0);
    scrollDown();
    await click("Manage companions");
    expect(main().scrollTop).toBe(0);
  });

  it("brings each new banner into view", async () => {
    const scrolled = vi.spyOn(Element.prototype, "scrollIntoView");
    await startWizard();
    await walkTo(5);
    scrolled.mockClear();
    await click("Finish");
    expect(bannerText()).toBe("Run verification and ensure all checks pass before finishing.");
    await click("Finish");
    const banner = document.querySelector(".status-banner");
    expect(scrolled.mock.contexts).toEqual([banner, banner]);
  });
});

describe("Quorvel step", () => {
  it("connects the account, and refuses to go on while it is not connected", async () => {
    const bridge = await startWizard({ check_quorvel_oauth: [false, "No tokens"] });
    await walkTo(3);
    expect(screen.getByText("Not connected")).toBeTruthy();
    await click("Save & Continue");
    expect(bannerText()).toBe("Connect your Quorvel account before continuing.");

    await click("Connect Quorvel Account");
    expect(bannerText()).toBe("Quorvel sign-in was not detected. Complete login in your browser and try again.");

    bridge.on({ check_quorvel_oauth: [true, "Connected"] });
    const before = bridge.calls.length;
    await click("Connect Quorvel Account");
    expect(bannerText()).toBe("Quorvel account connected.");
    expect(bridge.calls.slice(before)).toEqual([
      { command: "install_dependencies", args: { installNotebooklm: false } },
      { command: "run_quorvel_oauth", args: {} },
      { command: "check_quorvel_oauth", args: {} },
    ]);
    expect(screen.getByText("Quorvel Account Connected")).toBeTruthy();

    bridge.on({ disconnect_quorvel_oauth: null, check_quorvel_oauth: [false, "No tokens"] });
    await click("Disconnect Quorvel Account");
    expect(bannerText()).toBe("Quorvel account disconnected.");
    expect(screen.getByRole("button", { name: "Connect Quorvel Account" })).toBeTruthy();
  });

  it("installs the Foundry server on Save & Continue when it went missing", async () => {
    const ready = settingsWith({ foundry: true });
    ready.foundry.checklist_acknowledged = true;
    let checks = 0;
    const bridge = await startWizard({
      get_selections: ready,
      check_foundry_installed: () => ++checks === 1,
      install_foundry_mcp: golden.foundry_server_install,
    });
    await walkTo(4);
    const before = bridge.calls.length;
    await click("Save & Continue");
    expect(bannerText()).toBe("Companion MCP configuration saved.");
    expect(bridge.calls.slice(before)).toEqual([
      { command: "check_foundry_installed", args: {} },
      { command: "install_dependencies", args: { installNotebooklm: false } },
      { command: "install_foundry_mcp", args: {} },
      { command: "save_companion_config", args: {} },
    ]);
    expect(subtitle()).toBe("Step 5 · Verify setup");
  });

  it("holds step 4 until every chosen companion is ready", async () => {
    const bridge = await startWizard({ get_selections: settingsWith({ notion: true }) });
    await walkTo(4);
    const before = bridge.calls.length;
    await click("Save & Continue");
    expect(bannerText()).toBe("Complete setup for each selected companion before continuing.");
    expect(bridge.calls.length).toBe(before);
  });
});
