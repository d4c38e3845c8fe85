/*
 * Checks the built-in tool definitions as plain data, without running a tool: their names and
 * order, the shape of their JSON schemas and parts of their wording. Most tests build the full
 * list and look through it with names_of or find, while a few call the function of a single tool.
 * Several texts are compared byte for byte, so rewording a description or parameter can mean
 * changing the expected value here too.
 */
#include "tools/definitions.h"

#include <gtest/gtest.h>

#include <set>

#include "util/json.h"

namespace nokrem::tools {
namespace {

// Keeps order and repeats, so comparing the result also shows a wrong order or a tool listed
// twice.
std::vector<std::string> names_of(const std::vector<messages::ToolDefinition>& defs) {
    std::vector<std::string> out;
    for (const auto& d : defs) out.push_back(d.name);
    return out;
}

// The result refers into defs, so the caller must keep that vector alive; the tests below hold it
// in a local named all. An unknown name throws, which fails the test at once.
const messages::ToolDefinition& find(const std::vector<messages::ToolDefinition>& defs, std::string_view name) {
    for (const auto& d : defs) {
        if (d.name == name) return d;
    }
    throw std::runtime_error("no definition " + std::string(name));
}

TEST(BuiltInToolDefinitions, AllSeventeenComeInTheFixedOrder) {
    auto all = all_built_in_tool_definitions();
    std::vector<std::string> expected(BUILT_IN_TOOL_NAMES.begin(), BUILT_IN_TOOL_NAMES.end());
    EXPECT_EQ(names_of(all), expected);
    EXPECT_EQ(expected.back(), "docker_images");
}

TEST(BuiltInToolDefinitions, SelectionKeepsTheFixedOrderAndIgnoresUnknownNames) {
    struct Case {
        std::vector<std::string> enabled;
        std::vector<std::string> want;
    };
    // An empty selection gives no tools, not all of them. The order asked for is dropped, a
    // repeated name counts once, and names must match exactly: "Bash" and "bash " with its
    // trailing space select nothing.
    for (const auto& [enabled, want] : std::initializer_list<Case>{
             {{}, {}},
             {{"docker_images", "bash", "read_file"}, {"read_file", "bash", "docker_images"}},
             {{"git", "git"}, {"git"}},
             {{"Bash", "mcp_srv_tool", "bash "}, {}},
         }) {
        EXPECT_EQ(names_of(built_in_tool_definitions(enabled)), want);
    }
}

TEST(BuiltInToolDefinitions, EverySchemaHasTheCommonShape) {
    for (const auto& d : all_built_in_tool_definitions()) {
        SCOPED_TRACE(d.name);
        const auto& s = d.input_schema;
        EXPECT_EQ(s.at("type"), "object");
        ASSERT_TRUE(s.at("properties").is_object());
        for (const auto& [param, spec] : s.at("properties").items()) {
            EXPECT_TRUE(spec.at("type").is_string()) << param;
            EXPECT_TRUE(spec.at("description").is_string()) << param;
            // Defaults are told in the description instead, as docker_run does for its image.
            EXPECT_FALSE(spec.contains("default")) << param;
            // The check works both ways: an array, such as docker_run's mounts, must say what it
            // holds, and no other type may carry "items".
            EXPECT_EQ(spec.contains("items"), spec.at("type") == "array") << param;
        }
        // These two tools leave "required" out altogether. A tool like list_dir, with no mandatory
        // parameter either, still has the member, as an empty array.
        const bool listing = d.name == "docker_list" || d.name == "docker_images";
        EXPECT_EQ(s.contains("required"), !listing);
        if (s.contains("required")) {
            // A required name without a matching property would ask for a parameter that is
            // described nowhere.
            for (const auto& name : s.at("required")) EXPECT_TRUE(s.at("properties").contains(name)) << name;
        }
    }
}

TEST(BuiltInToolDefinitions, DockerRunWritesSortedMembersButKeepsRequiredOrder) {
    auto def = docker_run_definition();
    // Object members come out sorted by key, so "command" precedes "image", while the "required"
    // array keeps its own order with "image" first. The j delimiter is needed because the text
    // contains a closing bracket followed by a quote, which would end a plain raw string.
    EXPECT_EQ(util::dump(def.input_schema),
              R"j({"properties":{"command":{"description":"Command to run inside the container","type":"string"},)j"
              R"j("image":{"description":"Docker image to use (default: 'python:3.11-alpine', also 'ubuntu:latest', )j"
              R"j('node:20', 'rust:alpine')","type":"string"},"mounts":{"description":"Volume mounts in format )j"
              R"j('host_path:container_path' (e.g., '/Users/you/project:/workspace')","items":{"type":"string"},)j"
              R"j("type":"array"},"workdir":{"description":"Working directory inside the container (default: )j"
              R"j(/workspace)","type":"string"}},"required":["image","command"],"type":"object"})j");
    EXPECT_EQ(def.description,
              "Run a command in a Docker container with optional volume mounts. The container is automatically "
              "removed after execution.");
}

