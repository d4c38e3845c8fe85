#pragma once
// A generic JSON value as a record member, keeping its ascending key order.
// Internal to the MCP client.

#include "util/json.h"

namespace nokrem::mcp {

inline util::OrderedJson ordered_copy(const util::Json& value) {
    if (value.is_object()) {
        util::OrderedJson out = util::OrderedJson::object();
        for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = ordered_copy(it.value());
        return out;
    }
    if (value.is_array()) {
        util::OrderedJson out = util::OrderedJson::array();
        for (const auto& item : value) out.push_back(ordered_copy(item));
        return out;
    }
    return util::OrderedJson(value);
}

}  // namespace nokrem::mcp
