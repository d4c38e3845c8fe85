#include <gtest/gtest.h>

#include <string>

#include "shell/assets.h"
#include "shell/main_window.h"
#include "shell/security_policy.h"

using namespace nokrem::shell;

TEST(SecurityPolicy, OpensOnlyWebMailAndPhoneAddresses) {
    struct Case { std::string_view address; bool want; };
    for (auto [address, want] : std::initializer_list<Case>{
             {"https://example.com", true}, {"http://x.y", true}, {"mailto:a@b.c", true}, {"tel:12", true},
             {"https://", false}, {"https://a", false}, {"https://-x", false}, {"tel:1", false},
             {"file:///etc/passwd", false}, {"javascript:alert(1)", false}, {"HTTPS://example.com", false},
             {"nokrem://app/index.html", false}}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(is_openable_address(address), want);
    }
}

TEST(SecurityPolicy, DevelopmentPageIsMatchedBySchemeHostAndPortNotByPrefix) {
    constexpr std::string_view dev = "http://localhost:1420/";
    struct Case { std::string_view address; bool want; };
    for (auto [address, want] : std::initializer_list<Case>{
             {"http://localhost:1420/", true}, {"http://localhost:1420", true},
             {"http://localhost:1420/src/index.html?x=1#top", true}, {"HTTP://LocalHost:1420/", true},
             {"http://localhost:1420.other.host/", false}, {"http://localhost:14200/", false},
             {"http://localhost:1420@other.host/", false}, {"http://localhost.other.host:1420/", false},
             {"https://localhost:1420/", false}, {"http://localhost:1421/", false}, {"http://localhost/", false},
             {"http://127.0.0.1:1420/", false}, {"nokrem://app/index.html", false}, {"localhost:1420", false},
             {"", false}, {"not an address", false}}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(is_same_origin(address, dev), want);
    }
    // An omitted port is the scheme's default one.
    EXPECT_TRUE(is_same_origin("http://dev.test:80/x", "http://dev.test/"));
    EXPECT_TRUE(is_same_origin("https://dev.test/x", "https://dev.test:443"));
    EXPECT_FALSE(is_same_origin("http://dev.test/", "http://dev.test:8080/"));
    EXPECT_FALSE(is_same_origin("http://localhost:1420/", "not an address"));
}

TEST(SecurityPolicy, TheAppPageIsNeverLoadedAgainThroughALinkOrAForm) {
    struct Case { std::string_view address; NavigationCause cause; bool to_app_page; bool want; };
    for (auto [address, cause, to_app_page, want] : std::initializer_list<Case>{
             // Start-up and the page's own reload.
             {"nokrem://app/index.html", NavigationCause::other, true, true},
             // What a reply's link to "", "/", "?reloaded=1" or "#top" resolves to.
             {"nokrem://app/index.html", NavigationCause::link, true, false},
             {"nokrem://app/", NavigationCause::link, true, false},
             {"nokrem://app/index.html?reloaded=1", NavigationCause::link, true, false},
             {"nokrem://app/index.html#top", NavigationCause::link, true, false},
             {"nokrem://app/index.html", NavigationCause::form, true, false},
             // The export's download link and the engine's empty frames.
             {"blob:nokrem://app/5b0c", NavigationCause::link, false, true},
             {"data:text/markdown;base64,IyBh", NavigationCause::link, false, true},
             {"about:blank", NavigationCause::other, false, true},
             // Any other page, however it is reached.
             {"https://example.com/", NavigationCause::link, false, false},
             {"https://example.com/", NavigationCause::other, false, false},
             {"file:///etc/passwd", NavigationCause::other, false, false}}) {
        SCOPED_TRACE(std::string(address) + " cause " + std::to_string(static_cast<int>(cause)));
        EXPECT_EQ(may_navigate(address, cause, to_app_page), want);
    }
}

TEST(SecurityPolicy, AllowsOnlyTheListedPluginCalls) {
    EXPECT_TRUE(is_allowed_plugin_call("dialog", "confirm"));
    EXPECT_TRUE(is_allowed_plugin_call("dialog", "open"));
    EXPECT_TRUE(is_allowed_plugin_call("shell", "open"));
    EXPECT_FALSE(is_allowed_plugin_call("shell", "execute"));
    EXPECT_FALSE(is_allowed_plugin_call("window", "set_size"));
    EXPECT_FALSE(is_allowed_plugin_call("fs", "read_file"));
}

TEST(MainWindow, RejectsAnUnknownCommandWithThePlainText) {
    EXPECT_EQ(command_not_found("get_tasks"), "Command get_tasks not found");
}

TEST(EmbeddedAssets, ServeThePageWithoutInlineScriptsAndTheLogoUnderTwoNames) {
    const Asset* index = find_asset("/");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->path, "/index.html");
    std::string html(reinterpret_cast<const char*>(index->bytes.data()), index->bytes.size());
    EXPECT_NE(html.find("<div id=\"root\">"), std::string::npos);
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    const Asset* logo = find_asset("/logo.png");
    const Asset* second = find_asset("/tarvelon-logo.png");
    ASSERT_TRUE(logo && second);
    EXPECT_EQ(logo->mime_type, "image/png");
    EXPECT_TRUE(std::equal(logo->bytes.begin(), logo->bytes.end(), second->bytes.begin(), second->bytes.end()));
    EXPECT_EQ(find_asset("/missing.js"), nullptr);
}
