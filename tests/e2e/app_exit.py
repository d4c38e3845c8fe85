"""Ending the program during a run: closing its window, or killing it outright."""
import os
import signal
import sqlite3
import time

import common
import xwindow
from common import scenario
from harness import sse_turn, wait_for
from task_run import cards

SANITIZER_REPORTS = ("ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer", "ThreadSanitizer")


def _stat(pid):
    """(state, ppid) of a process, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return fields[0], int(fields[1])
    except (OSError, IndexError):
        return None


def _alive(pid):
    stat = _stat(pid)
    return stat is not None and stat[0] not in ("Z", "X")


def program_pid(w):
    """The program WebKitWebDriver started for this window."""
    app = os.path.realpath(common.Programs.app)
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        stat = _stat(int(entry))
        if stat and stat[1] == w.driver_process.pid and os.path.realpath(f"/proc/{entry}/exe") == app:
            return int(entry)
    raise AssertionError("the program's process was not found")


def _command_pids(pid_file):
    """The pids the command wrote: its shell's and its background sleep's."""
    try:
        with open(pid_file) as f:
            return [int(line) for line in f.read().split()]
    except (OSError, ValueError):
        return []


def _start_long_command(s):
    """Starts a task whose one tool call runs a shell with a child for five minutes."""
    pid_file = os.path.join(s.home.root, "pids")
    command = f"echo $$ >> '{pid_file}'; sleep 300 & echo $! >> '{pid_file}'; wait"
    fake = s.keep(common.fake_provider([sse_turn(["Waiting."], [("bash", {"command": command})]),
                                        sse_turn(["This turn must never be asked for."])]))
    w = s.start(fake)
    common.configure(w)
    w.type_into(".agent-input textarea", "Wait for the build")
    w.click("Start Task")
    wait_for(lambda: cards(w) == [["Terminal", "running"]], timeout=60, what="the Terminal card running")
    wait_for(lambda: len(_command_pids(pid_file)) == 2, timeout=30, what="the command's processes")
    return w, program_pid(w), _command_pids(pid_file)


@scenario
def closing_the_window_during_a_run_ends_the_program_and_its_command(s):
    w, program, command = _start_long_command(s)
    database = os.path.join(s.home.app_data, "tarvelon-nokrem.db")

    asked = time.monotonic()
    assert xwindow.close_window(program) >= 1, "the program has no window to close"
    wait_for(lambda: not _alive(program), timeout=30, what="the program to end")
    print(f"  the program ended {time.monotonic() - asked:.2f} s after the close")
    wait_for(lambda: not any(_alive(pid) for pid in command), timeout=30, what="the command's processes to end")

    connection = sqlite3.connect(database)
    try:
        assert connection.execute("PRAGMA integrity_check").fetchone()[0] == "ok"
        statuses = [row[0] for row in connection.execute("SELECT status FROM tasks")]
    finally:
        connection.close()
    assert statuses == ["running"], statuses
    output = w.program_output()
    assert not any(report in output for report in SANITIZER_REPORTS), output[-4000:]


@scenario
def a_killed_program_takes_its_running_command_with_it(s):
    _, program, command = _start_long_command(s)
    os.kill(program, signal.SIGKILL)
    wait_for(lambda: not _alive(program), timeout=30, what="the program to end")
    wait_for(lambda: not any(_alive(pid) for pid in command), timeout=30, what="the command's processes to end")


TESTS = [
    ("exit: closing the window during a run ends the program and its command at once",
     closing_the_window_during_a_run_ends_the_program_and_its_command),
    ("exit: a killed program takes its running command with it", a_killed_program_takes_its_running_command_with_it),
]
