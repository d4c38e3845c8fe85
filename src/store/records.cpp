#include "store/records.h"

#include <limits>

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

std::optional<std::vector<PlanStep>> read_stored_plan(std::string_view text) {
    PlanReader reader;
    try {
        if (!util::Json::sax_parse(text, &reader)) return std::nullopt;
    } catch (const util::Json::exception&) {
        return std::nullopt;
    }
    return std::move(reader.steps);
}

}  // namespace nokrem::store
