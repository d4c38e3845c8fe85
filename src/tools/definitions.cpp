/*
 * Builds the tool descriptions that are offered to the model, as plain data with no tool being
 * run. A call starts in one of the public functions, which hands its parameter list to a schema
 * builder; that turns the list into JSON, and make() joins it with a name and a text. The
 * aggregate function calls these one by one in a fixed order, and the filtered variant picks from
 * its result by name. No state is kept, so each call builds fresh values. Defaults and limits such
 * as "max: 300" appear just as prose inside descriptions, so an executor has to apply them itself.
 */
#include "tools/definitions.h"

#include <algorithm>
#include <initializer_list>

namespace nokrem::tools {
namespace {

using messages::ToolDefinition;
using util::Json;

// One parameter of a tool, written as a braced triple in the definitions below. The views own
// nothing: they point at string literals here and are copied into JSON before the schema builder
// returns, so a temporary string would do only if it outlived that call.
struct Param {
    std::string_view name;
    std::string_view type;
    std::string_view description;
};

// Turns one parameter into its JSON Schema entry. An array also gets an "items" member saying that
// its elements are strings, which is what docker_run's mounts need: type "array" gives {"type":
// "array", "description": ..., "items": {"type": "string"}}. An array of anything else would need
// a further field in Param.
Json property(const Param& p) {
    Json out{{"type", p.type}, {"description", p.description}};
    if (p.type == "array") out["items"] = Json{{"type", "string"}};
    return out;
}

// Keys the entries by parameter name. Starting from an explicit empty object matters for
// docker_images, which has no parameters: its "properties" must come out as {} and not as null. A
// name given twice would keep the later entry, since the assignment overwrites.
Json properties(std::initializer_list<Param> params) {
    Json out = Json::object();
    for (const auto& p : params) out[std::string(p.name)] = property(p);
    return out;
}

// The usual schema: an object with its parameters and the required names in the
// order given (a JSON array keeps its order; only object keys get sorted).
Json schema(std::initializer_list<Param> params, std::initializer_list<std::string_view> required) {
    // Begins as an explicit array so that an empty list still yields []. list_dir relies on this:
    // it passes no required names and its schema says "required": [], unlike the Docker listings,
    // which leave the member out. The names are not checked against the parameters, so a misspelt
    // one would demand a parameter that the schema doesn't describe.
    Json req = Json::array();
    for (auto name : required) req.push_back(name);
    return Json{{"type", "object"}, {"properties", properties(params)}, {"required", std::move(req)}};
}

// The two Docker listings carry no "required" member at all.
Json schema_without_required(std::initializer_list<Param> params) {
    // Differs from schema() just in the missing member. Use it where the absence is wanted;
    // passing schema() an empty second list gives an empty array instead.
    return Json{{"type", "object"}, {"properties", properties(params)}};
}

// Copies the name and text into owned strings, so the definition doesn't depend on the views it
// was made from, and moves the schema in to avoid copying the whole JSON tree.
ToolDefinition make(std::string_view name, std::string_view description, Json input_schema) {
    return ToolDefinition{std::string(name), std::string(description), std::move(input_schema)};
}

// Kept apart from bash_definition() because of its length. The pieces are adjacent literals that
// the compiler joins without a separator, so each line of the text needs its own \n and a blank
// line is a piece holding nothing else. The time limits stated here, 60 seconds by default and 300
// at most, are repeated in the description of the "timeout" parameter; change both together, or
// the model reads two different rules.
constexpr std::string_view BASH_DESCRIPTION =
    "Run a shell command and return stdout + stderr.\n"
    "\n"
    "On Windows: runs inside PowerShell. Write commands directly \u2014 do NOT prefix with `powershell -Command`.\n"
    "On Linux/Mac: runs via `sh -c`.\n"
    "\n"
    "Timeout: 60s default, max 300s. Output capped at 50,000 chars.\n"
    "\n"
    "Windows PowerShell \u2014 write commands directly:\n"
    "- List files: `ls ~/Downloads` or `Get-ChildItem ~/Downloads`\n"
    "- Find files: `Get-ChildItem ~/Downloads -Filter \"*.pdf\" -Recurse | Select FullName,Length`\n"
    "- Read file: `cat file.txt`\n"
    "- Delete: `rm file.txt` or `Remove-Item file.txt -Force`\n"
    "- Copy/move: `cp src dst` / `mv src dst`\n"
    "- Disk space: `Get-PSDrive C | Select Used,Free`\n"
    "- Chain commands: use `;` not `&&` \u2014 `ls ~/Downloads; echo done`\n"
    "- Conditional chain: `npm install; if ($?) { npm run build }`\n"
    "- Run script: write multi-line PowerShell directly\n"
    "\n"
    "Linux/Mac examples:\n"
    "- `ls -la ~/Downloads`\n"
    "- `find /tmp -name \"*.log\" -mtime +7`\n"
    "- `du -sh ~/Downloads/* | sort -h | tail -20`";

}  // namespace

// With "path" alone required, the model may leave out either bound. The offset is described as
// 1-indexed, so 1 means the first line; an executor that counts from zero has to subtract one.
ToolDefinition read_file_definition() {
    return make("read_file",
                "Read the contents of a file at the specified path. Use this to understand existing code before "
                "making changes.",
                schema({{"path", "string", "The path to the file to read (relative to project root or absolute)"},
                        {"offset", "integer", "Line number to start reading from (1-indexed, optional)"},
                        {"limit", "integer", "Maximum number of lines to read (optional)"}},
                       {"path"}));
}

// Both parameters are required, so creating an empty file takes an explicit "content" of "" and
// can't be asked for by leaving it out.
ToolDefinition write_file_definition() {
    return make("write_file",
                "Write content to a file. Creates the file (and any parent directories) if they don't exist, or "
                "overwrites if the file does. Auto-backs up existing files to .bak before overwriting. Use for new "
                "files or complete rewrites; prefer edit_file for small changes.",
                schema({{"path", "string", "The path to the file to write"},
                        {"content", "string", "The content to write to the file"}},
                       {"path", "content"}));
}

// "replace_all" stays out of the required list because its text gives a default of false. The two
// strings are both required, which makes a deletion an explicit empty "new_string" and not a
// missing one.
ToolDefinition edit_file_definition() {
    return make("edit_file",
                "Make targeted edits to a file by replacing specific text. The old_string must match exactly "
                "(including whitespace and indentation). Use this for small, precise changes.",
                schema({{"path", "string", "The path to the file to edit"},
                        {"old_string", "string", "The exact text to find and replace (must be unique in the file)"},
                        {"new_string", "string", "The text to replace it with"},
                        {"replace_all", "boolean",
                         "If true, replace all occurrences. Default is false (replace first only)"}},
                       {"path", "old_string", "new_string"}));
}

// The shared text is passed as it stands and the schema adds what one call may set. A call with
// just {"command": "ls"} satisfies it; "cwd" and "timeout" have their fallbacks described in
// words.
ToolDefinition bash_definition() {
    return make("bash", BASH_DESCRIPTION,
                schema({{"command", "string", "The shell command to run"},
                        {"cwd", "string", "Working directory (optional, defaults to project path)"},
                        {"timeout", "integer", "Timeout in seconds (default: 60, max: 300)"}},
                       {"command"}));
}

// The patterns in single quotes are examples for the model and have no effect on matching. The
// default of 100 results is likewise a statement to the model, separate from grep's default of 50.
ToolDefinition glob_definition() {
    return make("glob",
                "Find files matching a glob pattern. Returns a list of matching file paths. Use patterns like "
                "'**/*.rs' for recursive search or 'src/*.ts' for specific directories.",
                schema({{"pattern", "string", "The glob pattern to match (e.g., '**/*.rs', 'src/**/*.ts')"},
                        {"path", "string", "Base directory to search in (optional, defaults to project root)"},
                        {"limit", "integer", "Maximum number of results to return (default: 100)"}},
                       {"pattern"}));
}

// Two parameters take patterns of different kinds: "pattern" is a regular expression matched
// against file contents, while "glob" selects files by name. Their descriptions carry that
// difference, since the schema gives both the type "string".
ToolDefinition grep_definition() {
    return make("grep",
                "Search for a pattern in files. Returns matching lines with file paths and line numbers. Supports "
                "regex patterns.",
                schema({{"pattern", "string", "The regex pattern to search for"},
                        {"path", "string", "File or directory to search in"},
                        {"glob", "string", "File pattern to filter (e.g., '*.rs', '*.ts')"},
                        {"case_insensitive", "boolean", "Ignore case when matching (default: false)"},
                        {"context", "integer", "Number of context lines before and after match (default: 0)"},
                        {"limit", "integer", "Maximum number of matches to return (default: 50)"}},
                       {"pattern"}));
}

// Nothing is required, so {} is a valid input and is described as listing the project root. The
// empty second argument is deliberate in its effect: it produces an empty "required" array.
ToolDefinition list_dir_definition() {
    return make("list_dir",
                "List the contents of a directory. Shows files and subdirectories with their types and sizes.",
                schema({{"path", "string", "The directory path to list (defaults to project root)"},
                        {"recursive", "boolean", "If true, list contents recursively (default: false)"},
                        {"max_depth", "integer", "Maximum depth for recursive listing (default: 3)"}},
                       {}));
}

// Subcommand and arguments travel as one string, as in "log --oneline -10", so splitting and
// quoting are left to the executor. The escaped quotes in the commit example show the model that a
// message with spaces needs quoting inside that string.
ToolDefinition git_definition() {
    return make("git",
                "Run git operations: status, diff, log, add, commit, push, pull, branch, checkout, stash. Always "
                "check status before committing. Use for version control tasks.",
                schema({{"command", "string",
                         "Git subcommand and args, e.g. 'status', 'diff HEAD', 'log --oneline -10', 'add -A', "
                         "'commit -m \"fix: ..\"', 'push origin main'"},
                        {"cwd", "string", "Working directory (repo root). Defaults to project_path."}},
                       {"command"}));
}

// The size limit counts characters, 12000 unless the model asks for more and 40000 at most
// according to the text. The schema itself would accept a larger integer.
ToolDefinition web_fetch_definition() {
    return make("web_fetch",
                "Fetch the content of any URL as clean, readable text \u2014 web pages, docs, blogs, GitHub files, "
                "APIs. Uses Playwright rendering (JavaScript is executed) so modern SPAs and dynamic pages work. "
                "Returns Markdown.",
                schema({{"url", "string", "The full URL to fetch (must start with http:// or https://)"},
                        {"max_chars", "integer", "Maximum characters to return (default: 12000, max: 40000)"}},
                       {"url"}));
}

// The limits here count results and not characters, 8 by default and 20 at most, so they are
// independent of those given for web_fetch.
ToolDefinition web_search_definition() {
    return make("web_search",
                "Search the web and return real results \u2014 titles, URLs, summaries. Powered by Brave Search via "
                "Tarvelon Reader (Playwright-rendered, not scraped). Use for: research, documentation, current "
                "events, finding packages, error solutions.",
                schema({{"query", "string", "The search query"},
                        {"max_results", "integer", "Maximum results to return (default: 8, max: 20)"}},
                       {"query"}));
}

// First of three definitions that work together: the text tells the model to keep the returned PID
// and pass it to read_output or kill_background. It names both tools literally, so renaming either
// one means changing this text too.
ToolDefinition spawn_background_definition() {
    return make("spawn_background",
                "Start a long-running process in the background and continue working. Perfect for: dev servers "
                "(npm run dev), build watchers, test runners, long-running scripts. Returns a PID. Check output "
                "with read_output(pid). Stop it with kill_background(pid). Example: start 'npm run dev' then open "
                "the browser while it compiles.",
                schema({{"command", "string",
                         "Command to run in the background (PowerShell on Windows, sh on Linux/Mac)"},
                        {"label", "string",
                         "Short label for this process, used in log filename (e.g. 'dev-server', 'tests')"},
                        {"cwd", "string", "Working directory for the process (optional)"}},
                       {"command"}));
}

// "pid" is an integer here and in kill_background, to match the PID that spawn_background is said
// to return. "tail" counts from the end of the log, so the default of 60 shows the latest lines.
ToolDefinition read_output_definition() {
    return make("read_output",
                "Read the output (stdout + stderr) of a background process started with spawn_background. Returns "
                "the last N lines plus whether the process is still running.",
                schema({{"pid", "integer", "Process ID returned by spawn_background"},
                        {"tail", "integer", "Number of lines to read from the end of the log (default: 60)"}},
                       {"pid"}));
}

// The PID is the one handle for stopping a process; the "label" given at the start is described as
// part of the log's filename and isn't accepted here.
ToolDefinition kill_background_definition() {
    return make("kill_background",
                "Stop a background process started with spawn_background. Use this to shut down dev servers, stop "
                "test watchers, or cancel long-running scripts.",
                schema({{"pid", "integer", "Process ID returned by spawn_background"}}, {"pid"}));
}

// Its time limits are longer than those stated for bash, 300 seconds by default and 600 at most,
// so the two tools' numbers shouldn't be merged into one shared text.
ToolDefinition opencode_run_definition() {
    return make("opencode_run",
                "Run a complex multi-agent coding task: implement features, refactor across many files, fix deep "
                "bugs, write tests, set up projects. This is a powerful multi-step autonomous agent \u2014 give it a "
                "clear, detailed task description and let it work. It can read, write, and execute code across the "
                "entire project. Use for tasks that would take many tool calls in a normal approach.",
                schema({{"task", "string",
                         "Clear, detailed description of what to do. Include: what files to work on, what the end "
                         "result should be, any constraints or requirements. The more detail, the better the "
                         "result."},
                        {"cwd", "string",
                         "Working directory (project root). Defaults to the project path or current directory."},
                        {"timeout", "integer",
                         "Timeout in seconds (default: 300, max: 600). Complex tasks may need more time."}},
                       {"task"}));
}

// "mounts" is the one parameter of type "array" in these definitions, so it is what exercises the
// "items" branch in property(). A mount is a single string with the host path before the colon and
// the container path after it.
ToolDefinition docker_run_definition() {
    return make("docker_run",
                "Run a command in a Docker container with optional volume mounts. The container is automatically "
                "removed after execution.",
                schema({{"image", "string",
                         "Docker image to use (default: 'python:3.11-alpine', also 'ubuntu:latest', 'node:20', "
                         "'rust:alpine')"},
                        {"command", "string", "Command to run inside the container"},
                        {"workdir", "string", "Working directory inside the container (default: /workspace)"},
                        {"mounts", "array",
                         "Volume mounts in format 'host_path:container_path' (e.g., "
                         "'/Users/you/project:/workspace')"}},
                       {"image", "command"}));
}

// "all" is optional, and docker.cpp reads a missing value as false, which gives the running
// containers named in the description.
ToolDefinition docker_list_definition() {
    return make("docker_list", "List running Docker containers",
                schema_without_required({{"all", "boolean", "Show all containers (including stopped)"}}));
}

// The empty list still passes through properties(), so the schema is an object type with an empty
// "properties" object.
ToolDefinition docker_images_definition() {
    return make("docker_images", "List available Docker images", schema_without_required({}));
}

// The order has to stay that of BUILT_IN_TOOL_NAMES in the header, so a new tool needs an entry at
// the same place in both lists, and the array's size raised. The filter below takes its output
// order from here.
std::vector<ToolDefinition> all_built_in_tool_definitions() {
    return {read_file_definition(),        write_file_definition(),   edit_file_definition(),
            bash_definition(),             glob_definition(),         grep_definition(),
            list_dir_definition(),         git_definition(),          web_fetch_definition(),
            web_search_definition(),       spawn_background_definition(), read_output_definition(),
            kill_background_definition(),  opencode_run_definition(), docker_run_definition(),
            docker_list_definition(),      docker_images_definition()};
}

// Walks the full list and keeps what is enabled, instead of walking `enabled`. That gives the
// fixed order and makes repeats harmless: {"grep", "bash", "grep"} yields bash, then grep. An
// empty list yields no definitions.
std::vector<ToolDefinition> built_in_tool_definitions(const std::vector<std::string>& enabled) {
    std::vector<ToolDefinition> out;
    for (auto& definition : all_built_in_tool_definitions()) {
        // The name is compared before the definition is moved out, so it is still intact when
        // read. Moving is fine because the loop owns the temporary vector, which lives until the
        // loop ends.
        if (std::ranges::find(enabled, definition.name) != enabled.end()) out.push_back(std::move(definition));
    }
    return out;
}

}  // namespace nokrem::tools
