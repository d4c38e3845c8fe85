"""The main road: a task on a mounted folder whose model calls four tools, its plan and
steps, the export, a second message with the history, and the task after a restart."""
import os

import common
from common import read, scenario, write
from harness import sse_turn, wait_equal, wait_for

TASK = "Write notes about the project folder"
FOLLOW_UP = "What does the notes file say?"
NOTES = "notes from the agent\n"
FINAL = "[STEP 3 DONE] The notes file is written and checked."
ANSWER = "It holds one line: notes from the agent."
PLAN = "<plan>\n1. Look at the project folder\n2. Write notes.txt\n3. Check the notes\n</plan>\n"


def script(go_file):
    return [
        sse_turn([PLAN, "[STEP 1 START]"], [("list_dir", {"path": "."})]),
        sse_turn(["[STEP 1 DONE] [STEP 2 START]"], [("write_file", {"path": "notes.txt", "content": NOTES})]),
        # The shell command waits for the test, so the card can be seen running.
        sse_turn(["[STEP 2 DONE] [STEP 3 START]"],
                 [("bash", {"command": f"while [ ! -e '{go_file}' ]; do sleep 0.05; done; wc -c < notes.txt"})]),
        sse_turn([], [("read_file", {"path": "notes.txt"})]),
        sse_turn(["[STEP 3 DONE] The notes file ", "is written and checked."]),
        sse_turn([ANSWER]),
    ]


def cards(w):
    return w.script("return Array.from(document.querySelectorAll('.tool-card'), c => ["
                    "c.querySelector('.tool-label').textContent, c.className.match(/status-(\\w+)/)[1]])")


def plan_steps(w):
    return w.script("return Array.from(document.querySelectorAll('.plan-step'), s => ["
                    "s.querySelector('.step-text').textContent, s.className.match(/step-(\\w+)$/)[1]])")


def messages(w):
    return w.script("return Array.from(document.querySelectorAll('.agent-output .message:not(.live)'), m => ["
                    "m.querySelector('.message-label').textContent, m.textContent])")


def panel_status(w):
    return w.text_of(".task-panel .task-status")


def run_finished(w):
    return not w.exists('button[title="Stop agent (Escape)"]') and not w.exists(".task-panel .working")


def chat_messages(request):
    return [(m["role"], m.get("content")) for m in request["json"]["messages"]]


