// A measuring probe preloaded (LD_PRELOAD) into a WebKitGTK program, the same way
// into the real program and into the bare window, so both are timed by one
// instrument and neither carries measuring code of its own.
//
//   NOKREM_PROBE_OUT=file      where the figures go (appended)
//   NOKREM_PROBE_ON_LOAD=js    evaluated in the page once its first load has finished
//   NOKREM_PROBE_PREFIX=text   scripts handed to webkit_web_view_evaluate_javascript
//                              that start with this text are timed...
//   NOKREM_PROBE_COUNT=n       ...the first n of them; then the figures are written
//   NOKREM_PROBE_MARK=text     scripts that start with this text write "mark <ns>"
//                              when the page is done with them; one done after timed
//                              scripts also writes the figures (texts of a fast
//                              stream may have been folded, so fewer than n came)
//
// Lines written: "load <ns>" (CLOCK_MONOTONIC when the first page load finished),
// then, after n timed scripts, "latency <queued_to_done_ns> <call_to_done_ns>" per
// script and "done". "queued" is when the main loop was asked (g_main_context_invoke)
// to run the callback that evaluates the script - the moment a worker thread hands
// an event over - and "done" is when the page has run the script and WebKit has
// reported back; "call" is the evaluate call itself.
//
// Only the UI process measures: WebKit's helper processes inherit the preload and
// pass straight through.

#include <dlfcn.h>
#include <errno.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

namespace {

std::int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

bool active() {
    static const bool on = [] {
        const char* name = program_invocation_short_name;
        return std::getenv("NOKREM_PROBE_OUT") != nullptr && std::strncmp(name, "WebKit", 6) != 0;
    }();
    return on;
}

void append_line(const std::string& text) {
    if (FILE* f = std::fopen(std::getenv("NOKREM_PROBE_OUT"), "a")) {
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
}

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// When the callback now running on the main loop was queued; 0 outside such a callback.
thread_local std::int64_t current_queued_at = 0;

struct Queued {
    GSourceFunc function;
    gpointer data;
    std::int64_t queued_at;
};

gboolean run_queued(gpointer data) {
    auto* queued = static_cast<Queued*>(data);
    const std::int64_t outer = current_queued_at;
    current_queued_at = queued->queued_at;
    const gboolean again = queued->function(queued->data);
    current_queued_at = outer;
    return again;
}

void free_queued(gpointer data) { delete static_cast<Queued*>(data); }

struct Timing {
    std::int64_t queued_at;
    std::int64_t called_at;
    GAsyncReadyCallback callback;
    gpointer user_data;
};

std::mutex timings_mutex;
std::vector<std::pair<std::int64_t, std::int64_t>> timings;
bool timings_written = false;

// With timings_mutex held.
void write_timings() {
    std::string out;
    for (auto [queued, called] : timings)
        out += "latency " + std::to_string(queued) + " " + std::to_string(called) + "\n";
    append_line(out + "done\n");
    timings_written = true;
}

void script_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* timing = static_cast<Timing*>(data);
    const std::int64_t done = now_ns();
    {
        std::lock_guard lock(timings_mutex);
        const char* count = std::getenv("NOKREM_PROBE_COUNT");
        const long wanted = count ? std::strtol(count, nullptr, 10) : 1000;
        if (!timings_written) {
            timings.emplace_back(done - timing->queued_at, done - timing->called_at);
            if (static_cast<long>(timings.size()) >= wanted) write_timings();
        }
    }
    if (timing->callback) timing->callback(source, result, timing->user_data);
    delete timing;
}

struct Mark {
    GAsyncReadyCallback callback;
    gpointer user_data;
};

void mark_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* mark = static_cast<Mark*>(data);
    append_line("mark " + std::to_string(now_ns()) + "\n");
    {
        std::lock_guard lock(timings_mutex);
        if (!timings_written && !timings.empty()) write_timings();
    }
    if (mark->callback) mark->callback(source, result, mark->user_data);
    delete mark;
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    static bool seen = false;
    if (event != WEBKIT_LOAD_FINISHED || seen) return;
    seen = true;
    append_line("load " + std::to_string(now_ns()) + "\n");
    if (const char* script = std::getenv("NOKREM_PROBE_ON_LOAD"); script && *script)
        real<decltype(&webkit_web_view_evaluate_javascript)>("webkit_web_view_evaluate_javascript")(
            view, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void watch(WebKitWebView* view) {
    static bool watching = false;
    if (watching || !active()) return;
    watching = true;
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), nullptr);
}

}  // namespace

extern "C" {

void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
    watch(view);
    real<decltype(&webkit_web_view_load_uri)>("webkit_web_view_load_uri")(view, uri);
}

void webkit_web_view_load_html(WebKitWebView* view, const gchar* content, const gchar* base_uri) {
    watch(view);
    real<decltype(&webkit_web_view_load_html)>("webkit_web_view_load_html")(view, content, base_uri);
}

void g_main_context_invoke(GMainContext* context, GSourceFunc function, gpointer data) {
    if (!active()) {
        real<decltype(&g_main_context_invoke_full)>("g_main_context_invoke_full")(context, G_PRIORITY_DEFAULT,
                                                                                 function, data, nullptr);
        return;
    }
    real<decltype(&g_main_context_invoke_full)>("g_main_context_invoke_full")(
        context, G_PRIORITY_DEFAULT, run_queued, new Queued{function, data, now_ns()}, free_queued);
}

void webkit_web_view_evaluate_javascript(WebKitWebView* view, const char* script, gssize length,
                                         const char* world_name, const char* source_uri, GCancellable* cancellable,
                                         GAsyncReadyCallback callback, gpointer user_data) {
    static const auto evaluate =
        real<decltype(&webkit_web_view_evaluate_javascript)>("webkit_web_view_evaluate_javascript");
    const char* mark = std::getenv("NOKREM_PROBE_MARK");
    if (active() && mark && *mark && std::strncmp(script, mark, std::strlen(mark)) == 0) {
        evaluate(view, script, length, world_name, source_uri, cancellable, mark_done, new Mark{callback, user_data});
        return;
    }
    const char* prefix = std::getenv("NOKREM_PROBE_PREFIX");
    if (!active() || !prefix || !*prefix || std::strncmp(script, prefix, std::strlen(prefix)) != 0) {
        evaluate(view, script, length, world_name, source_uri, cancellable, callback, user_data);
        return;
    }
    const std::int64_t called = now_ns();
    auto* timing = new Timing{current_queued_at ? current_queued_at : called, called, callback, user_data};
    evaluate(view, script, length, world_name, source_uri, cancellable, script_done, timing);
}

}  // extern "C"
