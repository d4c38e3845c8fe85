"""Drives a program of ours in a real WebKitGTK window through WebKitWebDriver.

Used by the shell's window tests and the end-to-end suite. Needs Debian's
/usr/bin/python3 (python3-selenium), webkit2gtk-driver and a display (one Xvfb
is started when DISPLAY is unset).
"""
import contextlib
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import traceback

from selenium import webdriver
from selenium.webdriver.common.options import ArgOptions


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout=30.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError(f"timed out waiting for {what}")


@contextlib.contextmanager
def display():
    if os.environ.get("DISPLAY"):
        yield
        return
    number = 90 + os.getpid() % 8
    xvfb = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.environ["DISPLAY"] = f":{number}"
    try:
        time.sleep(0.5)
        yield
    finally:
        xvfb.kill()
        del os.environ["DISPLAY"]


class _Options(ArgOptions):
    def __init__(self, binary, args):
        super().__init__()
        self._binary = binary
        self._args = args

    def to_capabilities(self):
        # No browserName: Selenium's default for WebKitGTK names another program.
        return {"webkitgtk:browserOptions": {"binary": self._binary, "args": self._args}}

    @property
    def default_capabilities(self):
        return {}


class TempHome:
    """HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and TMPDIR in one temporary folder."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="nokrem-e2e-")
        self.home = os.path.join(self.root, "home")
        self.data = os.path.join(self.root, "data")
        self.config = os.path.join(self.root, "config")
        self.tmp = os.path.join(self.root, "tmp")
        for d in (self.home, self.data, self.config, self.tmp):
            os.makedirs(d)

    def env(self, extra=None):
        env = dict(os.environ)
        env.update({"HOME": self.home, "XDG_DATA_HOME": self.data, "XDG_CONFIG_HOME": self.config, "TMPDIR": self.tmp})
        env.update(extra or {})
        return env

    @property
    def app_data(self):
        return os.path.join(self.data, "tarvelon-nokrem")

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Window:
    """One session: the program started by WebKitWebDriver with --automation."""

    def __init__(self, binary, env, args=("--automation",)):
        self.port = free_port()
        self.log = tempfile.NamedTemporaryFile(prefix="nokrem-driver-", suffix=".log", delete=False)
        self.driver_process = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                               stdout=self.log, stderr=self.log)
        wait_for(lambda: _port_open(self.port), timeout=20, what="WebKitWebDriver")
        self.driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{self.port}",
                                       options=_Options(binary, list(args)))
        self.driver.set_script_timeout(60)

    def invoke(self, cmd, args=None):
        """('ok', value) or ('err', value) exactly as the page's invoke settles."""
        return tuple(self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__NOKREM__.invoke(arguments[0], arguments[1]).then(v => done(['ok', v]), e => done(['err', e]));",
            cmd, args if args is not None else {}))

    def script(self, source, *args):
        return self.driver.execute_script(source, *args)

    def async_script(self, source, *args):
        return self.driver.execute_async_script(source, *args)

    def wait_text(self, text, timeout=30):
        return wait_for(lambda: text in self.script("return document.body.innerText"), timeout=timeout,
                        what=f"text {text!r}")

    def close(self):
        with contextlib.suppress(Exception):
            self.driver.quit()
        self.driver_process.kill()
        self.driver_process.wait()


def _port_open(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def run_tests(tests):
    """Runs each (name, function) and prints one line per test and the summary line."""
    passed = failed = 0
    for name, test in tests:
        started = time.monotonic()
        try:
            test()
            passed += 1
            print(f"PASS {name} ({time.monotonic() - started:.1f}s)", flush=True)
        except Exception:
            failed += 1
            print(f"FAIL {name}", flush=True)
            traceback.print_exc()
    print(f"{passed} passed, {failed} failed", flush=True)
    return 0 if failed == 0 else 1
