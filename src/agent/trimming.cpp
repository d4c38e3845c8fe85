#include "agent/trimming.h"

#include <fmt/format.h>

#include <string_view>

#include "util/text.h"

namespace nokrem::agent {
namespace {

// The dash in the three notes is U+2014. The kept text is written by hand rather
// than through a format string, so a 15 000-byte prefix is copied once, not twice.
constexpr std::string_view CAP_NOTE_HEAD = "\n\n[... output truncated \u2014 was ";
constexpr std::string_view CAP_NOTE_TAIL = " chars. Re-run the tool if you need the full content.]";
constexpr std::string_view REPLACE_NOTE = "[output trimmed \u2014 was {} chars]";
constexpr std::string_view RECENT_NOTE_HEAD = "\n\n[... truncated to save context \u2014 was ";
constexpr std::string_view RECENT_NOTE_TAIL = " chars]";

std::string kept_with_note(std::string_view content, std::size_t cap, std::string_view head, std::string_view tail) {
    const std::string_view kept = util::cut_to_char_boundary(content, cap);
    const std::string length = std::to_string(content.size());
    std::string out;
    out.reserve(kept.size() + head.size() + length.size() + tail.size());
    out.append(kept).append(head).append(length).append(tail);
    return out;
}

std::string capped(std::string_view content) {
    return kept_with_note(content, SINGLE_RESULT_CAP, CAP_NOTE_HEAD, CAP_NOTE_TAIL);
}

std::vector<messages::ToolResult>* results_of(messages::AgentMessage& message) {
    return std::get_if<std::vector<messages::ToolResult>>(&message.content);
}

std::uint64_t results_size(const std::vector<messages::ToolResult>& results) {
    std::uint64_t size = 0;
    for (const auto& r : results) size += r.content.size() + RESULT_FIXED_COST;
    return size;
}

// Length of a string written as a JSON string, quotes included, the way the JSON
// writer escapes it. Text that is not valid UTF-8 is measured by writing it, since
// its replacement characters change the length.
std::uint64_t json_string_length(std::string_view text) {
    if (!util::is_valid_utf8(text)) return util::dump(util::Json(text)).size();
    std::uint64_t length = 2;
    for (unsigned char c : text) {
        if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t')
            length += 2;
        else if (c < 0x20)
            length += 6;  // a six-character escape
        else
            length += 1;
    }
    return length;
}

// The length of the block's direct JSON form without building it: a long run holds
// hundreds of replies, and the estimate runs for every request.
std::uint64_t direct_json_length(const messages::AgentContentBlock& block) {
    if (const auto* text = std::get_if<messages::TextBlock>(&block)) {
        constexpr std::string_view head = R"({"type":"text","text":)";
        return head.size() + json_string_length(text->text) + 1;
    }
    const auto& call = std::get<messages::ToolUseBlock>(block);
    constexpr std::string_view head = R"({"type":"tool_use","id":)";
    constexpr std::string_view name = R"(,"name":)";
    constexpr std::string_view input = R"(,"input":)";
    constexpr std::string_view signature = R"(,"thought_signature":)";
    std::uint64_t length = head.size() + json_string_length(call.id) + name.size() + json_string_length(call.name) +
                           input.size() + util::dump(call.input).size() + 1;
    if (call.thought_signature) length += signature.size() + json_string_length(*call.thought_signature);
    return length;
}

std::uint64_t message_size(const messages::AgentMessage& message) {
    if (const auto* text = std::get_if<std::string>(&message.content)) return text->size();
    if (const auto* results = std::get_if<std::vector<messages::ToolResult>>(&message.content)) return results_size(*results);
    const auto& blocks = std::get<std::vector<messages::AgentContentBlock>>(message.content);
    std::uint64_t length = 2 + (blocks.empty() ? 0 : blocks.size() - 1);  // brackets and commas
    for (const auto& block : blocks) length += direct_json_length(block);
    return length;
}

// What passes 2 and 3 do, worked out from the results' lengths after pass 1 alone,
// so a copy never copies a text that is about to be replaced: the long results of
// the messages in [1, replace_end) become notes, and when cut_recent the last six
// messages' results are cut.
struct BudgetPlan {
    std::size_t replace_end = 0;
    bool cut_recent = false;
};

// `sizes[i]` holds the lengths of message i's results after pass 1 (empty for others).
BudgetPlan plan_budget(const std::vector<messages::AgentMessage>& messages, const std::vector<std::vector<std::size_t>>& sizes) {
    BudgetPlan plan;
    if (messages.size() < FEWEST_MESSAGES_TO_TRIM) return plan;
    std::uint64_t size = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (!std::holds_alternative<std::vector<messages::ToolResult>>(messages[i].content)) size += message_size(messages[i]);
        for (std::size_t n : sizes[i]) size += n + RESULT_FIXED_COST;
    }
    if (size <= CONTEXT_BUDGET) return plan;

