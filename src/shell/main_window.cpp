/*
 * Builds the program's GTK window around a WebKit view, serves the page from the embedded assets
 * and carries calls between the page and the back end. A page message enters at on_script_message,
 * where the page's address is checked, and goes on to the native dialogs or the invoke handler.
 * Replies and events are turned into scripts and leave through one outbox on the main loop. The
 * WebKit handlers share one Shell, whose view, outbox and dialogs must be in place before the main
 * loop starts to deliver calls. Closing the window ends the whole process.
 */
#include "shell/main_window.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "platform/environment.h"
#include "platform/process.h"
#include "shell/assets.h"
#include "shell/bridge_script.h"
#include "shell/dialogs.h"
#include "shell/identity.h"
#include "shell/page_queue.h"
#include "shell/security_policy.h"

namespace nokrem::shell {
namespace {

// The origin and the index address must begin with the registered scheme, or the page's requests
// would not reach serve_asset.
constexpr const char* APP_SCHEME = "nokrem";
constexpr const char* APP_ORIGIN = "nokrem://app";
constexpr const char* APP_INDEX = "nokrem://app/index.html";
constexpr std::string_view UNREADABLE_CALL = "Cannot read the call's message: ";

// Replies and events for the page, evaluated on the main loop strictly in the
// order they were handed over from any thread, as fast as the page runs them.
class Outbox {
public:
    // The view is borrowed without a reference: the window owns it and lasts as long as the
    // process.
    explicit Outbox(WebKitWebView* view) : view_(view) {}

    // The scripts of one message are queued together, because the page gathers the pieces in order
    // with nothing between them. A true result from the queue is the sign to schedule a drain.
    // Called from a main loop callback, the drain runs at once, inside this call; from a worker it
    // is left to the main loop, where WebKit has to be used.
    void push(std::vector<std::string> scripts, std::string replace_key = {}) {
        if (queue_.push(std::move(scripts), std::move(replace_key))) g_main_context_invoke(nullptr, &Outbox::drain, this);
    }

private:
    // Carries a script's size through its asynchronous evaluation, so that the queue can be told
    // how much the page has finished.
    struct Sent {
        Outbox* outbox;
        std::size_t bytes;
    };

    static gboolean drain(gpointer data) {
        static_cast<Outbox*>(data)->send();
        return G_SOURCE_REMOVE;
    }

    void send() {
        // Each evaluation gets a Sent of its own, which evaluated frees.
        for (const auto& script : queue_.take())
            webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, &Outbox::evaluated, new Sent{this, script.size()});
        // What the queue holds back needs a later send. One timer is enough, as timer_ stays
        // nonzero until it fires.
        if (auto due = queue_.held_until(); due && timer_ == 0) {
            // Rounded up so that the timer does not fire early: 2.3 ms left becomes 3 ms, and a
            // moment already past becomes 1 ms.
            auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - PageQueue::Clock::now());
            timer_ = g_timeout_add(static_cast<guint>(std::max<std::int64_t>(wait.count(), 1)), &Outbox::paced, this);
        }
    }

    static gboolean paced(gpointer data) {
        auto* outbox = static_cast<Outbox*>(data);
        // Cleared before sending, or send would take the fired timer for a pending one and set
        // none for what is still held.
        outbox->timer_ = 0;
        outbox->send();
        return G_SOURCE_REMOVE;
    }

    // The script's value is of no interest, nor is its failure (a page that is
    // reloading has no receiver yet): only that the page is done with it.
    static void evaluated(GObject* view, GAsyncResult* result, gpointer data) {
        auto* sent = static_cast<Sent*>(data);
        GError* error = nullptr;
        // The evaluation ends in either a value or an error, and whichever comes is released here.
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
            g_object_unref(value);
        if (error) g_error_free(error);
        // The finished bytes go back to the queue on failure too, or its count of what the page
        // still has to run would not go down. A true result means that more can be sent now.
        if (sent->outbox->queue_.finished(sent->bytes)) sent->outbox->send();
        delete sent;
    }

    WebKitWebView* view_;
    PageQueue queue_;
    guint timer_ = 0;  // main loop only: a paced text's send is scheduled
};

