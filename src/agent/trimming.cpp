#include "agent/trimming.h"

#include <fmt/format.h>

#include <string_view>

#include "util/text.h"

namespace nokrem::agent {
namespace {

// The dash in the three notes is U+2014.
constexpr std::string_view CAP_NOTE =
    "{}\n\n[... output truncated \u2014 was {} chars. Re-run the tool if you need the full content.]";
constexpr std::string_view REPLACE_NOTE = "[output trimmed \u2014 was {} chars]";
constexpr std::string_view RECENT_NOTE = "{}\n\n[... truncated to save context \u2014 was {} chars]";

std::string capped(std::string_view content) {
    return fmt::format(fmt::runtime(CAP_NOTE), util::cut_to_char_boundary(content, SINGLE_RESULT_CAP),
                       content.size());
}

std::vector<ToolResult>* results_of(AgentMessage& message) {
    return std::get_if<std::vector<ToolResult>>(&message.content);
}

std::uint64_t results_size(const std::vector<ToolResult>& results) {
    std::uint64_t size = 0;
    for (const auto& r : results) size += r.content.size() + RESULT_FIXED_COST;
    return size;
}

std::uint64_t message_size(const AgentMessage& message) {
    if (const auto* text = std::get_if<std::string>(&message.content)) return text->size();
    if (const auto* results = std::get_if<std::vector<ToolResult>>(&message.content)) return results_size(*results);
    return util::dump(to_direct_json(message.content)).size();
}

// Passes 2 and 3; pass 1 has already run.
void trim_to_budget(std::vector<AgentMessage>& messages) {
    if (messages.size() < FEWEST_MESSAGES_TO_TRIM) return;
    // Text and blocks never change here, so their share is measured once.
    std::uint64_t fixed = 0;
    for (const auto& m : messages) {
        if (!std::holds_alternative<std::vector<ToolResult>>(m.content)) fixed += message_size(m);
    }
    auto estimate = [&] {
        std::uint64_t size = fixed;
        for (auto& m : messages) {
            if (auto* results = results_of(m)) size += results_size(*results);
        }
        return size;
    };

    std::uint64_t size = estimate();
    if (size <= CONTEXT_BUDGET) return;

    std::uint64_t excess = size - CONTEXT_BUDGET;
    const std::size_t last_older = messages.size() - KEPT_AT_END - 1;
    for (std::size_t i = 1; i <= last_older; ++i) {
        if (excess == 0) break;
        auto* results = results_of(messages[i]);
        if (!results) continue;
        // Every long result of a message goes, even once the excess is used up.
        for (auto& r : *results) {
            const std::size_t n = r.content.size();
            if (n <= REPLACE_THRESHOLD) continue;
            r.content = fmt::format(fmt::runtime(REPLACE_NOTE), n);
            const std::uint64_t credit = n - REPLACE_NOTE_COST;
            excess = excess > credit ? excess - credit : 0;
        }
    }

    if (estimate() <= CONTEXT_BUDGET) return;
    for (std::size_t i = messages.size() - KEPT_AT_END; i < messages.size(); ++i) {
        auto* results = results_of(messages[i]);
        if (!results) continue;
        for (auto& r : *results) {
            const std::size_t n = r.content.size();
            if (n <= RECENT_RESULT_CAP) continue;
            r.content = fmt::format(fmt::runtime(RECENT_NOTE), util::cut_to_char_boundary(r.content, RECENT_RESULT_CAP),
                                    n);
        }
    }
}

}  // namespace

std::uint64_t estimate_context_size(const std::vector<AgentMessage>& messages) {
    std::uint64_t size = 0;
    for (const auto& m : messages) size += message_size(m);
    return size;
}

void truncate_tool_output(std::vector<AgentMessage>& messages) {
    for (auto& m : messages) {
        if (auto* results = results_of(m)) {
            for (auto& r : *results) {
                if (r.content.size() > SINGLE_RESULT_CAP) r.content = capped(r.content);
            }
        }
    }
    trim_to_budget(messages);
}

std::vector<AgentMessage> trimmed_copy(const std::vector<AgentMessage>& messages) {
    std::vector<AgentMessage> copy;
    copy.reserve(messages.size());
    for (const auto& m : messages) {
        const auto* results = std::get_if<std::vector<ToolResult>>(&m.content);
        if (!results) {
            copy.push_back(m);
            continue;
        }
        std::vector<ToolResult> cut;
        cut.reserve(results->size());
        for (const auto& r : *results) {
            if (r.content.size() <= SINGLE_RESULT_CAP) {
                cut.push_back(r);
                continue;
            }
            ToolResult shortened{r.type, r.tool_use_id, capped(r.content), r.is_error, r.thought_signature};
            cut.push_back(std::move(shortened));
        }
        copy.push_back(AgentMessage{m.role, std::move(cut)});
    }
    trim_to_budget(copy);
    return copy;
}

}  // namespace nokrem::agent
