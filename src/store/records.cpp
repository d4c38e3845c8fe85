#include "store/records.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "util/text.h"

namespace nokrem::store {
namespace {

util::OrderedJson optional_text(const std::optional<std::string>& value) {
    return value ? util::OrderedJson(*value) : util::OrderedJson(nullptr);
}

// Reads a stored plan in one pass, without building a JSON tree: the task list reads
// one plan per task, and this is most of its cost. Any shape outside the plan forms,
// and a key given twice in any object, stops the parse.
class PlanReader final : public util::Json::json_sax_t {
public:
    std::vector<PlanStep> steps;

    bool null() override { return scalar(Kind::Other); }
    bool boolean(bool) override { return scalar(Kind::Other); }
    bool number_integer(std::int64_t value) override {
        integer_ = value;
        return scalar(Kind::Integer);
    }
    bool number_unsigned(std::uint64_t value) override {
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return scalar(Kind::Other);
        integer_ = static_cast<std::int64_t>(value);
        return scalar(Kind::Integer);
    }
    bool number_float(double, const std::string&) override { return scalar(Kind::Other); }
    bool string(std::string& value) override {
        string_ = &value;
        return scalar(Kind::String);
    }
    bool binary(util::Json::binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open_container(true); }
    bool key(std::string& name) override {
        auto& keys = frames_.back().keys;
        for (const auto& seen : keys)
            if (seen == name) return false;
        keys.push_back(name);
        return true;
    }
    bool end_object() override {
        bool element = frames_.size() == 2;
        frames_.pop_back();
        if (!element) return true;
        if (!(have_step_ && have_description_ && have_status_)) return false;
        steps.push_back(std::move(current_));
        return true;
    }
    bool start_array(std::size_t) override { return open_container(false); }
    bool end_array() override {
        bool element = frames_.size() == 2;
        std::size_t count = frames_.back().position;
        frames_.pop_back();
        if (!element) return true;
        if (count != 3) return false;
        steps.push_back(std::move(current_));
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class Kind { Integer, String, Other };
    enum class Slot { Step, Description, Status, Ignored, Invalid };

    struct Frame {
        bool is_object;
        std::size_t position;           // values seen so far, for arrays
        std::vector<std::string> keys;  // for objects
    };

    // Where a value at the current point of the text belongs.
    Slot slot() {
        if (frames_.size() < 2) return Slot::Invalid;  // the whole text, or a bare element
        if (frames_.size() > 2) return Slot::Ignored;  // inside an ignored member's value
        Frame& element = frames_[1];
        if (!element.is_object) {
            switch (element.position++) {
                case 0: return Slot::Step;
                case 1: return Slot::Description;
                case 2: return Slot::Status;
                default: return Slot::Invalid;
            }
        }
        const std::string& name = element.keys.back();
        if (name == "step") return Slot::Step;
        if (name == "description") return Slot::Description;
        if (name == "status") return Slot::Status;
        return Slot::Ignored;
    }

    bool open_container(bool is_object) {
        if (frames_.empty()) {
            if (is_object) return false;  // a plan is an array
        } else if (frames_.size() == 1) {  // a new step
            current_ = {};
            have_step_ = have_description_ = have_status_ = false;
        } else if (frames_.size() == 2 && slot() != Slot::Ignored) {
            return false;  // a container where a step's field belongs
        }
        frames_.push_back({is_object, 0, {}});
        return true;
    }

    bool scalar(Kind kind) {
        if (frames_.empty()) return false;  // a plan is an array
        if (frames_.size() > 2) return true;
        switch (slot()) {
            case Slot::Ignored: return true;
            case Slot::Invalid: return false;
            case Slot::Step:
                if (kind != Kind::Integer || integer_ < std::numeric_limits<std::int32_t>::min() ||
                    integer_ > std::numeric_limits<std::int32_t>::max())
                    return false;
                current_.step = static_cast<std::int32_t>(integer_);
                have_step_ = true;
                return true;
            case Slot::Description:
                if (kind != Kind::String) return false;
                current_.description = std::move(*string_);
                have_description_ = true;
                return true;
            case Slot::Status:
                if (kind != Kind::String) return false;
                current_.status = std::move(*string_);
                have_status_ = true;
                return true;
        }
        return false;
    }

    std::vector<Frame> frames_;
    PlanStep current_;
    bool have_step_ = false, have_description_ = false, have_status_ = false;
    std::int64_t integer_ = 0;
    std::string* string_ = nullptr;
};

// The plans this program writes, read without the general parser: compact or spaced
// arrays of objects with exactly the three members, or of three-value arrays, plain
// integers and strings without escapes. Every text it is not sure of goes to the
// general reader, which alone decides what is unreadable, so both read alike.
class PlainPlanScanner {
public:
    static constexpr std::size_t EXPECTED_STEPS = 32;
    static constexpr std::string_view SHORTEST_STEP = R"([0,"",""],)";

