#pragma once
// The two JSON forms of the system: generic values (nlohmann::json, keys in
// ascending byte order) and records (nlohmann::ordered_json, keys in declared
// order). Every text written goes through dump(), which replaces invalid UTF-8
// instead of throwing (tool output and model text may hold any bytes).

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace nokrem::util {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Compact text of a value, invalid UTF-8 replaced by U+FFFD.
std::string dump(const Json& value);
std::string dump(const OrderedJson& value);
// The same texts appended to `out`: for bodies written piece by piece, without a
// separate text (or, for a string, a separate value) per piece.
void dump_to(std::string& out, const Json& value);
void dump_string_to(std::string& out, std::string_view text);

// A generic value as a record member. Its keys keep their ascending order; the copy
// is structural, which costs less than a round trip through text.
OrderedJson ordered_copy(const Json& value);

// Arrays and objects nested deeper than this (the outermost counts as one) are refused
// while reading, before a tree that deep exists: copying, comparing and writing a tree
// recurse once per level, so an unbounded depth from a peer would overflow the stack.
// No real document comes near it.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;

// Why a text was not read as JSON.
struct ParseError {
    std::string message;    // the parser's message, or "JSON nested deeper than 512 levels"
    bool too_deep = false;  // refused for its depth, not its syntax
};

// Lenient parse (duplicate keys: last one wins), bounded by MAX_JSON_DEPTH. Every
// text from outside (the page, a provider, an MCP server, a stored row, a file) is
// read through here or parse_strict().
std::expected<Json, ParseError> parse(std::string_view text);

// Strict parse: like parse(), but a key given twice in one object is an error.
std::expected<Json, ParseError> parse_strict(std::string_view text);

// An f32 written in its shortest form ("0.7"): the double that prints that way.
double f32_shortest(float value);

// Member readers that treat a member of another JSON type (null included) as absent.
std::optional<std::string> get_string(const Json& object, std::string_view key);
// A whole number of zero or more written without fraction or exponent.
std::optional<std::uint64_t> get_unsigned(const Json& object, std::string_view key);
std::optional<bool> get_bool(const Json& object, std::string_view key);

}  // namespace nokrem::util
