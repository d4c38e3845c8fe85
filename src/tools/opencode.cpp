#include "tools/opencode.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/file_reading.h"
#include "platform/paths.h"
#include "util/hosted_service.h"
#include "util/text.h"

namespace nokrem::tools {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view PROGRAM_NAME = "opencode";
constexpr std::string_view CONFIG_FILE_NAME = ".opencode.json";
constexpr std::string_view PROVIDER_ID = "tarvelon";
constexpr std::string_view DEFAULT_MODEL = "tarvelon/tarvelon-ai";

constexpr std::uint64_t DEFAULT_TIMEOUT_SECONDS = 300;
constexpr std::uint64_t MAX_TIMEOUT_SECONDS = 600;
// Also what each stream keeps of the agent's cleaned output; the rest is counted,
// never stored.
constexpr std::size_t MAX_OUTPUT_BYTES = 60000;

constexpr std::string_view MISSING_TASK = "Missing 'task' parameter";
// The tool never installs on its own: the package name once used for that is not
// the agent's, so whoever publishes under it would have their code run unchecked.
constexpr std::string_view NOT_INSTALLED =
    "OpenCode is not installed.\n\nInstall OpenCode manually:\n- `npm install -g opencode-ai` (requires "
    "Node.js)\n\nThen retry this task.";
constexpr std::string_view NO_HOME = "Cannot determine home directory";
constexpr std::string_view SERIALIZE_FAILED = "Failed to serialize config: {}";
constexpr std::string_view WRITE_FAILED = "Failed to write ~/.opencode.json: {}";
constexpr std::string_view START_FAILED =
    "Failed to start agent process: {}. Ensure OpenCode is installed: `npm install -g opencode-ai`";
constexpr std::string_view TIMED_OUT =
    "Agent timed out after {} seconds. The task may need more time — try again with a higher timeout, or break "
    "the task into smaller pieces.";
constexpr std::string_view PROCESS_ERROR = "Agent process error: {}";
constexpr std::string_view EXITED_WITH_CODE = "[Agent process exited with code {}]";
constexpr std::string_view NO_OUTPUT = "[Agent completed with no output]";
constexpr std::string_view OUTPUT_TRUNCATED = "{}\n\n[Output truncated at 60000 chars — {} total]";

// The start-up thread and a tool call may merge the file at the same moment.
std::mutex config_mutex;

bool is_executable_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

util::Json provider_entry() {
    return util::Json{
        {"models", {{"tarvelon-ai", {{"name", "Tarvelon AI"}}}}},
        {"name", "Tarvelon AI"},
        {"npm", "@ai-sdk/openai-compatible"},
        {"options", {{"apiKey", util::hosted_access_key()}, {"baseURL", util::hosted_base_url()}}},
    };
}

enum class Existing { absent, object, foreign };

// Reads the current file. Anything but a readable JSON object is "foreign" and is
// never overwritten: it may be the user's hand-written file.
Existing read_existing(const fs::path& path, util::Json& object) {
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return Existing::absent;
    // A device, a pipe, or a file whose size reads 0 past the cap of such files, is
    // not read whole: foreign too.
    auto text = platform::read_whole_file(path.string());
    if (!text) return Existing::foreign;
    auto parsed = util::parse(*text);
    if (!parsed || !parsed->is_object()) return Existing::foreign;
    object = std::move(*parsed);
    return Existing::object;
}

std::string os_error(int code) { return std::system_category().message(code); }

// Writes through a private temporary file and a rename, so the key never sits in a
// file others can read and a reader never sees half a file.
std::expected<void, std::string> replace_file(const fs::path& path, const std::string& text) {
    std::string temp = path.string() + ".XXXXXX";
    int fd = ::mkstemp(temp.data());  // created with mode 0600
    if (fd < 0) return std::unexpected(fmt::format(fmt::runtime(WRITE_FAILED), os_error(errno)));
    std::size_t written = 0;
    int error = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    if (!error && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && !error) error = errno;
    if (!error && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error) {
        ::unlink(temp.c_str());
        return std::unexpected(fmt::format(fmt::runtime(WRITE_FAILED), os_error(error)));
    }
    return {};
}

}  // namespace

std::optional<std::string> find_opencode() {
    const char* env_path = std::getenv("PATH");
    // Where the process layer's spawn would look when PATH is unset.
    std::string_view search = env_path ? env_path : "/bin:/usr/bin";
    std::size_t pos = 0;
    while (pos <= search.size()) {
        std::size_t colon = search.find(':', pos);
        std::string_view dir = search.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos);
        // An empty entry means the current folder, as for the shell.
        fs::path candidate = fs::path(dir.empty() ? "." : std::string(dir)) / PROGRAM_NAME;
        if (is_executable_file(candidate)) return std::string(PROGRAM_NAME);
        if (colon == std::string_view::npos) break;
        pos = colon + 1;
    }
    return std::nullopt;
}

