/*
 * Runs the page fetch tool against two loopback servers, one acting as the reader service and one
 * as the site itself. Each test sets the reply of one or both, calls fetch() and compares the
 * text, and often the requests the servers recorded. The reader is asked first, and the site is
 * reached when the reader's answer does not serve. A bad argument comes back as an error, while a
 * page that cannot be had is reported as ordinary text.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>

#include "support/allocation_meter/allocation_meter.h"
#include "support/fake_web.h"
#include "support/temp_env.h"
#include "tools/web_fetch.h"

using namespace nokrem;
using test::FakeWeb;
using test::FakeWebReply;
using test::FakeWebRequest;

namespace {

constexpr std::string_view LONG_ENOUGH = "This reader answer is long enough to count as the page: 51+ bytes.";

// The reader service and the plain site, each a loopback fake; the tool is pointed
// at the reader through its environment override.
class WebFetch : public ::testing::Test {
protected:
    test::TempEnv env;
    // By default the reader fails and the site answers, so a test that leaves both alone exercises
    // the direct request.
    FakeWebReply reader_reply{502, "bad gateway"};
    FakeWebReply site_reply{200, "<p>site</p>", "text/html"};
    // The handler reads the member when a request arrives, so assigning reader_reply between two
    // fetches changes the next answer without restarting the server. The replies are declared
    // before the servers and thus outlive them on destruction.
    FakeWeb reader{[this](const FakeWebRequest&) { return reader_reply; }};
    FakeWeb site{[this](const FakeWebRequest&) { return site_reply; }};

    WebFetch() { env.set_env("NOKREM_READER_BASE_URL", reader.base_url() + "/"); }

    tools::ToolOutcome fetch(util::Json input) { return tools::execute_web_fetch(input); }
    std::string page(std::string_view path = "/page") { return site.base_url() + std::string(path); }
};

}  // namespace

TEST_F(WebFetch, RefusesMissingOrInvalidUrlsAsErrors) {
    struct Case { std::string_view name; util::Json input; std::string want; };
    for (const auto& [name, input, want] : std::initializer_list<Case>{
             {"no input object", util::Json("https://x.test"), "Missing 'url' parameter"},
             {"url absent", util::Json::object(), "Missing 'url' parameter"},
             {"url a number", {{"url", 5}}, "Missing 'url' parameter"},
             {"url null", {{"url", nullptr}}, "Missing 'url' parameter"},
             {"upper-case scheme", {{"url", "HTTP://x.test"}}, "Invalid URL 'HTTP://x.test': must start with http:// or https://"},
             {"other scheme, shown trimmed", {{"url", " ftp://x.test\n"}}, "Invalid URL 'ftp://x.test': must start with http:// or https://"},
             {"blank", {{"url", "   "}}, "Invalid URL '': must start with http:// or https://"},
         }) {
        SCOPED_TRACE(name);
        auto out = fetch(input);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error(), want);
    }
    // The argument is checked before anything is sent, so none of the cases above may leave a
    // request behind.
    EXPECT_TRUE(reader.requests().empty());
}

TEST_F(WebFetch, UsesTheReaderAnswerWithThePageAddressAppendedVerbatim) {
    // The padding around the body must be gone from the result, just as the whitespace around the
    // address below must not reach the reader.
    reader_reply = {200, "\n  " + std::string(LONG_ENOUGH) + "  \n", "text/markdown"};
    std::string url = page("/a/b?x=1&y=a%20b");
    auto out = fetch({{"url", " \n" + url + "\t"}});
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, LONG_ENOUGH);

    auto seen = reader.requests();
    ASSERT_EQ(seen.size(), 1u);
    // The query and the existing %20 stay as they are: encoding the address again would turn %20
    // into %2520 and ask for another page.
    EXPECT_EQ(seen[0].target, "/" + url);
    EXPECT_EQ(seen[0].header("Accept"), "text/plain, text/markdown");
    EXPECT_EQ(seen[0].header("User-Agent"), "TarvelonNokrem/1.0 (desktop agent)");
    // A usable reader answer ends the fetch, so the site must not be asked as well.
    EXPECT_TRUE(site.requests().empty());
}

TEST_F(WebFetch, ReaderAnswerCountsFromFiftyOneTrimmedBytes) {
    // The padding adds four bytes, so the 50-byte answer is 54 bytes long on the wire. It is still
    // refused, which shows that the length is taken after trimming.
    for (auto [length, from_reader] : std::initializer_list<std::pair<std::size_t, bool>>{{50, false}, {51, true}}) {
        SCOPED_TRACE(length);
        reader_reply = {200, "  " + std::string(length, 'r') + "\n\n", "text/plain"};
        auto out = fetch({{"url", page()}});
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(*out, from_reader ? std::string(length, 'r') : "site");
    }
}

TEST_F(WebFetch, FallsBackToTheDirectRequestWhenTheReaderFails) {
    // The error bodies are 200 bytes, well over the 51 needed, so it is the status that rules them
    // out. The last reply has a good status and is ruled out by its empty body.
    for (FakeWebReply failure : {FakeWebReply{500, std::string(200, 'e')}, FakeWebReply{404, std::string(200, 'e')},
                                 FakeWebReply{200, ""}}) {
        SCOPED_TRACE(failure.status);
        reader_reply = failure;
        auto out = fetch({{"url", page()}});
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(*out, "site");
    }
    // The loop leaves one direct request per failure; the last stands for them all. Its Accept
    // header differs from the one sent to the reader.
    auto direct = site.requests().back();
    EXPECT_EQ(direct.target, "/page");
    EXPECT_EQ(direct.header("Accept"), "text/html,text/plain,application/json,*/*");
    EXPECT_EQ(direct.header("User-Agent"), "TarvelonNokrem/1.0 (desktop agent)");

    // Here nothing listens at the reader's address, so a refused connection has to lead to the
    // direct request as a bad status does.
    env.set_env("NOKREM_READER_BASE_URL", FakeWeb::closed_base_url() + "/");
    EXPECT_EQ(fetch({{"url", page()}}).value_or(""), "site");
}