struct Shell;

// The window as one page load sees it: what a call of that page starts emits its
// events to that page only (see the page token in bridge_script.cpp).
class GtkWindowPort final : public commands::WindowPort {
public:
    // A worker may keep the port after its page was reloaded. Its events then still carry the old
    // token, and the new page ignores them.
    GtkWindowPort(Shell* shell, std::string page) : shell_(shell), page_(std::move(page)) {}
    void emit(const std::string& event, const util::OrderedJson& payload) override;
    void emit_replaceable(const std::string& event, const util::OrderedJson& payload) override;
    std::optional<std::string> pick_path(bool pick_dir, bool filter_images) override;

private:
    Shell* shell_;
    std::string page_;
};

// Made once by run_main_window and passed as a plain pointer to signal handlers, ports and reply
// callbacks, which rely on it never being freed.
struct Shell {
    InvokeHandler handler;
    ShellOptions options;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::unique_ptr<Outbox> outbox;
    std::unique_ptr<Dialogs> dialogs;
    bool handed_to_automation = false;
};

// Runs `work` on the main loop and waits for the value it hands to its callback.
template <typename T>
T on_main_loop_and_wait(std::function<void(std::function<void(T)>)> work) {
    // For worker threads: the caller blocks until the answer is there, and a main loop blocked
    // this way could not deliver the user's response.
    struct Call {
        std::function<void(std::function<void(T)>)> work;
        std::promise<T> result;
    };
    // Stays on this stack frame, which the wait below keeps in place until the value is set. The
    // callback must run exactly once: without it the wait has no end, and a second set_value would
    // throw.
    Call call{std::move(work), {}};
    auto future = call.result.get_future();
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Call*>(data);
            c->work([c](T value) { c->result.set_value(std::move(value)); });
            return G_SOURCE_REMOVE;
        },
        &call);
    return future.get();
}

void GtkWindowPort::emit(const std::string& event, const util::OrderedJson& payload) {
    // The event is turned into scripts on the calling thread, so the main loop is spared that work
    // for large payloads.
    shell_->outbox->push(event_scripts(page_, event, payload));
}

void GtkWindowPort::emit_replaceable(const std::string& event, const util::OrderedJson& payload) {
    // Only a text of the same page and event may give way to a later one.
    shell_->outbox->push(event_scripts(page_, event, payload), page_ + '\n' + event);
}

// Blocks the calling worker until the user has answered; nullopt means cancelled. The image filter
// applies to files only, since a folder has no extension to match.
std::optional<std::string> GtkWindowPort::pick_path(bool pick_dir, bool filter_images) {
    PickOptions options;
    options.directory = pick_dir;
    if (!pick_dir && filter_images)
        options.filters.push_back({"Images", {"png", "jpg", "jpeg", "webp", "gif"}});
    Shell* shell = shell_;
    auto paths = on_main_loop_and_wait<std::vector<std::string>>(
        [shell, options](std::function<void(std::vector<std::string>)> done) { shell->dialogs->pick(options, done); });
    if (paths.empty()) return std::nullopt;
    return paths.front();
}

