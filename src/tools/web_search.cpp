/*
 * Answers a search query as numbered text from one of two sources. execute_web_search encodes the
 * query once and tries reader_answer, which has the reader service render the search engine's
 * results page, then instant_answer if the first gives nothing. Both build their request with
 * make_request and load it through fetch_json, and an empty optional from either means "ask the
 * next source". The too_large flag is shared by both attempts and decides at the end between a
 * tool error and the plain no-results text.
 */
#include "tools/web_search.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "net/http.h"
#include "tools/html_text.h"
#include "tools/web_fetch.h"
#include "util/text.h"

namespace nokrem::tools {
namespace {

constexpr std::string_view BUILTIN_SEARCH_BASE_URL = "https://search.brave.com";
constexpr std::string_view BUILTIN_INSTANT_ANSWER_BASE_URL = "https://api.duckduckgo.com";

// Links pointing back into the engine itself (its own result pages, favicons,
// thumbnails) are navigation, not results.
constexpr std::array<std::string_view, 4> ENGINE_OWN_LINKS{
    "search.brave.com",
    "brave.com/search",
    "cdn.search.brave.com",
    "imgs.search.brave.com",
};

constexpr std::size_t DEFAULT_MAX_RESULTS = 8;
constexpr std::size_t MAX_RESULTS_CAP = 20;
constexpr std::chrono::seconds REQUEST_TIMEOUT{35};
// The most a reply may weigh, the reader's results page as JSON or an instant answer:
// both are some KiB to a few hundred KiB.
constexpr std::size_t MAX_REPLY_BYTES = std::size_t{4} << 20;
constexpr std::size_t SUMMARY_LINES = 20;
// Applies to both the link text and the address, in bytes: a link titled "FAQ" is dropped, one
// titled "Docs" is kept.
constexpr std::size_t MIN_LINK_LENGTH = 4;

constexpr std::string_view MISSING_QUERY = "Missing 'query' parameter";
constexpr std::string_view ANSWER_HEADER = "Search results for: \"{}\"\n\n";
constexpr std::string_view RESULT_ENTRY = "{}. **{}**\n   {}\n\n";
constexpr std::string_view PAGE_SUMMARY_HEADER = "---\n**Search page summary:**\n";
constexpr std::string_view INSTANT_SUMMARY = "**Summary:** {}\n";
constexpr std::string_view INSTANT_SOURCE = "Source: {}\n\n";
constexpr std::string_view NO_RESULTS =
    "Web search for \"{}\" returned no results from available sources. This may be a temporary connectivity issue. "
    "If you need this information, try a more specific query or check web_fetch with a direct URL.";
// No source answered and at least one reply was not read for its size.
constexpr std::string_view REPLY_TOO_LARGE = "Web search for \"{}\" failed: {}.";

// Strips every trailing slash, since callers append a path that begins with one; "host//" becomes
// "host". This is the reverse of reader_base_url, which guarantees a slash at the end. An empty
// variable counts as unset.
std::string base_from_env(const char* name, std::string_view builtin) {
    const char* value = std::getenv(name);
    std::string base = value && *value ? std::string(value) : std::string(builtin);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

// Sets no Accept header, because the two sources differ there: reader_answer adds one and
// instant_answer has it omitted.
net::Request make_request(std::string url) {
    net::Request request;
    request.url = std::move(url);
    request.headers = {{"User-Agent", std::string(WEB_USER_AGENT)}};
    request.timeout = REQUEST_TIMEOUT;
    request.follow_redirects = true;
    request.max_redirects = WEB_MAX_REDIRECTS;
    request.max_body_bytes = MAX_REPLY_BYTES;
    return request;
}

// The body as JSON, only for a completed request with a 2xx status. A reply past
// MAX_REPLY_BYTES sets `too_large`.
std::optional<util::Json> fetch_json(const net::Request& request, bool& too_large) {
    auto response = net::send(request);
    // An oversized reply is recognised only by its error text, so the limit named here must be the
    // one make_request puts in max_body_bytes. The flag is set but never cleared, which lets it
    // carry over from the first source to the second.
    if (!response && response.error().message == net::reply_too_large_text(MAX_REPLY_BYTES)) too_large = true;
    if (!response || response->status < 200 || response->status > 299) return std::nullopt;
    auto json = util::parse(response_text(*response));
    if (!json) return std::nullopt;
    // Moves the parsed tree out of the expected, which would otherwise be copied whole into the
    // optional.
    return std::move(*json);
}

bool is_result_link(const std::string& title, const util::Json& address) {
    // The type check must come first: get_ref throws when the value is not a string.
    if (!address.is_string() || title.size() < MIN_LINK_LENGTH) return false;
    const auto& url = address.get_ref<const std::string&>();
    // The prefix covers https as well and drops relative addresses, fragments and other schemes.
    if (url.size() < MIN_LINK_LENGTH || !url.starts_with("http")) return false;
    for (auto own : ENGINE_OWN_LINKS)
        if (url.find(own) != std::string::npos) return false;
    return true;
}

// The views point into `text`, which must outlive them. A carriage return is removed only in front
// of a line feed, and a final line feed adds no empty line: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> first_lines(std::string_view text, std::size_t count) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < text.size() && lines.size() < count) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line = nl == std::string_view::npos ? text.substr(pos) : text.substr(pos, nl - pos);
        if (line.ends_with('\r') && nl != std::string_view::npos) line.remove_suffix(1);
        lines.push_back(line);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
    }
    return lines;
}

std::optional<std::string> reader_answer(const std::string& query, const std::string& encoded, std::size_t max_results,
                                         bool& too_large) {
    // The reader base ends with a slash and the search base starts with its scheme, so they join
    // without a separator; the search base has no trailing slash, so "/search" follows cleanly.
    net::Request request = make_request(reader_base_url() + search_base_url() + "/search?q=" + encoded);
    request.headers.emplace_back("Accept", "application/json");
    auto document = fetch_json(request, too_large);
    if (!document) return std::nullopt;

    std::string page_text;
    if (document->is_object()) {
        if (auto content = util::get_string(*document, "content")) page_text = util::trim(*content);
    }
    // Results follow the byte order of the link texts, the order the JSON object keeps.
    std::vector<std::pair<std::string, std::string>> results;
    // The links object maps each link text to its address. contains() comes before operator[],
    // which would insert a null member for a missing key.
    if (document->is_object() && document->contains("links") && (*document)["links"].is_object()) {
        for (const auto& [title, address] : (*document)["links"].items()) {
            // Only accepted links count towards the limit, so skipped navigation links cost no
            // place. A limit of 0 lists none, though the page summary can still make an answer.
            if (results.size() >= max_results) break;
            if (is_result_link(title, address)) results.emplace_back(title, address.get<std::string>());
        }
    }
    if (results.empty() && page_text.empty()) return std::nullopt;

    std::string answer = fmt::format(fmt::runtime(ANSWER_HEADER), query);
    for (std::size_t i = 0; i < results.size(); ++i)
        answer += fmt::format(fmt::runtime(RESULT_ENTRY), i + 1, results[i].first, results[i].second);
    if (!page_text.empty()) {
        answer += PAGE_SUMMARY_HEADER;
        // These lines are views into page_text, so it must stay unchanged until they are appended.
        auto lines = first_lines(page_text, SUMMARY_LINES);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) answer += '\n';
            answer += lines[i];
        }
    }
    return answer;
}

