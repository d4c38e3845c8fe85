/*
 * Resolves request paths by a linear, case-sensitive scan, where an empty path also means the
 * index page.
 */
#include "shell/assets.h"

namespace nokrem::shell {

const Asset* find_asset(std::string_view path) {
    if (path.empty() || path == "/") path = "/index.html";
    for (const Asset& asset : embedded_assets())
        if (asset.path == path) return &asset;
    return nullptr;
}

}  // namespace nokrem::shell
