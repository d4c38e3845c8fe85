/*
 * Checks how a description of the machine is gathered, worded and stored. A probe asks the tools
 * on PATH for their versions, a JSON answer is turned into a text section, and a short fallback
 * text takes over when there is no usable answer. The tests that compare exact text set up their
 * environment through TempEnv, and only the OS line comes from the real machine. The last test
 * runs the background probe and watches the stored value, which can be set once.
 */
#include "agent/env_probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/temp_env.h"
#include "util/text.h"

namespace nokrem::agent {
namespace {

namespace fs = std::filesystem;
using nokrem::test::TempEnv;

// The script needs the execute permission to be run as a command. Its body should keep to shell
// built-ins such as echo, printf and read, because PATH will hold nothing but the fake folder.
void write_tool(const fs::path& dir, const std::string& name, const std::string& body) {
    nokrem::test::write_file(dir / name, "#!/bin/sh\n" + body + "\n");
    fs::permissions(dir / name, fs::perms::owner_all);
}

// The PRETTY_NAME line of /etc/os-release as the probe reports it, if any.
std::optional<std::string> os_line() {
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("PRETTY_NAME=")) continue;
        // The prefix PRETTY_NAME= is 12 characters long. A value that opens with a double quote
        // then loses its first and last character, so "Debian" in quotes becomes plain Debian.
        std::string value = line.substr(12);
        if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
        return "- **OS**: " + value;
    }
    return std::nullopt;
}

TEST(EnvProbe, ReportsFakeToolsOnATemporaryPath) {
    TempEnv env;
    const fs::path bin = env.root() / "bin";
    fs::create_directories(bin);
    // The probe needs a sh on the PATH, as the next test shows, so the real one is linked in
    // beside the fake tools.
    fs::create_symlink("/bin/sh", bin / "sh");
    write_tool(bin, "node", "echo 'v20.11.1' >&2");                                 // answers on stderr
    // The script appends what it reads to its answer, and the expected text ends right after
    // 2.39.2. The probe must therefore give its tools an empty input; a tool waiting on an open
    // one could block.
    write_tool(bin, "git", "read line; echo \"git version 2.39.2 $line\"");         // reads stdin
    // Only the first line counts, and the blanks and the tab around it are trimmed, which leaves
    // "Python 3.11.2".
    write_tool(bin, "python3", "printf '  Python 3.11.2\\t\\nsecond line\\n'");
    // This fake answers only to the subcommand "version", so asking it with a flag would end in
    // exit code 2.
    write_tool(bin, "go", "if [ \"$1\" = version ]; then echo 'go version go1.21.0 linux/amd64'; else exit 2; fi");
    write_tool(bin, "docker", "echo 'Docker version 24.0.5, build ced0996'");
    // Quotation marks and backslashes are special in JSON, the format build_environment_section
    // reads, and must come out unchanged.
    write_tool(bin, "cargo", "echo 'cargo 1.75.0 \"beta\" C:\\x'");
    // npm and apt are missing.
    env.set_env("PATH", bin.string());
    env.set_env("USER", "tester");

    const std::string section = probe_system_environment();
    std::string expected = "## Auto-Detected System Environment\n"
                           "- **Home dir**: " + env.home().string() + "\n"
                           "- **User**: tester\n"
                           "- **Shell**: sh\n";
    // A machine without a PRETTY_NAME line gets no OS line in the section either.
    if (auto os = os_line()) expected += *os + "\n";
    expected += "- **Installed**: node: v20.11.1, python: Python 3.11.2, git: git version 2.39.2, "
                "cargo: cargo 1.75.0 \"beta\" C:\\x, docker: Docker version 24.0.5, build ced0996, "
                "go: go version go1.21.0 linux/amd64\n"
                "- **Not found** (install via apt if needed): npm, apt";
    EXPECT_EQ(section, expected);
}

TEST(EnvProbe, WithoutShOnThePathFallsBackToTheRealHome) {
    TempEnv env;
    fs::create_directories(env.root() / "empty");
    env.set_env("PATH", (env.root() / "empty").string());
    EXPECT_EQ(probe_system_environment(),
              "## System Environment\n- Home dir: " + env.home().string() + "\n- Shell: sh\n- OS: Linux");
    // With HOME unset the fallback text names /home/user.
    env.set_env("HOME", std::nullopt);
    EXPECT_EQ(environment_fallback_text(), "## System Environment\n- Home dir: /home/user\n- Shell: sh\n- OS: Linux");
}

TEST(EnvironmentSection, BuildsLinesFromTheProbeAnswer) {
    TempEnv env;
    const std::string fallback = environment_fallback_text();
    struct Case {
        const char* name;
        std::string output;
        std::string want;
    };
    // Output that is not exactly one JSON value gives the fallback text, but valid JSON of the
    // wrong shape only counts as having no fields. A tool is listed as not found when its key is
    // absent, its value is not a string, or the value is exactly "not installed". So git with the
    // number 7 is missing, while an empty string or "NOT INSTALLED" passes as a version. Empty or
    // null user and OS values drop their lines.
    const std::vector<Case> cases = {
        {"not json", "warning: something\n{}", fallback},
        {"nothing printed", "", fallback},
        {"two values", "{} {}", fallback},
        {"top level not an object", " [1,2] \n",
         "## Auto-Detected System Environment\n"
         "- **Not found** (install via apt if needed): node, npm, python, git, cargo, docker, go, apt"},
        {"three tools, all information",
         R"({"home":"/h","user":"u","shell":"sh","os":"Debian","node":"v1","npm":"9","git":"git 2","cargo":"not installed",)"
         R"("docker":"not installed","go":"not installed","apt":"not installed","python":"not installed"})",
         "## Auto-Detected System Environment\n- **Home dir**: /h\n- **User**: u\n- **Shell**: sh\n- **OS**: Debian\n"
         "- **Installed**: node: v1, npm: 9, git: git 2\n"
         "- **Not found** (install via apt if needed): python, cargo, docker, go, apt"},
        {"empty, null and odd values",
         R"({"user":"","os":null,"node":"","npm":null,"python":"NOT INSTALLED","git":7,"cargo":"1","docker":"1","go":"1","apt":"1"})",
         "## Auto-Detected System Environment\n"
         "- **Installed**: node: , python: NOT INSTALLED, cargo: 1, docker: 1, go: 1, apt: 1\n"
         "- **Not found** (install via apt if needed): npm, git"},
        {"everything installed, invalid utf-8 replaced",
         "{\"home\":\"/h\",\"node\":\"a\xff\",\"npm\":\"b\",\"python\":\"c\",\"git\":\"d\",\"cargo\":\"e\",\"docker\":\"f\","
         "\"go\":\"g\",\"apt\":\"h\"}",
         "## Auto-Detected System Environment\n- **Home dir**: /h\n"
         "- **Installed**: node: a\uFFFD, npm: b, python: c, git: d, cargo: e, docker: f, go: g, apt: h"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(build_environment_section(c.output), c.want);
    }
}

TEST(SystemEnvironment, IsSetOnceByTheBackgroundProbeWithoutAnyoneWaiting) {
    ASSERT_TRUE(spawn_env_probe().has_value());
    // The probe owns its thread; the test only polls the cell, with a guard.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!system_environment() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    auto text = system_environment();
    ASSERT_TRUE(text.has_value());
    // Both the detected section and the fallback text begin this way, so the test passes whatever
    // the machine has installed.
    EXPECT_TRUE(text->starts_with("## ")) << *text;
    EXPECT_FALSE(set_system_environment("replacement"));
    EXPECT_EQ(system_environment(), text);
}

}  // namespace
}  // namespace nokrem::agent
