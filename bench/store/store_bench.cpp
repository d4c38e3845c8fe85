// The store's three hottest operations next to the same statements run through the
// bare SQLite C API on the same file, in the same run. The store prepares each
// statement at every call, so the bare side does too.
//
//   store_bench [--benchmark_* flags]

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <malloc.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "store/database.h"

namespace {

using nokrem::store::Database;

// The list benchmarks expect TASKS + 2 = 10,002 rows, because fill() also inserts the two named
// tasks below.
constexpr int TASKS = 10'000;
constexpr int MESSAGES = 4'000;
// All 4,000 generated messages belong to this task, while the add benchmarks write to the other
// one. Keeping them apart leaves the message count that the read benchmarks check unchanged,
// however many adds have run.
const char* const BIG_TASK = "big-task";
const char* const ADD_TASK = "add-task";

// Members follow the column order of the bare SELECT, since each row is brace-initialised by
// position; reorder both together. The plan stays as its stored text and is not parsed.
struct BareTask {
    std::string id, title, description, status;
    std::optional<std::string> plan;
    int current_step;
    std::optional<std::string> project_path;
    std::int64_t created_at, updated_at;
};

struct BareMessage {
    std::string id, task_id, role, content;
    std::int64_t timestamp;
};

// Copies the column, because SQLite's pointer is only good until the next step, reset or finalize
// of the statement. The column must not be NULL; nullable columns go through optional_text().
std::string text(sqlite3_stmt* stmt, int i) {
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
}

// An empty string comes back as a present, empty value; only SQL NULL becomes nullopt.
std::optional<std::string> optional_text(sqlite3_stmt* stmt, int i) {
    if (sqlite3_column_type(stmt, i) == SQLITE_NULL) return std::nullopt;
    return text(stmt, i);
}

// Owns a temporary directory and two connections to the database file in it: the store's own and a
// bare one. The add benchmarks share next_id through the same fixture, so ids stay unique even
// when the library calls a benchmark function several times to settle its iteration count.
struct Fixture {
    bool with_plans;
    std::filesystem::path root;
    std::shared_ptr<Database> db;
    sqlite3* bare = nullptr;
    long next_id = 0;

    // The order matters: the environment is set before the store opens, the store opens before
    // fill() inserts into its tables, and the bare connection comes last, on a file that is
    // already filled.
    explicit Fixture(bool with_plans) : with_plans(with_plans) {
        std::string pattern = (std::filesystem::temp_directory_path() / "nokrem-store-bench-XXXXXX").string();
        // mkdtemp replaces the trailing X characters in place, so root is taken from pattern only
        // afterwards.
        if (!mkdtemp(pattern.data())) std::abort();
        root = pattern;
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        auto opened = Database::open();
        if (!opened) std::abort();
        db = *opened;
        fill();
        const auto path = *nokrem::platform::app_data_dir() / "tarvelon-nokrem.db";
        int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(path.c_str(), &bare, flags, nullptr) != SQLITE_OK) std::abort();
        // The store keeps its own connection to this file, so a lock may be held for a moment;
        // wait up to five seconds for it before returning SQLITE_BUSY.
        sqlite3_busy_timeout(bare, 5000);
        // SQLite keeps this setting per connection, so it has to be made here too.
        sqlite3_exec(bare, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    }

