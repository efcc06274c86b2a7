// A stand-in for the shell's bridge script: answers commands from a table of handlers,
// records every call, and delivers events to the page's listeners.
import type { TavrinBridge } from "../api";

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

export function installBridge(handlers: Record<string, Handler | unknown> = {}): FakeBridge {
  const table = new Map<string, Handler | unknown>(Object.entries(handlers));
  const callbacks = new Map<number, (message: unknown) => void>();
  const listeners = new Map<number, { event: string; handler: number }>();
  let nextCallback = 1;
  let nextListener = 1;
  const calls: FakeBridge["calls"] = [];

  const shell: TavrinBridge = {
    async invoke(command, args = {}) {
      calls.push({ command, args });
      if (command === "plugin:event|listen") {
        const id = nextListener++;
        listeners.set(id, { event: args.event as string, handler: args.handler as number });
        return id;
      }
      if (command === "plugin:event|unlisten") {
        listeners.delete(args.eventId as number);
        return null;
      }
      if (!table.has(command)) throw `Command ${command} not found`;
      const handler = table.get(command);
      return typeof handler === "function" ? await (handler as Handler)(args) : handler;
    },
    transformCallback(callback) {
      const id = nextCallback++;
      callbacks.set(id, callback);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
  };
  window.__TAVRIN__ = shell;

  return {
    calls,
    on(more) {
      for (const [name, handler] of Object.entries(more)) table.set(name, handler);
    },
    commands: () => calls.map((call) => call.command).filter((name) => !name.startsWith("plugin:")),
    emit(event, payload) {
      for (const [id, listener] of listeners) {
        if (listener.event === event) callbacks.get(listener.handler)?.({ event, id, payload });
      }
    },
    listenerCount: (event) => [...listeners.values()].filter((listener) => listener.event === event).length,
  };
}