@scenario
def a_task_runs_four_tools_continues_exports_and_survives_a_restart(s):
    project = os.path.join(s.home.root, "project")
    write(os.path.join(project, "readme.txt"), "hello from the project\n")
    go_file = os.path.join(s.home.root, "go")
    answers = os.path.join(s.home.root, "answers.txt")
    write(answers, project + "\n")
    downloads = os.path.join(s.home.root, "downloads")
    fake = s.keep(common.fake_provider(script(go_file)))
    w = s.start(fake, {"NOKREM_TEST_DIALOGS": answers, "NOKREM_TEST_DOWNLOADS": downloads})
    common.configure(w)
    w.record_events()

    w.click("Mount folders for the agent to access")
    w.wait_text("Mounted Folders (1)")
    w.type_into(".agent-input textarea", TASK)
    w.click("Start Task")

    # While the shell command waits: the earlier cards are done, the plan is under way.
    wait_for(lambda: cards(w) == [["List Directory", "completed"], ["Write File", "completed"],
                                  ["Terminal", "running"]], timeout=60, what="the Terminal card running")
    wait_for(lambda: plan_steps(w) == [["Look at the project folder", "completed"], ["Write notes.txt", "completed"],
                                       ["Check the notes", "running"]], what="the plan in the task panel")
    # The panel keeps the task as it was loaded until the run ends.
    assert panel_status(w) == "Planning..."
    assert w.exists(".task-panel .working") and w.exists('button[title="Stop agent (Escape)"]')
    assert w.script("return document.querySelector('.agent-input textarea').disabled") is True
    wait_equal(lambda: w.texts(".panel-tool-label"), ["List Directory", "Write File", "Terminal"],
               what="the task panel's tools")
    assert read(os.path.join(project, "notes.txt")) == NOTES
    write(go_file, "")

    wait_for(lambda: run_finished(w) and panel_status(w) == "Completed", timeout=60, what="the run to complete")
    # What the end of the run changes renders after the stop button has gone.
    wait_equal(lambda: cards(w), [["List Directory", "completed"], ["Write File", "completed"],
                                  ["Terminal", "completed"], ["Read File", "completed"]], what="the tool cards")
    wait_equal(lambda: [state for _, state in plan_steps(w)], ["completed"] * 3, what="the plan's steps")
    wait_equal(lambda: [label for label, _ in messages(w)], ["You", "Agent"], what="the messages")
    said = messages(w)
    assert TASK in said[0][1] and "The notes file is written and checked." in said[1][1], said
    wait_equal(lambda: w.texts(".task-item-title"), [TASK], what="the task list")
    wait_equal(lambda: w.texts(".task-item .task-status-icon"), ["✓"], what="the task's mark in the list")

    events = w.recorded()
    tools = [(e["type"], e["tool"]) for e in events if e["type"] in ("tool_start", "tool_end")]
    assert tools == [(kind, name) for name in ("list_dir", "write_file", "bash", "read_file")
                     for kind in ("tool_start", "tool_end")], tools
    assert all(e["success"] for e in events if e["type"] == "tool_end")
    assert events[-1]["type"] == "done", events[-1]
    requests = fake.requests()
    assert len(requests) == 5, len(requests)
    # The model got every tool's result back; the read shows the written file.
    last = requests[4]["json"]["messages"]
    results = [m["content"] for m in last if m["role"] == "tool"]
    assert len(results) == 4 and "notes from the agent" in results[3], results
    assert "readme.txt" in results[0] and str(len(NOTES)) in results[2], results

    # Opening a card shows its result.
    w.click_css(".tool-card:nth-child(4) .tool-card-head")
    w.wait_css(".tool-result")
    assert "notes from the agent" in w.text_of(".tool-result")

    w.screenshot("main-view.png")

    w.click("Export conversation as Markdown")
    exported = os.path.join(downloads, "write_notes_about_the_project_folder_export.md")
    wait_for(lambda: os.path.exists(exported) and read(exported).rstrip().endswith("```"), timeout=30,
             what="the exported file")
    text = read(exported)
    assert text.startswith(f"# {TASK}\n*Exported from Tarvelon AI Nokrem — "), text[:200]
    for part in (f"## You\n{TASK}\n", f"## Agent\n{FINAL}\n", "## Tool Outputs\n", "### List Directory — . (completed)",
                 "### Write File — notes.txt (completed)", "### Read File — notes.txt (completed)"):
        assert part in text, (part, text)

    # A second message continues the task with what was said before.
    w.type_into(".agent-input textarea", FOLLOW_UP, enter=True)
    wait_for(lambda: len(messages(w)) == 4 and run_finished(w), timeout=60, what="the answer to the follow-up")
    assert ANSWER in messages(w)[3][1], messages(w)
    follow = fake.wait_requests(6)[5]
    said = chat_messages(follow)
    assert said[0][0] == "system", said[0]
    assert said[1:] == [("user", TASK), ("assistant", FINAL), ("user", FOLLOW_UP)], said[1:]
    s.close(w)

    # The same data folder in a new start of the program.
    w = s.start()
    w.wait_css(".task-item")
    assert not w.exists(".setup-overlay")
    w.click_css(".task-item")
    wait_for(lambda: panel_status(w) == "Completed", what="the stored task")
    wait_equal(lambda: [label for label, _ in messages(w)], ["You", "Agent", "You", "Agent"],
               what="the stored messages")
    wait_equal(lambda: [state for _, state in plan_steps(w)], ["completed"] * 3, what="the stored plan's steps")
    # Only text survives between runs: no tool card is shown for a stored task.
    assert not w.exists(".tool-card")


