"""A task run whose data folder fills up while it runs: the page shows the store's
error, no further tool runs, and what was stored before is there after a restart,
the task failed and ready for a retry."""
import os
import subprocess

import common
from common import scenario
from harness import sse_turn, wait_for
from task_run import messages, panel_status, run_finished

TASK = "Write the quarterly report"
FULL = "SQLite error: database or disk is full"


class Tmpfs:
    """A small tmpfs of its own on `folder`; needs the right to mount (root here)."""

    def __init__(self, folder, size="16m"):
        self.folder = folder
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0700", "tmpfs", folder],
                              capture_output=True, text=True)
        # No quiet pass where mounting is not allowed: this scenario needs a disk that fills.
        assert done.returncode == 0, f"cannot mount a tmpfs on {folder}: {done.stderr.strip()}"

    def stop(self):
        subprocess.run(["umount", "-l", self.folder], capture_output=True)


@scenario
def a_disk_that_fills_during_a_run_fails_it_with_the_stores_error(s):
    s.keep(Tmpfs(s.home.data))
    filler = os.path.join(s.home.data, "filler")
    report = os.path.join(s.home.root, "report.txt")
    fake = s.keep(common.fake_provider([
        # The model's first tool fills the data folder's disk to the last byte.
        sse_turn(["Making room for the data."], [("bash", {"command": f"cat /dev/zero > '{filler}'; true"})]),
        # Its plan can no longer be stored: the run ends before this tool runs.
        sse_turn(["<plan>\n1. Write the report\n</plan>\n"], [("write_file", {"path": report, "content": "x"})]),
        sse_turn(["never asked"]),
    ]))
    w = s.start(fake)
    common.configure(w)
    w.record_events()
    w.type_into(".agent-input textarea", TASK)
    w.click("Start Task")

    wait_for(lambda: run_finished(w) and FULL in (w.text_of(".agent-output") or ""), timeout=60,
             what="the store's error in the page")
    assert "Something went wrong." in w.text_of(".agent-output")
    assert os.path.getsize(filler) > 0
    assert not os.path.exists(report)
    assert len(fake.requests()) == 2, len(fake.requests())
    events = w.recorded()
    assert events[-1] == {"type": "error", "message": FULL}, events[-1]
    w.screenshot("full-disk.png")
    s.close(w)

    # With room again, a new start finds the task and the message stored before; the
    # run's end could not be stored, and the task is failed now, ready for a retry.
    os.remove(filler)
    w = s.start()
    w.wait_css(".task-item")
    assert w.texts(".task-item-title") == [TASK]
    w.click_css(".task-item")
    wait_for(lambda: [label for label, _ in messages(w)] == ["You"], what="the stored message")
    assert TASK in messages(w)[0][1]
    wait_for(lambda: panel_status(w) == "Failed", what="the task failed in its panel")
    w.button("Retry last task")


TESTS = [
    ("task: the data folder's disk fills during a run, the page shows the store's error, the message survives,"
     " the task is failed after a restart",
     a_disk_that_fills_during_a_run_fails_it_with_the_stores_error),
]
