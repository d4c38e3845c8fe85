#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>

#include "support/fake_web.h"
#include "support/temp_env.h"
#include "tools/web_search.h"

using namespace nokrem;
using test::FakeWeb;
using test::FakeWebReply;
using test::FakeWebRequest;

namespace {

// The text starts with the quote that closes the query, so a test puts the opening words and the
// query in front of it.
constexpr std::string_view NO_RESULTS_TAIL =
    "\" returned no results from available sources. This may be a temporary connectivity issue. If you need this "
    "information, try a more specific query or check web_fetch with a direct URL.";

// Gives links titled "Link A", "Link B" and so on, numbered from 0 in their addresses. Link order
// by title is then also the order of creation, which lets a test tell the last result from its
// letter. The count must stay within 26, or the titles run past Z.
util::Json links_with(int count) {
    util::Json links = util::Json::object();
    for (int i = 0; i < count; ++i) links["Link " + std::string(1, static_cast<char>('A' + i))] = "https://l.test/" + std::to_string(i);
    return links;
}

// The reader service and the instant-answer API as loopback fakes; the search
// engine keeps its built-in address, which only ever travels inside the reader's path.
class WebSearch : public ::testing::Test {
protected:
    test::TempEnv env;
    // Both sources fail by default, so a test states just the replies it relies on, and setting
    // the instant answer alone already exercises the fallback.
    FakeWebReply reader_reply{502, "bad gateway"};
    FakeWebReply instant_reply{500, "oops"};
    FakeWeb reader{[this](const FakeWebRequest&) { return reader_reply; }};
    FakeWeb instant{[this](const FakeWebRequest&) { return instant_reply; }};

    WebSearch() {
        env.set_env("NOKREM_READER_BASE_URL", reader.base_url() + "/");
        env.set_env("NOKREM_INSTANT_ANSWER_BASE_URL", instant.base_url());
        env.set_env("NOKREM_SEARCH_BASE_URL", std::nullopt);
    }

    void reader_json(const util::Json& document) { reader_reply = {200, document.dump(), "application/json"}; }
    // The API's replies are labelled as JavaScript here, so the tool has to read the body as JSON
    // whatever the content type says.
    void instant_json(const util::Json& document) { instant_reply = {200, document.dump(), "application/x-javascript"}; }
    // For searches that must give a value. EXPECT is used because ASSERT returns without a value
    // and cannot be used in a function that returns a string. After a failure the empty string
    // lets the test go on to its own comparison.
    std::string search(util::Json input) {
        auto out = tools::execute_web_search(input);
        EXPECT_TRUE(out.has_value()) << out.error();
        return out.value_or("");
    }
};

}  // namespace

TEST_F(WebSearch, MissingQueryIsAnError) {
    // A query of the wrong type is treated like an absent one: a bare string, an empty object, a
    // number and null all give the same error, before any request.
    for (const util::Json& input : {util::Json("q"), util::Json::object(), util::Json{{"query", 3}},
                                    util::Json{{"query", nullptr}}}) {
        SCOPED_TRACE(input.dump());
        auto out = tools::execute_web_search(input);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error(), "Missing 'query' parameter");
    }
    EXPECT_TRUE(reader.requests().empty());
}

TEST_F(WebSearch, AsksTheReaderForTheEncodedResultsPage) {
    reader_json({{"content", "page"}, {"links", util::Json::object()}});
    // The outer spaces are trimmed before encoding. Inside, a space becomes %20, & becomes %26,
    // each + becomes %2B and é its two UTF-8 bytes %C3%A9, while ~ . _ and - stay as they are.
    search({{"query", "  rust & c++ é~._-  "}});
    auto seen = reader.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/https://search.brave.com/search?q=rust%20%26%20c%2B%2B%20%C3%A9~._-");
    EXPECT_EQ(seen[0].header("Accept"), "application/json");
    EXPECT_EQ(seen[0].header("User-Agent"), "TarvelonNokrem/1.0 (desktop agent)");

    env.set_env("NOKREM_SEARCH_BASE_URL", "https://engine.test/");
    // An empty query is present and so not an error; it is sent as it is. The slash at the end of
    // the override must not be doubled before "search".
    search({{"query", ""}});
    EXPECT_EQ(reader.requests().back().target, "/https://engine.test/search?q=");
}

TEST_F(WebSearch, AsksTheInstantAnswerApiWithoutAnAcceptHeader) {
    instant_json({{"AbstractText", "An answer."}});
    search({{"query", "x"}});
    auto seen = instant.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].has_header("Accept"));
    EXPECT_EQ(seen[0].header("User-Agent"), "TarvelonNokrem/1.0 (desktop agent)");
}

