#pragma once
// The objects the shell places in every page of our origin before the page's own script runs.
//
// window.__ORVANE__ (frozen):
//   invoke(cmd, args) -> Promise      calls a command; resolves with its JSON value, rejects with the
//                                     bare message string (never an Error object)
//   listen(event, handler) -> Promise<unlisten>
//                                     subscribes; handler(payload, record) is called for each event
//                                     with the emitted JSON value and the record {event, id, payload};
//                                     unlisten() drops the page-side handler at once, then unsubscribes
//                                     in the back end (answers a Promise)
//   (a callback registered with transformCallback is called with the record alone)
//   getVersion() -> Promise<string>   the program version, "1.0.1"
//   transformCallback(handler) -> id  registers a page-side callback (for "plugin:event|listen")
//   unregisterCallback(id)            drops it again
// Shell commands: "plugin:app|version" {}; "plugin:event|listen" {event, target, handler: id} -> id;
// "plugin:event|unlisten" {event, eventId}; "plugin:dialog|message" {message, title?, kind?, buttons?}.
// Channel: window.webkit.messageHandlers.orvane.postMessage(JSON text of {id, cmd, args}).
namespace orvane {

inline constexpr const char* kPageBridgeScript = R"JS((function () {
  if (window.__ORVANE__) return;
  const channel = window.webkit.messageHandlers.orvane;
  const pending = new Map();
  const callbacks = new Map();
  let nextId = Math.floor(Math.random() * 1e9) * 1000 + 1;
  let nextCallback = 1;
  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      const id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        channel.postMessage(JSON.stringify({ id: id, cmd: String(cmd), args: args === undefined ? {} : args }));
      } catch (e) {
        pending.delete(id);
        reject(String(e));
      }
    });
  }
  function transformCallback(handler) {
    const id = nextCallback++;
    callbacks.set(id, handler);
    return id;
  }
  function unregisterCallback(id) { callbacks.delete(id); }
  async function listen(event, handler) {
    const id = transformCallback(function (record) { handler(record.payload, record); });
    let eventId;
    try {
      eventId = await invoke('plugin:event|listen', { event: event, target: { kind: 'Any' }, handler: id });
    } catch (e) {
      callbacks.delete(id);
      throw e;
    }
    return function () {
      callbacks.delete(id);
      return invoke('plugin:event|unlisten', { event: event, eventId: eventId });
    };
  }
  function getVersion() { return invoke('plugin:app|version', {}); }
  function settle(id, ok, value) {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (ok) p.resolve(value); else p.reject(value);
  }
  function dispatch(ids, record) {
    for (const id of ids) {
      const cb = callbacks.get(id);
      if (cb) {
        try { cb(Object.assign({}, record, { id: id })); } catch (e) { console.error(e); }
      }
    }
  }
  Object.defineProperty(window, '__ORVANE__', {
    value: Object.freeze({ invoke: invoke, listen: listen, getVersion: getVersion,
      transformCallback: transformCallback, unregisterCallback: unregisterCallback,
      __settle: settle, __dispatch: dispatch }),
    writable: false, configurable: false
  });
})();)JS";

// The dialog plugin's page part: alert and confirm become its message boxes (both answer a Promise).
inline constexpr const char* kDialogScript = R"JS((function () {
  if (!window.__ORVANE__) return;
  window.alert = function (message) {
    return window.__ORVANE__.invoke('plugin:dialog|message', { message: String(message), kind: 'info' });
  };
  window.confirm = function (message) {
    return window.__ORVANE__.invoke('plugin:dialog|message', { message: String(message), buttons: 'OkCancel' });
  };
})();)JS";

}  // namespace orvane
