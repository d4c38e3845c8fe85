"""Stopping a run and retrying a failed one from the agent panel; a reply that never ends a line; a run cut
short by a killed program."""
import contextlib
import os
import signal

import common
from common import scenario, write
import harness
from harness import sse_turn, wait_equal, wait_for
from keyboard import press, tab_to
from selenium.webdriver.common.keys import Keys
from task_run import cards, messages, panel_status, run_finished
from window_sizes import assert_on_screen, resize

STOP_NOTICE = "⬛ Stopped by user."
SERVER_ERROR = {"status": 500, "body": {"error": {"message": "The server had an error while processing your request",
                                                  "type": "server_error"}}}


@scenario
def stop_ends_the_run_at_the_next_turn_with_the_stop_notice(s):
    go_file = os.path.join(s.home.root, "go")
    fake = s.keep(common.fake_provider([
        sse_turn(["Counting the files."], [("bash", {"command": f"while [ ! -e '{go_file}' ]; do sleep 0.05; done; echo 3"})]),
        sse_turn(["This turn must never be asked for."]),
    ]))
    w = s.start(fake)
    common.configure(w)
    w.type_into(".agent-input textarea", "Count the files slowly")
    w.click("Start Task")
    wait_for(lambda: cards(w) == [["Terminal", "running"]], timeout=60, what="the Terminal card running")

    w.click("Stop agent (Escape)")
    # Synchronous commands run in the order they were sent: once this one is answered,
    # the stop has been taken.
    assert w.invoke("get_platform")[0] == "ok"
    write(go_file, "")

    wait_for(lambda: run_finished(w) and panel_status(w) == "Completed", timeout=60, what="the stopped run to end")
    wait_equal(lambda: [label for label, _ in messages(w)], ["You", "Agent"], what="the messages")
    assert STOP_NOTICE in messages(w)[1][1], messages(w)
    wait_equal(lambda: cards(w), [["Terminal", "completed"]], what="the tool cards")
    assert len(fake.requests()) == 1, "the model was asked again after the stop"
    ok, stored = w.invoke("get_task_messages", {"taskId": _active_task_id(w)})
    assert ok == "ok" and stored[-1]["content"] == STOP_NOTICE, stored


def _program_pid(w):
    """The process id of the program the window's driver started."""
    for pid in harness._descendants(w.driver_process.pid):
        with contextlib.suppress(OSError):
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if os.path.basename(f.read().split(b"\0")[0]).startswith(b"tarvelon-nokrem"):
                    return pid
    raise AssertionError("the program's process was not found")


