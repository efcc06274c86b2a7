import { describe, expect, it } from "vitest";
import { api, listen } from "./api";
import { defaultSettings } from "./catalogue";
import { installBridge } from "./test/bridge";

describe("command client", () => {
  it.each([
    ["saveSelections", () => api.saveSelections(defaultSettings), "save_selections", { selections: defaultSettings }],
    ["installDependencies", () => api.installDependencies(true), "install_dependencies", { installNotebooklm: true }],
    ["getLogTail", () => api.getLogTail(42), "get_log_tail", { offset: 42 }],
    ["openExternalUrl", () => api.openExternalUrl("https://x.test"), "open_external_url", { url: "https://x.test" }],
    ["checkFoundryDataDetected", () => api.checkFoundryDataDetected(), "check_foundry_data_detected", {}],
  ])("%s sends its command with the named arguments", async (_name, call, command, args) => {
    const bridge = installBridge({ [command]: "answer" });
    await expect(call()).resolves.toBe("answer");
    expect(bridge.calls).toEqual([{ command, args }]);
  });

  it("rejects with the command's error text unchanged", async () => {
    installBridge({ verify_setup: () => { throw "  Invalid tavrin-settings.json: x  "; } });
    await expect(api.verifySetup()).rejects.toBe("  Invalid tavrin-settings.json: x  ");
  });

  it("rejects when no bridge is installed", async () => {
    await expect(api.detectPlatform()).rejects.toThrow("The command bridge is not available.");
  });

  it("listens to an event from any target and unlistens", async () => {
    const bridge = installBridge();
    const seen: unknown[] = [];
    const stop = await listen<string>("install-progress", (payload) => seen.push(payload));
    expect(bridge.calls[0]).toMatchObject({
      command: "plugin:event|listen",
      args: { event: "install-progress", target: { kind: "Any" } },
    });
    bridge.emit("install-progress", "Downloading Node.js...");
    stop();
    bridge.emit("install-progress", "late");
    expect(seen).toEqual(["Downloading Node.js..."]);
    expect(bridge.calls[1]).toEqual({ command: "plugin:event|unlisten", args: { event: "install-progress", eventId: 1 } });
  });

  it("stops the handler at once and drops a failed unlisten", async () => {
    const bridge = installBridge({ "plugin:event|unlisten": () => { throw "unlisten failed"; } });
    const seen: unknown[] = [];
    const stop = await listen<string>("install-progress", (payload) => seen.push(payload));
    stop();
    bridge.emit("install-progress", "late");
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(seen).toEqual([]);
    expect(bridge.calls.map((call) => call.command)).toEqual(["plugin:event|listen", "plugin:event|unlisten"]);
  });
});
