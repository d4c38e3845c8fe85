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
  // A message too large for one script arrives in pieces, all for this page and run
  // in order with nothing between them: runs of its list's items ahead of the
  // message, which says that they were gathered, or slices of its JSON text, the last
  // one marked as the end.
  const has = (object, key) => Object.prototype.hasOwnProperty.call(object, key);
  let gatheredItems = [];
  let gatheredText = [];
  const receive = (arrived) => {
    if (!arrived || arrived.page !== page) return;
    let message = arrived;
    if (has(arrived, 'items')) {
      gatheredItems.push(arrived.items);
      return;
    }
    if (has(arrived, 'text')) {
      gatheredText.push(arrived.text);
      if (!arrived.end) return;
      message = JSON.parse(gatheredText.join(''));
      gatheredText = [];
    }
    if (message.gathered) {
      const key = has(message, 'event') ? 'payload' : 'value';
      message[key] = [].concat(...gatheredItems, message[key]);
      gatheredItems = [];
    }
    if (has(message, 'event')) {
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

namespace {

std::string receive_script(std::string_view message_json) {
    std::string script;
    script.reserve(message_json.size() + 32);
    script += "window.__NOKREM_RECEIVE__(";
    script += message_json;
    script += ");";
    return script;
}

// Where to cut `text` at or before `at` so that no UTF-8 sequence is split: each slice
// must be a text of its own for the page.
std::size_t cut_before(std::string_view text, std::size_t at) {
    if (at >= text.size()) return text.size();
    std::size_t cut = at;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut > 0 ? cut : at;
}

// One message as scripts. `head` opens its JSON object up to the member that holds
// its data (`{"id":1,"ok":true,"value":`); the page's token closes it.
std::vector<std::string> message_scripts(const std::string& page, const std::string& head,
                                         const util::OrderedJson& data, std::size_t piece_bytes) {
    const std::string tail = ",\"page\":" + util::dump(util::Json(page)) + '}';
    std::string message = head + util::dump(data) + tail;
    if (message.size() <= piece_bytes) return {receive_script(message)};

    std::vector<std::string> scripts;
    // A list goes ahead a run of its items at a time, each run parsed by the page as
    // it comes; the message itself carries the last run. An item that fills a piece
    // on its own stops the runs: it and the items after it go with the message.
    if (data.is_array() && data.size() > 1) {
        std::string run;
        std::size_t next = 0;
        for (; next < data.size(); ++next) {
            std::string text = util::dump(data[next]);
            if (text.size() + 2 > piece_bytes) break;
            if (!run.empty() && run.size() + text.size() + 1 > piece_bytes) {
                scripts.push_back(receive_script("{\"items\":[" + run + ']' + tail));
                run.clear();
            }
            if (!run.empty()) run += ',';
            run += text;
        }
        for (; next < data.size(); ++next) {
            if (!run.empty()) run += ',';
            run += util::dump(data[next]);
        }
        if (!scripts.empty()) message = head + '[' + run + "],\"gathered\":true" + tail;
        if (message.size() <= piece_bytes) {
            scripts.push_back(receive_script(message));
            return scripts;
        }
    }
    // Anything else that is too large (one long text, one huge item) goes as slices of
    // its JSON text, parsed once the last one is there.
    for (std::size_t start = 0; start < message.size();) {
        const std::size_t end = cut_before(message, start + piece_bytes);
        std::string slice = "{\"text\":";
        util::dump_string_to(slice, std::string_view(message).substr(start, end - start));
        if (end == message.size()) slice += ",\"end\":true";
        slice += tail;
        scripts.push_back(receive_script(slice));
        start = end;
    }
    return scripts;
}

}  // namespace

std::vector<std::string> reply_scripts(const std::string& page, long long id, bool ok, const util::OrderedJson& value,
                                       std::size_t piece_bytes) {
    return message_scripts(page,
                           "{\"id\":" + std::to_string(id) + ",\"ok\":" + (ok ? "true" : "false") + ",\"value\":",
                           value, piece_bytes);
}

std::vector<std::string> event_scripts(const std::string& page, const std::string& event,
                                       const util::OrderedJson& payload, std::size_t piece_bytes) {
    return message_scripts(page, "{\"event\":" + util::dump(util::Json(event)) + ",\"payload\":", payload,
                           piece_bytes);
}

}  // namespace nokrem::shell
