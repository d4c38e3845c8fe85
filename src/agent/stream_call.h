#pragma once
// What the three streamed model calls with tools share: the run's event channel,
// the posting of one request whose reply streams in as lines, and the mapping of
// every failure onto the call's error texts ("HTTP error: ", "API error: ",
// "Stream error: "). Blocking; runs on the run's thread.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent/events.h"
#include "net/http.h"
#include "net/stream_reader.h"
#include "util/channel.h"
#include "util/json.h"

namespace nokrem::agent {

using AgentEventChannel = util::Channel<AgentEvent>;

// Waits while the channel is full; a receiver that has gone drops the event and
// the sender carries on as if it had been taken.
inline void send_event(AgentEventChannel& events, AgentEvent event) { (void)events.send(std::move(event)); }

// What a caller of the stream readers wants beyond what an agent run needs.
struct StreamReadOptions {
    // Send "tool_start" for each tool call as soon as it is complete. Chat with
    // tools shows calls as they arrive; the agent loop announces them as it runs them.
    bool announce_tool_uses = false;
    // Chat completions: calls still pending when the body ends without any finish
    // reason are kept (an agent run) or dropped unannounced (chat with tools).
    bool keep_unfinished_calls = true;
    // Anthropic: the reply is fixed at each `message_stop` and what follows the last
    // one is dropped (an agent run), or made of everything up to the end of the body
    // (chat with tools, which has announced every tool use as it finished and must
    // run it).
    bool reply_ends_at_message_stop = true;
};

// Receives one line of a 2xx body. Returning an error text ends the reading and
// fails the call with it (a service error reported inside a 200 stream).
using StreamLineHandler = std::function<std::optional<std::string>(std::string_view line)>;

// Posts `request` through `http` and hands the reply's lines to `on_line`. Failures:
// no reply "HTTP error: {}", a non-2xx status "API error: {}" with the body, a body
// that broke off "Stream error: {}", the first and last with the HTTP client's
// summary of the failure (never a port or a duration: the retry and wording rules
// look for status codes in these texts). A 2xx body without a single "data: " line
// fails with "Stream error: {}" and net::no_events_text, which names what came.
std::expected<void, std::string> stream_call(const net::Client& http, const net::Request& request, net::LineTrim trim,
                                             const StreamLineHandler& on_line);

// The base URL without any trailing "/".
std::string_view trim_trailing_slashes(std::string_view base_url);

// "API error: " + payload, for an error object a service sends inside a 200 stream.
std::string in_stream_error(std::string_view payload);

// "Parse error: " + the reader's text when a line (or a tool call's arguments) was
// refused for nesting beyond util::MAX_JSON_DEPTH: dropping it, as an unreadable line
// is, would pass a reply with a part missing as whole. Nothing for any other fault.
std::optional<std::string> too_deep_error(const util::ParseError& error);

}  // namespace nokrem::agent
