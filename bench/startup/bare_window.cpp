// The yardstick for the real program's window: a bare GTK + WebKitGTK window of the
// same size loading a one-line page, and nothing else.
//
//   bare_window                 show the page until closed
//   bare_window --events N      1.5 s after the page has loaded, a worker thread
//                               hands N small events, 2 ms apart, to the main loop,
//                               which evaluates each as a call of a page listener
//   bare_window --page DIR      load DIR/index.html instead (the built front-end),
//                               served from disk by a custom scheme, with no bridge:
//                               what the page alone costs
//   bare_window --automation    let WebKitWebDriver drive the window (the bench's
//                               scripts do their DOM work in it through WebDriver)
//
// The timing is done from outside by the probe library (probe.cpp), preloaded the
// same way into the real program.

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* PAGE = "<!doctype html><title>bare</title><p>Tarvelon AI Nokrem</p>";
constexpr const char* LISTENER = "window.__bench = (p) => { window.__seen = (window.__seen || 0) + 1; };";

struct Event {
    WebKitWebView* view;
    std::string script;
};

gboolean evaluate_event(gpointer data) {
    auto* event = static_cast<Event*>(data);
    webkit_web_view_evaluate_javascript(event->view, event->script.c_str(), static_cast<gssize>(event->script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    delete event;
    return G_SOURCE_REMOVE;
}

// The payload grows like the text events of a streamed reply: the whole text so far.
// The first waits as long after the load as the real program's run starts.
void send_events(WebKitWebView* view, int count) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += 'a';
        auto* event = new Event{view, "window.__bench({\"type\":\"text\",\"content\":\"" + text + "\"});"};
        g_main_context_invoke(nullptr, evaluate_event, event);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string page_dir;

const char* mime_of(const std::string& path) {
    for (auto [ext, mime] : {std::pair{".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"},
                             {".png", "image/png"}, {".svg", "image/svg+xml"}, {".woff2", "font/woff2"},
                             {".woff", "font/woff"}, {".json", "application/json"}})
        if (path.ends_with(ext)) return mime;
    return "application/octet-stream";
}

void serve_file(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    const std::filesystem::path file = std::filesystem::path(page_dir) / std::string(path && *path ? path + 1 : "");
    gchar* bytes = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(file.c_str(), &bytes, &size, nullptr)) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", path ? path : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), mime_of(file.string()));
    g_object_unref(stream);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent load_event, gpointer data) {
    const int events = GPOINTER_TO_INT(data);
    if (load_event != WEBKIT_LOAD_FINISHED || events <= 0) return;
    webkit_web_view_evaluate_javascript(view, LISTENER, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    std::thread(send_events, view, events).detach();
}

WebKitWebView* automation_view = nullptr;

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer) {
    WebKitWebView* view = automation_view;
    automation_view = nullptr;  // the one window is handed over once
    return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    int events = 0;
    bool automation = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) automation = true;
        if (i + 1 == argc) break;
        if (std::strcmp(argv[i], "--events") == 0) events = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--page") == 0) page_dir = argv[i + 1];
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    WebKitWebContext* context = webkit_web_context_get_default();
    if (!page_dir.empty()) {
        webkit_web_context_register_uri_scheme(context, "bare", serve_file, nullptr, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
    }
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation", automation, nullptr));
    automation_view = view;
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), GINT_TO_POINTER(events));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    if (page_dir.empty())
        webkit_web_view_load_html(view, PAGE, "about:blank");
    else
        webkit_web_view_load_uri(view, "bare://app/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