TEST_F(WebSearch, ComposesResultsInLinkTextOrderWithThePageSummary) {
    std::string content;
    // Odd lines end in CRLF and even ones in LF, so the summary has to bring both to a plain
    // newline. With 25 lines there are five more than it keeps.
    for (int i = 1; i <= 25; ++i) content += "line " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
    // Two of these links may survive. The others fall to a title of three characters, an address
    // that is relative, not http or not a string, or a host belonging to the search engine. Apple
    // comes out before Zebra although it is written after it.
    reader_json({{"content", "\n" + content + "  "},
                 {"links",
                  {{"Zebra", "https://zebra.test/"},
                   {"Apple", "http://apple.test/a"},
                   {"abc", "https://short-title.test/"},
                   {"Relative", "/relative/path"},
                   {"Ftp link", "ftp://files.test/"},
                   {"Tiny", "htt"},
                   {"Number", 42},
                   {"Engine results", "https://search.brave.com/search?q=more"},
                   {"Engine domain", "https://brave.com/search/help"},
                   {"Engine favicon", "https://cdn.search.brave.com/fav.ico"},
                   {"Engine image", "https://imgs.search.brave.com/x.jpg"}}}});
    std::string want =
        "Search results for: \"fruit\"\n\n"
        "1. **Apple**\n   http://apple.test/a\n\n"
        "2. **Zebra**\n   https://zebra.test/\n\n"
        "---\n**Search page summary:**\n";
    // The leading blank line of the content does not use up one of the 20 lines, and the last kept
    // line has no newline after it.
    for (int i = 1; i <= 20; ++i) want += "line " + std::to_string(i) + (i < 20 ? "\n" : "");
    EXPECT_EQ(search({{"query", " fruit "}}), want);
    // A usable result page ends the search, so the second source must stay unasked.
    EXPECT_TRUE(instant.requests().empty());
}

TEST_F(WebSearch, MaxResultsIsCappedAndDefaulted) {
    // With 26 links there are more than the cap of 20, so each limit cuts the list. The reply has
    // no content member, and the links alone are enough for an answer.
    reader_json({{"links", links_with(26)}});
    struct Case { std::string_view name; util::Json max_results; int want; };
    for (const auto& [name, max_results, want] : std::initializer_list<Case>{
             {"over the cap", 50, 20}, {"string", "5", 8}, {"negative", -1, 8}, {"given", 3, 3}}) {
        SCOPED_TRACE(name);
        std::string out = search({{"query", "q"}, {"max_results", max_results}});
        // The last result is known by number and letter: for 20 it is "20. **Link T". The check
        // after it makes sure that no entry 21 follows.
        EXPECT_NE(out.find(std::to_string(want) + ". **Link " + std::string(1, static_cast<char>('A' + want - 1))),
                  std::string::npos);
        EXPECT_EQ(out.find(std::to_string(want + 1) + ". **"), std::string::npos);
    }
}

TEST_F(WebSearch, ZeroResultsStillAnswersWithThePageSummary) {
    // With a limit of 0 the three links are dropped, but the page text still makes this an answer,
    // so the fallback is not needed.
    reader_json({{"content", "summary"}, {"links", links_with(3)}});
    EXPECT_EQ(search({{"query", "q"}, {"max_results", 0}}),
              "Search results for: \"q\"\n\n---\n**Search page summary:**\nsummary");
}

TEST_F(WebSearch, FallsBackToTheInstantAnswerApi) {
    // The limit and the numbers go by position in the topic list. The group has no text and prints
    // nothing, yet it takes place 1, so the output starts at 2 and the fourth topic lies beyond a
    // limit of 3. An empty topic address leaves out its line, while an empty abstract address
    // still prints "Source: ".
    instant_json({{"AbstractText", "A language."},
                  {"AbstractURL", ""},
                  {"RelatedTopics",
                   {{{"Name", "group"}, {"Topics", util::Json::array()}},
                    {{"Text", "Second topic"}, {"FirstURL", "https://t.test/2"}},
                    {{"Text", "Third topic"}, {"FirstURL", ""}},
                    {{"Text", "Beyond the limit"}}}}});
    // Three ways for the reader to fail: valid JSON with nothing in it, a good status with a body
    // that is not JSON, and a usable body under a bad status.
    for (FakeWebReply failure : {FakeWebReply{200, R"({"content":"","links":{}})", "application/json"},
                                 FakeWebReply{200, "<html>not json</html>", "text/html"},
                                 FakeWebReply{503, R"({"content":"x"})", "application/json"}}) {
        SCOPED_TRACE(failure.body);
        reader_reply = failure;
        EXPECT_EQ(search({{"query", "a b"}, {"max_results", 3}}),
                  "Search results for: \"a b\"\n\n"
                  "**Summary:** A language.\nSource: \n\n"
                  "2. Second topic\n   https://t.test/2\n\n"
                  "3. Third topic\n\n");
    }
    EXPECT_EQ(instant.requests().back().target, "/?q=a%20b&format=json&no_html=1&skip_disambig=1");
    EXPECT_EQ(instant.requests().back().header("User-Agent"), "TarvelonNokrem/1.0 (desktop agent)");
}

