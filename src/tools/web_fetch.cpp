/*
 * Fetches a web page as text in up to two attempts. execute_web_fetch checks the input, asks the
 * reader service for the page, and requests the page itself only if the reader fails, answers
 * outside 2xx or returns too little text. Text from either path goes through
 * truncate_fetched_text, so the size limit holds for both. Bad input ends as a tool error, while
 * failed requests, HTTP errors and empty pages come back as ordinary text for the model.
 */
#include "tools/web_fetch.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>

#include "net/http.h"
#include "tools/html_text.h"
#include "util/text.h"

namespace nokrem::tools {
namespace {

constexpr std::string_view BUILTIN_READER_BASE_URL = "https://reader.tarvelon.ai/";

constexpr std::size_t DEFAULT_MAX_CHARS = 12000;
constexpr std::size_t MAX_CHARS_CAP = 40000;
constexpr std::chrono::seconds REQUEST_TIMEOUT{40};
// The most a page may weigh before its text is taken: well above the pages people
// read, even long documents on one page, of which at most 40000 bytes of text are
// returned anyway.
constexpr std::size_t MAX_PAGE_BYTES = std::size_t{16} << 20;
// A reader answer this short is an error page or a stub, not the page.
constexpr std::size_t MIN_READER_ANSWER = 51;

constexpr std::string_view READER_ACCEPT = "text/plain, text/markdown";
constexpr std::string_view DIRECT_ACCEPT = "text/html,text/plain,application/json,*/*";

constexpr std::string_view MISSING_URL = "Missing 'url' parameter";
// The templates go through fmt::runtime, so a placeholder without a matching argument throws when
// the message is built instead of failing the build.
constexpr std::string_view INVALID_URL = "Invalid URL '{}': must start with http:// or https://";
constexpr std::string_view COULD_NOT_FETCH =
    "Could not fetch '{}': {}. The URL may be unreachable or blocked. Try checking the URL is correct and publicly "
    "accessible.";
constexpr std::string_view HTTP_STATUS_FAILED =
    "Fetched {} — HTTP {}. The page may require authentication or does not exist.";
constexpr std::string_view EMPTY_CONTENT = "Fetched {} — page returned empty content.";
constexpr std::string_view TRUNCATED_NOTE =
    "{}\n\n[Content truncated at {} chars — {} total. Use a larger max_chars to see more.]";

net::Request make_request(std::string url, std::string_view accept) {
    net::Request request;
    request.url = std::move(url);
    request.headers = {{"User-Agent", std::string(WEB_USER_AGENT)}, {"Accept", std::string(accept)}};
    request.timeout = REQUEST_TIMEOUT;
    request.follow_redirects = true;
    request.max_redirects = WEB_MAX_REDIRECTS;
    request.max_body_bytes = MAX_PAGE_BYTES;
    return request;
}

// Only a header of visible ASCII and tabs is believed; anything else reads as no type.
std::string content_type_of(const net::Response& response) {
    std::string value = response.header("Content-Type").value_or("");
    for (unsigned char c : value)
        if (c != '\t' && (c < 32 || c > 126)) return {};
    return value;
}

}  // namespace

std::string reader_base_url() {
    const char* value = std::getenv("NOKREM_READER_BASE_URL");
    std::string base = value && *value ? std::string(value) : std::string(BUILTIN_READER_BASE_URL);
    // The page address is appended directly, so the slash has to be there. back() is valid because
    // an empty variable counts as unset and the built-in address is not empty.
    if (base.back() != '/') base.push_back('/');
    return base;
}

// Sizes are bytes. For "line one\nline two" (17 bytes) and max_chars 10, the search starts at byte
// 9, finds the line feed at 8 and keeps "line one"; the note then names 10 and 17.
std::string truncate_fetched_text(std::string_view text, std::size_t max_chars) {
    if (text.size() <= max_chars) return std::string(text);
    std::size_t limit = util::floor_char_boundary(text, max_chars);
    // A limit of 0 skips the search, because limit - 1 would wrap around and rfind would look
    // through the whole text.
    std::size_t cut = limit == 0 ? std::string_view::npos : text.rfind('\n', limit - 1);
    if (cut == std::string_view::npos) cut = limit;
    return fmt::format(fmt::runtime(TRUNCATED_NOTE), text.substr(0, cut), max_chars, text.size());
}

ToolOutcome execute_web_fetch(const util::Json& input) {
    auto raw_url = util::get_string(input, "url");
    if (!raw_url) return tool_error(std::string(MISSING_URL));
    const std::string url(util::trim(*raw_url));
    if (!url.starts_with("http://") && !url.starts_with("https://"))
        return tool_error(fmt::format(fmt::runtime(INVALID_URL), url));
    std::size_t max_chars = DEFAULT_MAX_CHARS;
    // The minimum is taken in 64 bits before narrowing: 100000 becomes 40000, while a negative or
    // non-integer value leaves the default of 12000.
    if (auto given = util::get_unsigned(input, "max_chars")) max_chars = std::min<std::uint64_t>(*given, MAX_CHARS_CAP);

    // The reader takes the page address verbatim after its own base, not encoded.
    auto reader = net::send(make_request(reader_base_url() + url, READER_ACCEPT));
    if (reader && reader->status >= 200 && reader->status <= 299) {
        std::string body = response_text(*reader);
        std::string_view trimmed = util::trim(body);
        if (trimmed.size() >= MIN_READER_ANSWER) return truncate_fetched_text(trimmed, max_chars);
    }

    auto direct = net::send(make_request(url, DIRECT_ACCEPT));
    if (!direct) return fmt::format(fmt::runtime(COULD_NOT_FETCH), url, direct.error().to_string());
    if (direct->status >= 400) return fmt::format(fmt::runtime(HTTP_STATUS_FAILED), url, direct->status);
    std::string text = response_text(*direct);
    // The substring also matches application/xhtml+xml; a missing or rejected type leaves the body
    // as it came.
    if (content_type_of(*direct).find("html") != std::string::npos) text = html_to_text(text);
    std::string_view trimmed = util::trim(text);
    if (trimmed.empty()) return fmt::format(fmt::runtime(EMPTY_CONTENT), url);
    return truncate_fetched_text(trimmed, max_chars);
}

}  // namespace nokrem::tools