def _peak_memory_of_program(w):
    """Peak resident memory, in bytes, of the program the window's driver started."""
    with open(f"/proc/{_program_pid(w)}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("the program's memory was not found")


@scenario
def a_reply_line_that_never_ends_fails_the_run_with_the_reason(s):
    # 1 GiB in one line if read whole; the program must stop at its line limit.
    endless = {"body": "data: ", "sse": True, "repeat_piece": "x" * 65536, "repeat_last": 16384}
    # A broken stream is tried three times, like any failure that is not a refusal.
    fake = s.keep(common.fake_provider([endless] * 3))
    w = s.start(fake)
    common.configure(w)
    before = _peak_memory_of_program(w)
    w.type_into(".agent-input textarea", "Answer in one endless line")
    w.click("Start Task")
    wait_for(lambda: run_finished(w) and panel_status(w) == "Failed", timeout=120, what="the run to fail")
    w.wait_text("Something went wrong.")
    w.wait_text("reply line too long")
    grown = _peak_memory_of_program(w) - before
    # Three attempts of some 16 MiB each; the sanitizers of a debug build keep freed
    # memory a while (about 200 MB here). Read whole, the line alone would take 1 GiB.
    assert grown < 512 * 1024 * 1024, f"the program grew by {grown} bytes"
    assert len(fake.requests()) == 3, fake.requests()


def _active_task_id(w):
    ok, tasks = w.invoke("list_tasks")
    assert ok == "ok" and len(tasks) == 1, tasks
    return tasks[0]["id"]


@scenario
def retry_resends_the_last_message_of_a_failed_run(s):
    task = "Summarise the weather report"
    fake = s.keep(common.fake_provider([SERVER_ERROR, SERVER_ERROR, SERVER_ERROR, sse_turn(["Recovered after the retry."])]))
    w = s.start(fake)
    common.configure(w)
    w.type_into(".agent-input textarea", task)
    w.click("Start Task")

    # Three attempts with waits between them, then the error block.
    wait_for(lambda: run_finished(w) and panel_status(w) == "Failed", timeout=90, what="the run to fail")
    w.wait_text("Something went wrong.")
    w.wait_text("Reason:")
    assert len(fake.requests()) == 3
    wait_equal(lambda: w.texts(".task-item .task-status-icon"), ["✗"], what="the task's mark in the list")

    w.click("Retry last task")
    wait_for(lambda: run_finished(w) and panel_status(w) == "Completed", timeout=60, what="the retried run")
    retried = fake.wait_requests(4)[3]["json"]["messages"]
    assert (retried[-1]["role"], retried[-1]["content"]) == ("user", task), retried[-1]
    assert [(m["role"], m["content"]) for m in retried[1:]] == [("user", task)] * 2, retried
    wait_equal(lambda: [label for label, _ in messages(w)], ["You", "You", "Agent"], what="the messages")
    assert "Recovered after the retry." in messages(w)[2][1]
    wait_for(lambda: "Something went wrong." not in w.body_text(), what="the error block to go")
    w.wait_gone('button[title="Retry last task"]')


@scenario
def a_task_left_running_by_a_killed_program_is_failed_at_the_next_start_and_retried(s):
    task = "Tidy the build folder"
    go_file = os.path.join(s.home.root, "go")
    fake = s.keep(common.fake_provider([
        sse_turn(["Looking first."], [("bash", {"command": f"while [ ! -e '{go_file}' ]; do sleep 0.05; done"})]),
        sse_turn(["Tidied after the restart."]),
    ]))
    w = s.start(fake)
    resize(w, 1200, 800)
    common.configure(w)
    w.type_into(".agent-input textarea", task, enter=True)
    wait_for(lambda: cards(w) == [["Terminal", "running"]], timeout=60, what="the Terminal card running")
    task_id = _active_task_id(w)
    assert w.invoke("get_task", {"id": task_id})[1]["status"] == "running"

    # Killed in the middle of the run: nothing is left to mark the task as ended.
    pid = _program_pid(w)
    os.kill(pid, signal.SIGKILL)
    wait_for(lambda: not os.path.exists(f"/proc/{pid}") or _is_zombie(pid), what="the program to end")
    write(go_file, "")  # the shell command it left behind ends too
    s.close(w)

    w = s.start(fake)
    resize(w, 1200, 800)
    wait_equal(lambda: w.texts(".task-item .task-status-icon"), ["✗"], what="the task's mark in the list")
    w.click_css(".task-item")
    wait_for(lambda: panel_status(w) == "Failed", what="the task failed in its panel")
    wait_equal(lambda: [label for label, _ in messages(w)], ["You"], what="the stored message")
    ok, stored = w.invoke("get_task_messages", {"taskId": task_id})
    assert ok == "ok" and [(m["role"], m["content"]) for m in stored] == [("user", task)], stored
    w.screenshot("interrupted-task-failed.png")

    tab_to(w, "e.title === 'Retry last task'", "the Retry button")
    assert_on_screen(w)
    press(w, Keys.ENTER)
    wait_for(lambda: run_finished(w) and panel_status(w) == "Completed", timeout=60, what="the retried run")
    retried = fake.wait_requests(2)[1]["json"]["messages"]
    assert [(m["role"], m["content"]) for m in retried[1:]] == [("user", task)] * 2, retried
    wait_equal(lambda: [label for label, _ in messages(w)], ["You", "You", "Agent"], what="the messages")
    assert "Tidied after the restart." in messages(w)[2][1]
    wait_equal(lambda: w.texts(".task-item .task-status-icon"), ["✓"], what="the task's mark in the list")
    w.wait_gone('button[title="Retry last task"]')


def _is_zombie(pid):
    with contextlib.suppress(OSError):
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    return True


TESTS = [
    ("stop: the run ends at the next turn with the stop notice", stop_ends_the_run_at_the_next_turn_with_the_stop_notice),
    ("retry: a run failed by 500s is retried with its last message", retry_resends_the_last_message_of_a_failed_run),
    ("endless line: a reply line that never ends fails the run with the reason",
     a_reply_line_that_never_ends_fails_the_run_with_the_reason),
    ("interrupted: a task left running by a killed program is failed at the next start and retried",
     a_task_left_running_by_a_killed_program_is_failed_at_the_next_start_and_retried),
]
