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
    expect(screen.getByRole("button", { name: "Back" }).getAttribute("aria-disabled")).toBe("true");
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

describe("one activation does one thing", () => {
  afterEach(() => vi.restoreAllMocks());

  const button = (name: string) => screen.getByRole("button", { name });
  const primary = () => document.querySelector<HTMLElement>(".shell__footer .btn--primary")!;
  // Spaces that reached something other than a button or a checkbox, which a browser scrolls by.
  let scrolls = 0;
  // A press of the mouse as a browser handles it: unless the page prevents it, the focusable
  // control under the pointer takes the focus, and a press on anything else takes it away;
  // `detail` counts the presses of a double-click.
  const press = (target: HTMLElement, detail: number, place = { clientX: 600, clientY: 760 }) => {
    if (fireEvent.mouseDown(target, { detail, ...place })) {
      const control = target.closest<HTMLElement>("button, input, a");
      if (control) control.focus();
      else focused().blur();
    }
    fireEvent.mouseUp(target, { detail, ...place });
    fireEvent.click(target, { detail, ...place });
  };
  // A key as a browser handles it, unless the page prevents its keydown: on a focused button,
  // Enter is a click with detail 0 at once; Space is one on a button or a checkbox when it is
  // let go, and scrolls on anything else. The key comes up wherever the focus is by then; a
  // `held` key does not come up, and `repeat` marks the keyboard's auto-repeat of a held key.
  const pressKey = (key: "Enter" | " ", { held = false, repeat = false } = {}) => {
    const target = focused();
    const taken = fireEvent.keyDown(target, { key, repeat });
    const clickable = target instanceof HTMLButtonElement || (target instanceof HTMLInputElement && target.type === "checkbox");
    if (taken && key === "Enter" && target instanceof HTMLButtonElement) fireEvent.click(target, { detail: 0 });
    if (taken && key === " " && !clickable) scrolls += 1;
    if (held) return;
    fireEvent.keyUp(focused(), { key });
    if (taken && key === " " && clickable && focused() === target) fireEvent.click(target, { detail: 0 });
  };
  const release = (key: "Enter" | " ") => fireEvent.keyUp(focused(), { key });
  // Tab as a browser handles it: the focus goes to the next control in document order.
  const tab = () => {
    const from = focused();
    if (fireEvent.keyDown(from, { key: "Tab" })) {
      const controls = [...document.querySelectorAll<HTMLElement>("button, input, a[href], [tabindex]")];
      const next = controls.find(
        (control) =>
          control.tabIndex >= 0 &&
          !control.matches(":disabled") &&
          from.compareDocumentPosition(control) & Node.DOCUMENT_POSITION_FOLLOWING,
      );
      next?.focus();
    }
    fireEvent.keyUp(focused(), { key: "Tab" });
  };

  // The controls that change the step, and what stands where they were once it changed.
  const changes = [
    { from: 0, control: "Get Started", to: "Step 1 · Install Claude Desktop", heading: "Claude Desktop", under: primary },
    { from: 1, control: "Continue", to: "Step 2 · Choose companion MCPs", heading: "Optional companion MCPs", under: primary },
    { from: 5, control: "Finish", to: "You're all set!", heading: "Setup complete!", under: () => button("Copy NotebookLM audio overview prompt") },
    { from: 6, control: "Manage companions", to: "Step 2 · Choose companion MCPs", heading: "Optional companion MCPs", under: () => screen.getByText("NotebookLM") },
  ];
  // The same key twice on the focused control, the second 150 ms after the step changed.
  const twoQuickPresses = (key: "Enter" | " ") => async (control: HTMLElement) => {
    control.focus();
    pressKey(key);
    await settle();
    later(150);
    pressKey(key);
  };
  // The second activation of a double-click comes after the settle time, so that only its count holds it back.
  const ways = {
    "a double-click": async (control: HTMLElement, under: () => HTMLElement) => {
      press(control, 1);
      await settle();
      later(stepSettleMs);
      press(under(), 2);
    },
    "two quick Enters": twoQuickPresses("Enter"),
    "two quick Spaces": twoQuickPresses(" "),
  };
  const cases = changes.flatMap((change) =>
    (Object.keys(ways) as (keyof typeof ways)[]).map((way) => [way, change.control, change] as const),
  );

  it.each(cases)("%s on %s changes the step once and nothing on the new one", async (way, control, change) => {
    // NotebookLM chosen and ready: Done shows its prompt, and the Companions step has it ticked.
    const bridge = await startWizard({
      get_selections: settingsWith({ notebooklm: true }),
      get_dependency_status: { ...golden.dependency_status, notebooklm_ready: true },
      check_notebooklm_auth: [true, "valid"],
    });
    await walkTo(change.from);
    if (change.from === 5) await click("Verify Setup");
    const before = bridge.commands().length;
    later(1000);
    scrolls = 0;
    await ways[way](button(control), change.under);
    await settle();
    expect(subtitle()).toBe(change.to);
    expect(bannerText()).toBeNull();
    expect(scrolls).toBe(0);
    expect(focused().tagName).toBe("H2");
    expect(focused().textContent).toBe(change.heading);
    expect(bridge.commands().slice(before)).toEqual([]);
    if (change.to.startsWith("Step 2")) expect(screen.getByRole("checkbox", { name: "NotebookLM" })).toHaveProperty("checked", true);
  });

  it.each([
    ["Back, then Continue 283 ms later", 2, "Back", { clientX: 80, clientY: 760 }, 283, "Continue", { clientX: 600, clientY: 760 }, "Step 2 · Choose companion MCPs"],
    ["Continue, then Back 300 ms later", 1, "Continue", { clientX: 600, clientY: 760 }, 300, "Back", { clientX: 80, clientY: 760 }, "Step 1 · Install Claude Desktop"],
    ["Continue, then a click at its place 363 ms later", 1, "Continue", { clientX: 600, clientY: 760 }, 363, "Continue", { clientX: 604, clientY: 757 }, "Step 2 · Choose companion MCPs"],
    ["Continue, then a click at its place once settled", 1, "Continue", { clientX: 600, clientY: 760 }, stepSettleMs, "Continue", { clientX: 600, clientY: 760 }, "Step 3 · Connect Quorvel"],
  ])("%s: only a click at the same place within the settle time is a repeat", async (_, step, first, at, gap, second, place, after) => {
    await startWizard();
    await walkTo(step);
    later(1000);
    press(button(first), 1, at);
    await settle();
    later(gap);
    press(button(second), 1, place);
    await settle();
    expect(subtitle()).toBe(after);
  });

  const notebooklm = () => screen.getByRole("checkbox", { name: "NotebookLM" });
  const heading = () => document.querySelector<HTMLElement>(".shell__main h2")!;
  // Enter changes the step, held down or let go at once; then the user goes on with the keys.
  // 250 ms after the change lies within the settle time, 500 ms after it; a held key's
  // auto-repeat starts about then.
  const afterEnter = [
    {
      name: "Enter on Continue, then Tab and Space 250 ms later: the card Tab reached is ticked",
      from: 1, control: "Continue", held: false,
      then: () => { tab(); later(250); pressKey(" "); },
      to: "Step 2 · Choose companion MCPs", focus: notebooklm, ticked: true,
    },
    {
      name: "Enter on Get Started, then Tab and Enter 250 ms later: Back is pressed",
      from: 0, control: "Get Started", held: false,
      then: () => { tab(); expect(focused()).toBe(button("Back")); later(250); pressKey("Enter"); },
      to: null, focus: heading,
    },
    {
      name: "Enter on Continue, then Enter again 250 ms later on the heading: nothing",
      from: 1, control: "Continue", held: false,
      then: () => { later(250); pressKey("Enter"); },
      to: "Step 2 · Choose companion MCPs", focus: heading, ticked: false,
    },
    {
      name: "Enter held on Get Started, then Tab: its auto-repeat 500 ms later does not press Back",
      from: 0, control: "Get Started", held: true,
      then: () => { tab(); later(500); pressKey("Enter", { held: true, repeat: true }); },
      to: "Step 1 · Install Claude Desktop", focus: () => button("Back"),
    },
    {
      name: "Enter held on Get Started, then Tab: once it is let go, the next Enter presses Back",
      from: 0, control: "Get Started", held: true,
      then: () => { tab(); later(500); pressKey("Enter", { held: true, repeat: true }); release("Enter"); later(100); pressKey("Enter"); },
      to: null, focus: heading,
    },
  ];
  it.each(afterEnter.map((row) => [row.name, row] as const))("%s", async (_, { from, control, held, then, to, focus, ticked }) => {
    const bridge = await startWizard();
    await walkTo(from);
    const before = bridge.commands().length;
    later(1000);
    scrolls = 0;
    button(control).focus();
    pressKey("Enter", { held });
    await settle();
    then();
    await settle();
    expect(subtitle()).toBe(to);
    expect(focused()).toBe(focus());
    expect(scrolls).toBe(0);
    expect(bridge.commands().slice(before)).toEqual([]);
    if (ticked !== undefined) expect(notebooklm()).toHaveProperty("checked", ticked);
  });
});

