#include "shell/bridge_script.h"

#include <unordered_set>

#include "util/json.h"
#include "util/text.h"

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
  // in order with nothing between them: first its long strings, each in slices of
  // its own text, the last one marked as the end, which the message names by where
  // they go in its data; then runs of its list's items ahead of the message, which
  // says that they were gathered, or slices of its JSON text, the last one marked as
  // the end. No piece is parsed again once it is there.
  const has = (object, key) => Object.prototype.hasOwnProperty.call(object, key);
  let gatheredItems = [];
  let gatheredText = [];
  let gatheredSlices = [];
  let gatheredStrings = [];
  const receive = (arrived) => {
    if (!arrived || arrived.page !== page) return;
    let message = arrived;
    if (has(arrived, 'string')) {
      gatheredSlices.push(arrived.string);
      if (arrived.end) {
        gatheredStrings.push(gatheredSlices.join(''));
        gatheredSlices = [];
      }
      return;
    }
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
    const key = has(message, 'event') ? 'payload' : 'value';
    if (message.gathered) {
      message[key] = [].concat(...gatheredItems, message[key]);
      gatheredItems = [];
    }
    if (message.strings) {
      message.strings.forEach((path, i) => {
        if (!path.length) {
          message[key] = gatheredStrings[i];
          return;
        }
        let into = message[key];
        for (const step of path.slice(0, -1)) into = into[step];
        into[path[path.length - 1]] = gatheredStrings[i];
      });
      gatheredStrings = [];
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

// The bytes `c` takes in a JSON string.
std::size_t escaped_size(unsigned char c) {
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') return 2;
    return c < 0x20 ? 6 : 1;
}

// A string of `data` that goes ahead of its message: where it is (keys and indices)
// and what it holds.
struct LongString {
    util::OrderedJson path;
    std::string_view text;
};

// The strings in `value` longer than `longest` bytes, depth first. Invalid UTF-8 stays
// in place: its replacement is the JSON writer's.
void find_long_strings(const util::OrderedJson& value, std::size_t longest, util::OrderedJson& path,
                       std::vector<LongString>& found) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (text.size() > longest && util::is_valid_utf8(text)) found.push_back({path, text});
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            path.push_back(i);
            find_long_strings(value[i], longest, path, found);
            path.erase(path.size() - 1);
        }
    } else if (value.is_object()) {
        for (const auto& [key, item] : value.items()) {
            path.push_back(key);
            find_long_strings(item, longest, path, found);
            path.erase(path.size() - 1);
        }
    }
}

// `value` with the strings in `taken` (the texts find_long_strings found in it, known
// by where their bytes lie) left empty.
util::OrderedJson without_long_strings(const util::OrderedJson& value, const std::unordered_set<const char*>& taken) {
    if (value.is_string()) {
        return taken.contains(value.get_ref<const std::string&>().data()) ? util::OrderedJson("") : value;
    }
    if (value.is_array()) {
        util::OrderedJson copy = util::OrderedJson::array();
        for (const auto& item : value) copy.push_back(without_long_strings(item, taken));
        return copy;
    }
    if (value.is_object()) {
        util::OrderedJson copy = util::OrderedJson::object();
        for (const auto& [key, item] : value.items()) copy[key] = without_long_strings(item, taken);
        return copy;
    }
    return value;
}

// One long string as scripts of about `piece_bytes` each, cut between characters.
void string_scripts(std::string_view text, const std::string& tail, std::size_t piece_bytes,
                    std::vector<std::string>& scripts) {
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = start;
        for (std::size_t bytes = 0; end < text.size() && bytes < piece_bytes; ++end) {
            bytes += escaped_size(static_cast<unsigned char>(text[end]));
        }
        end = cut_before(text, end);
        std::string script = "{\"string\":";
        script.reserve(end - start + tail.size() + 32);
        util::dump_string_to(script, text.substr(start, end - start));
        if (end == text.size()) script += ",\"end\":true";
        script += tail;
        scripts.push_back(receive_script(script));
        start = end;
    }
}

// One message as scripts. `head` opens its JSON object up to the member that holds
// its data (`{"id":1,"ok":true,"value":`); the page's token closes it.
std::vector<std::string> message_scripts(const std::string& page, const std::string& head,
                                         const util::OrderedJson& data, std::size_t piece_bytes) {
    const std::string tail = ",\"page\":" + util::dump(util::Json(page)) + '}';
    std::string message = head + util::dump(data) + tail;
    if (message.size() <= piece_bytes) return {receive_script(message)};

    std::vector<std::string> scripts;
    // A long string (a reply of megabytes) goes first, apart, in slices of its own
    // text: the page joins them, where the message's JSON text in slices would have to
    // be joined and parsed whole, in one task. The message names where each goes.
    const std::size_t longest = piece_bytes / 2;
    std::vector<LongString> strings;
    util::OrderedJson path = util::OrderedJson::array();
    find_long_strings(data, longest, path, strings);
    util::OrderedJson rest;
    const util::OrderedJson* value = &data;
    std::string more;  // members of the message after its data
    if (!strings.empty()) {
        util::OrderedJson paths = util::OrderedJson::array();
        std::unordered_set<const char*> taken;
        for (const auto& string : strings) {
            string_scripts(string.text, tail, piece_bytes, scripts);
            paths.push_back(string.path);
            taken.insert(string.text.data());
        }
        more = ",\"strings\":" + util::dump(paths);
        rest = without_long_strings(data, taken);
        value = &rest;
        message = head + util::dump(rest) + more + tail;
        if (message.size() <= piece_bytes) {
            scripts.push_back(receive_script(message));
            return scripts;
        }
    }
    // A list goes ahead a run of its items at a time, each run parsed by the page as
    // it comes; the message itself carries the last run. An item that fills a piece
    // on its own stops the runs: it and the items after it go with the message.
    if (value->is_array() && value->size() > 1) {
        const util::OrderedJson& data = *value;
        bool gathered = false;
        std::string run;
        std::size_t next = 0;
        for (; next < data.size(); ++next) {
            std::string text = util::dump(data[next]);
            if (text.size() + 2 > piece_bytes) break;
            if (!run.empty() && run.size() + text.size() + 1 > piece_bytes) {
                scripts.push_back(receive_script("{\"items\":[" + run + ']' + tail));
                gathered = true;
                run.clear();
            }
            if (!run.empty()) run += ',';
            run += text;
        }
        for (; next < data.size(); ++next) {
            if (!run.empty()) run += ',';
            run += util::dump(data[next]);
        }
        if (gathered) message = head + '[' + run + "],\"gathered\":true" + more + tail;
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
