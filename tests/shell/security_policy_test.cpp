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
