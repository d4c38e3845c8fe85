/*
 * Shows GTK choosers and message boxes without blocking: a call puts its dialog up and returns,
 * and the answer comes later through the dialog's response signal. What a pending answer needs
 * sits on the heap and is freed by the response handler. With a test answer file set, no dialog
 * opens and the callback of a picker or confirmation runs before the call returns, so callers must
 * cope with both orders.
 */
#include "shell/dialogs.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "util/text.h"

namespace nokrem::shell {
namespace {

// Holds the reference that creating the chooser returned. No parent widget owns a native chooser,
// so the reference must last until the response.
struct PickState {
    GtkFileChooserNative* chooser;
    std::function<void(std::vector<std::string>)> done;
};

void on_pick_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* state = static_cast<PickState*>(data);
    std::vector<std::string> paths;
    // Any other response, such as cancel or closing, leaves the list empty.
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        // The list and its names belong to the caller: each name is copied, then freed, and the
        // nodes go last.
        for (GSList* it = files; it; it = it->next) {
            paths.emplace_back(static_cast<char*>(it->data));
            g_free(it->data);
        }
        g_slist_free(files);
    }
    // The callback is stored in the state, so it runs before the state is deleted.
    state->done(std::move(paths));
    g_object_unref(state->chooser);
    delete state;
}

// GTK's patterns are case-sensitive: "*.[pP][nN][gG]" matches any case.
std::string case_insensitive_pattern(const std::string& extension) {
    // Only ASCII letters get a pair: "mp4" becomes "*.[mM][pP]4", since a digit has no other case.
    std::string pattern = "*.";
    for (char c : extension) {
        char lower = static_cast<char>(g_ascii_tolower(c));
        char upper = static_cast<char>(g_ascii_toupper(c));
        if (lower == upper)
            pattern += c;
        else
            pattern += std::string("[") + lower + upper + "]";
    }
    return pattern;
}

struct ConfirmState {
    std::function<void(bool)> done;
};

void on_confirm_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* state = static_cast<ConfirmState*>(data);
    // Closing the window sends neither of these responses and so counts as a no.
    state->done(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    delete state;
}

}  // namespace

Dialogs::Dialogs(GtkWindow* parent, std::optional<std::filesystem::path> test_answers)
    : parent_(parent), test_answers_(std::move(test_answers)) {}

// nullopt means that no answer file is set and a real dialog must open.
std::optional<std::string> Dialogs::next_test_answer() {
    if (!test_answers_) return std::nullopt;
    std::ifstream in(*test_answers_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!util::trim(line).empty()) lines.push_back(line);
    in.close();
    // A used-up or unreadable file answers "cancel".
    if (lines.empty()) return std::string("cancel");
    std::string answer = lines.front();
    // The file itself is the queue: the lines "/a", "" and "yes" yield "/a" and leave only "yes",
    // as blank lines are dropped.
    std::ofstream out(*test_answers_, std::ios::trunc);
    for (std::size_t i = 1; i < lines.size(); ++i) out << lines[i] << '\n';
    return answer;
}

void Dialogs::pick(const PickOptions& options, std::function<void(std::vector<std::string>)> done) {
    if (auto answer = next_test_answer()) {
        done(*answer == "cancel" ? std::vector<std::string>{} : std::vector<std::string>{*answer});
        return;
    }
    // Saving wins when both flags are set.
    GtkFileChooserAction action = options.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* title = options.title.empty() ? nullptr : options.title.c_str();
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title, parent_, action, nullptr, nullptr);
    GtkFileChooser* as_chooser = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(as_chooser, options.multiple && !options.save);
    if (options.save) {
        gtk_file_chooser_set_do_overwrite_confirmation(as_chooser, TRUE);
        if (!options.suggested_name.empty()) gtk_file_chooser_set_current_name(as_chooser, options.suggested_name.c_str());
    }
    for (const auto& [name, extensions] : options.filters) {
        // The chooser takes over the filter's floating reference, so nothing is released here.
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, name.c_str());
        for (const auto& ext : extensions) gtk_file_filter_add_pattern(filter, case_insensitive_pattern(ext).c_str());
        gtk_file_chooser_add_filter(as_chooser, filter);
    }
    auto* state = new PickState{chooser, std::move(done)};
    g_signal_connect(chooser, "response", G_CALLBACK(on_pick_response), state);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void Dialogs::message(const std::string& text, const std::string& title) {
    if (test_answers_) {
        std::fprintf(stderr, "dialog message: %s\n", text.c_str());
        return;
    }
    // Passing the text as an argument of "%s" keeps a percent sign in it from being read as a
    // format.
    GtkWidget* dialog = gtk_message_dialog_new(parent_, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                               text.c_str());
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // The dialog is the signal's first argument, so any response destroys it with no state to
    // free.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

void Dialogs::confirm(const std::string& text, const std::string& title, std::function<void(bool)> done) {
    if (auto answer = next_test_answer()) {
        // Only the exact word "yes" confirms.
        done(*answer == "yes");
        return;
    }
    GtkWidget* dialog = gtk_message_dialog_new(parent_, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL,
                                               "%s", text.c_str());
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(on_confirm_response), new ConfirmState{std::move(done)});
    gtk_widget_show(dialog);
}

}  // namespace nokrem::shell
