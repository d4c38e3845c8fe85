/*
 * Pins down how tasks, their plans and their messages are stored. The tests act through the store,
 * then check the outcome both through the store and through a second connection that sees the raw
 * columns. That connection also arranges what the store's operations do not produce, such as fixed
 * times, malformed plan text and triggers that refuse a write. The last tests leave the database
 * out and hand plan text straight to the reader and the writer. Each database test starts on a
 * fresh store, so they can share the id "t".
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store_fixture.h"
#include "util/time_format.h"

namespace nokrem::store::test {
namespace {

// Reaches the task columns past the store, so that a test can tell the stored text from what the
// store makes of it.
class TasksTest : public StoreTest {
protected:
    // Gives nullopt both for a missing row and for a NULL plan; a test that must tell these apart
    // has to check the row separately.
    std::optional<std::string> plan_column(const std::string& id) {
        // The connection is a named local because the statement works on it and must be destroyed
        // first, which the order of declaration ensures.
        SQLite::Database conn = raw();
        SQLite::Statement stmt(conn, "SELECT plan FROM tasks WHERE id = ?1");
        stmt.bind(1, id);
        if (!stmt.executeStep() || stmt.isColumnNull(0)) return std::nullopt;
        return stmt.getColumn(0).getString();
    }
    // The id and the column name are pasted into the SQL, so pass plain names without quotes. The
    // row must exist: execAndGet throws when there is no result to read.
    std::int64_t int_column(const std::string& id, const std::string& column) {
        return raw().execAndGet("SELECT " + column + " FROM tasks WHERE id = '" + id + "'").getInt64();
    }
    // Binding the text lets a case hold quotes, line breaks or broken JSON as they are. The row
    // also gets updated_at 7, and its status is left alone, unlike with set_task_plan.
    void set_plan_text(const std::string& id, const std::string& text) {
        SQLite::Database conn = raw();
        SQLite::Statement stmt(conn, "UPDATE tasks SET plan = ?1, updated_at = 7 WHERE id = ?2");
        stmt.bind(1, text);
        stmt.bind(2, id);
        stmt.exec();
    }
    // ASSERT macros cannot be used in a function that returns a value, so a missing task or an
    // error is recorded as a failure and the test goes on with a default Task.
    Task task(const std::string& id) {
        auto found = db->get_task(id);
        EXPECT_TRUE(found && *found);
        return found && *found ? **found : Task{};
    }
};

const std::vector<PlanStep> TWO_STEPS = {{1, "Read the code", "pending"}, {2, "Fix the bug", "pending"}};
// The exact text expected for TWO_STEPS: keys in the order step, description, status, without
// spaces. The two constants must be changed together.
constexpr const char* TWO_STEPS_TEXT =
    R"([{"step":1,"description":"Read the code","status":"pending"},{"step":2,"description":"Fix the bug","status":"pending"}])";

TEST_F(TasksTest, ANewTaskReadsBackAsCreated) {
    auto created = db->create_task("t", "Title", "Description", std::nullopt);
    ASSERT_TRUE(created);
    Task stored = task("t");
    // Both the task handed back by the creation and the one read from the row are checked, since
    // either could miss a default on its own.
    for (const Task& t : {*created, stored}) {
        EXPECT_EQ(t.status, "planning");
        EXPECT_FALSE(t.plan);
        EXPECT_EQ(t.current_step, 0);
        EXPECT_FALSE(t.project_path);
        EXPECT_EQ(t.created_at, t.updated_at);
    }
    // Comparing the whole text also fixes the order of the keys, and that an absent plan or path
    // is written as null rather than left out. One argument fills both times because they are
    // equal in a new task.
    EXPECT_EQ(util::dump(to_json(stored)),
              fmt::format(R"({{"id":"t","title":"Title","description":"Description","status":"planning","plan":null,)"
                          R"("current_step":0,"project_path":null,"created_at":{0},"updated_at":{0}}})",
                          stored.created_at));
    ASSERT_TRUE(db->create_task("p", "T", "D", std::string("/work/project")));
    EXPECT_EQ(task("p").project_path, "/work/project");
}

TEST_F(TasksTest, SettingAPlanStoresCompactJsonAndStartsTheTask) {
    ASSERT_TRUE(db->create_task("t", "T", "D", std::nullopt));
    ASSERT_TRUE(db->set_task_plan("t", TWO_STEPS));
    EXPECT_EQ(plan_column("t"), TWO_STEPS_TEXT);
    Task t = task("t");
    EXPECT_EQ(t.status, "running");
    ASSERT_TRUE(t.plan);
    EXPECT_EQ(t.plan->size(), 2u);
    EXPECT_EQ(util::dump(to_json(t)["plan"]), TWO_STEPS_TEXT);
    // A plan for an id that has no row is not an error; the call succeeds without storing
    // anything.
    EXPECT_TRUE(db->set_task_plan("missing", TWO_STEPS));
}

TEST_F(TasksTest, StepUpdatesChangeOnlyTheMatchingStep) {
    ASSERT_TRUE(db->create_task("t", "T", "D", std::nullopt));
    ASSERT_TRUE(db->set_task_plan("t", TWO_STEPS));
    ASSERT_TRUE(db->update_task_step("t", 2, "running"));
    Task t = task("t");
    EXPECT_EQ(t.current_step, 2);
    EXPECT_EQ((*t.plan)[0].status, "pending");
    EXPECT_EQ((*t.plan)[1].status, "running");

    // The plan has no step 7, so its text must stay the same to the byte, yet current_step still
    // moves to 7. The number is recorded without being checked against the plan.
    const std::string before = *plan_column("t");
    ASSERT_TRUE(db->update_task_step("t", 7, "completed"));
    EXPECT_EQ(plan_column("t"), before);
    EXPECT_EQ(task("t").current_step, 7);
}

TEST_F(TasksTest, OnlyTheFirstOfStepsSharingANumberChanges) {
    ASSERT_TRUE(db->create_task("t", "T", "D", std::nullopt));
    ASSERT_TRUE(db->set_task_plan("t", {{1, "a", "pending"}, {1, "b", "pending"}}));
    // Both entries carry the number 1. The update stops at the first match, so "a" becomes
    // completed and "b" stays pending.
    ASSERT_TRUE(db->update_task_step("t", 1, "completed"));
    Task t = task("t");
    EXPECT_EQ((*t.plan)[0].status, "completed");
    EXPECT_EQ((*t.plan)[1].status, "pending");
}

TEST_F(TasksTest, StepUpdatesWithoutAReadablePlanChangeNothing) {
    struct Case {
        const char* name;
        std::optional<std::string> plan;
    };
    // Apart from the first case, each plan is text that the reader refuses. The step beyond 32
    // bits is 2147483648, one more than the largest signed 32-bit value, and 1.0 is refused
    // although it equals a whole number.
    for (const auto& [name, plan] : std::initializer_list<Case>{
             {"no plan", std::nullopt},
             {"not JSON", "step one, then two"},
             {"an object", R"({"step":1})"},
             {"a missing key", R"([{"step":1,"description":"a"}])"},
             {"a key given twice", R"([{"step":1,"step":2,"description":"a","status":"p"}])"},
             {"a fractional step", R"([{"step":1.0,"description":"a","status":"p"}])"},
             {"a string step", R"([{"step":"1","description":"a","status":"p"}])"},
             {"a null description", R"([{"step":1,"description":null,"status":"p"}])"},
             {"a step beyond 32 bits", R"([{"step":2147483648,"description":"a","status":"p"}])"},
             {"text after the array", R"([] x)"},
             {"a short array element", R"([[1,"a"]])"},
         }) {
        SCOPED_TRACE(name);
        // The cases share one id, so the row of the case before has to go, or the creation would
        // be refused as a duplicate.
        exec("DELETE FROM tasks");
        ASSERT_TRUE(db->create_task("t", "T", "D", std::nullopt));
        if (plan) set_plan_text("t", *plan);
        // Done for the case without a plan too, and after the creation has stamped its own time.
        // If 7 is still there after the step update, the row was not touched.
        exec("UPDATE tasks SET updated_at = 7");
        ASSERT_TRUE(db->update_task_step("t", 1, "running"));
        // Both sides are optional, so for the case without a plan this checks that the column is
        // still NULL.
        EXPECT_EQ(plan_column("t"), plan);
        EXPECT_EQ(int_column("t", "current_step"), 0);
        EXPECT_EQ(int_column("t", "updated_at"), 7);
        // The task itself is still found; only its plan is reported as absent.
        EXPECT_FALSE(task("t").plan);
    }
    EXPECT_TRUE(db->update_task_step("missing", 1, "running"));
}

TEST_F(TasksTest, AnEmptyPlanStaysEmptyButMovesTheCurrentStep) {
    ASSERT_TRUE(db->create_task("t", "T", "D", std::nullopt));
    // An empty plan is stored as "[]" and not as NULL, so it counts as readable. That is why the
    // update to step 3 is recorded here, while the unreadable plans above leave current_step at 0.
    ASSERT_TRUE(db->set_task_plan("t", {}));
    EXPECT_EQ(plan_column("t"), "[]");
    ASSERT_TRUE(db->update_task_step("t", 3, "running"));
    EXPECT_EQ(plan_column("t"), "[]");
    EXPECT_EQ(int_column("t", "current_step"), 3);
}

TEST_F(TasksTest, ALooselyWrittenPlanIsReadAndRewrittenCompact) {
    ASSERT_TRUE(db->create_task("t", "T", "D", std::nullopt));
    // Mixes line breaks, keys in another order, an unknown key and a step given as an array, whose
    // elements are taken as step, description and status by position.
    set_plan_text("t", "\n [\n  {\"status\": \"pending\", \"step\": 1, \"note\": \"extra\", \"description\": \"é\"},\n"
                       "  [2, \"second\", \"pending\"]\n ]\n");
    Task listed = db->list_tasks()->front();
    ASSERT_TRUE(listed.plan);
    EXPECT_EQ(util::dump(to_json(listed)["plan"]),
              R"([{"step":1,"description":"é","status":"pending"},{"step":2,"description":"second","status":"pending"}])");
    // The update writes the whole plan anew from what was read. The unknown key "note" is
    // therefore lost and the array step becomes an object, although only step 1 was changed.
    ASSERT_TRUE(db->update_task_step("t", 1, "running"));
    EXPECT_EQ(plan_column("t"),
              R"([{"step":1,"description":"é","status":"running"},{"step":2,"description":"second","status":"pending"}])");
}

TEST_F(TasksTest, AnUnreadablePlanStillListsTheTask) {
    ASSERT_TRUE(db->create_task("t", "T", "D", std::nullopt));
    // One plan that cannot be parsed must not make the listing fail, or a single bad row would
    // hide the other tasks as well.
    set_plan_text("t", "{broken");
    auto tasks = db->list_tasks();
    ASSERT_TRUE(tasks);
    ASSERT_EQ(tasks->size(), 1u);
    EXPECT_FALSE(tasks->front().plan);
}

TEST_F(TasksTest, ListsMostRecentlyChangedFirst) {
    for (auto id : {"a", "b", "c"}) ASSERT_TRUE(db->create_task(id, id, "", std::nullopt));
    // Tasks created in quick succession could share a time and leave their order open, so fixed
    // times are set. With 10 for a, 30 for b and 20 for c, the newest first gives b, c, a.
    exec("UPDATE tasks SET updated_at = 10 WHERE id = 'a'; UPDATE tasks SET updated_at = 30 WHERE id = 'b';"
         "UPDATE tasks SET updated_at = 20 WHERE id = 'c'");
    auto tasks = db->list_tasks();
    ASSERT_TRUE(tasks);
    std::vector<std::string> order;
    for (const auto& t : *tasks) order.push_back(t.id);
    EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "a"}));

    // The status change stamps the current time, which is far above 30, so "a" moves from the last
    // place to the first.
    ASSERT_TRUE(db->set_task_status("a", "completed"));
    EXPECT_EQ(db->list_tasks()->front().id, "a");
    EXPECT_EQ(db->list_tasks()->front().status, "completed");
}

TEST_F(TasksTest, MessagesTouchTheTaskAndComeBackOldestFirst) {
    ASSERT_TRUE(db->create_task("t", "T", "D", std::nullopt));
    // Set far back so that the touch by the new message shows even when it falls in the same clock
    // tick as the creation.
    exec("UPDATE tasks SET updated_at = 1");
    auto first = db->add_task_message("m2", "t", "user", "do it");
    ASSERT_TRUE(first);
    // The task takes over the very time of the message, not a second reading of the clock.
    EXPECT_EQ(int_column("t", "updated_at"), first->timestamp);
    ASSERT_TRUE(db->add_task_message("m1", "t", "assistant", "done"));
    // The message with the later id gets the earlier time, so an order by id would give m1 first
    // and fail the test.
    exec("UPDATE task_messages SET timestamp = 5 WHERE id = 'm2'; UPDATE task_messages SET timestamp = 6 WHERE id = 'm1'");
    auto messages = db->get_task_messages("t");
    ASSERT_TRUE(messages);
    ASSERT_EQ(messages->size(), 2u);
    EXPECT_EQ(util::dump(to_json((*messages)[0])),
              R"({"id":"m2","task_id":"t","role":"user","content":"do it","timestamp":5})");
    EXPECT_EQ((*messages)[1].id, "m1");
}

TEST_F(TasksTest, InterruptedRunsBecomeFailedWithEverythingElseKept) {
    // Two tasks are in the state that counts as interrupted. "Running" with a capital letter is
    // there to show that the status is compared exactly.
    const std::vector<std::pair<std::string, std::string>> before = {
        {"cut", "running"}, {"also-cut", "running"}, {"done", "completed"},
        {"failed", "failed"}, {"new", "planning"}, {"odd", "Running"},
    };
    for (const auto& [id, status] : before) {
        ASSERT_TRUE(db->create_task(id, id, "D", std::nullopt));
        ASSERT_TRUE(db->add_task_message("m-" + id, id, "user", "do " + id));
        // Setting a plan turns the status to running, so the status wanted for the case has to be
        // set after it.
        ASSERT_TRUE(db->set_task_plan(id, TWO_STEPS));
        ASSERT_TRUE(db->set_task_status(id, status));
    }
    ASSERT_TRUE(db->update_task_step("cut", 2, "running"));
    // Gives times that follow from the id, 43 for "cut" and 48 for "also-cut", so the check below
    // can work out the expected value for each row and notice a changed one.
    exec("UPDATE tasks SET updated_at = 40 + length(id)");
    const std::string messages_before = util::dump(util::OrderedJson(*db->get_task_messages("cut")));

    auto failed = db->fail_interrupted_tasks();
    ASSERT_TRUE(failed) << failed.error().to_string();
    EXPECT_EQ(*failed, 2u);
    for (const auto& [id, status] : before) {
        SCOPED_TRACE(id);
        Task t = task(id);
        EXPECT_EQ(t.status, status == "running" ? "failed" : status);
        // Marking a run as failed does not count as a change of the task, so its place in the
        // list, which follows updated_at, stays as it was.
        EXPECT_EQ(t.updated_at, 40 + static_cast<std::int64_t>(id.size()));
        EXPECT_EQ(db->get_task_messages(id)->size(), 1u);
    }
    // The plan shows how far the run came.
    EXPECT_EQ(util::dump(to_json(task("cut"))["plan"]),
              R"([{"step":1,"description":"Read the code","status":"pending"},)"
              R"({"step":2,"description":"Fix the bug","status":"running"}])");
    EXPECT_EQ(int_column("cut", "current_step"), 2);
    EXPECT_EQ(util::dump(util::OrderedJson(*db->get_task_messages("cut"))), messages_before);

    // The first pass left no task in the running state, so a second one finds nothing. Repeating
    // the call does no harm.
    auto again = db->fail_interrupted_tasks();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0u);
}

TEST_F(TasksTest, MarkingInterruptedRunsReportsARefusedWrite) {
    ASSERT_TRUE(db->create_task("t", "T", "D", std::nullopt));
    ASSERT_TRUE(db->set_task_status("t", "running"));
    // A trigger belongs to the database file, so one created through the side connection also acts
    // on the store's writes. Its message comes back behind the "SQLite error: " prefix.
    exec("CREATE TRIGGER refuse BEFORE UPDATE ON tasks BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto failed = db->fail_interrupted_tasks();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "SQLite error: refused");
    EXPECT_EQ(task("t").status, "running");
}

TEST_F(TasksTest, AnUnknownTaskIsNothingNotAnError) {
    // The result has two layers: the outer one tells whether the query worked, the inner one
    // whether a task was found. An unknown id leaves only the inner one empty.
    auto found = db->get_task("missing");
    ASSERT_TRUE(found);
    EXPECT_FALSE(*found);
    auto messages = db->get_task_messages("missing");
    ASSERT_TRUE(messages);
    EXPECT_TRUE(messages->empty());
    EXPECT_TRUE(db->delete_task("missing"));
}

TEST_F(TasksTest, ADuplicateIdIsRefused) {
    ASSERT_TRUE(db->create_task("t", "First", "D", std::nullopt));
    auto again = db->create_task("t", "Second", "D", std::nullopt);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(), "SQLite error: UNIQUE constraint failed: tasks.id");
    // The refused creation must not overwrite the title of the task that already has the id.
    EXPECT_EQ(task("t").title, "First");
}

TEST_F(TasksTest, DeletingRemovesTheMessagesAndFreesTheId) {
    ASSERT_TRUE(db->create_task("t", "T", "D", std::nullopt));
    ASSERT_TRUE(db->add_task_message("m", "t", "user", "x"));
    ASSERT_TRUE(db->delete_task("t"));
    EXPECT_EQ(count("tasks"), 0);
    EXPECT_EQ(count("task_messages"), 0);
    // Reuses both the task id and the message id, so leftovers of either deleted row could get in
    // the way here.
    ASSERT_TRUE(db->create_task("t", "T", "D", std::nullopt));
    EXPECT_TRUE(db->add_task_message("m", "t", "user", "x"));
}

TEST_F(TasksTest, WritesForADeletedTaskChangeNothing) {
    ASSERT_TRUE(db->create_task("t", "T", "D", std::nullopt));
    ASSERT_TRUE(db->delete_task("t"));
    // These three are plain updates that match no row, so they succeed without effect. A message
    // is a new row that refers to its task, so the foreign key refuses it instead.
    EXPECT_TRUE(db->set_task_plan("t", TWO_STEPS));
    EXPECT_TRUE(db->update_task_step("t", 1, "running"));
    EXPECT_TRUE(db->set_task_status("t", "failed"));
    auto message = db->add_task_message("m", "t", "assistant", "late");
    ASSERT_FALSE(message);
    EXPECT_EQ(message.error().to_string(), "SQLite error: FOREIGN KEY constraint failed");
    // Neither count can be negative, so a sum of zero means that both tables are empty.
    EXPECT_EQ(count("tasks") + count("task_messages"), 0);
}

TEST_F(TasksTest, AFailedTouchKeepsNoMessage) {
    ASSERT_TRUE(db->create_task("t", "T", "D", std::nullopt));
    // The trigger lets the insertion of the message through and refuses only the update of the
    // task. A message kept without its touch would show as a count of 1 below.
    exec("CREATE TRIGGER refuse_touch BEFORE UPDATE ON tasks BEGIN SELECT RAISE(ABORT, 'touch refused'); END");
    auto message = db->add_task_message("m", "t", "user", "x");
    ASSERT_FALSE(message);
    EXPECT_EQ(message.error().to_string(), "SQLite error: touch refused");
    EXPECT_EQ(count("task_messages"), 0);
}

TEST_F(TasksTest, AFailedStepWriteIsReported) {
    ASSERT_TRUE(db->create_task("t", "T", "D", std::nullopt));
    ASSERT_TRUE(db->set_task_plan("t", TWO_STEPS));
    // Created only after the plan is in place, because setting the plan updates the task too and
    // would be refused.
    exec("CREATE TRIGGER refuse BEFORE UPDATE ON tasks BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto updated = db->update_task_step("t", 1, "running");
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().to_string(), "SQLite error: refused");
}

TEST_F(TasksTest, AFailedSecondDeleteKeepsTheMessages) {
    ASSERT_TRUE(db->create_task("t", "T", "D", std::nullopt));
    ASSERT_TRUE(db->add_task_message("m", "t", "user", "x"));
    // Only the removal of the task row is refused. The message must still be there afterwards, so
    // no half of the deletion may stay in effect.
    exec("CREATE TRIGGER keep BEFORE DELETE ON tasks BEGIN SELECT RAISE(ABORT, 'kept'); END");
    auto deleted = db->delete_task("t");
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().to_string(), "SQLite error: kept");
    EXPECT_EQ(count("task_messages"), 1);
}

TEST(StoredPlan, ReadsBothElementFormsAndWritesCompactObjects) {
    // Shows that a negative step and the largest signed 32-bit value are accepted, and that an
    // unknown key may hold an array. Writing the plan back drops that key and turns the array form
    // into an object.
    auto plan = read_stored_plan(R"( [ {"step": -3, "description": "a", "status": "s", "x": [1]}, [2147483647, "b", "t"] ] )");
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->size(), 2u);
    EXPECT_EQ((*plan)[0].step, -3);
    EXPECT_EQ((*plan)[1].step, 2147483647);
    EXPECT_EQ(plan_to_stored_text(*plan),
              R"([{"step":-3,"description":"a","status":"s"},{"step":2147483647,"description":"b","status":"t"}])");
    EXPECT_EQ(plan_to_stored_text({}), "[]");
}

TEST(StoredPlan, RefusesEveryOtherShape) {
    // An array element needs exactly three entries, so two and four are both refused. 1e0 is a
    // number but not written as an integer, and -2147483649 is one below the smallest signed
    // 32-bit value. A key given twice spoils the text even inside the value of an unknown key.
    for (const char* text : {
             "", "null", "{}", "[1]", R"(["a"])", "[null]", R"([[1,"a","b","c"]])", R"([[1,"a"]])",
             R"([["1","a","b"]])", R"([[[1],"a","b"]])", R"([{"step":1e0,"description":"a","status":"b"}])",
             R"([{"step":[1],"description":"a","status":"b"}])", R"([{"step":1,"description":{},"status":"b"}])",
             R"([{"step":18446744073709551615,"description":"a","status":"b"}])",
             R"([{"step":-2147483649,"description":"a","status":"b"}])",
             R"([{"step":1,"description":"a","status":"b","x":{"k":1,"k":2}}])",
             R"([{"step":1,"description":"a","status":"b"}] [])", R"([{"step":1,"description":"a","status":"b"})",
             "[\"\xff\"]"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(read_stored_plan(text));
    }
    // Unknown keys may come before or after the known ones and hold nested values. Empty strings
    // count as given, unlike missing keys.
    auto nested = read_stored_plan(R"([{"x":{"y":[1,{"z":null}]},"step":4,"description":"","status":"","w":[[]]}])");
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->front().step, 4);
    auto empty = read_stored_plan(" [ ] ");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// Plans as this program writes them are read by a quick scanner; every text it is
// unsure of goes to the general reader. Both must agree on each side of that line.
TEST(StoredPlan, ReadsPlainAndUnusualSpellingsAlike) {
    using namespace std::string_literals;
    using namespace std::string_view_literals;
    const std::vector<PlanStep> one = {{7, "R\u00e9sum\u00e9 \U0001F600", "pending"}};
    // The text is a view with its own length, so that a case can hold a raw NUL byte; nullopt in
    // want means that the text must be refused.
    struct Case {
        std::string_view text;
        std::optional<std::vector<PlanStep>> want;
    };
    const std::vector<Case> cases = {
        {R"([{"step":7,"description":"R\u00e9sum\u00e9 \ud83d\ude00","status":"pending"}])", one},
        {"[{\"step\":7,\"description\":\"R\xc3\xa9sum\xc3\xa9 \xf0\x9f\x98\x80\",\"status\":\"pending\"}]", one},
        {"\t[ [ 7 ,\"R\xc3\xa9sum\xc3\xa9 \xf0\x9f\x98\x80\" , \"pending\" ] ]\r\n", one},
        {R"([{"status":"pending","st\u0065p":7,"description":"x"}])", std::vector<PlanStep>{{7, "x", "pending"}}},
        {R"([{"step":-0,"description":"","status":""}])", std::vector<PlanStep>{{0, "", ""}}},
        {R"([{"step":-2147483648,"description":"a\"b","status":"c"}])",
         std::vector<PlanStep>{{-2147483647 - 1, "a\"b", "c"}}},
        {R"([{"step":1,"description":"a","status":"b","step":2}])", std::nullopt},
        {R"([{"step":1,"description":"a","status":"b","st\u0065p":2}])", std::nullopt},
        {R"([{"step":01,"description":"a","status":"b"}])", std::nullopt},
        {R"([{"step":1.0,"description":"a","status":"b"}])", std::nullopt},
        {R"([{"step":2147483648,"description":"a","status":"b"}])", std::nullopt},
        {R"([{"step":-,"description":"a","status":"b"}])", std::nullopt},
        {R"([{"step":1,"description":"a","status":"b"},])", std::nullopt},
        {R"([{"step":1,"description":"a"}])", std::nullopt},
        {"[{\"step\":1,\"description\":\"tab\there\",\"status\":\"b\"}]", std::nullopt},
        {"[{\"step\":1,\"description\":\"\xed\xa0\x80\",\"status\":\"b\"}]", std::nullopt},
        {"[{\"step\":1,\"description\":\"\xc0\xaf\",\"status\":\"b\"}]", std::nullopt},
        // The parser underneath stops at a raw NUL as if the text ended there.
        {"[{\"step\":1,\"description\":\"a\",\"status\":\"b\"}]\0{not json"sv, std::nullopt},
        {"[{\"step\":1,\"description\":\"a\",\"status\":\"b\"}]\0"sv, std::nullopt},
        {"[{\"step\":1,\"description\":\"a\",\"status\":\"b\"}\0]"sv, std::nullopt},
        {"[{\"step\":1,\"description\":\"a\0\",\"status\":\"b\"}]"sv, std::nullopt},
        {R"([{"step":1,"description":"a\u0000b","status":"c"}])", std::vector<PlanStep>{{1, "a\0b"s, "c"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = read_stored_plan(c.text);
        // Has to end the test on a mismatch, since the lines below dereference both sides. Cases
        // refused as expected leave at the continue.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (!got) continue;
        // The loop indexes both plans with one counter, so their lengths must agree first.
        ASSERT_EQ(got->size(), c.want->size());
        for (std::size_t i = 0; i < got->size(); ++i) {
            EXPECT_EQ((*got)[i].step, (*c.want)[i].step);
            EXPECT_EQ((*got)[i].description, (*c.want)[i].description);
            EXPECT_EQ((*got)[i].status, (*c.want)[i].status);
        }
    }
}

}  // namespace
}  // namespace nokrem::store::test