// A page past the size limit, or one that never ends, is read no further than the
// limit: the reader's is dropped like any failed answer, the direct one fails the
// fetch naming the limit. (Only endless pages are measured: the fake holds no copy of
// those, so the peak is the tool's own, at most twice the limit.)
TEST_F(WebFetch, PagesPastTheSizeLimitAreNotReadFurther) {
    // 16 shifted left by 20 is 16,777,216 bytes, the 16 MiB named in the message. The cases of
    // LIMIT + 1 bytes test the first size that is refused.
    constexpr std::size_t LIMIT = std::size_t{16} << 20;
    FakeWebReply endless{200, std::string(std::size_t{64} << 10, 'a'), "text/html"};
    endless.endless = true;
    const std::string url = page();
    const std::string too_large = "Could not fetch '" + url +
                                  "': the reply is larger than 16 MiB. The URL may be unreachable or blocked. Try "
                                  "checking the URL is correct and publicly accessible.";
    struct Case {
        const char* what;
        FakeWebReply reader;
        FakeWebReply site;
        std::string want;
    };
    const Case cases[] = {
        {"the reader's answer is one byte too large", {200, std::string(LIMIT + 1, 'r'), "text/markdown"},
         {200, "<p>site</p>", "text/html"}, "site"},
        {"the page never ends", {502, "bad gateway"}, endless, too_large},
        {"the page is one byte too large", {502, "bad gateway"}, {200, std::string(LIMIT + 1, 'a'), "text/html"}, too_large},
    };
    for (const auto& [what, reader_answer, site_answer, want] : cases) {
        SCOPED_TRACE(what);
        reader_reply = reader_answer;
        site_reply = site_answer;
        // The meter starts after the replies have been assigned, so those large copies are not
        // counted. The peak is read before reset() ends the metering, and the checks then run
        // outside it.
        std::optional<test::AllocationMeter> meter;
        meter.emplace();
        auto out = fetch({{"url", url}});
        const std::int64_t peak = meter->peak_bytes();
        meter.reset();
        // Even a page that is too large gives a value, not an error: the explanation is text for
        // the caller to read.
        ASSERT_TRUE(out.has_value()) << out.error();
        EXPECT_EQ(*out, want);
        if (reader_answer.endless || site_answer.endless) {
            // The bound is 33 MiB: twice the 16 MiB limit plus 1 MiB of slack for small
            // allocations.
            EXPECT_LE(peak, static_cast<std::int64_t>(2 * LIMIT + (std::size_t{1} << 20)));
        }
    }
}

TEST_F(WebFetch, ConvertsOnlyContentTypesNamingHtml) {
    struct Case { std::string_view type; std::string want; };
    // The match is case-sensitive, so "TEXT/HTML" leaves the markup in place, as does an empty
    // type. In all cases the newline at the end of the body is trimmed.
    for (const auto& [type, want] : std::initializer_list<Case>{
             {"text/html; charset=utf-8", "Title\n\nBody"},
             {"application/xhtml+xml", "Title\n\nBody"},
             {"TEXT/HTML", "<h1>Title</h1>\n\n\n<p>Body</p>"},
             {"text/plain", "<h1>Title</h1>\n\n\n<p>Body</p>"},
             {"", "<h1>Title</h1>\n\n\n<p>Body</p>"},
         }) {
        SCOPED_TRACE(type);
        site_reply = {200, "<h1>Title</h1>\n\n\n<p>Body</p>\n", std::string(type)};
        EXPECT_EQ(fetch({{"url", page()}}).value_or("<error>"), want);
    }
}

