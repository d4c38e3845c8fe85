"""Stopping a run and retrying a failed one from the agent panel."""
import os

import common
from common import scenario, write
from harness import sse_turn, wait_equal, wait_for
from task_run import cards, messages, panel_status, run_finished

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


TESTS = [
    ("stop: the run ends at the next turn with the stop notice", stop_ends_the_run_at_the_next_turn_with_the_stop_notice),
    ("retry: a run failed by 500s is retried with its last message", retry_resends_the_last_message_of_a_failed_run),
]
