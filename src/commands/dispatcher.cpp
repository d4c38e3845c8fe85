/*
 * Finds a command by name in a fixed table, takes its arguments out of the JSON, runs its body and
 * turns the outcome into a reply. invoke_dispatcher packs what the body needs into an Invocation
 * and runs the entry's function, either at once or in a task. An entry checks its arguments before
 * it calls the body, so the table is what ties the front-end's command names and argument keys to
 * C++ functions. The entries keep no state of their own, but tasks running side by side share one
 * AppState.
 */
#include "commands/dispatcher.h"

#include <array>
#include <string_view>

#include "commands/agent_commands.h"
#include "commands/app_commands.h"
#include "commands/args.h"
#include "commands/chat_commands.h"
#include "commands/command_result.h"
#include "commands/file_commands.h"
#include "commands/requests.h"
#include "commands/runner.h"
#include "commands/store_commands.h"
#include "mcp/commands.h"
#include "store/database.h"

namespace nokrem::commands {
namespace {

// Owns copies of the name and arguments and a share in the state and the window, because an
// asynchronous body may run after invoke_dispatcher has returned and the caller's references are
// gone. The window can be null, which the dialog entry checks for.
struct Invocation {
    std::shared_ptr<AppState> state;
    std::shared_ptr<WindowPort> window;
    std::string name;
    util::Json args;
};

// The encoded reply: a body's result, a body's failure as {"message": text}, or the
// plain string of an argument that could not be taken.
struct Outcome {
    // Tells how to read the value: a result when true, the rejection when false. An Outcome that
    // nobody filled in counts as a rejection.
    bool ok = false;
    util::OrderedJson value;
};

// Takes the result by value so that its payload or error text can be moved out. A body that fails
// with "not found" gives false and {"message": "not found"}.
Outcome from(CommandResult result) {
    if (result) return {true, std::move(*result)};
    return {false, to_json(CommandError{std::move(result.error())})};
}

// Makes a bare JSON string with no object around it, so the page can meet two shapes of rejection:
// get_task without an id rejects with a string, while a get_task whose body fails rejects with an
// object.
Outcome refused(std::string text) { return {false, util::OrderedJson(std::move(text))}; }

using Run = Outcome (*)(const Invocation&);

// One row of the table. The function is a plain pointer, so an entry's lambda can capture nothing
// and gets everything through the Invocation; that also lets the table be constexpr. The flag
// picks the thread: rows that stream a chat, connect a server or open a dialog set it, so that
// they do not hold up the window.
struct Command {
    std::string_view name;
    bool asynchronous;
    Run run;
};

// Each entry takes its arguments in the table's order; the first one missing or of
// the wrong type ends the call before anything else happens.
constexpr std::array<Command, 34> COMMANDS = {{
    {"get_task", false,
     [](const Invocation& in) {
         // The pattern of the entries with arguments: take one, return at once if it was refused,
         // and dereference it only after that check.
         auto id = take_string(in.args, in.name, "id");
         if (!id) return refused(id.error());
         return from(get_task(*in.state, *id));
     }},
    {"list_tasks", false, [](const Invocation& in) { return from(list_tasks(*in.state)); }},
    {"create_task", false,
     [](const Invocation& in) {
         // With both title and description missing, only the title is reported, since the first
         // refusal returns.
         auto title = take_string(in.args, in.name, "title");
         if (!title) return refused(title.error());
         auto description = take_string(in.args, in.name, "description");
         if (!description) return refused(description.error());
         // There are two layers here: the outer result says whether the argument could be taken,
         // and what it holds is passed on for create_task to interpret.
         auto project_path = take_optional_string(in.args, in.name, "projectPath");
         if (!project_path) return refused(project_path.error());
         return from(create_task(*in.state, *title, *description, *project_path));
     }},
    {"delete_task", false,
     [](const Invocation& in) {
         auto id = take_string(in.args, in.name, "id");
         if (!id) return refused(id.error());
         return from(delete_task(*in.state, *id));
     }},
    {"get_task_messages", false,
     [](const Invocation& in) {
         auto task_id = take_string(in.args, in.name, "taskId");
         if (!task_id) return refused(task_id.error());
         return from(get_task_messages(*in.state, *task_id));
     }},
    {"run_task_agent", true,
     [](const Invocation& in) {
         auto request = take_record(in.args, in.name, "request", read_task_agent_request);
         if (!request) return refused(request.error());
         return from(run_task_agent(in.window, *in.state, *request));
     }},
    {"run_agent", true,
     [](const Invocation& in) {
         auto request = take_record(in.args, in.name, "request", read_agent_request);
         if (!request) return refused(request.error());
         // The agent works on a thread of its own, which leaves the window thread free to handle
         // cancel_agent, a synchronous entry, in the meantime.
         return from(run_agent(in.window, *in.state, *request));
     }},
    {"cancel_agent", false, [](const Invocation&) { return from(cancel_agent()); }},
    {"list_conversations", false, [](const Invocation& in) { return from(list_conversations(*in.state)); }},
    {"create_conversation", false,
     [](const Invocation& in) {
         auto title = take_string(in.args, in.name, "title");
         if (!title) return refused(title.error());
         return from(create_conversation(*in.state, *title));
     }},
    {"update_conversation_title", false,
     [](const Invocation& in) {
         auto id = take_string(in.args, in.name, "id");
         if (!id) return refused(id.error());
         auto title = take_string(in.args, in.name, "title");
         if (!title) return refused(title.error());
         return from(update_conversation_title(*in.state, *id, *title));
     }},
    {"delete_conversation", false,
     [](const Invocation& in) {
         auto id = take_string(in.args, in.name, "id");
         if (!id) return refused(id.error());
         return from(delete_conversation(*in.state, *id));
     }},
    {"get_messages", false,
     [](const Invocation& in) {
         auto conversation_id = take_string(in.args, in.name, "conversationId");
         if (!conversation_id) return refused(conversation_id.error());
         return from(get_messages(*in.state, *conversation_id));
     }},
    {"add_message", false,
     [](const Invocation& in) {
         auto conversation_id = take_string(in.args, in.name, "conversationId");
         if (!conversation_id) return refused(conversation_id.error());
         auto role = take_string(in.args, in.name, "role");
         if (!role) return refused(role.error());
         auto content = take_string(in.args, in.name, "content");
         if (!content) return refused(content.error());
         return from(add_message(*in.state, *conversation_id, *role, *content));
     }},
    {"send_chat_message", true,
     [](const Invocation& in) {
         auto conversation_id = take_string(in.args, in.name, "conversationId");
         if (!conversation_id) return refused(conversation_id.error());
         auto content = take_string(in.args, in.name, "content");
         if (!content) return refused(content.error());
         return from(send_chat_message(in.window, *in.state, *conversation_id, *content));
     }},
    {"send_chat_with_tools", true,
     [](const Invocation& in) {
         auto request = take_record(in.args, in.name, "request", read_enhanced_chat_request);
         if (!request) return refused(request.error());
         return from(send_chat_with_tools(in.window, *in.state, *request));
     }},
    {"get_settings", false, [](const Invocation& in) { return from(get_settings(*in.state)); }},
    {"save_settings", true,
     [](const Invocation& in) {
         auto settings = take_record(in.args, in.name, "settings", read_settings);
         if (!settings) return refused(settings.error());
         return from(save_settings(*in.state, *settings));
     }},
    {"test_connection", true, [](const Invocation& in) { return from(test_connection(*in.state)); }},
    {"get_onboarded", false, [](const Invocation& in) { return from(get_onboarded(*in.state)); }},
    {"set_onboarded", false, [](const Invocation& in) { return from(set_onboarded(*in.state)); }},
    {"list_mcp_servers", false, [](const Invocation& in) { return from(list_mcp_servers(*in.state)); }},
    {"save_mcp_server", false,
     [](const Invocation& in) {
         auto config = take_record(in.args, in.name, "config", read_mcp_server_config);
         if (!config) return refused(config.error());
         return from(save_mcp_server(*in.state, *config));
     }},
    {"delete_mcp_server", false,
     [](const Invocation& in) {
         auto id = take_string(in.args, in.name, "id");
         if (!id) return refused(id.error());
         return from(delete_mcp_server(*in.state, *id));
     }},
    {"connect_mcp_server", true,
     [](const Invocation& in) {
         auto id = take_string(in.args, in.name, "id");
         if (!id) return refused(id.error());
         // The MCP functions take the database and the manager instead of the AppState and do not
         // return a CommandResult, so the entry converts: an error is wrapped for from, and a
         // success, which has nothing to show the page, replies null.
         auto connected = mcp::connect_mcp_server_command(*in.state->db, *in.state->mcp_manager, *id);
         if (!connected) return from(std::unexpected(connected.error()));
         return from(util::OrderedJson(nullptr));
     }},
    {"disconnect_mcp_server", true,
     [](const Invocation& in) {
         auto id = take_string(in.args, in.name, "id");
         if (!id) return refused(id.error());
         auto disconnected = mcp::disconnect_mcp_server_command(*in.state->db, *in.state->mcp_manager, *id);
         if (!disconnected) return from(std::unexpected(disconnected.error()));
         return from(util::OrderedJson(nullptr));
     }},
    {"get_mcp_server_statuses", true,
     [](const Invocation& in) {
         // The statuses are a plain value and not a CommandResult, so reply_value turns them into
         // ordered JSON first; this entry has no failure branch.
         return from(reply_value(mcp::get_mcp_server_statuses_command(*in.state->mcp_manager)));
     }},
    {"execute_mcp_tool", true,
     [](const Invocation& in) {
         auto call = take_record(in.args, in.name, "call", read_mcp_tool_call);
         if (!call) return refused(call.error());
         return from(mcp::to_json(mcp::execute_mcp_tool_command(*in.state->mcp_manager, *call)));
     }},
    {"get_skills_list", false, [](const Invocation&) { return from(get_skills_list()); }},
    {"open_path_dialog", true,
     [](const Invocation& in) {
         auto pick_dir = take_bool(in.args, in.name, "pickDir");
         if (!pick_dir) return refused(pick_dir.error());
         auto filter_images = take_bool(in.args, in.name, "filterImages");
         if (!filter_images) return refused(filter_images.error());
         // The window is gone (the program is closing): nothing can be picked.
         if (!in.window) return from(util::OrderedJson(nullptr));
         return from(open_path_dialog(*in.window, *pick_dir, *filter_images));
     }},
    {"read_file_as_base64", false,
     [](const Invocation& in) {
         auto path = take_string(in.args, in.name, "path");
         if (!path) return refused(path.error());
         return from(read_file_as_base64(*path));
     }},
    {"get_platform", false, [](const Invocation&) { return from(get_platform()); }},
    {"get_app_log", false, [](const Invocation&) { return from(get_app_log()); }},
    {"clear_app_log", false, [](const Invocation&) { return from(clear_app_log()); }},
}};

// Exact, case-sensitive search in table order; null means there is no such command. The pointer
// aims into the constexpr table, which has static storage, so it stays valid after the search.
const Command* find_command(std::string_view name) {
    for (const auto& command : COMMANDS)
        if (command.name == name) return &command;
    return nullptr;
}

}  // namespace

bool invoke_dispatcher(const std::shared_ptr<AppState>& state, const std::shared_ptr<WindowPort>& window,
                       const std::string& name, const util::Json& args, Reply reply) {
    const Command* command = find_command(name);
    // An unknown name leaves reply uncalled. On the paths below, reply has been called or handed
    // to a task by the time true is returned.
    if (!command) return false;
    if (!command->asynchronous) {
        Outcome outcome = command->run(Invocation{state, window, name, args});
        reply(outcome.ok, std::move(outcome.value));
        return true;
    }
    // The call stays open until the body has finished; the window thread goes on.
    auto spawned = task_runner().spawn(
        [run = command->run, invocation = Invocation{state, window, name, args}, reply]() mutable {
            Outcome outcome = run(invocation);
            reply(outcome.ok, std::move(outcome.value));
        });
    // The task was given a copy of reply, not the original, so it can still be called here when
    // the task could not be started. The function returns true even then, because the command was
    // recognised and the call has its answer.
    if (!spawned) reply(false, to_json(CommandError{spawned.error()}));
    return true;
}

}  // namespace nokrem::commands
