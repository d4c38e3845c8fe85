/*
 * Turns agent events into JSON and reads the structured parts out of a model's reply text. Writing
 * goes through std::visit, with one lambda for each event type supplying the type name or the
 * fields. Reading uses RE2 patterns that are compiled on first use and then shared by all calls; a
 * loop consumes the text match by match and passes each number to one common reader. A number that
 * cannot be read drops only its own step or marker, and the search goes on behind it.
 */
#include "agent/events.h"

#include <re2/re2.h>

#include <charconv>

#include "util/text.h"

namespace nokrem::agent {
namespace {

// Merges several lambdas into one object whose call operator is overloaded by event type, as
// std::visit needs. None of the lambdas passed here is generic, so adding an event to the variant
// without a lambda for it stops the build at both visits.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

// RE2's \d and \s are ASCII-only; replies may number their steps after Unicode
// blanks, so the classes are spelled out: Nd digits and every White_Space character.
#define NOKREM_DIGIT "\\p{Nd}"
// Tab to carriage return and U+0085 are control characters, which the separator class Z does not
// contain, so they are listed one by one.
#define NOKREM_BLANK "[\\t\\n\\x{0B}\\f\\r\\x{85}\\p{Z}]"

// The s flag lets the dot cross line feeds, as a plan spans several lines. The lazy star ends the
// match at the first closing tag, so two blocks in a reply are not joined into one.
const RE2& plan_block_pattern() {
    static const RE2 pattern("(?s)<plan>(.*?)</plan>");
    return pattern;
}

// Here the dot stops at a line feed, so a description runs to the end of its line. "1. Read 2.
// Write" on a single line is therefore one step, number 1, described as "Read 2. Write".
const RE2& plan_step_pattern() {
    static const RE2 pattern("(" NOKREM_DIGIT "+)\\." NOKREM_BLANK "*(.+)");
    return pattern;
}

// Upper case is required but the blanks are optional, so both "[STEP 2 START]" and "[STEP2START]"
// give 2.
const RE2& step_start_pattern() {
    static const RE2 pattern("\\[STEP" NOKREM_BLANK "*(" NOKREM_DIGIT "+)" NOKREM_BLANK "*START\\]");
    return pattern;
}

const RE2& step_done_pattern() {
    static const RE2 pattern("\\[STEP" NOKREM_BLANK "*(" NOKREM_DIGIT "+)" NOKREM_BLANK "*DONE\\]");
    return pattern;
}

#undef NOKREM_DIGIT
#undef NOKREM_BLANK

// A step number as a signed 32-bit decimal; digits of other scripts match the
// patterns but are not read, and neither is a value too large.
std::optional<std::int32_t> read_step_number(std::string_view digits) {
    std::int32_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The end check rejects a number that mixes scripts: from_chars would stop after the leading
    // ASCII digits and report success with only part of the value.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::vector<std::int32_t> find_markers(const RE2& pattern, std::string_view text) {
    std::vector<std::int32_t> out;
    if (!pattern.ok()) return out;
    re2::StringPiece rest(text.data(), text.size());
    re2::StringPiece digits;
    // Each match moves rest past itself, which gives text order and makes the loop end. The pieces
    // only point into text, so nothing is copied until the number is read.
    while (RE2::FindAndConsume(&rest, pattern, &digits)) {
        if (auto n = read_step_number(std::string_view(digits.data(), digits.size()))) out.push_back(*n);
    }
    return out;
}

}  // namespace

std::string_view event_type(const AgentEvent& event) {
    return std::visit(Overloaded{
                          [](const event::Text&) { return std::string_view("text"); },
                          [](const event::Plan&) { return std::string_view("plan"); },
                          [](const event::StepStart&) { return std::string_view("step_start"); },
                          [](const event::StepDone&) { return std::string_view("step_done"); },
                          [](const event::ToolStart&) { return std::string_view("tool_start"); },
                          [](const event::ToolEnd&) { return std::string_view("tool_end"); },
                          [](const event::TurnComplete&) { return std::string_view("turn_complete"); },
                          [](const event::Done&) { return std::string_view("done"); },
                          [](const event::Error&) { return std::string_view("error"); },
                      },
                      event);
}

util::OrderedJson to_json(const PlanItem& item) {
    util::OrderedJson out;
    out["step"] = item.step;
    out["description"] = item.description;
    return out;
}

util::OrderedJson to_json(const AgentEvent& event) {
    util::OrderedJson out;
    // Written before the visit so that it comes first in the output: a StepStart of 2 gives type
    // "step_start", then step 2.
    out["type"] = event_type(event);
    std::visit(Overloaded{
                   [&](const event::Text& e) { out["content"] = e.content; },
                   [&](const event::Plan& e) {
                       util::OrderedJson steps = util::OrderedJson::array();
                       for (const auto& item : e.steps) steps.push_back(to_json(item));
                       out["steps"] = std::move(steps);
                   },
                   [&](const event::StepStart& e) { out["step"] = e.step; },
                   [&](const event::StepDone& e) { out["step"] = e.step; },
                   [&](const event::ToolStart& e) {
                       out["tool"] = e.tool;
                       // Converted from the generic value, so its objects keep ascending key order.
                       out["input"] = util::OrderedJson(e.input);
                   },
                   [&](const event::ToolEnd& e) {
                       out["tool"] = e.tool;
                       out["result"] = e.result;
                       out["success"] = e.success;
                   },
                   [&](const event::TurnComplete& e) { out["turn"] = e.turn; },
                   [&](const event::Done& e) { out["total_turns"] = e.total_turns; },
                   [&](const event::Error& e) { out["message"] = e.message; },
               },
               event);
    return out;
}

std::optional<std::vector<PlanItem>> parse_plan(std::string_view text) {
    const RE2& block_pattern = plan_block_pattern();
    const RE2& step_pattern = plan_step_pattern();
    // RE2 does not throw on a pattern it cannot compile but records it, so this is checked before
    // matching.
    if (!block_pattern.ok() || !step_pattern.ok()) return std::nullopt;

    re2::StringPiece block;
    if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), block_pattern, &block)) return std::nullopt;

    std::vector<PlanItem> items;
    // The search starts from the block's contents, so numbered lines elsewhere in the reply never
    // become steps. A block holding "1. Read" and "2. Write" on two lines yields steps 1 and 2,
    // with the descriptions trimmed.
    re2::StringPiece rest = block;
    re2::StringPiece digits;
    re2::StringPiece description;
    while (RE2::FindAndConsume(&rest, step_pattern, &digits, &description)) {
        auto number = read_step_number(std::string_view(digits.data(), digits.size()));
        if (!number) continue;
        items.push_back(
            PlanItem{*number, std::string(util::trim(std::string_view(description.data(), description.size())))});
    }
    if (items.empty()) return std::nullopt;
    return items;
}

StepMarkers parse_step_markers(std::string_view text) {
    // Two separate passes over the same text, so the order between a start and a done marker is
    // lost: "[STEP 1 DONE] [STEP 2 START]" gives started 2 and done 1, and send_step_events
    // reports the start first.
    return StepMarkers{find_markers(step_start_pattern(), text), find_markers(step_done_pattern(), text)};
}

}  // namespace nokrem::agent
