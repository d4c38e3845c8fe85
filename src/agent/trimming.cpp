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

// Passes 2 and 3; pass 1 has already run.
void trim_to_budget(std::vector<messages::AgentMessage>& messages) {
    if (messages.size() < FEWEST_MESSAGES_TO_TRIM) return;
    // Text and blocks never change here, so their share is measured once.
    std::uint64_t fixed = 0;
    for (const auto& m : messages) {
        if (!std::holds_alternative<std::vector<messages::ToolResult>>(m.content)) fixed += message_size(m);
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
            r.content = kept_with_note(r.content, RECENT_RESULT_CAP, RECENT_NOTE_HEAD, RECENT_NOTE_TAIL);
        }
    }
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
    trim_to_budget(messages);
}

std::vector<messages::AgentMessage> trimmed_copy(const std::vector<messages::AgentMessage>& messages) {
    std::vector<messages::AgentMessage> copy;
    copy.reserve(messages.size());
    for (const auto& m : messages) {
        const auto* results = std::get_if<std::vector<messages::ToolResult>>(&m.content);
        if (!results) {
            copy.push_back(m);
            continue;
        }
        std::vector<messages::ToolResult> cut;
        cut.reserve(results->size());
        for (const auto& r : *results) {
            if (r.content.size() <= SINGLE_RESULT_CAP) {
                cut.push_back(r);
                continue;
            }
            messages::ToolResult shortened{r.type, r.tool_use_id, capped(r.content), r.is_error, r.thought_signature};
            cut.push_back(std::move(shortened));
        }
        copy.push_back(messages::AgentMessage{m.role, std::move(cut)});
    }
    trim_to_budget(copy);
    return copy;
}

}  // namespace nokrem::agent
