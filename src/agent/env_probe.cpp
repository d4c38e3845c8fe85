/*
 * Finds out about the machine by running a shell script and turns its JSON answer into a Markdown
 * section for the prompt. A detached thread runs the script, builds the section and publishes it
 * through one atomic pointer, from which readers take copies. The pointer goes from null to a text
 * once and never changes again, so a reader needs no lock and may come before the probe has ended.
 * When the script gives no usable answer, a short fixed text is stored instead, so later readers
 * still get a section.
 */
#include "agent/env_probe.h"

#include <fmt/format.h>

#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"
#include "util/json.h"
#include "util/text.h"

namespace nokrem::agent {

// Only shell built-ins besides the probed tools, so the probe works whatever else
// $PATH holds. Each tool's stdin is /dev/null and its stderr is kept with its
// stdout (some tools print their version there); the script's own stderr is
// dropped so a failing lookup cannot spoil the JSON.
const std::string_view ENV_PROBE_SCRIPT = R"SH(exec 2>/dev/null
nl='
'
esc() {
  s=$1
  r=
  while [ -n "$s" ]; do
    rest=${s#?}
    c=${s%"$rest"}
    s=$rest
    case $c in
      \\|\") r="$r\\$c" ;;
      [[:cntrl:]]) r="$r " ;;
      *) r="$r$c" ;;
    esac
  done
  printf '"%s"' "$r"
}
trim() {
  t=$1
  while :; do case $t in [[:space:]]*) t=${t#?} ;; *) break ;; esac; done
  while :; do case $t in *[[:space:]]) t=${t%?} ;; *) break ;; esac; done
  printf '%s' "$t"
}
version() {
  p=$(command -v "$1") || { printf '"not installed"'; return; }
  case $p in /*) ;; *) printf '"not installed"'; return ;; esac
  out=$("$p" "$2" 2>&1 </dev/null)
  if [ -z "$out" ]; then printf '"not installed"'; return; fi
  esc "$(trim "${out%%"$nl"*}")"
}
python_version() {
  if command -v python3 >/dev/null; then version python3 --version
  else version python --version
  fi
}
shell=sh
if [ -n "${BASH_VERSION:-}" ]; then shell="sh (bash $BASH_VERSION)"; fi
os=$(. /etc/os-release; printf '%s' "${PRETTY_NAME:-$NAME}")
printf '{"home":%s,"user":%s,"shell":%s,"os":%s' "$(esc "${HOME:-}")" "$(esc "${USER:-}")" "$(esc "$shell")" "$(esc "$os")"
printf ',"node":%s' "$(version node --version)"
printf ',"npm":%s' "$(version npm --version)"
printf ',"git":%s' "$(version git --version)"
printf ',"cargo":%s' "$(version cargo --version)"
printf ',"docker":%s' "$(version docker --version)"
printf ',"go":%s' "$(version go version)"
printf ',"apt":%s' "$(version apt --version)"
printf ',"python":%s}\n' "$(python_version)"
)SH";

namespace {

// Has to stay equal, letter for letter, to the text the script prints for a missing tool: the
// comparison is exact, and a differing text would be listed as that tool's version.
constexpr std::string_view NOT_INSTALLED = "not installed";

// Set once, read without locks: a reader sees nothing or the whole text.
std::atomic<const std::string*> g_system_environment{nullptr};

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += items[i];
    }
    return out;
}

}  // namespace

std::string environment_fallback_text() {
    auto home = platform::home_dir();
    std::string home_text = home ? util::to_valid_utf8_lossy(home->string()) : std::string("/home/user");
    return fmt::format("## System Environment\n- Home dir: {}\n- Shell: sh\n- OS: Linux", home_text);
}

// Raw bytes are made valid UTF-8 before parsing, because the script passes on whatever non-control
// bytes a tool prints. Only a failed parse leads to the fallback; once the JSON is read, absent
// values just change which lines appear.
std::string build_environment_section(std::string_view probe_output) {
    const std::string text = util::to_valid_utf8_lossy(probe_output);
    auto answer = util::parse(util::trim(text));
    if (!answer) return environment_fallback_text();

    std::vector<std::string> lines{"## Auto-Detected System Environment"};
    for (const auto& field : ENV_INFO_FIELDS) {
        auto value = util::get_string(*answer, field.key);
        // An unset variable such as USER reaches this point as an empty string, and its line is
        // left out rather than shown blank.
        if (value && !value->empty()) lines.push_back(fmt::format("- **{}**: {}", field.label, *value));
    }
    std::vector<std::string> installed;
    std::vector<std::string> not_found;
    for (auto tool : ENV_TOOLS) {
        auto value = util::get_string(*answer, tool);
        // A tool without a string value counts as not found, like one reported missing. If node
        // gives v20.1.0 and the other seven are missing, the installed line holds "node: v20.1.0"
        // and the not-found line names the seven in ENV_TOOLS order.
        if (value && *value != NOT_INSTALLED)
            installed.push_back(fmt::format("{}: {}", tool, *value));
        else
            not_found.emplace_back(tool);
    }
    if (!installed.empty()) lines.push_back(fmt::format("- **Installed**: {}", joined(installed)));
    if (!not_found.empty())
        lines.push_back(fmt::format("- **Not found** (install via apt if needed): {}", joined(not_found)));

    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

std::string probe_system_environment() {
    platform::SpawnOptions options;
    options.argv = {"sh", "-c", std::string(ENV_PROBE_SCRIPT)};
    auto run = platform::run_captured(options);
    // The script's exit status is not looked at: whatever it wrote to standard output goes to the
    // parser, which decides whether it is usable.
    if (!run) return environment_fallback_text();
    return build_environment_section(run->stdout_bytes);
}

std::optional<std::string> system_environment() {
    // The acquire load pairs with the release half of the exchange in set_system_environment, so a
    // reader that sees the pointer also sees the finished string behind it. A stored string is
    // never freed or changed, which makes the copy below valid without a lock.
    const std::string* text = g_system_environment.load(std::memory_order_acquire);
    if (!text) return std::nullopt;
    return *text;
}

bool set_system_environment(std::string text) {
    auto* fresh = new std::string(std::move(text));
    const std::string* expected = nullptr;
    // Succeeds only while the pointer is still null, so of two racing callers exactly one
    // publishes. The loser's string was never visible to another thread and can be deleted at
    // once.
    if (g_system_environment.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return true;
    delete fresh;
    return false;
}

void env_probe_thread() { set_system_environment(probe_system_environment()); }

std::expected<void, std::string> spawn_env_probe() {
    try {
        // Detached because nothing joins it: a std::thread destroyed while still joinable would
        // terminate the process. The constructor throws std::system_error when no thread can be
        // started.
        std::thread(env_probe_thread).detach();
    } catch (const std::system_error&) {
        return std::unexpected(std::string("failed to spawn thread"));
    }
    return {};
}

}  // namespace nokrem::agent