    explicit PlainPlanScanner(std::string_view text) : text_(text) {}

    // nullopt: not a plain plan, ask the general reader.
    std::optional<std::vector<PlanStep>> scan() {
        std::vector<PlanStep> steps;
        // One allocation for the plans a model writes; a longer one grows with the steps
        // read, never with what the text only seems to promise (brackets in strings).
        steps.reserve(std::min(text_.size() / SHORTEST_STEP.size(), EXPECTED_STEPS));
        if (!take('[')) return std::nullopt;
        if (!take(']')) {
            do {
                PlanStep step;
                if (!(peek('{') ? object_step(step) : array_step(step))) return std::nullopt;
                steps.push_back(std::move(step));
            } while (take(','));
            if (!take(']')) return std::nullopt;
        }
        skip_blanks();
        if (at_ != text_.size()) return std::nullopt;
        return steps;
    }

private:
    void skip_blanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t'))
            ++at_;
    }
    bool peek(char c) {
        skip_blanks();
        return at_ < text_.size() && text_[at_] == c;
    }
    bool take(char c) {
        if (!peek(c)) return false;
        ++at_;
        return true;
    }

    bool object_step(PlanStep& step) {
        take('{');
        bool have_step = false, have_description = false, have_status = false;
        do {
            std::string_view name;
            if (!string_view(name) || !take(':')) return false;
            bool read = false;  // another member, or one given twice, is not plain
            if (name == "step" && !have_step)
                read = have_step = integer(step.step);
            else if (name == "description" && !have_description)
                read = have_description = string(step.description);
            else if (name == "status" && !have_status)
                read = have_status = string(step.status);
            if (!read) return false;
        } while (take(','));
        return take('}') && have_step && have_description && have_status;
    }

    bool array_step(PlanStep& step) {
        return take('[') && integer(step.step) && take(',') && string(step.description) && take(',') &&
               string(step.status) && take(']');
    }

    // A 32-bit integer in the plain JSON form; fractions, exponents and anything
    // larger go to the general reader.
    bool integer(std::int32_t& out) {
        skip_blanks();
        std::size_t i = at_;
        const bool negative = i < text_.size() && text_[i] == '-';
        if (negative) ++i;
        const std::size_t digits_start = i;
        while (i < text_.size() && text_[i] >= '0' && text_[i] <= '9') ++i;
        const std::size_t digits = i - digits_start;
        if (digits == 0 || digits > 10 || (digits > 1 && text_[digits_start] == '0')) return false;
        if (i < text_.size() && (text_[i] == '.' || text_[i] == 'e' || text_[i] == 'E')) return false;
        std::int64_t value = 0;
        for (std::size_t d = digits_start; d < i; ++d) value = value * 10 + (text_[d] - '0');
        if (negative) value = -value;
        if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
            return false;
        out = static_cast<std::int32_t>(value);
        at_ = i;
        return true;
    }

    // A string without escapes or control characters whose bytes are valid UTF-8.
    bool string(std::string& out) {
        std::string_view value;
        if (!string_view(value)) return false;
        out.assign(value);
        return true;
    }