// A reply past the size limit is not read, though it would be usable: it is no answer
// from its source, so the next source is asked and its answer stands. When no source
// answers, the call fails naming the limit instead of saying that nothing was found.
TEST_F(WebSearch, AReplyPastTheSizeLimitFailsTheCallNamingItWhenNoSourceAnswers) {
    // Spaces after a JSON document keep it valid, so the replies padded with these 4 MiB could be
    // parsed. The document in front takes them past the limit, which makes size the one reason to
    // refuse them.
    const std::string padding(std::size_t{4} << 20, ' ');
    const FakeWebReply big_page{200, R"({"content":"Too much to read.","links":{}})" + padding, "application/json"};
    const FakeWebReply big_answer{200, R"({"AbstractText":"Too much to read."})" + padding, "application/json"};
    const FakeWebReply small_answer{200, R"({"AbstractText":"Found by the second source."})", "application/json"};
    const FakeWebReply no_answer{500, "oops"};
    const FakeWebReply no_page{502, "bad gateway"};
    const std::string too_large = "Web search for \"q\" failed: the reply is larger than 4 MiB.";
    struct Case {
        const char* what;
        FakeWebReply page;
        FakeWebReply answer;
        std::optional<std::string> failure;  // the error, or none when the instant answer stands
    };
    for (const auto& [what, page, answer, failure] : std::initializer_list<Case>{
             {"page too large, the instant answer stands", big_page, small_answer, std::nullopt},
             {"page too large, no instant answer", big_page, no_answer, too_large},
             {"no page, instant answer too large", no_page, big_answer, too_large},
             {"both too large", big_page, big_answer, too_large},
         }) {
        SCOPED_TRACE(what);
        reader_reply = page;
        instant_reply = answer;
        auto out = tools::execute_web_search({{"query", "q"}});
        // A set failure means that neither source answered and one or both replies were too large.
        // Without it the small instant answer must stand with no mention of the reply that was
        // dropped.
        if (failure) {
            ASSERT_FALSE(out.has_value());
            EXPECT_EQ(out.error(), *failure);
        } else {
            ASSERT_TRUE(out.has_value()) << out.error();
            EXPECT_EQ(*out, "Search results for: \"q\"\n\n**Summary:** Found by the second source.\n");
        }
    }
}

TEST_F(WebSearch, InstantAnswerWithOnlyTopicsOrOnlyAbstract) {
    // No abstract address is given here, so no "Source:" line appears. In the next reply the
    // abstract text is empty, and its address is then left out together with the summary.
    instant_json({{"AbstractText", "Only the abstract."}});
    EXPECT_EQ(search({{"query", "q"}}), "Search results for: \"q\"\n\n**Summary:** Only the abstract.\n");
    instant_json({{"AbstractText", ""}, {"AbstractURL", "https://x.test"}, {"RelatedTopics", {{{"Text", "T"}}}}});
    EXPECT_EQ(search({{"query", "q"}}), "Search results for: \"q\"\n\n1. T\n\n");
}

TEST_F(WebSearch, ReportsNoResultsAsOrdinaryText) {
    struct Case { std::string_view name; FakeWebReply reply; };
    for (const auto& [name, reply] : std::initializer_list<Case>{
             {"server error", {500, "{}", "application/json"}},
             {"not json", {200, "nope", "text/plain"}},
             {"nothing usable", {200, R"({"AbstractText":"","RelatedTopics":[{"Topics":[]}]})", "application/json"}},
             {"zero results asked", {200, R"({"RelatedTopics":[{"Text":"t"}]})", "application/json"}},
         }) {
        SCOPED_TRACE(name);
        instant_reply = reply;
        // The query is trimmed to nothing, so the expected text has its two quotes side by side.
        util::Json input = {{"query", "  "}};
        // The topic in this reply would be usable, but a limit of zero leaves nothing to show,
        // which counts as no results.
        if (name == "zero results asked") input["max_results"] = 0;
        EXPECT_EQ(search(input), "Web search for \"" + std::string(NO_RESULTS_TAIL));
    }
    // With both addresses closed, the failed connections are also reported as having found
    // nothing, not as an error.
    env.set_env("NOKREM_INSTANT_ANSWER_BASE_URL", FakeWeb::closed_base_url());
    env.set_env("NOKREM_READER_BASE_URL", FakeWeb::closed_base_url() + "/");
    EXPECT_EQ(search({{"query", "x"}}), "Web search for \"x" + std::string(NO_RESULTS_TAIL));
}