bool is_app_page(const Shell& shell, std::string_view uri) {
    if (uri.starts_with(std::string(APP_ORIGIN) + "/")) return true;
    return shell.options.dev_url && is_same_origin(uri, *shell.options.dev_url);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A request without a path is served the index page.
    const Asset* asset = find_asset(path ? path : "/");
    if (!asset) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", path ? path : "");
        // WebKit does not take the error over, so it is freed here.
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The stream reads the embedded bytes in place. They last as long as the program, so no
    // function to free them is given.
    GInputStream* stream = g_memory_input_stream_new_from_data(asset->bytes.data(),
                                                               static_cast<gssize>(asset->bytes.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
    std::string mime(asset->mime_type);
    // "text/html" becomes "text/html; charset=utf-8", while "image/png" stays as it is.
    if (mime.starts_with("text/")) mime += "; charset=utf-8";
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The policy travels with the asset's own response, so it is in force before the page's first
    // script runs.
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(CONTENT_SECURITY_POLICY).c_str());
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", APP_ORIGIN);
    // The response takes the headers over; only the response and the stream are left to release
    // below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// The reply to call `id` of the page load whose token is `page`.
struct Caller {
    // Left empty when the message named none. An empty token equals no page's token, so the page
    // drops such a reply.
    std::string page;
    long long id = 0;
};

void reply_to_page(Shell* shell, const Caller& caller, bool ok, const util::OrderedJson& value) {
    // Pushed without a replace key, unlike a replaceable event: each call's promise waits for its
    // own answer.
    shell->outbox->push(reply_scripts(caller.page, caller.id, ok, value));
}

// Lenient on purpose of the defaults: a setting that cannot be read counts as false or empty and
// does not fail the call.
PickOptions pick_options_from(const util::Json& args, bool save) {
    PickOptions options;
    options.save = save;
    options.directory = util::get_bool(args, "directory").value_or(false);
    options.multiple = util::get_bool(args, "multiple").value_or(false);
    options.title = util::get_string(args, "title").value_or("");
    // Dialogs::pick uses this name only when saving.
    if (auto path = util::get_string(args, "defaultPath")) options.suggested_name = *path;
    if (args.is_object() && args.contains("filters") && args["filters"].is_array()) {
        for (const auto& filter : args["filters"]) {
            std::vector<std::string> extensions;
            if (filter.contains("extensions") && filter["extensions"].is_array())
                for (const auto& ext : filter["extensions"])
                    if (ext.is_string()) extensions.push_back(ext.get<std::string>());
            options.filters.push_back({util::get_string(filter, "name").value_or(""), extensions});
        }
    }
    return options;
}

// Each path through here ends in one reply, given at once or from a dialog's callback. A new
// branch must keep to that, or the page's promise stays pending.
void handle_plugin_call(Shell* shell, const Caller& caller, const std::string& plugin, const std::string& cmd,
                        const util::Json& args) {
    if (!is_allowed_plugin_call(plugin, cmd)) {
        reply_to_page(shell, caller, false, "plugin " + plugin + "." + cmd + " not allowed");
        return;
    }
    if (plugin == "shell") {
        std::string address = util::get_string(args, "address").value_or("");
        // The address is handed to the desktop's default application, so it has to pass this check
        // first.
        if (!is_openable_address(address)) {
            reply_to_page(shell, caller, false, "address not allowed: " + address);
            return;
        }
        g_app_info_launch_default_for_uri(address.c_str(), nullptr, nullptr);
        reply_to_page(shell, caller, true, nullptr);
        return;
    }
    // The page nests the settings of message and confirm under "options", but sends a picker's
    // settings as the arguments themselves, which is why pick_options_from reads args.
    const util::Json options = args.is_object() && args.contains("options") ? args["options"] : util::Json::object();
    std::string text = util::get_string(args, "text").value_or("");
    std::string title = util::get_string(options, "title").value_or("");
    if (cmd == "message") {
        shell->dialogs->message(text, title);
        // A message box has no answer to wait for, so the promise settles while the box may still
        // be open.
        reply_to_page(shell, caller, true, nullptr);
    } else if (cmd == "confirm") {
        // The caller is copied into the callback, which can run long after this function has
        // returned.
        shell->dialogs->confirm(text, title, [shell, caller](bool yes) { reply_to_page(shell, caller, true, yes); });
    } else {
        // Whatever is neither message nor confirm is taken for a picker, so a further command on
        // the allow list needs its own branch above.
        PickOptions pick = pick_options_from(args, cmd == "save");
        bool multiple = pick.multiple;
        // The answer's shape follows the request, not the number of paths: a list if several were
        // allowed, even for one path, otherwise a single string. Cancelling gives null in both
        // cases.
        shell->dialogs->pick(pick, [shell, caller, multiple](std::vector<std::string> paths) {
            if (paths.empty()) return reply_to_page(shell, caller, true, nullptr);
            if (multiple) return reply_to_page(shell, caller, true, paths);
            reply_to_page(shell, caller, true, paths.front());
        });
    }
}

// The caller read straight from the posted object, for answering a message whose
// whole cannot be read.
std::optional<Caller> caller_of(JSCValue* message) {
    if (!jsc_value_is_object(message)) return std::nullopt;
    // Each property comes back as a new reference that has to be released.
    JSCValue* id = jsc_value_object_get_property(message, "id");
    std::optional<Caller> out;
    if (jsc_value_is_number(id)) {
        const double number = jsc_value_to_double(id);
        // The page numbers its calls 1, 2, ...: anything else is not one of its ids.
        if (number >= 1 && number <= 9007199254740991.0 && number == std::floor(number))
            out = Caller{"", static_cast<long long>(number)};
    }
    g_object_unref(id);
    // Without an id there is no call to answer, so the token is not read.
    if (!out) return out;
    JSCValue* page = jsc_value_object_get_property(message, "page");
    if (jsc_value_is_string(page)) {
        char* token = jsc_value_to_string(page);
        out->page = token;
        g_free(token);
    }
    g_object_unref(page);
    return out;
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    // Only our own page may reach the back end.
    const char* uri = webkit_web_view_get_uri(shell->view);
    if (!uri || !is_app_page(*shell, uri)) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // Going through JSON text gives the code below plain data instead of live script objects. A
    // value that has no JSON form takes the same way out as a parse error.
    char* text = jsc_value_to_json(value, 0);
    auto message = text ? util::parse(text) : std::unexpected(util::ParseError{"the message is not JSON"});
    g_free(text);
    if (!message) {
        // The page's promise waits for an answer: give one whenever the call's id can
        // still be read (a lone surrogate or too deep a value spoils only the rest).
        if (auto caller = caller_of(value))
            reply_to_page(shell, *caller, false, std::string(UNREADABLE_CALL) + message.error().message);
        return;
    }
    // A reply is matched to its call by the id, so a message without an integer one is dropped
    // unanswered.
    if (!message->is_object() || !(*message)["id"].is_number_integer()) return;
    const Caller caller{util::get_string(*message, "page").value_or(""), (*message)["id"].get<long long>()};
    std::string kind = util::get_string(*message, "kind").value_or("");
    std::string cmd = util::get_string(*message, "cmd").value_or("");
    util::Json args = message->contains("args") ? (*message)["args"] : util::Json::object();
    if (kind == "plugin") {
        handle_plugin_call(shell, caller, util::get_string(*message, "plugin").value_or(""), cmd, args);
        return;
    }
    // Holds copies of the shell pointer and the caller, so the handler may keep it and answer
    // after this function has returned.
    auto reply = [shell, caller](bool ok, util::OrderedJson reply_value) { reply_to_page(shell, caller, ok, reply_value); };
    // Shared, because what the call starts may go on emitting after this function has returned.
    auto window = std::make_shared<GtkWindowPort>(shell, caller.page);
    // False means that the command is unknown and that the handler will not reply, so the call's
    // one answer is given here.
    if (!shell->handler(window, cmd, args, reply)) reply_to_page(shell, caller, false, command_not_found(cmd));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    // TRUE tells WebKit that the decision was made here; FALSE leaves it to the default, which
    // lets the load go on.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // Content that the view cannot display becomes a download and gets its place from
        // on_decide_destination.
        if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
            webkit_policy_decision_download(decision);
            return TRUE;
        }
        return FALSE;
    }
    // Responses have returned above, and the two types left both carry a navigation decision, so
    // the cast fits.
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string uri = target ? target : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // No second window opens in the program: an address that passes the check goes to the
        // desktop's default application, and any other is dropped.
        if (is_openable_address(uri)) g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    NavigationCause cause = NavigationCause::other;
    switch (webkit_navigation_action_get_navigation_type(action)) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: cause = NavigationCause::link; break;
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: cause = NavigationCause::form; break;
        // Reloads, moves through the history and navigations by script keep the cause `other`.
        default: break;
    }
    if (may_navigate(uri, cause, is_app_page(*shell, uri))) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Returning TRUE tells WebKit that the destination is set from here, even if that happens only
