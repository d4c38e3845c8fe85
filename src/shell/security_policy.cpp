/*
 * Answers yes or no to what the page asks for: opening an address, navigating the window, calling
 * a plugin. The functions keep no state, so they can be called in any order, and whatever no rule
 * names is refused. is_same_origin reduces both addresses to an Origin through origin_of, with
 * default_port filling in an omitted port, and compares the parts. The other checks match prefixes
 * or exact names on the raw text, without parsing it.
 */
#include "shell/security_policy.h"

#include <array>
#include <optional>
#include <string>

#include <glib.h>

namespace nokrem::shell {
namespace {

// Takes an unsigned char so that the bytes of a multi-byte UTF-8 character compare as 0x80 and
// above; as a signed char they would be negative and fail that test.
bool is_word_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

// The parts that is_same_origin compares. Scheme and host are in lower case; port stays -1 when
// the address names none and the scheme has no default here.
struct Origin {
    std::string scheme;
    std::string host;
    int port = -1;
};

int default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    return -1;
}

std::optional<Origin> origin_of(std::string_view address) {
    // g_uri_parse reads up to a terminating null, which a string_view does not promise, so it gets
    // a copy.
    std::string text(address);
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return std::nullopt;
    std::optional<Origin> origin;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    if (scheme && host && *host) {
        gchar* scheme_lower = g_ascii_strdown(scheme, -1);
        gchar* host_lower = g_ascii_strdown(host, -1);
        // Origin copies both strings, so the GLib buffers can be freed right after and nothing in
        // the result points into the GUri.
        origin = Origin{scheme_lower, host_lower, g_uri_get_port(uri)};
        g_free(scheme_lower);
        g_free(host_lower);
        if (origin->port == -1) origin->port = default_port(origin->scheme);
    }
    g_uri_unref(uri);
    return origin;
}

}  // namespace

bool is_same_origin(std::string_view address, std::string_view page_address) {
    auto a = origin_of(address);
    auto b = origin_of(page_address);
    // Two addresses that both fail to parse do not match: each must have an origin before the
    // parts are looked at.
    return a && b && a->scheme == b->scheme && a->host == b->host && a->port == b->port;
}

bool is_openable_address(std::string_view address) {
    for (std::string_view scheme : {"mailto:", "tel:", "http://", "https://"}) {
        if (!address.starts_with(scheme)) continue;
        std::string_view rest = address.substr(scheme.size());
        return rest.size() >= 2 && is_word_char(static_cast<unsigned char>(rest[0]));
    }
    return false;
}

bool may_navigate(std::string_view address, NavigationCause cause, bool to_app_page) {
    // Tested before the cause, so a link to a blob: address still goes through. about:blank must
    // match as a whole, while the other two are prefixes.
    if (address.starts_with("blob:") || address.starts_with("data:") || address == "about:blank") return true;
    return to_app_page && cause == NavigationCause::other;
}

bool is_allowed_plugin_call(std::string_view plugin, std::string_view command) {
    // Names are compared exactly, including case. An unlisted dialog command is refused right here
    // and does not reach the shell rule.
    if (plugin == "dialog")
        return command == "message" || command == "open" || command == "save" || command == "confirm";
    if (plugin == "shell") return command == "open";
    return false;
}

}  // namespace nokrem::shell
