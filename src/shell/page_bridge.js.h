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
//   adopt(id) -> Promise              after the page was reloaded because its process failed: the
//                                     answer of the call `id` that the document before made, as
//                                     invoke would have given it (rejects when there is none). Every
//                                     call the address names ("?recovered=1&doc=<token>&<command>=<id>...") is
//                                     adopted here at document start, before the page can send
//                                     anything; adopt(id) then hands out that answer, once
//   getVersion() -> Promise<string>   the program version, "1.0.1"
//   __deliver(batch)                  the shell's way in: events and replies, in the order queued;
//                                     then {taken: [call ids]} tells the shell which replies it settled
//   transformCallback(handler) -> id  registers a page-side callback (for "plugin:event|listen")
//   unregisterCallback(id)            drops it again
// Shell commands: "plugin:app|version" {}; "plugin:event|listen" {event, target, handler: id} -> id;
// "plugin:event|unlisten" {event, eventId}; "plugin:dialog|message" {message, title?, kind?, buttons?}.
// Channel: postMessage(JSON text of {id, cmd, args}, {id, adopt} or {taken}, each with the document's
// token as doc) on window.webkit.messageHandlers.orvane (WebKitGTK) or on window.chrome.webview
// (WebView2), whichever the web view offers.
namespace orvane {

inline constexpr const char* kPageBridgeScript = R"JS((function () {
  if (window.__ORVANE__) return;
  const channel = (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orvane) ||
    (window.chrome && window.chrome.webview);
  if (!channel) return;
  const pending = new Map();
  const callbacks = new Map();
  const adopted = new Map();  // old call id -> the answer adopted at document start, until asked for
  const query = new URLSearchParams(window.location.search);
  // The token the shell gave this document when it loaded it again: every message carries it, so the
  // shell can tell this document from one that went.
  const doc = query.get('doc') || '';
  let nextId = Math.floor(Math.random() * 1e9) * 1000 + 1;
  let nextCallback = 1;
  function call(message) {
    return new Promise(function (resolve, reject) {
      const id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      message.id = id;
      message.doc = doc;
      try {
        channel.postMessage(JSON.stringify(message));
      } catch (e) {
        pending.delete(id);
        reject(String(e));
      }
    });
  }
  function invoke(cmd, args) { return call({ cmd: String(cmd), args: args === undefined ? {} : args }); }
  function adopt(oldId) {
    const id = Number(oldId);
    const early = adopted.get(id);
    if (early) {
      adopted.delete(id);
      return early;
    }
    return call({ adopt: id });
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
    if (!p) return false;
    pending.delete(id);
    if (ok) p.resolve(value); else p.reject(value);
    return true;
  }
  function dispatch(ids, event, payload) {
    for (const id of ids) {
      const cb = callbacks.get(id);
      if (cb) {
        try { cb({ event: event, id: id, payload: payload }); } catch (e) { console.error(e); }
      }
    }
  }
  // One call of the shell hands over everything it had queued, in order: [0, ids, event, payload]
  // dispatches an event to those listeners, [1, id, ok, value] settles a call. The shell keeps the
  // answers it handed over until the page says it took them: a page that goes first leaves them to
  // the next one.
  function deliver(batch) {
    const taken = [];
    for (let i = 0; i < batch.length; i++) {
      const e = batch[i];
      batch[i] = undefined;  // each entry can be collected once it has been handed on
      if (e[0] === 0) dispatch(e[1], e[2], e[3]); else if (settle(e[1], e[2], e[3])) taken.push(e[1]);
    }
    if (taken.length > 0) {
      try {
        channel.postMessage(JSON.stringify({ taken: taken, doc: doc }));
      } catch (e) {
        console.error(e);
      }
    }
  }
  // A page loaded again after its process failed adopts every call the address names before it
  // sends anything else; the shell drops what a page does not adopt once it starts on its own.
  if (query.get('recovered') === '1') {
    query.forEach(function (value, name) {
      const id = Number(value);
      if (name === 'recovered' || name === 'doc') return;
      if (!/^[0-9]+$/.test(value) || !Number.isSafeInteger(id) || adopted.has(id)) return;
      const answer = call({ adopt: id });
      answer.catch(function () {});  // not asked for by the page: nobody waits for its failure
      adopted.set(id, answer);
    });
  }
  Object.defineProperty(window, '__ORVANE__', {
    value: Object.freeze({ invoke: invoke, adopt: adopt, listen: listen, getVersion: getVersion,
      transformCallback: transformCallback, unregisterCallback: unregisterCallback,
      __deliver: deliver }),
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
