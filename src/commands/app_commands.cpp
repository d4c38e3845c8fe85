/*
 * Each command does its work on the calling thread and wraps the answer as JSON, with null where
 * there is nothing to report.
 */
#include "commands/app_commands.h"

#include "agent/stop_flag.h"
#include "skills/skills.h"
#include "store/app_log.h"

namespace nokrem::commands {

CommandResult cancel_agent() {
    // Setting the flag twice is the same as setting it once; the previous value is dropped.
    agent::STOP_REQUESTED.exchange(true);
    return util::OrderedJson(nullptr);
}

CommandResult get_platform() { return util::OrderedJson(PLATFORM_NAME); }

CommandResult get_skills_list() {
    util::OrderedJson list = util::OrderedJson::array();
    for (const auto& skill : skills::list_skills()) list.push_back(skills::to_json(skill));
    return list;
}

CommandResult get_app_log() { return util::OrderedJson(store::tail_app_log(APP_LOG_TAIL_LINES)); }

CommandResult clear_app_log() {
    store::clear_app_log_files();
    return util::OrderedJson(nullptr);
}

}  // namespace nokrem::commands
