// Drives the whole wizard over a fake bridge whose default answers, the golden answers of the
// native side, let every step pass.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { expect, vi } from "vitest";
import type { AuthStatus, TavrinSettings } from "../types";
import { Wizard } from "../wizard/Wizard";
import { installBridge, type Handler } from "./bridge";
import { golden } from "./golden";

/** The back end's default settings with some companions chosen. */
export function settingsWith(companions: Partial<TavrinSettings["companions"]>): TavrinSettings {
  const settings = structuredClone(golden.default_settings);
  return { ...settings, companions: { ...settings.companions, ...companions } };
}

const notConnected: AuthStatus = [false, "Not connected"];

export function defaultHandlers(): Record<string, Handler | unknown> {
  return {
    check_claude_desktop: golden.claude_desktop_status,
    get_selections: golden.default_settings,
    save_selections: (args: Record<string, unknown>) => args.selections,
    check_quorvel_oauth: golden.auth_status,
    install_dependencies: golden.dependency_install_result,
    run_quorvel_oauth: "signed in",
    save_companion_config: golden.config_write_result,
    get_dependency_status: golden.dependency_status,
    check_notion_oauth: notConnected,
    check_foundry_installed: true,
    check_foundry_module_installed: true,
    check_foundry_data_detected: golden.foundry_data_status,
    detect_obsidian_vaults: [],
    verify_setup: golden.verify_report,
    repair_installation: golden.config_write_result,
    restart_claude_desktop: null,
    remove_managed_entries: golden.config_write_result.config_path,
  };
}

// The page reads the time from performance.now(). Here it stands still unless a test moves it
// on, so whether two activations come quickly after each other never depends on the machine.
let clock = 0;

/** Moves the page's clock on by `ms`. */
export function later(ms: number) {
  clock += ms;
}

/** Renders the wizard and lets its start-up calls answer. */
export async function startWizard(handlers: Record<string, Handler | unknown> = {}) {
  clock = 0;
  vi.spyOn(performance, "now").mockImplementation(() => clock);
  const bridge = installBridge({ ...defaultHandlers(), ...handlers });
  render(<Wizard />);
  await settle();
  return bridge;
}

/** Lets pending command answers and the renders they cause run. */
export async function settle() {
  for (let i = 0; i < 5; i++) await act(async () => undefined);
}

/** A deliberate click: it comes well after whatever happened before it. */
export async function click(name: string | RegExp) {
  later(1000);
  fireEvent.click(screen.getByRole("button", { name }));
  await settle();
}

export function bannerText(): string | null {
  return document.querySelector(".status-banner__message")?.textContent ?? null;
}

export function subtitle(): string | null {
  return document.querySelector(".shell__subtitle")?.textContent ?? null;
}

const forward = ["Get Started", "Continue", "Continue", "Save & Continue", "Save & Continue", null, "Finish"];

/** Walks forward from the Welcome step to `step`, verifying on step 5 when it passes it. */
export async function walkTo(step: number) {
  for (let at = 0; at < step; at++) {
    if (at === 5) await click("Verify Setup");
    await click(forward[at] ?? forward[at + 1]!);
  }
  expect(document.querySelector(".step-dots")?.getAttribute("aria-label") ?? "none").toBe(
    step < 6 ? `Step ${step + 1} of 7` : "none",
  );
}
