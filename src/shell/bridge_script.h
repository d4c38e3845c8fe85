#pragma once
// The script injected at document start into the page's top frame. It defines the
// page's bridge `window.__NOKREM__` and the receiver the shell calls with replies
// and events.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace nokrem::shell {

extern const std::string_view BRIDGE_SCRIPT;

// The name of the script message handler the page posts to.
inline constexpr const char* MESSAGE_HANDLER = "nokrem";

// About how many bytes of a reply or event one script carries. The page parses a
// script whole, in one task: a list of tens of thousands of tasks as one script held
// its thread for most of a second. A larger message goes in several scripts, each a
// task of its own, and the page gathers them before it hands the message on.
inline constexpr std::size_t PAGE_PIECE_BYTES = 256 << 10;

// The scripts, to be run in this order, that hand one reply envelope {id, ok, value,
// page} to the page. `page` is the token the call came with: a page that drew another
// token ignores them.
std::vector<std::string> reply_scripts(const std::string& page, long long id, bool ok, const util::OrderedJson& value,
                                       std::size_t piece_bytes = PAGE_PIECE_BYTES);

// The scripts, to be run in this order, that hand one window event {event, payload,
// page} to the listeners of the page whose token is `page` (the page whose call
// started what emits it).
std::vector<std::string> event_scripts(const std::string& page, const std::string& event,
                                       const util::OrderedJson& payload, std::size_t piece_bytes = PAGE_PIECE_BYTES);

}  // namespace nokrem::shell
