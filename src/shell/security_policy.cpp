#include "shell/security_policy.h"

#include <array>

namespace nokrem::shell {
namespace {

bool is_word_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

}  // namespace

bool is_openable_address(std::string_view address) {
    for (std::string_view scheme : {"mailto:", "tel:", "http://", "https://"}) {
        if (!address.starts_with(scheme)) continue;
        std::string_view rest = address.substr(scheme.size());
        return rest.size() >= 2 && is_word_char(static_cast<unsigned char>(rest[0]));
    }
    return false;
}

bool is_allowed_plugin_call(std::string_view plugin, std::string_view command) {
    if (plugin == "dialog")
        return command == "message" || command == "open" || command == "save" || command == "confirm";
    if (plugin == "shell") return command == "open";
    return false;
}

}  // namespace nokrem::shell