    std::uint64_t excess = size - CONTEXT_BUDGET;
    const std::size_t last_older = messages.size() - KEPT_AT_END - 1;
    std::size_t i = 1;
    for (; i <= last_older; ++i) {
        if (excess == 0) break;
        // Every long result of a message goes, even once the excess is used up.
        for (std::size_t n : sizes[i]) {
            if (n <= REPLACE_THRESHOLD) continue;
            size = size - n + fmt::formatted_size(fmt::runtime(REPLACE_NOTE), n);
            const std::uint64_t credit = n - REPLACE_NOTE_COST;
            excess = excess > credit ? excess - credit : 0;
        }
    }
    plan.replace_end = i;
    plan.cut_recent = size > CONTEXT_BUDGET;
    return plan;
}

// The lengths of each message's results as they stand.
std::vector<std::vector<std::size_t>> result_sizes(const std::vector<messages::AgentMessage>& messages) {
    std::vector<std::vector<std::size_t>> sizes(messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (const auto* results = std::get_if<std::vector<messages::ToolResult>>(&messages[i].content))
            for (const auto& r : *results) sizes[i].push_back(r.content.size());
    }
    return sizes;
}

std::size_t capped_length(std::string_view content) {
    return util::cut_to_char_boundary(content, SINGLE_RESULT_CAP).size() + CAP_NOTE_HEAD.size() +
           std::to_string(content.size()).size() + CAP_NOTE_TAIL.size();
}

static_assert(RECENT_RESULT_CAP <= SINGLE_RESULT_CAP);

// A recent result cut to its last-pass length; `length` is its length after pass 1.
// The first cut keeps a longer prefix of the same text, so cutting the original
// keeps the same bytes.
std::string recent_cut(std::string_view content, std::size_t length) {
    const std::string_view kept = util::cut_to_char_boundary(content, RECENT_RESULT_CAP);
    std::string out;
    out.reserve(kept.size() + RECENT_NOTE_HEAD.size() + 20 + RECENT_NOTE_TAIL.size());
    out.append(kept).append(RECENT_NOTE_HEAD).append(std::to_string(length)).append(RECENT_NOTE_TAIL);
    return out;
}

}  // namespace

std::uint64_t estimate_context_size(const std::vector<messages::AgentMessage>& messages) {
    std::uint64_t size = 0;
    for (const auto& m : messages) size += message_size(m);
    return size;
}

void truncate_tool_output(std::vector<messages::AgentMessage>& messages) {
    for (auto& m : messages) {
        if (auto* results = results_of(m)) {
            for (auto& r : *results) {
                if (r.content.size() > SINGLE_RESULT_CAP) r.content = capped(r.content);
            }
        }
    }
    const BudgetPlan plan = plan_budget(messages, result_sizes(messages));
    for (std::size_t i = 1; i < plan.replace_end; ++i) {
        if (auto* results = results_of(messages[i])) {
            for (auto& r : *results) {
                if (r.content.size() > REPLACE_THRESHOLD)
                    r.content = fmt::format(fmt::runtime(REPLACE_NOTE), r.content.size());
            }
        }
    }
    if (!plan.cut_recent) return;
    for (std::size_t i = messages.size() - KEPT_AT_END; i < messages.size(); ++i) {
        if (auto* results = results_of(messages[i])) {
            for (auto& r : *results) {
                if (r.content.size() > RECENT_RESULT_CAP) r.content = recent_cut(r.content, r.content.size());
            }
        }
    }
}

std::vector<messages::AgentMessage> trimmed_copy(const std::vector<messages::AgentMessage>& messages) {
    auto sizes = result_sizes(messages);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (sizes[i].empty()) continue;
        const auto& results = std::get<std::vector<messages::ToolResult>>(messages[i].content);
        for (std::size_t j = 0; j < results.size(); ++j)
            if (sizes[i][j] > SINGLE_RESULT_CAP) sizes[i][j] = capped_length(results[j].content);
    }
    const BudgetPlan plan = plan_budget(messages, sizes);
    const std::size_t recent_start = plan.cut_recent ? messages.size() - KEPT_AT_END : messages.size();

    std::vector<messages::AgentMessage> copy;
    copy.reserve(messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto& m = messages[i];
        const auto* results = std::get_if<std::vector<messages::ToolResult>>(&m.content);
        if (!results) {
            copy.push_back(m);
            continue;
        }
        std::vector<messages::ToolResult> cut;
        cut.reserve(results->size());
        for (std::size_t j = 0; j < results->size(); ++j) {
            const messages::ToolResult& r = (*results)[j];
            const std::size_t n = sizes[i][j];
            std::string content;
            if (i >= 1 && i < plan.replace_end && n > REPLACE_THRESHOLD)
                content = fmt::format(fmt::runtime(REPLACE_NOTE), n);
            else if (i >= recent_start && n > RECENT_RESULT_CAP)
                content = recent_cut(r.content, n);
            else if (r.content.size() > SINGLE_RESULT_CAP)
                content = capped(r.content);
            else
                content = r.content;
            cut.push_back(messages::ToolResult{r.type, r.tool_use_id, std::move(content), r.is_error, r.thought_signature});
        }
        copy.push_back(messages::AgentMessage{m.role, std::move(cut)});
    }
    return copy;
}

}  // namespace nokrem::agent