// after the handler has returned.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    std::string name = suggested_name && *suggested_name ? suggested_name : "download";
    if (shell->options.test_downloads) {
        std::filesystem::create_directories(*shell->options.test_downloads);
        // Only the last part of the name is kept: "../a/b.txt" is written as "b.txt" in the test
        // folder.
        auto path = (*shell->options.test_downloads / std::filesystem::path(name).filename()).string();
        gchar* file_uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        webkit_download_set_allow_overwrite(download, TRUE);
        webkit_download_set_destination(download, file_uri);
        g_free(file_uri);
        return TRUE;
    }
    PickOptions options;
    options.save = true;
    options.suggested_name = name;
    // The picker answers after this handler has returned. The reference keeps the download alive
    // until then, and the callback drops it whether a path was chosen or not.
    g_object_ref(download);
    shell->dialogs->pick(options, [download](std::vector<std::string> paths) {
        if (paths.empty()) {
            webkit_download_cancel(download);
        } else {
            gchar* file_uri = g_filename_to_uri(paths.front().c_str(), nullptr, nullptr);
            // The picker has already asked before replacing a file, so WebKit must not refuse an
            // existing one.
            webkit_download_set_allow_overwrite(download, TRUE);
            webkit_download_set_destination(download, file_uri);
            g_free(file_uri);
        }
        g_object_unref(download);
    });
    return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    // The destination is asked for on the download itself, so each new download is connected here
    // and given the same shell.
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    // There is one view to give, so a second request gets none. The view was created as controlled
    // by automation, which WebKit requires of a view returned here.
    if (shell->handed_to_automation) return nullptr;
    shell->handed_to_automation = true;
    return shell->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    // A WebDriver client checks the capabilities it asked for against this name and version.
    webkit_application_info_set_name(info, PRODUCT_NAME);
    webkit_application_info_set_version(info, 1, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

// A closed window ends the program at once. Worker threads may still be in a run:
// destructors and GTK's teardown would race them, and once the main loop is gone a
// worker's emit would run the loop's context on its own thread against a destroyed
// view, so nothing is torn down. The commands that tool calls wait for die with
// their process groups; what the database has committed is already on disk.
[[noreturn]] void end_process() {
    platform::stop_captured_runs();
    // _exit writes out no stdio buffers, so they are all flushed first.
    std::fflush(nullptr);
    ::_exit(0);
}

// Closing by the user arrives here, and a window destroyed in another way arrives in
// on_window_destroy; both must end the process.
gboolean on_window_delete(GtkWidget*, GdkEvent*, gpointer) { end_process(); }

void on_window_destroy(GtkWidget*, gpointer) { end_process(); }

}  // namespace

