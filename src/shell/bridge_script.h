#pragma once
// The script injected at document start into the page's top frame. It defines the
// page's bridge `window.__NOKREM__` and the receiver the shell calls with replies
// and events.

#include <string>
#include <string_view>

namespace nokrem::shell {

extern const std::string_view BRIDGE_SCRIPT;

// The name of the script message handler the page posts to.
inline constexpr const char* MESSAGE_HANDLER = "nokrem";

// A script that hands one reply envelope {id, ok, value, page} to the page. `page`
// is the token the call came with: a page that drew another token ignores it.
std::string reply_script(const std::string& page, long long id, bool ok, const std::string& value_json);

// A script that hands one window event to the listeners of the page whose token is
// `page` (the page whose call started what emits it).
std::string event_script(const std::string& page, const std::string& event, const std::string& payload_json);

}  // namespace nokrem::shell
