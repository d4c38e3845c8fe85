"""Every end-to-end scenario, in the real window of the built program.

Usage: /usr/bin/python3 tests/e2e/suite.py NOKREM FAKE_PROVIDER_SERVER [name-filter ...]
Prints one line per scenario and, last, "N passed, N failed". tests/e2e/run finds
the programs and calls this inside a time limit.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import app_exit  # noqa: E402
import bridge  # noqa: E402
import common  # noqa: E402
import full_disk  # noqa: E402
import harness  # noqa: E402
import keyboard  # noqa: E402
import long_conversation  # noqa: E402
import mcp_servers  # noqa: E402
import onboarding  # noqa: E402
import reply_markup  # noqa: E402
import run_control  # noqa: E402
import task_run  # noqa: E402
import views  # noqa: E402
import window_sizes  # noqa: E402


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    common.Programs.app = os.path.abspath(sys.argv[1])
    common.Programs.fake = os.path.abspath(sys.argv[2])
    wanted = sys.argv[3:]
    tests = (onboarding.TESTS + bridge.TESTS + task_run.TESTS + run_control.TESTS + views.TESTS + reply_markup.TESTS
             + mcp_servers.TESTS + window_sizes.TESTS + keyboard.TESTS + long_conversation.TESTS + app_exit.TESTS + full_disk.TESTS)
    if wanted:
        tests = [(name, test) for name, test in tests if any(w in name for w in wanted)]
    with harness.display():
        return harness.run_tests(tests)


if __name__ == "__main__":
    sys.exit(main())
