/*
 * Checks JSON arguments against constant field tables and builds typed request records from them.
 * Each reader passes its table to read_fields, which accepts an object or an array, checks every
 * known field's form and returns one optional value per table row. The reader then picks values by
 * index, so the order of a table is at once the array layout and the index used in its reader:
 * reordering or inserting a row means changing both. Conversions after read_fields rely on its
 * checks and do not test types again.
 */
#include "commands/requests.h"

#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "commands/args.h"

namespace nokrem::commands {
namespace {

using util::Json;

// The JSON shapes a field may have. Number accepts integers as well as fractions, while U32
// refuses a fraction such as 5.0.
enum class Form { String, Bool, U32, Number, StringMap, Any };

// The two flags are independent: a field that is not required may still refuse null, as provider
// does in the settings table.
struct FieldSpec {
    std::string_view name;
    Form form;
    bool nullable = false;  // null reads as "not given"
    bool required = true;   // a missing key fails the record
};

// The span does not own its rows, so the table must outlive the spec; the tables here are
// constants with static lifetime.
struct RecordSpec {
    std::string_view name;  // "TaskAgentRequest"
    std::span<const FieldSpec> fields;
    std::size_t min_array;  // elements the array shape must hold
};

using Values = std::vector<std::optional<Json>>;

// The smallest magnitude that rounds to an infinite f32: the largest finite f32 plus
// half of its last step.
constexpr double F32_ROUNDS_TO_INFINITY = 0x1.ffffffp127;

// These words end up in the failure text. The one for Any is not reached from check, which accepts
// every value of that form.
std::string_view expected_of(Form form) {
    switch (form) {
        case Form::String: return "a string";
        case Form::Bool: return "a boolean";
        case Form::U32: return "u32";
        case Form::Number: return "f32";
        case Form::StringMap: return "a map";
        case Form::Any: return "any value";
    }
    return "";
}

// The fault of `value` as the field's form, or nothing when it is accepted.
std::optional<std::string> check(const Json& value, const FieldSpec& field) {
    // Comes before the form test, otherwise a null in an optional string would be reported as an
    // invalid type.
    if (field.nullable && value.is_null()) return std::nullopt;
    switch (field.form) {
        case Form::String:
            if (value.is_string()) return std::nullopt;
            break;
        case Form::Bool:
            if (value.is_boolean()) return std::nullopt;
            break;
        case Form::U32: {
            constexpr auto max = std::numeric_limits<std::uint32_t>::max();
            // 4294967295 passes and 4294967296 is refused. The value is read as 64 bits so that
            // the comparison happens before any narrowing.
            if (value.is_number_unsigned()) {
                if (value.get<std::uint64_t>() <= max) return std::nullopt;
                return fmt::format("invalid value: integer `{}`, expected u32", value.get<std::uint64_t>());
            }
            // Signed integers come here: -1 gives "invalid value: integer `-1`, expected u32".
            // Testing for a negative first keeps the cast to unsigned from turning it into a huge
            // number.
            if (value.is_number_integer()) {
                const auto number = value.get<std::int64_t>();
                if (number >= 0 && static_cast<std::uint64_t>(number) <= max) return std::nullopt;
                return fmt::format("invalid value: integer `{}`, expected u32", number);
            }
            break;
        }
        case Form::Number:
            // The range test below is written as a negated "less than" so that NaN, which compares
            // false with everything, is refused too. 1e39 is a finite double but is refused, being
            // past the limit of about 3.4e38.
            if (!value.is_number()) break;
            // Beyond the f32 range the value would be stored as an infinity, which no
            // reader of the settings gives back.
            if (!(std::fabs(value.get<double>()) < F32_ROUNDS_TO_INFINITY))
                return fmt::format("invalid value: {}, expected a finite f32", describe_value(value));
            return std::nullopt;
        case Form::StringMap:
            // One value that is not a string fails the whole map, and the message describes that
            // inner value, not the map. An empty map passes.
            if (value.is_object()) {
                for (const auto& [key, inner] : value.items())
                    if (!inner.is_string()) return invalid_type(inner, "a string");
                return std::nullopt;
            }
            break;
        case Form::Any: return std::nullopt;
    }
    // Reached only through a break, meaning the JSON type itself is wrong; values of the right
    // type but out of range have returned their own message above.
    return invalid_type(value, expected_of(field.form));
}

// On success the result has exactly one slot per table row, in table order. An empty slot means
// the field was left out or was an accepted null.
ReadResult<Values> read_fields(const Json& value, const RecordSpec& spec) {
    Values values(spec.fields.size());
    auto keep = [&](std::size_t index, const Json& field_value) {
        // A null in a field that is not nullable is stored as a real value, which is how a null
        // for "parameters" reaches its reader.
        if (spec.fields[index].nullable && field_value.is_null()) return;
        values[index] = field_value;
    };
    if (value.is_object()) {
        // Tracks presence apart from the values, since an accepted null counts as given yet leaves
        // its slot empty.
        std::vector<bool> given(spec.fields.size(), false);
        // nlohmann's object is a map ordered by key bytes: the visiting order.
        for (const auto& [key, field_value] : value.items()) {
            // A key that matches no row falls out of this loop unnoticed. Because keys come in
            // byte order, a bad "message" is reported before a bad "task_id", whatever the table
            // order.
            for (std::size_t i = 0; i < spec.fields.size(); ++i) {
                if (spec.fields[i].name != key) continue;
                if (auto fault = check(field_value, spec.fields[i])) return std::unexpected(*fault);
                given[i] = true;
                keep(i, field_value);
                break;
            }
        }
        // Runs after all given fields were checked, so a wrong type is reported ahead of a missing
        // field. Missing fields are looked for in table order.
        for (std::size_t i = 0; i < spec.fields.size(); ++i)
            if (spec.fields[i].required && !given[i])
                return std::unexpected(fmt::format("missing field `{}`", spec.fields[i].name));
        return values;
    }
    if (value.is_array()) {
        const std::size_t count = value.size();
        // Elements are checked before the length runs out: with [1], the wrong type of element 0
        // is reported, not the short array. Only positions below min_array must exist, so a
        // shorter optional tail ends the loop quietly.
        for (std::size_t i = 0; i < spec.fields.size(); ++i) {
            if (i >= count) {
                if (i < spec.min_array)
                    return std::unexpected(fmt::format("invalid length {}, expected struct {} with {} elements", count,
                                                       spec.name, spec.fields.size()));
                break;
            }
            if (auto fault = check(value[i], spec.fields[i])) return std::unexpected(*fault);
            keep(i, value[i]);
        }
        // Extra elements are counted, not inspected, and fail the record, unlike unknown keys in
        // an object.
        if (count > spec.fields.size())
            return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", count));
        return values;
    }
    return std::unexpected(invalid_type(value, fmt::format("struct {}", spec.name)));
}

// Turns an empty slot into an empty string, so for an optional field the caller can no longer tell
// "left out" from "given as empty"; optional_text keeps that difference.
std::string text_of(const std::optional<Json>& value) { return value ? value->get<std::string>() : std::string(); }

std::optional<std::string> optional_text(const std::optional<Json>& value) {
    if (!value) return std::nullopt;
    return value->get<std::string>();
}

// The cast loses nothing, as check has already limited the number to 32 bits.
std::optional<std::uint32_t> optional_u32(const std::optional<Json>& value) {
    if (!value) return std::nullopt;
    return static_cast<std::uint32_t>(value->get<std::uint64_t>());
}

std::optional<bool> optional_bool(const std::optional<Json>& value) {
    if (!value) return std::nullopt;
    return value->get<bool>();
}

// Optional fields can be omitted in the object shape only. The reader demands all five array
// elements, so an array of three valid ones fails with "invalid length 3, expected struct
// TaskAgentRequest with 5 elements"; null fills an unused position.
constexpr std::array TASK_AGENT_FIELDS = {
    FieldSpec{"task_id", Form::String},
    FieldSpec{"message", Form::String},
    FieldSpec{"project_path", Form::String, true, false},
    FieldSpec{"max_turns", Form::U32, true, false},
    FieldSpec{"plan_only", Form::Bool, true, false},
};

constexpr std::array AGENT_FIELDS = {
    FieldSpec{"message", Form::String},
    FieldSpec{"project_path", Form::String, true, false},
    FieldSpec{"system_prompt", Form::String, true, false},
    FieldSpec{"max_turns", Form::U32, true, false},
};

constexpr std::array ENHANCED_CHAT_FIELDS = {
    FieldSpec{"conversation_id", Form::String},
    FieldSpec{"content", Form::String},
    FieldSpec{"project_path", Form::String, true, false},
    FieldSpec{"enable_tools", Form::Bool},
};

// The first five rows are the required ones, and read_settings passes that 5 as the minimum array
// length. A new required row must go before the optional ones and raise that number.
constexpr std::array SETTINGS_FIELDS = {
    FieldSpec{"api_key", Form::String},
    FieldSpec{"model", Form::String},
    FieldSpec{"base_url", Form::String},
    FieldSpec{"max_tokens", Form::U32},
    FieldSpec{"temperature", Form::Number},
    FieldSpec{"provider", Form::String, false, false},
    FieldSpec{"provider_keys", Form::StringMap, false, false},
    FieldSpec{"openai_organization", Form::String, true, false},
    FieldSpec{"openai_project", Form::String, true, false},
};

constexpr std::array MCP_SERVER_FIELDS = {
    FieldSpec{"id", Form::String},
    FieldSpec{"name", Form::String},
    FieldSpec{"server_url", Form::String},
    FieldSpec{"oauth_client_id", Form::String, true, false},
    FieldSpec{"oauth_client_secret", Form::String, true, false},
    FieldSpec{"enabled", Form::Bool},
    FieldSpec{"created_at", Form::String},
    FieldSpec{"updated_at", Form::String},
};

constexpr std::array MCP_TOOL_CALL_FIELDS = {
    FieldSpec{"server_id", Form::String},
    FieldSpec{"tool_name", Form::String},
    FieldSpec{"parameters", Form::Any},
};

}  // namespace

ReadResult<TaskAgentRequest> read_task_agent_request(const Json& value) {
    auto v = read_fields(value, {"TaskAgentRequest", TASK_AGENT_FIELDS, TASK_AGENT_FIELDS.size()});
    if (!v) return std::unexpected(v.error());
    return TaskAgentRequest{text_of((*v)[0]), text_of((*v)[1]), optional_text((*v)[2]), optional_u32((*v)[3]),
                            optional_bool((*v)[4])};
}

ReadResult<AgentRequest> read_agent_request(const Json& value) {
    auto v = read_fields(value, {"AgentRequest", AGENT_FIELDS, AGENT_FIELDS.size()});
    if (!v) return std::unexpected(v.error());
    return AgentRequest{text_of((*v)[0]), optional_text((*v)[1]), optional_text((*v)[2]), optional_u32((*v)[3])};
}

ReadResult<EnhancedChatRequest> read_enhanced_chat_request(const Json& value) {
    auto v = read_fields(value, {"EnhancedChatRequest", ENHANCED_CHAT_FIELDS, ENHANCED_CHAT_FIELDS.size()});
    if (!v) return std::unexpected(v.error());
    // Dereferenced without a test because enable_tools is required and not nullable, so a
    // successful read has filled its slot.
    return EnhancedChatRequest{text_of((*v)[0]), text_of((*v)[1]), optional_text((*v)[2]), (*v)[3]->get<bool>()};
}

ReadResult<store::Settings> read_settings(const Json& value) {
    auto v = read_fields(value, {"Settings", SETTINGS_FIELDS, 5});
    if (!v) return std::unexpected(v.error());
    store::Settings settings;
    settings.api_key = text_of((*v)[0]);
    settings.model = text_of((*v)[1]);
    settings.base_url = text_of((*v)[2]);
    settings.max_tokens = static_cast<std::uint32_t>((*v)[3]->get<std::uint64_t>());
    // Narrowing may round the number but cannot give an infinity, since check has kept it below
    // the point where that happens.
    settings.temperature = static_cast<float>((*v)[4]->get<double>());
    settings.provider = text_of((*v)[5]);
    // Emptied first so that the result holds only keys from the request, whatever a new Settings
    // starts with. The inner values are known to be strings by now.
    settings.provider_keys.clear();
    if ((*v)[6])
        for (const auto& [key, inner] : (*v)[6]->items()) settings.provider_keys[key] = inner.get<std::string>();
    settings.openai_organization = optional_text((*v)[7]);
    settings.openai_project = optional_text((*v)[8]);
    return settings;
}

ReadResult<store::MCPServerConfig> read_mcp_server_config(const Json& value) {
    auto v = read_fields(value, {"MCPServerConfig", MCP_SERVER_FIELDS, MCP_SERVER_FIELDS.size()});
    if (!v) return std::unexpected(v.error());
    store::MCPServerConfig config;
    config.id = text_of((*v)[0]);
    config.name = text_of((*v)[1]);
    config.server_url = text_of((*v)[2]);
    config.oauth_client_id = optional_text((*v)[3]);
    config.oauth_client_secret = optional_text((*v)[4]);
    config.enabled = (*v)[5]->get<bool>();
    config.created_at = text_of((*v)[6]);
    config.updated_at = text_of((*v)[7]);
    return config;
}

ReadResult<mcp::MCPToolCall> read_mcp_tool_call(const Json& value) {
    auto v = read_fields(value, {"MCPToolCall", MCP_TOOL_CALL_FIELDS, MCP_TOOL_CALL_FIELDS.size()});
    if (!v) return std::unexpected(v.error());
    // The slot is filled even when the parameter is null: it then holds a JSON null, not an empty
    // optional, so the outer dereference is valid.
    return mcp::MCPToolCall{text_of((*v)[0]), text_of((*v)[1]), *(*v)[2]};
}

}  // namespace nokrem::commands