std::optional<std::string> instant_answer(const std::string& query, const std::string& encoded, std::size_t max_results,
                                          bool& too_large) {
    net::Request request = make_request(instant_answer_base_url() + "/?q=" + encoded +
                                        "&format=json&no_html=1&skip_disambig=1");
    request.omit_headers = {"Accept"};  // the instant-answer request names no content type
    auto document = fetch_json(request, too_large);
    if (!document || !document->is_object()) return std::nullopt;

    std::string answer = fmt::format(fmt::runtime(ANSWER_HEADER), query);
    // The answer already holds its header, so its being non-empty can't show whether anything was
    // found.
    bool found = false;
    if (auto abstract = util::get_string(*document, "AbstractText"); abstract && !abstract->empty()) {
        answer += fmt::format(fmt::runtime(INSTANT_SUMMARY), *abstract);
        if (auto source = util::get_string(*document, "AbstractURL"))
            answer += fmt::format(fmt::runtime(INSTANT_SOURCE), *source);
        found = true;
    }
    auto topics = document->find("RelatedTopics");
    if (topics != document->end() && topics->is_array()) {
        // A topic group without its own text still uses up its number and its place.
        for (std::size_t i = 0; i < topics->size() && i < max_results; ++i) {
            // With max_results 3 and a group in second place, the answer lists 1 and 3 and does
            // not reach for a fourth topic.
            const auto& topic = (*topics)[i];
            auto text = util::get_string(topic, "Text");
            if (!text) continue;
            answer += fmt::format("{}. {}", i + 1, *text);
            if (auto url = util::get_string(topic, "FirstURL"); url && !url->empty()) answer += "\n   " + *url;
            answer += "\n\n";
            found = true;
        }
    }
    if (!found) return std::nullopt;
    return answer;
}

}  // namespace

std::string search_base_url() { return base_from_env("NOKREM_SEARCH_BASE_URL", BUILTIN_SEARCH_BASE_URL); }

std::string instant_answer_base_url() {
    return base_from_env("NOKREM_INSTANT_ANSWER_BASE_URL", BUILTIN_INSTANT_ANSWER_BASE_URL);
}

ToolOutcome execute_web_search(const util::Json& input) {
    auto raw_query = util::get_string(input, "query");
    if (!raw_query) return tool_error(std::string(MISSING_QUERY));
    const std::string query(util::trim(*raw_query));
    std::size_t max_results = DEFAULT_MAX_RESULTS;
    if (auto given = util::get_unsigned(input, "max_results"))
        max_results = std::min<std::uint64_t>(*given, MAX_RESULTS_CAP);

    // Encoded because a character such as & or # would otherwise end the q parameter early. The
    // messages and the answer header use the plain query.
    const std::string encoded = net::percent_encode(query);
    // A reply too large to read is no answer, so the next source is asked; only when
    // none answers does the call fail, naming the limit rather than finding nothing.
    bool too_large = false;
    if (auto answer = reader_answer(query, encoded, max_results, too_large)) return *answer;
    // An answer here wins even if the first reply was too large; the flag matters only when both
    // sources come back empty.
    if (auto answer = instant_answer(query, encoded, max_results, too_large)) return *answer;
    if (too_large)
        return tool_error(fmt::format(fmt::runtime(REPLY_TOO_LARGE), query, net::reply_too_large_text(MAX_REPLY_BYTES)));
    return fmt::format(fmt::runtime(NO_RESULTS), query);
}

}  // namespace nokrem::tools