ShellOptions shell_options_from(int argc, char** argv, const std::filesystem::path& data_dir) {
    ShellOptions options;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
    // A variable that is set but empty counts as unset. The page address is read with or without
    // automation, the two test variables only with it.
    if (const char* dev = std::getenv("NOKREM_DEV_URL"); dev && *dev) options.dev_url = dev;
    if (options.automation) {
        if (const char* f = std::getenv("NOKREM_TEST_DIALOGS"); f && *f) options.test_dialogs = f;
        if (const char* d = std::getenv("NOKREM_TEST_DOWNLOADS"); d && *d) options.test_downloads = d;
    }
    options.webview_data_dir = data_dir / "webview";
    return options;
}

// Has to run before run_main_window, which sets WebKit up.
void settle_environment(const ShellOptions& options) {
    // Without automation no inspector port may open, whatever the environment says.
    if (!options.automation) platform::set_environment_variable("WEBKIT_INSPECTOR_SERVER", std::nullopt);
}

std::string command_not_found(const std::string& name) { return "Command " + name + " not found"; }

// Returns a text only when the display cannot be opened. To be called on the main thread, which
// then runs the main loop.
std::optional<std::string> run_main_window(const ShellOptions& options, InvokeHandler handler,
                                           const std::function<void()>& setup) {
    // The window manager and docks know the program by its identifier, the name of
    // its desktop entry. GTK takes the class of every window it makes (the hidden
    // group leader included) only from its own command line, and would otherwise
    // capitalise the program name; the program's arguments are not GTK's to read.
    g_set_prgname(APP_IDENTIFIER);
    g_set_application_name(PRODUCT_NAME);
    std::string class_option = std::string("--class=") + APP_IDENTIFIER;
    std::string program_name = APP_IDENTIFIER;
    // A command line made up for GTK, which may rearrange the array. The strings are writable
    // locals, and the closing null is not counted in gtk_argc.
    char* gtk_args[] = {program_name.data(), class_option.data(), nullptr};
    int gtk_argc = 2;
    char** gtk_argv = gtk_args;
    // Unlike gtk_init, this returns false without a display instead of ending the process, so the
    // caller can report it.
    if (!gtk_init_check(&gtk_argc, &gtk_argv)) return std::string("cannot open the display");
    gtk_window_set_default_icon_name(APP_IDENTIFIER);

    auto* shell = new Shell;  // lives until the process ends
    shell->handler = std::move(handler);
    shell->options = options;

    auto data_dir = options.webview_data_dir.string();
    auto cache_dir = (options.webview_data_dir / "cache").string();
    // Keeps the page's storage and cache under the given folder instead of WebKit's default place.
    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    webkit_web_context_register_uri_scheme(context, APP_SCHEME, serve_asset, shell, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // The secure mark puts the scheme on a par with https in mixed-content checks. The CORS mark
    // admits CORS requests to it, the mode in which module scripts are fetched.
    webkit_security_manager_register_uri_scheme_as_secure(security, APP_SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, APP_SCHEME);
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), shell);
    if (options.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), shell);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // WebKit needs a null-terminated string, which a string_view does not promise, hence the copy.
    std::string bridge(BRIDGE_SCRIPT);
    // Document start puts the bridge in place before the page's own scripts run. Frames inside the
    // page get none.
    WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // Connected before the handler is registered, so no message can slip in between. The part
    // after "::" must equal MESSAGE_HANDLER, or the page's calls would go unheard.
    g_signal_connect(content, "script-message-received::nokrem", G_CALLBACK(on_script_message), shell);
    webkit_user_content_manager_register_script_message_handler(content, MESSAGE_HANDLER);

    // These three properties can be set only at construction, so the view is made in one step with
    // all of them.
    shell->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                               content, "is-controlled-by-automation", options.automation, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(shell->view);
    // The web inspector is available only when the page comes from a development address.
    webkit_settings_set_enable_developer_extras(settings, options.dev_url.has_value());
    g_signal_connect(shell->view, "decide-policy", G_CALLBACK(on_decide_policy), shell);

    shell->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(shell->window, "main");
    gtk_window_set_title(GTK_WINDOW(shell->window), PRODUCT_NAME);
    gtk_window_set_default_size(GTK_WINDOW(shell->window), 1200, 800);
    GdkGeometry hints{};
    hints.min_width = 800;
    hints.min_height = 600;
    // Only the minimum size is flagged as set, so GTK ignores the zeros in the other fields.
    gtk_window_set_geometry_hints(GTK_WINDOW(shell->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(shell->window), GTK_WIN_POS_CENTER);
    // The window takes over the view's floating reference and owns it from here on.
    gtk_container_add(GTK_CONTAINER(shell->window), GTK_WIDGET(shell->view));
    g_signal_connect(shell->window, "delete-event", G_CALLBACK(on_window_delete), nullptr);
    g_signal_connect(shell->window, "destroy", G_CALLBACK(on_window_destroy), nullptr);

    // Both need the widgets made above, and both must exist before the main loop can deliver the
    // page's first call.
    shell->outbox = std::make_unique<Outbox>(shell->view);
    shell->dialogs = std::make_unique<Dialogs>(GTK_WINDOW(shell->window), options.test_dialogs);

    webkit_web_view_load_uri(shell->view, options.dev_url ? options.dev_url->c_str() : APP_INDEX);
    gtk_widget_show_all(shell->window);
    // Runs with the outbox and dialogs ready but before the loop starts, so what it prepares is
    // there for the first call.
    if (setup) setup();
    // Closing the window ends the process from inside this call, so the return below is reached
    // only if the loop is quit in another way.
    gtk_main();
    return std::nullopt;
}

}  // namespace nokrem::shell
