// The script bridge between the page and the native side, injected at document start into
// the top frame of every page of the window. It installs one read-only global,
// window.__TAVRIN__:
//
//   invoke(command, args = {}) -> Promise
//       Calls a command: the program's own ("check_claude_desktop", ...) or one of the
//       shell's ("plugin:event|listen", ...). Resolves with the parsed JSON answer; rejects
//       with the error text (a plain string).
//   listen(event, handler, target = {kind: "Any"}) -> Promise<unlisten>
//       Subscribes through "plugin:event|listen". The handler gets {event, id, payload}.
//       The promise resolves with an async function that unsubscribes through
//       "plugin:event|unlisten".
//   emit(event, payload) -> Promise
//       "plugin:event|emit": sends an event to every listener.
//   transformCallback(fn, once = false) -> number / unregisterCallback(id)
//       The callback table behind `listen`; "plugin:event|listen" takes such an id as its
//       `handler` argument.
//
// The native side answers through _settle(id, ok, jsonText) and delivers events through
// _event(handlerId, eventObject); both ignore ids they do not know.
(() => {
  if (window.__TAVRIN__) return;
  const channel = window.webkit.messageHandlers.tavrin;
  const pending = new Map();
  const callbacks = new Map();
  let nextCall = 1;
  let nextCallback = 1;

  function invoke(command, args = {}) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      pending.set(id, { resolve, reject });
      try {
        channel.postMessage(JSON.stringify({ id, cmd: String(command), args: args ?? {} }));
      } catch (error) {
        pending.delete(id);
        reject(String(error));
      }
    });
  }

  function settle(id, ok, jsonText) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    let value;
    try {
      value = JSON.parse(jsonText);
    } catch (error) {
      call.reject(String(error));
      return;
    }
    (ok ? call.resolve : call.reject)(value);
  }

  function transformCallback(fn, once = false) {
    const id = nextCallback++;
    callbacks.set(id, { fn, once });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function deliver(handlerId, event) {
    const callback = callbacks.get(handlerId);
    if (!callback) return;
    if (callback.once) callbacks.delete(handlerId);
    callback.fn(event);
  }

  async function listen(event, handler, target = { kind: "Any" }) {
    const handlerId = transformCallback(handler);
    let eventId;
    try {
      eventId = await invoke("plugin:event|listen", { event, target, handler: handlerId });
    } catch (error) {
      unregisterCallback(handlerId);
      throw error;
    }
    return async () => {
      unregisterCallback(handlerId);
      await invoke("plugin:event|unlisten", { event, eventId });
    };
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", { event, payload });
  }

  Object.defineProperty(window, "__TAVRIN__", {
    value: Object.freeze({
      invoke,
      listen,
      emit,
      transformCallback,
      unregisterCallback,
      _settle: settle,
      _event: deliver,
    }),
    writable: false,
    configurable: false,
  });
})();