describe("the focus never falls to the document", () => {
  const withVault = settingsWith({ obsidian: true });
  withVault.obsidian.vaults = [{ path: "/Users/you/Campaign", name: "Campaign" }];
  const notFound = { ...golden.claude_desktop_status, installed: false, config_path: null };
  // The command that is held until the test lets it answer, and where the focus is then. A
  // busy action marks its buttons disabled; they keep the focus and ignore presses meanwhile.
  const cases = [
    // Check Again finds Claude Desktop, and its row of buttons goes: the focus goes to the heading.
    { name: "Check Again", at: 1, start: { check_claude_desktop: notFound }, command: "check_claude_desktop", answer: golden.claude_desktop_status, busy: false, after: "Claude Desktop" },
    // The connect button becomes the disconnect button.
    { name: "Connect Quorvel Account", at: 3, start: { check_quorvel_oauth: [false, "No tokens"] }, command: "run_quorvel_oauth", answer: "signed in", then: { check_quorvel_oauth: [true, "Connected"] }, busy: true, after: "Disconnect Quorvel Account" },
    { name: "Save Vault Connections", at: 4, start: { get_selections: withVault }, command: "save_companion_config", answer: golden.config_write_result, busy: true, after: "Save Vault Connections" },
    { name: "Verify Setup", at: 5, command: "verify_setup", answer: golden.verify_report, busy: true, after: "Verify Setup" },
    { name: "Repair installation", at: 6, command: "repair_installation", answer: golden.config_write_result, busy: true, after: "Repair installation" },
  ];

  it.each(cases)("while $name runs and after it", async ({ name, at, start, command, answer, then, busy, after }) => {
    const bridge = await startWizard(start);
    await walkTo(at);
    let finish: () => void = () => undefined;
    bridge.on({ ...then, [command]: () => new Promise((resolve) => (finish = () => resolve(answer))) });
    const control = screen.getByRole("button", { name });
    control.focus();
    const before = bridge.commands().length;
    await click(name);
    expect(focused()).toBe(control);
    if (busy) {
      expect(control.getAttribute("aria-disabled")).toBe("true");
      await click(name);
      expect(bridge.commands().slice(before).filter((called) => called === command)).toHaveLength(1);
    }
    finish();
    await settle();
    expect(focused()).toBe(screen.queryByRole("button", { name: after }) ?? screen.getByRole("heading", { name: after }));
  });
});

function focused() {
  return document.activeElement as HTMLElement;
}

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