TEST(BuiltInToolDefinitions, DockerListingsHaveNoRequiredMember) {
    // A tool without parameters still has a "properties" object, only empty.
    EXPECT_EQ(util::dump(docker_images_definition().input_schema), R"j({"properties":{},"type":"object"})j");
    EXPECT_EQ(util::dump(docker_list_definition().input_schema),
              R"j({"properties":{"all":{"description":"Show all containers (including stopped)","type":"boolean"}},)j"
              R"j("type":"object"})j");
}

TEST(BuiltInToolDefinitions, BashDescriptionIsTheTwentyTwoLineText) {
    auto def = bash_definition();
    // The size is in bytes, so even a one-character edit to the text has to be matched here.
    EXPECT_EQ(def.description.size(), 936u);
    // 21 newlines separate 22 lines, as the text ends without one.
    EXPECT_EQ(std::count(def.description.begin(), def.description.end(), '\n'), 21);
    EXPECT_TRUE(def.description.starts_with("Run a shell command and return stdout + stderr.\n\nOn Windows: "));
    EXPECT_TRUE(def.description.ends_with("- `du -sh ~/Downloads/* | sort -h | tail -20`"));
    EXPECT_EQ(def.input_schema.at("required"), util::Json::array({"command"}));
}

TEST(BuiltInToolDefinitions, RequiredNamesFollowTheParameterTables) {
    auto all = all_built_in_tool_definitions();
    struct Case {
        const char* tool;
        util::Json required;
    };
    // Arrays compare element by element, so the order of the names matters as well: edit_file must
    // list old_string before new_string.
    for (const auto& c : std::initializer_list<Case>{
             {"read_file", {"path"}},
             {"write_file", {"path", "content"}},
             {"edit_file", {"path", "old_string", "new_string"}},
             {"list_dir", util::Json::array()},
             {"read_output", {"pid"}},
             {"opencode_run", {"task"}},
             {"web_fetch", {"url"}},
             {"web_search", {"query"}},
             {"grep", {"pattern"}},
         }) {
        SCOPED_TRACE(c.tool);
        EXPECT_EQ(find(all, c.tool).input_schema.at("required"), c.required);
    }
    EXPECT_EQ(find(all, "grep").input_schema.at("properties").size(), 6u);
}

TEST(BuiltInToolDefinitions, DescriptionsWithDashesUseTheEmDash) {
    auto all = all_built_in_tool_definitions();
    for (const char* tool : {"web_fetch", "web_search", "opencode_run"}) {
        SCOPED_TRACE(tool);
        // The search is for the dash's encoded bytes, so a plain hyphen in its place would not be
        // found.
        EXPECT_NE(find(all, tool).description.find("\u2014"), std::string::npos);
    }
}

}  // namespace
}  // namespace nokrem::tools
