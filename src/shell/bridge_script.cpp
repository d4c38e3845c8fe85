#include "shell/bridge_script.h"

#include "util/json.h"

namespace nokrem::shell {

// Every call goes out through postMessage; every reply and event comes back
// through __NOKREM_RECEIVE__ on one ordered path, so a run's events reach the page
// before its reply. The page's policy forbids eval: data travels as JSON literals.
//
// Each load of the page draws its own random token and sends it with every call;
// the shell returns it with the call's reply and with the events of what the call
// started. Call ids start at 1 again on every load, so a reload (the view's context
// menu offers one) would otherwise let a reply or event meant for the earlier page
// settle a call of this one.
const std::string_view BRIDGE_SCRIPT = R"JS((() => {
  if (window.__NOKREM__ || !window.webkit || !window.webkit.messageHandlers || !window.webkit.messageHandlers.nokrem) return;
  const handler = window.webkit.messageHandlers.nokrem;
  const pending = new Map();
  const listeners = new Map();
  const page = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16).padStart(8, '0')).join('');
  let nextCall = 1;
  let nextListener = 1;
  const call = (fields) => new Promise((resolve, reject) => {
    const id = nextCall++;
    pending.set(id, { resolve, reject });
    try {
      handler.postMessage(JSON.parse(JSON.stringify(Object.assign({ id, page }, fields))));
    } catch (error) {
      pending.delete(id);
      reject(String(error));
    }
  });
  const plugin = (name, cmd, args) => call({ kind: 'plugin', plugin: name, cmd, args: args === undefined ? {} : args });
  const receive = (message) => {
    if (!message || message.page !== page) return;
    if (Object.prototype.hasOwnProperty.call(message, 'event')) {
      const handlers = listeners.get(message.event);
      if (!handlers) return;
      for (const handle of Array.from(handlers.values())) {
        try { handle(message.payload); } catch (error) { console.error(error); }
      }
      return;
    }
    const waiting = pending.get(message.id);
    if (!waiting) return;
    pending.delete(message.id);
    if (message.ok) waiting.resolve(message.value); else waiting.reject(message.value);
  };
  const bridge = Object.freeze({
    invoke: (cmd, args) => call({ kind: 'invoke', cmd, args: args === undefined ? {} : args }),
    listen: (event, handle) => {
      const id = nextListener++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handle);
      return Promise.resolve(() => { const set = listeners.get(event); if (set) set.delete(id); });
    },
    plugin,
    dialog: Object.freeze({
      open: (options) => plugin('dialog', 'open', options || {}),
      save: (options) => plugin('dialog', 'save', options || {}),
      message: (text, options) => plugin('dialog', 'message', { text: String(text), options: options || {} }),
      confirm: (text, options) => plugin('dialog', 'confirm', { text: String(text), options: options || {} }),
    }),
    shell: Object.freeze({ open: (address) => plugin('shell', 'open', { address: String(address) }) }),
  });
  Object.defineProperty(window, '__NOKREM__', { value: bridge, writable: false, configurable: false });
  Object.defineProperty(window, '__NOKREM_RECEIVE__', { value: receive, writable: false, configurable: false });
  window.alert = (text) => { bridge.dialog.message(text === undefined ? '' : text).catch(() => {}); };
  window.confirm = (text) => bridge.dialog.confirm(text === undefined ? '' : text);
})();
)JS";

std::string reply_script(const std::string& page, long long id, bool ok, const std::string& value_json) {
    return "window.__NOKREM_RECEIVE__({\"id\":" + std::to_string(id) + ",\"ok\":" + (ok ? "true" : "false") +
           ",\"value\":" + value_json + ",\"page\":" + util::dump(util::Json(page)) + "});";
}

std::string event_script(const std::string& page, const std::string& event, const std::string& payload_json) {
    return "window.__NOKREM_RECEIVE__({\"event\":" + util::dump(util::Json(event)) + ",\"payload\":" + payload_json +
           ",\"page\":" + util::dump(util::Json(page)) + "});";
}

}  // namespace nokrem::shell
