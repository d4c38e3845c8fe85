#pragma once
// The front-end build, embedded into the program and served from the app's origin.

#include <cstddef>
#include <span>
#include <string_view>

namespace nokrem::shell {

struct Asset {
    std::string_view path;  // "/index.html", "/assets/index-....js", "/logo.png"
    std::string_view mime_type;
    std::span<const unsigned char> bytes;
};

// Every embedded file, sorted by path.
std::span<const Asset> embedded_assets();

// The asset served for a request path ("/" is "/index.html"); nullptr when none.
const Asset* find_asset(std::string_view path);

}  // namespace nokrem::shell