@scenario
def two_mounted_folders_tools_work_in_the_first(s):
    first = os.path.join(s.home.root, "first")
    second = os.path.join(s.home.root, "second")
    write(os.path.join(first, "alpha.txt"), "marker one\n")
    write(os.path.join(first, "docs", "guide.txt"), "marker two\n")
    write(os.path.join(second, "beta.txt"), "marker three\n")
    answers = os.path.join(s.home.root, "answers.txt")
    write(answers, first + "\n" + second + "\n")
    fake = s.keep(common.fake_provider([
        sse_turn([], [("grep", {"pattern": "marker", "path": "."})]),
        sse_turn([], [("bash", {"command": "pwd"})]),
        sse_turn([], [("glob", {"pattern": "**/*.txt"})]),
        sse_turn(["Looked at the first folder."]),
    ]))
    w = s.start(fake, {"NOKREM_TEST_DIALOGS": answers})
    common.configure(w)
    for count in (1, 2):
        w.click("Mount folders for the agent to access")
        w.wait_text(f"Mounted Folders ({count})")
    w.type_into(".agent-input textarea", "Look around the mounted folders")
    w.click("Start Task")
    wait_for(lambda: run_finished(w) and panel_status(w) == "Completed", timeout=60, what="the run to complete")

    requests = fake.requests()
    assert len(requests) == 4, len(requests)
    results = [m["content"] for m in requests[3]["json"]["messages"] if m["role"] == "tool"]
    # Only the first folder's files, and the shell in it; the second stays reachable
    # by absolute path only.
    assert results == ["alpha.txt:1> marker one\ndocs/guide.txt:1> marker two", first + "\n",
                       "alpha.txt\ndocs/guide.txt"], results
    # The task keeps both folders as mounted.
    task = w.invoke("list_tasks", {})[1][0]
    assert task["project_path"] == first + "," + second, task


@scenario
def one_mounted_folder_with_a_comma_in_its_name_is_that_folder(s):
    client = os.path.join(s.home.root, "Client, Inc")
    cut = os.path.join(s.home.root, "Client")
    write(os.path.join(client, "readme.txt"), "marker in client\n")
    write(os.path.join(client, ".nokremrules"), "Rules of Client, Inc.")
    os.makedirs(cut)
    answers = os.path.join(s.home.root, "answers.txt")
    write(answers, client + "\n")
    fake = s.keep(common.fake_provider([
        sse_turn([], [("read_file", {"path": "readme.txt"})]),
        sse_turn([], [("write_file", {"path": "out/b.txt", "content": "written"})]),
        sse_turn([], [("bash", {"command": "pwd"})]),
        sse_turn([], [("glob", {"pattern": "**/*.txt"})]),
        sse_turn(["Looked at Client, Inc."]),
    ]))
    w = s.start(fake, {"NOKREM_TEST_DIALOGS": answers})
    common.configure(w)
    w.click("Mount folders for the agent to access")
    w.wait_text("Mounted Folders (1)")
    w.type_into(".agent-input textarea", "Look around the client folder")
    w.click("Start Task")
    wait_for(lambda: run_finished(w) and panel_status(w) == "Completed", timeout=60, what="the run to complete")

    requests = fake.requests()
    assert len(requests) == 5, len(requests)
    system = requests[0]["json"]["messages"][0]
    assert system["role"] == "system" and "Rules of Client, Inc." in system["content"], system
    results = [m["content"] for m in requests[4]["json"]["messages"] if m["role"] == "tool"]
    assert "marker in client" in results[0], results
    assert results[2:] == [client + "\n", "out/b.txt\nreadme.txt"], results
    assert read(os.path.join(client, "out", "b.txt")) == "written"
    assert os.listdir(cut) == []


TESTS = [
    ("task: four tools live on a mounted folder, plan, export, follow-up with history, completed after restart",
     a_task_runs_four_tools_continues_exports_and_survives_a_restart),
    ("task: with two folders mounted, grep \".\", bash pwd and glob see only the first folder",
     two_mounted_folders_tools_work_in_the_first),
    ("task: one mounted folder named \"Client, Inc\": its rules, read_file, write_file, bash pwd and glob use it whole",
     one_mounted_folder_with_a_comma_in_its_name_is_that_folder),
]