    // Both connections are closed before their files are removed. The error_code overload reports
    // a failed removal without throwing, which matters because an exception leaving a destructor
    // ends the process.
    ~Fixture() {
        sqlite3_close(bare);
        db.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    // Tasks as the agent leaves them: a three-step plan, a project path, a few words.
    void fill() {
        const std::vector<nokrem::store::PlanStep> plan = {
            {1, "Read the project layout", "completed"}, {2, "Change the parser", "running"}, {3, "Run the tests", "pending"}};
        // Bulk filling through the store would take a transaction per row; one
        // transaction on a side connection is enough for arranging data.
        sqlite3* side = nullptr;
        const auto path = *nokrem::platform::app_data_dir() / "tarvelon-nokrem.db";
        sqlite3_open(path.c_str(), &side);
        sqlite3_exec(side, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* task = nullptr;
        sqlite3_prepare_v2(side,
                           "INSERT INTO tasks (id, title, description, status, plan, current_step, project_path, "
                           "created_at, updated_at) VALUES (?1, ?2, ?3, 'running', ?4, 2, ?5, ?6, ?6)",
                           -1, &task, nullptr);
        // Converted once and kept alive past the loop, so the rows can bind it with SQLITE_STATIC
        // and no copy.
        const std::string plan_text = nokrem::store::plan_to_stored_text(plan);
        for (int i = 0; i < TASKS; ++i) {
            std::string id = "task-" + std::to_string(i);
            std::string title = "Fix the failing build step number " + std::to_string(i);
            // SQLITE_TRANSIENT makes SQLite copy the text: id and title die at the end of each
            // pass, while a binding survives sqlite3_reset.
            sqlite3_bind_text(task, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(task, 2, title.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(task, 3, "The CI job fails after the parser change; find out why and fix it.", -1,
                              SQLITE_STATIC);
            if (with_plans)
                sqlite3_bind_text(task, 4, plan_text.c_str(), -1, SQLITE_STATIC);
            else
                sqlite3_bind_null(task, 4);
            sqlite3_bind_text(task, 5, "/home/user/projects/app", -1, SQLITE_STATIC);
            // Bound to ?6, which fills both created_at and updated_at. Values rise with i, from
            // 1,700,000,000,000 to 1,700,000,009,999, so the newest-first list has to return these
            // rows in the reverse of their insertion order.
            sqlite3_bind_int64(task, 6, 1'700'000'000'000 + i);
            sqlite3_step(task);
            sqlite3_reset(task);
        }
        sqlite3_finalize(task);
        // With updated_at = 1 these two sort behind the generated tasks, until an add benchmark
        // touches add-task. Columns not named here take their schema defaults.
        sqlite3_exec(side,
                     "INSERT INTO tasks (id, title, description, created_at, updated_at) VALUES ('big-task', 'Big', "
                     "'', 1, 1), ('add-task', 'Adds', '', 1, 1)",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* message = nullptr;
        sqlite3_prepare_v2(side,
                           "INSERT INTO task_messages (id, task_id, role, content, timestamp) VALUES (?1, 'big-task', "
                           "?2, ?3, ?4)",
                           -1, &message, nullptr);
        // At 600 bytes each, the 4,000 messages make one full read copy 2,400,000 bytes of
        // content.
        const std::string content(600, 'w');
        for (int i = 0; i < MESSAGES; ++i) {
            std::string id = "message-" + std::to_string(i);
            sqlite3_bind_text(message, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(message, 2, i % 2 ? "assistant" : "user", -1, SQLITE_STATIC);
            sqlite3_bind_text(message, 3, content.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int64(message, 4, 1'700'000'000'000 + i);
            sqlite3_step(message);
            sqlite3_reset(message);
        }
        sqlite3_finalize(message);
        // Must come before the close: closing a connection with a transaction still open rolls it
        // back.
        sqlite3_exec(side, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(side);
    }
};

// The task list as the agent leaves it (every task with a three-step plan), and the
// same list without plans, which shows the share of reading the plans.
Fixture& fixture(bool with_plans = true) {
    // Each variant is a separate static, built on first use, so a filtered run fills only the
    // databases it needs. The benchmarks call this before their timed loop, which keeps the
    // filling out of the figures.
    if (with_plans) {
        static Fixture f(true);
        return f;
    }
    static Fixture f(false);
    return f;
}

// The argument picks the fixture: 1 with plans, 0 without. The result is destroyed inside the
// iteration, so freeing it is timed here as on the bare side.
void BM_Store_ListTasks(benchmark::State& state) {
    auto& f = fixture(state.range(0) != 0);
    for (auto _ : state) {
        auto tasks = f.db->list_tasks();
        if (!tasks || tasks->size() != TASKS + 2) state.SkipWithError("list_tasks failed");
        benchmark::DoNotOptimize(tasks);
    }
}

void BM_Bare_ListTasks(benchmark::State& state) {
    auto& f = fixture(state.range(0) != 0);
    for (auto _ : state) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(f.bare,
                           "SELECT id, title, description, status, plan, current_step, project_path, created_at, "
                           "updated_at FROM tasks ORDER BY updated_at DESC",
                           -1, &stmt, nullptr);
        // No reserve: the row count is not known before stepping, so growing the vector is part of
        // the cost.
        std::vector<BareTask> tasks;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            tasks.push_back({text(stmt, 0), text(stmt, 1), text(stmt, 2), text(stmt, 3), optional_text(stmt, 4),
                             sqlite3_column_int(stmt, 5), optional_text(stmt, 6), sqlite3_column_int64(stmt, 7),
                             sqlite3_column_int64(stmt, 8)});
        }
        sqlite3_finalize(stmt);
        if (tasks.size() != TASKS + 2) state.SkipWithError("bare list failed");
        benchmark::DoNotOptimize(tasks);
    }
}

void BM_Store_GetTaskMessages(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto messages = f.db->get_task_messages(BIG_TASK);
        if (!messages || messages->size() != MESSAGES) state.SkipWithError("get_task_messages failed");
        benchmark::DoNotOptimize(messages);
    }
}

void BM_Bare_GetTaskMessages(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(
            f.bare, "SELECT id, task_id, role, content, timestamp FROM task_messages WHERE task_id = ?1 ORDER BY timestamp ASC",
            -1, &stmt, nullptr);
        sqlite3_bind_text(stmt, 1, BIG_TASK, -1, SQLITE_TRANSIENT);
        std::vector<BareMessage> messages;
        while (sqlite3_step(stmt) == SQLITE_ROW)
            messages.push_back({text(stmt, 0), text(stmt, 1), text(stmt, 2), text(stmt, 3), sqlite3_column_int64(stmt, 4)});
        sqlite3_finalize(stmt);
        // A failed prepare or an early stop in stepping shows up here as a wrong row count.
        if (messages.size() != MESSAGES) state.SkipWithError("bare messages failed");
        benchmark::DoNotOptimize(messages);
    }
}

void BM_Store_AddTaskMessage(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        // The prefix keeps these ids apart from the bare side's, which go into the same table.
        const std::string id = "store-" + std::to_string(f.next_id++);
        auto added = f.db->add_task_message(id, ADD_TASK, "assistant", "The build passes again.");
        if (!added) state.SkipWithError("add_task_message failed");
    }
}

// The store writes the message and the touch of its task in one transaction; so
// does the bare side.
void BM_Bare_AddTaskMessage(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        const std::string id = "bare-" + std::to_string(f.next_id++);
        // next_id has already moved on: if it was 0, the id is bare-0 and the time
        // 1,800,000,000,001. That is later than any time fill() wrote.
        const std::int64_t now = 1'800'000'000'000 + f.next_id;
        // Without an explicit transaction the insert and the update would each commit on their
        // own, costing two commits per message.
        sqlite3_exec(f.bare, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(f.bare,
                           "INSERT INTO task_messages (id, task_id, role, content, timestamp) VALUES (?1, ?2, ?3, ?4, ?5)",
                           -1, &insert, nullptr);
        sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, ADD_TASK, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, "assistant", -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, "The build passes again.", -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 5, now);
        // The result is kept and checked after the commit, so both statements are finalized and
        // the transaction ended even when a step fails.
        int rc = sqlite3_step(insert);
        sqlite3_finalize(insert);
        sqlite3_stmt* touch = nullptr;
        sqlite3_prepare_v2(f.bare, "UPDATE tasks SET updated_at = ?1 WHERE id = ?2", -1, &touch, nullptr);
        sqlite3_bind_int64(touch, 1, now);
        sqlite3_bind_text(touch, 2, ADD_TASK, -1, SQLITE_TRANSIENT);
        int rc2 = sqlite3_step(touch);
        sqlite3_finalize(touch);
        sqlite3_exec(f.bare, "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_DONE || rc2 != SQLITE_DONE) state.SkipWithError("bare add failed");
    }
}

BENCHMARK(BM_Store_ListTasks)->ArgName("plans")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bare_ListTasks)->ArgName("plans")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Store_GetTaskMessages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bare_GetTaskMessages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Store_AddTaskMessage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bare_AddTaskMessage)->Unit(benchmark::kMicrosecond);

}  // namespace

// Keep freed memory in the process: otherwise glibc hands the large result vectors
// back to the kernel after every call and both sides mostly measure page faults.
int main(int argc, char** argv) {
    // Blocks below 32 MiB now come from the heap rather than from mappings of their own, and the
    // heap's top is given back only once more than 512 MiB of it is free. Set before any benchmark
    // allocates.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv; anything left over ends the program before
    // a fixture is built.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