TEST_F(WebFetch, DecodesTheDeclaredCharset) {
    // In ISO-8859-1 the bytes E9 and EF are é and ï, and the result must hold them as UTF-8. The
    // next reply names no charset, so its stray FF becomes the replacement character EF BF BD.
    site_reply = {200, "caf\xE9 na\xEFve", "text/plain; charset=ISO-8859-1"};
    EXPECT_EQ(fetch({{"url", page()}}).value_or(""), "café naïve");
    site_reply = {200, "ok \xFF end", "text/plain"};
    EXPECT_EQ(fetch({{"url", page()}}).value_or(""), "ok \xEF\xBF\xBD end");
}

TEST_F(WebFetch, ReportsUnreachableAndFailingPagesAsOrdinaryText) {
    // The body of the failing page is not passed on; the status takes its place.
    site_reply = {404, "<p>missing</p>", "text/html"};
    auto url = page("/gone");
    EXPECT_EQ(fetch({{"url", url}}).value_or(""),
              "Fetched " + url + " — HTTP 404. The page may require authentication or does not exist.");

    // Once the script is removed just whitespace remains, and after trimming that counts as an
    // empty page despite the good status.
    site_reply = {200, "<script>only()</script>\n  \n", "text/html"};
    EXPECT_EQ(fetch({{"url", url}}).value_or(""), "Fetched " + url + " — page returned empty content.");

    std::string closed = FakeWeb::closed_base_url() + "/x";
    auto out = fetch({{"url", closed}});
    ASSERT_TRUE(out.has_value());
    // The reason for the failure stands between the two fixed parts and is left unchecked, so this
    // test does not depend on its wording.
    EXPECT_TRUE(out->starts_with("Could not fetch '" + closed + "': ")) << *out;
    EXPECT_TRUE(out->ends_with(". The URL may be unreachable or blocked. Try checking the URL is correct and publicly "
                               "accessible."))
        << *out;
}

TEST_F(WebFetch, FollowsRedirectsOfTheDirectRequest) {
    FakeWeb target{[](const FakeWebRequest&) { return FakeWebReply{200, "moved here"}; }};
    // The Location is a full address on another server, so the redirect has to leave the first
    // host.
    site_reply = {302, "", "", {{"Location", target.base_url() + "/new"}}};
    EXPECT_EQ(fetch({{"url", page()}}).value_or(""), "moved here");
}

TEST_F(WebFetch, FollowsAtMostFiveRedirects) {
    // /hop/N redirects to /hop/N-1; /hop/0 answers.
    FakeWeb chain{[](const FakeWebRequest& request) {
        // Dropping the five characters of "/hop/" leaves the number: "/hop/5" gives 5.
        int n = std::stoi(request.target.substr(std::string("/hop/").size()));
        if (n == 0) return FakeWebReply{200, "arrived"};
        return FakeWebReply{302, "", "", {{"Location", "/hop/" + std::to_string(n - 1)}}};
    }};
    EXPECT_EQ(fetch({{"url", chain.base_url() + "/hop/5"}}).value_or(""), "arrived");
    // The sixth redirect is the one sent by /hop/1. It is received but not followed, so /hop/0 is
    // never asked in this fetch.
    auto six = fetch({{"url", chain.base_url() + "/hop/6"}});
    EXPECT_NE(six.value_or(""), "arrived");
    EXPECT_EQ(chain.requests().size(), 6u + 6u);  // five hops and the answer, then six hops
}

TEST_F(WebFetch, MaxCharsIsCappedAndDefaulted) {
    // The body is longer than the 40000 cap, so each case is cut and its notice shows which limit
    // was applied.
    std::string body(50000, 'a');
    reader_reply = {200, body, "text/plain"};
    struct Case { std::string_view name; util::Json max_chars; std::size_t kept; std::string_view named; };
    for (const auto& [name, max_chars, kept, named] : std::initializer_list<Case>{
             {"over the cap", 100000, 40000, "40000"},
             {"string counts as absent", "500", 12000, "12000"},
             {"fraction counts as absent", 500.5, 12000, "12000"},
             {"negative counts as absent", -3, 12000, "12000"},
             {"zero stays zero", 0, 0, "0"},
             {"given", 100, 100, "100"},
         }) {
        SCOPED_TRACE(name);
        auto out = fetch({{"url", page()}, {"max_chars", max_chars}});
        ASSERT_TRUE(out.has_value());
        // The total in the notice is the length of the whole page, not of the kept part. With a
        // limit of zero the result is the notice alone, after its two newlines.
        EXPECT_EQ(*out, std::string(kept, 'a') + "\n\n[Content truncated at " + std::string(named) +
                            " chars — 50000 total. Use a larger max_chars to see more.]");
    }
}
