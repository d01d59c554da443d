#pragma once
// The script every page gets before its own scripts run: `invoke` sends a
// command to the core and answers a promise; `listen` subscribes to core
// events; `channel` makes a callback the core can stream messages to.
//
// `listen` registers here only: the core hands every event to every window
// (or to one, for emit_to) and this script passes it to the page's own
// listeners, so "plugin:event|listen"/"unlisten" merely acknowledge, for
// wrappers that want a registration round trip. A channel travels in command
// arguments as {"__channel__": id}; the core's framework::Channel answers
// through `__message`.
//
// Every call carries the window's bridge key, which the core checks: the
// script goes only into the main frame of the program's own pages, so no
// other frame can make a call.

namespace framework {

inline constexpr const char* kBridgeScript = R"JS((() => {
  if (window.__QUORVEL__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvel;
  const key = __KEY__;
  const pending = new Map();
  const listeners = new Map();
  const channels = new Map();
  let nextCall = 1, nextListener = 1, nextChannel = 1;

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      if (!handler) { reject("the core is not reachable from this page"); return; }
      const id = nextCall++;
      pending.set(id, { resolve, reject });
      try {
        handler.postMessage(JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? {} : args, key }));
      } catch (e) {
        pending.delete(id);
        reject(String(e));
      }
    });
  }

  function listen(event, callback) {
    const id = nextListener++;
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Map()));
    set.set(id, callback);
    return () => { set.delete(id); };
  }

  function channel(onmessage) {
    const id = nextChannel++;
    channels.set(id, onmessage);
    return { __channel__: id, close() { channels.delete(id); }, toJSON() { return { __channel__: id }; } };
  }

  function answer(id, ok, value) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(value); else call.reject(value);
  }

  function deliver(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const callback of [...set.values()]) {
      try { callback({ event, payload }); } catch (e) { console.error(e); }
    }
  }

  function message(id, value) {
    const onmessage = channels.get(id);
    if (onmessage) onmessage(value);
  }

  Object.defineProperty(window, "__QUORVEL__", {
    value: Object.freeze({ invoke, listen, channel, label: __LABEL__, __answer: answer, __event: deliver, __message: message }),
    writable: false, configurable: false,
  });
})();)JS";

}  // namespace framework
