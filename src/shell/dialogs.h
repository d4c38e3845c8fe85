#pragma once
// Native pickers and message dialogs. Main thread only; every answer comes back
// through a callback on the main loop.
//
// With --automation, NOKREM_TEST_DIALOGS may name a file of queued answers, one a
// line, taken from the top as dialogs open: a path for a picker, "cancel", or
// "yes"/"no" for a confirmation. Message dialogs then only print their text.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace nokrem::shell {

struct PickOptions {
    bool directory = false;
    bool save = false;
    bool multiple = false;
    std::string title;
    std::string suggested_name;
    // Each filter: a display name and its extensions (without dots, matched case-insensitively).
    std::vector<std::pair<std::string, std::vector<std::string>>> filters;
};

class Dialogs {
public:
    Dialogs(GtkWindow* parent, std::optional<std::filesystem::path> test_answers);

    // Calls `done` with the chosen paths (empty when cancelled).
    void pick(const PickOptions& options, std::function<void(std::vector<std::string>)> done);
    void message(const std::string& text, const std::string& title);
    void confirm(const std::string& text, const std::string& title, std::function<void(bool)> done);

private:
    std::optional<std::string> next_test_answer();

    GtkWindow* parent_;
    std::optional<std::filesystem::path> test_answers_;
};

}  // namespace nokrem::shell
