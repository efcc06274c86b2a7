// The page against the native side's golden answers (test/golden.ts): the command names
// and the defaults the page keeps of its own.
import { describe, expect, it } from "vitest";
import { api } from "./api";
import { defaultFoundryPort, defaultSettings } from "./catalogue";
import { installBridge } from "./test/bridge";
import { golden } from "./test/golden";

/** A value as the settings writer gives it: an optional the page holds as null is left out. */
function withoutNulls(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(withoutNulls);
  if (value === null || typeof value !== "object") return value;
  return Object.fromEntries(
    Object.entries(value)
      .filter(([, member]) => member !== null)
      .map(([key, member]) => [key, withoutNulls(member)]),
  );
}

describe("the page and the commands", () => {
  it("has one client method for each command of the dispatcher's table, and calls no other", async () => {
    const bridge = installBridge();
    const methods = Object.values(api) as (() => Promise<unknown>)[];
    for (const method of methods) await method().catch(() => undefined);
    const called = bridge.calls.map((call) => call.command);
    expect(called.filter((name) => !golden.commands.includes(name)), "called, but not a command of the dispatcher").toEqual([]);
    expect(golden.commands.filter((name) => !called.includes(name)), "commands without a method in api.ts").toEqual([]);
    expect(new Set(called).size, "one command per method").toBe(methods.length);
  });

  it("keeps the back end's default settings and Foundry port", () => {
    expect(withoutNulls(defaultSettings)).toStrictEqual(golden.default_settings);
    expect(defaultFoundryPort).toBe(golden.default_settings.foundry.port);
  });
});