    // The same, left where it is in the text.
    bool string_view(std::string_view& out) {
        if (!take('"')) return false;
        const std::size_t start = at_;
        bool ascii = true;
        for (; at_ < text_.size(); ++at_) {
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') break;
            if (c == '\\' || c < 0x20) return false;
            if (c >= 0x80) ascii = false;
        }
        if (at_ == text_.size()) return false;
        const std::string_view value = text_.substr(start, at_ - start);
        if (!ascii && !util::is_valid_utf8(value)) return false;
        out = value;
        ++at_;
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

void to_json(util::OrderedJson& out, const Conversation& value) {
    out = util::OrderedJson::object();
    out["id"] = value.id;
    out["title"] = value.title;
    out["created_at"] = value.created_at;
    out["updated_at"] = value.updated_at;
}

void to_json(util::OrderedJson& out, const Message& value) {
    out = util::OrderedJson::object();
    out["id"] = value.id;
    out["conversation_id"] = value.conversation_id;
    out["role"] = value.role;
    out["content"] = value.content;
    out["timestamp"] = value.timestamp;
}

void to_json(util::OrderedJson& out, const PlanStep& value) {
    out = util::OrderedJson::object();
    out["step"] = value.step;
    out["description"] = value.description;
    out["status"] = value.status;
}

void to_json(util::OrderedJson& out, const Task& value) {
    out = util::OrderedJson::object();
    out["id"] = value.id;
    out["title"] = value.title;
    out["description"] = value.description;
    out["status"] = value.status;
    out["plan"] = value.plan ? util::OrderedJson(*value.plan) : util::OrderedJson(nullptr);
    out["current_step"] = value.current_step;
    out["project_path"] = optional_text(value.project_path);
    out["created_at"] = value.created_at;
    out["updated_at"] = value.updated_at;
}

void to_json(util::OrderedJson& out, const TaskMessage& value) {
    out = util::OrderedJson::object();
    out["id"] = value.id;
    out["task_id"] = value.task_id;
    out["role"] = value.role;
    out["content"] = value.content;
    out["timestamp"] = value.timestamp;
}

void to_json(util::OrderedJson& out, const MCPServerConfig& value) {
    out = util::OrderedJson::object();
    out["id"] = value.id;
    out["name"] = value.name;
    out["server_url"] = value.server_url;
    out["oauth_client_id"] = optional_text(value.oauth_client_id);
    out["oauth_client_secret"] = optional_text(value.oauth_client_secret);
    out["enabled"] = value.enabled;
    out["created_at"] = value.created_at;
    out["updated_at"] = value.updated_at;
}

util::OrderedJson to_json(const Conversation& value) { return util::OrderedJson(value); }
util::OrderedJson to_json(const Message& value) { return util::OrderedJson(value); }
util::OrderedJson to_json(const PlanStep& value) { return util::OrderedJson(value); }
util::OrderedJson to_json(const Task& value) { return util::OrderedJson(value); }
util::OrderedJson to_json(const TaskMessage& value) { return util::OrderedJson(value); }
util::OrderedJson to_json(const MCPServerConfig& value) { return util::OrderedJson(value); }

std::string plan_to_stored_text(const std::vector<PlanStep>& plan) { return util::dump(util::OrderedJson(plan)); }

std::optional<std::vector<PlanStep>> read_plain_plan(std::string_view text) noexcept {
    try {
        return PlainPlanScanner(text).scan();
    } catch (const std::exception&) {
        return std::nullopt;  // out of memory: the parser decides
    }
}

std::optional<std::vector<PlanStep>> read_plan_by_parser(std::string_view text) noexcept {
    // The parser takes a NUL outside a string for the end of the text: whatever
    // followed would go unread.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    try {
        PlanReader reader;
        if (!util::Json::sax_parse(text, &reader)) return std::nullopt;
        return std::move(reader.steps);
    } catch (const std::exception&) {
        // A parse error, or no memory for a plan that large: either way unreadable.
        return std::nullopt;
    }
}

std::optional<std::vector<PlanStep>> read_stored_plan(std::string_view text) noexcept {
    if (auto plain = read_plain_plan(text)) return plain;
    return read_plan_by_parser(text);
}

}  // namespace nokrem::store
