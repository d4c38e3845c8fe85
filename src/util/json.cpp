#include "util/json.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <vector>

#include "util/text.h"

namespace nokrem::util {

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string dump(const OrderedJson& value) {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

namespace {

// What Json::dump does, writing into `out` instead of a text of its own.
void library_dump_to(std::string& out, const Json& value) {
    nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                              Json::error_handler_t::replace);
    writer.dump(value, false, false, 0);
}

}  // namespace

void dump_string_to(std::string& out, std::string_view text) {
    // Invalid UTF-8 is rare: the library's writer decides its replacement.
    if (!is_valid_utf8(text)) return library_dump_to(out, Json(text));
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    std::size_t plain = 0;  // start of the bytes not yet written
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += HEX[c >> 4];
                out += HEX[c & 0xF];
        }
    }
    out.append(text, plain);
    out += '"';
}

// Strings, arrays and objects are written here, strings by the writer above, which
// skips the library's byte-by-byte decoding of valid text; keys in the value's own
// (ascending) order. Numbers, booleans and null are left to the library's writer.
void dump_to(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::string: return dump_string_to(out, value.get_ref<const std::string&>());
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value.get_ref<const Json::array_t&>()) {
                if (!first) out += ',';
                first = false;
                dump_to(out, item);
            }
            out += ']';
            return;
        }
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : value.get_ref<const Json::object_t&>()) {
                if (!first) out += ',';
                first = false;
                dump_string_to(out, key);
                out += ':';
                dump_to(out, item);
            }
            out += '}';
            return;
        }
        default: return library_dump_to(out, value);
    }
}

OrderedJson ordered_copy(const Json& value) {
    if (value.is_object()) {
        OrderedJson out = OrderedJson::object();
        for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = ordered_copy(it.value());
        return out;
    }
    if (value.is_array()) {
        OrderedJson out = OrderedJson::array();
        for (const auto& item : value) out.push_back(ordered_copy(item));
        return out;
    }
    return OrderedJson(value);
}

namespace {

// Builds the tree like nlohmann's own parse, but stops at the first container that
// would open beyond MAX_JSON_DEPTH; in strict mode it also notes a repeated key.
// The parse itself keeps its own stack on the heap, so nothing recurses before this.
class BoundedTreeReader {
public:
    BoundedTreeReader(Json& result, bool strict) : tree_(result), strict_(strict) {}

    bool null() { return tree_.null(); }
    bool boolean(bool value) { return tree_.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return tree_.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return tree_.number_unsigned(value); }
    bool number_float(Json::number_float_t value, const std::string& text) { return tree_.number_float(value, text); }
    bool string(std::string& value) { return tree_.string(value); }
    bool binary(Json::binary_t& value) { return tree_.binary(value); }

    bool start_object(std::size_t size) {
        if (!enter()) return false;
        if (strict_) open_objects_.emplace_back();
        return tree_.start_object(size);
    }
    bool key(std::string& name) {
        if (strict_ && !open_objects_.back().insert(name).second) duplicate = true;
        return tree_.key(name);
    }
    bool end_object() {
        --depth_;
        if (strict_) open_objects_.pop_back();
        return tree_.end_object();
    }
    bool start_array(std::size_t size) { return enter() && tree_.start_array(size); }
    bool end_array() {
        --depth_;
        return tree_.end_array();
    }
    template <typename Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
        return tree_.parse_error(position, token, error);  // throws `error`
    }

    bool too_deep = false;
    bool duplicate = false;

private:
    bool enter() {
        if (++depth_ <= MAX_JSON_DEPTH) return true;
        too_deep = true;
        return false;
    }

    nlohmann::detail::json_sax_dom_parser<Json> tree_;
    bool strict_;
    std::size_t depth_ = 0;
    std::vector<std::set<std::string>> open_objects_;
};

// In the library's words for text after a value ("syntax error ... expected end of input").
std::string nul_error(std::string_view text, std::size_t at) {
    const auto before = text.substr(0, at);
    const std::size_t line = 1 + static_cast<std::size_t>(std::ranges::count(before, '\n'));
    const std::size_t line_start = before.rfind('\n');
    const std::size_t column = at - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
    return "[json.exception.parse_error.101] parse error at line " + std::to_string(line) + ", column " +
           std::to_string(column) + ": syntax error while parsing value - invalid literal; last read: '<U+0000>'; "
           "expected end of input";
}

std::expected<Json, ParseError> parse_bounded(std::string_view text, bool strict) {
    Json value;
    BoundedTreeReader reader(value, strict);
    try {
        if (!Json::sax_parse(text, &reader)) {
            if (reader.too_deep)
                return std::unexpected(
                    ParseError{"JSON nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels", true});
            return std::unexpected(ParseError{"JSON parse stopped", false});
        }
    } catch (const Json::exception& e) {
        return std::unexpected(ParseError{e.what(), false});
    }
    if (reader.duplicate) return std::unexpected(ParseError{"duplicate key", false});
    // The library takes a NUL outside a string for the end of the text ("{}\0xyz" reads
    // as "{}"): after a whole value, a NUL is what it stopped at, and what follows
    // was never looked at.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
        return std::unexpected(ParseError{nul_error(text, nul), false});
    return value;
}

}  // namespace

std::expected<Json, ParseError> parse(std::string_view text) { return parse_bounded(text, false); }

std::expected<Json, ParseError> parse_strict(std::string_view text) { return parse_bounded(text, true); }

double f32_shortest(float value) {
    // Both conversions are locale-free: the C readers would follow the user's
    // decimal comma and read "0.7" as 0.
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc()) return static_cast<double>(value);
    double widened = 0;
    if (std::from_chars(buf, end, widened).ec != std::errc()) return static_cast<double>(value);
    return widened;
}

std::optional<std::string> get_string(const Json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::uint64_t> get_unsigned(const Json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
    return std::nullopt;
}

std::optional<bool> get_bool(const Json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

}  // namespace nokrem::util
