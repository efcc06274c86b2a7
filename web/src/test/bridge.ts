// A stand-in for the window shell's native side. The shell's own bridge script runs on top of
// it, so the page talks to the same `window.__TAVRIN__` as in the window: the fake answers
// commands from a table of handlers, records every call, keeps the listeners that
// "plugin:event|listen" registers and delivers events to them. Handlers are taken only for
// the dispatcher's commands (golden.ts) and the shell's own ("plugin:..."), so that a test
// cannot answer a command the program does not have.
import bridgeScript from "../../../src/shell/gtk/scripts/bridge.js?raw";
import type { TavrinBridge } from "../api";
import { golden } from "./golden";

/**
 * Answers one command. A handler for "plugin:event|listen" or "plugin:event|unlisten" takes
 * the place of the fake's own.
 */
export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  calls: { command: string; args: Record<string, unknown> }[];
  /** Replaces or adds handlers. A handler's thrown value becomes the rejection. */
  on(handlers: Record<string, Handler | unknown>): void;
  /** The names of the program's commands called so far, in order. */
  commands(): string[];
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
}

// What the bridge script reaches of the shell, besides the message channel it posts to.
interface NativeEnds extends TavrinBridge {
  _settle(id: number, ok: boolean, jsonText: string): void;
  _event(handlerId: number, event: unknown): void;
}

function checkedHandlers(handlers: Record<string, Handler | unknown>): [string, Handler | unknown][] {
  const entries = Object.entries(handlers);
  for (const [name] of entries) {
    if (!name.startsWith("plugin:") && !golden.commands.includes(name)) {
      throw new Error(`The fake bridge got a handler for ${name}, which is not a command of the dispatcher.`);
    }
  }
  return entries;
}

export function installBridge(handlers: Record<string, Handler | unknown> = {}): FakeBridge {
  const table = new Map<string, Handler | unknown>(checkedHandlers(handlers));
  const listeners = new Map<number, { event: string; handler: number }>();
  let nextListener = 1;
  const calls: FakeBridge["calls"] = [];

  async function answer(command: string, args: Record<string, unknown>): Promise<unknown> {
    if (table.has(command)) {
      const handler = table.get(command);
      return typeof handler === "function" ? await (handler as Handler)(args) : handler;
    }
    if (command === "plugin:event|listen") {
      const id = nextListener++;
      listeners.set(id, { event: args.event as string, handler: args.handler as number });
      return id;
    }
    if (command === "plugin:event|unlisten") {
      listeners.delete(args.eventId as number);
      return null;
    }
    throw `Command ${command} not found`;
  }

  // The script makes its global read-only and permanent on the object it gets as `window`.
  // It gets a stand-in, and the page's `window.__TAVRIN__` is set from that, so that each
  // test can install a fresh one (test/setup.ts removes it after each test).
  const scope: { webkit: unknown; __TAVRIN__?: NativeEnds } = {
    webkit: {
      messageHandlers: {
        tavrin: {
          postMessage(text: string) {
            const { id, cmd, args } = JSON.parse(text) as { id: number; cmd: string; args: Record<string, unknown> };
            calls.push({ command: cmd, args });
            answer(cmd, args).then(
              (value) => native._settle(id, true, JSON.stringify(value ?? null)),
              (error) => native._settle(id, false, JSON.stringify(error ?? null)),
            );
          },
        },
      },
    },
  };
  new Function("window", bridgeScript)(scope);
  const native = scope.__TAVRIN__!;
  window.__TAVRIN__ = native;

  return {
    calls,
    on(more) {
      for (const [name, handler] of checkedHandlers(more)) table.set(name, handler);
    },
    commands: () => calls.map((call) => call.command).filter((name) => !name.startsWith("plugin:")),
    emit(event, payload) {
      for (const [id, listener] of listeners) {
        if (listener.event === event) native._event(listener.handler, { event, id, payload });
      }
    },
    listenerCount: (event) => [...listeners.values()].filter((listener) => listener.event === event).length,
  };
}