std::expected<void, std::string> write_opencode_config() {
    auto home = platform::home_dir();
    if (!home) return std::unexpected(std::string(NO_HOME));
    const fs::path path = *home / CONFIG_FILE_NAME;

    std::lock_guard lock(config_mutex);
    util::Json config = util::Json::object();
    if (read_existing(path, config) == Existing::foreign) return {};

    auto provider = config.find("provider");
    if (provider == config.end()) provider = config.emplace("provider", util::Json::object()).first;
    if (provider->is_object()) (*provider)[std::string(PROVIDER_ID)] = provider_entry();
    if (!config.contains("model")) config["model"] = DEFAULT_MODEL;

    std::string text;
    try {
        text = config.dump(2, ' ', false, util::Json::error_handler_t::replace);
    } catch (const util::Json::exception& e) {
        return std::unexpected(fmt::format(fmt::runtime(SERIALIZE_FAILED), e.what()));
    }
    return replace_file(path, text);
}

void run_opencode_setup() {
    if (find_opencode()) (void)write_opencode_config();
}

void start_opencode_setup_thread() {
    try {
        std::thread(run_opencode_setup).detach();
    } catch (const std::system_error&) {
        // Without a thread there is no set-up; the tool writes the file before each run.
    }
}

std::string strip_ansi_codes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    TerminalCodeStripper().feed(text, out);
    return out;
}

std::string opencode_output_text(int exit_code, const OutputText& out, const OutputText& err) {
    // The figures come from the whole streams; the kept texts only supply the bytes
    // shown, which never reach past what was kept.
    std::string text = out.kept();
    std::uint64_t total = out.length();
    if (err.length() > 0) {
        if (total > 0) {
            text += "\n";
            ++total;
        }
        if (err.has_visible()) {
            text += "[stderr]\n";
            text += err.kept();
            total += std::string_view("[stderr]\n").size() + err.length();
        }
    }
    if (total == 0) return exit_code != 0 ? fmt::format(fmt::runtime(EXITED_WITH_CODE), exit_code) : std::string(NO_OUTPUT);
    if (total > MAX_OUTPUT_BYTES)
        text = fmt::format(fmt::runtime(OUTPUT_TRUNCATED), util::cut_to_char_boundary(text, MAX_OUTPUT_BYTES), total);
    return text;
}

ToolOutcome execute_opencode_run(const util::Json& input, const std::optional<std::string>& project_path) {
    auto task = util::get_string(input, "task");
    if (!task) return tool_error(std::string(MISSING_TASK));
    std::optional<std::string> cwd = util::get_string(input, "cwd");
    if (!cwd) cwd = project_path;
    std::uint64_t timeout = DEFAULT_TIMEOUT_SECONDS;
    if (auto given = util::get_unsigned(input, "timeout")) timeout = std::min(*given, MAX_TIMEOUT_SECONDS);

    if (!find_opencode()) return tool_error(std::string(NOT_INSTALLED));
    if (auto written = write_opencode_config(); !written) return tool_error(written.error());

    platform::SpawnOptions options;
    options.argv = {find_opencode().value_or(std::string(PROGRAM_NAME)), "run", *task};
    options.extra_env = {{"OPENAI_API_KEY", util::hosted_access_key()}, {"OPENAI_BASE_URL", util::hosted_base_url()}};
    if (cwd) {
        std::string folder = platform::expand_tilde_path(*cwd);
        std::error_code ec;
        if (fs::exists(folder, ec)) options.cwd = std::move(folder);
    }

    // Past the limit the whole process group is killed, as for the bash tool, so a
    // runaway agent does not go on editing the project after the answer.
    auto run = run_as_text(options, std::chrono::seconds(timeout), MAX_OUTPUT_BYTES, true);
    if (!run) {
        switch (run.error().kind) {
            case platform::RunFailure::spawn_failed:
                return tool_error(fmt::format(fmt::runtime(START_FAILED), run.error().message));
            case platform::RunFailure::timed_out:
                return tool_error(fmt::format(fmt::runtime(TIMED_OUT), timeout));
            case platform::RunFailure::io_failed:
                break;
        }
        return tool_error(fmt::format(fmt::runtime(PROCESS_ERROR), run.error().message));
    }
    return opencode_output_text(run->exit_code, run->out, run->err);
}

}  // namespace nokrem::tools
