"""Drives a program of ours in a real WebKitGTK window through WebKitWebDriver.

Used by the shell's window tests and the end-to-end suite. Needs Debian's
/usr/bin/python3 (python3-selenium), webkit2gtk-driver and a display (one Xvfb
is started when DISPLAY is unset).
"""
import contextlib
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException, WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.common.options import ArgOptions
from selenium.webdriver.remote.remote_connection import RemoteConnection

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
ARTIFACTS = os.path.join(ROOT, "build", "test-artifacts")
# How long a page script may run before WebDriver gives up on it.
SCRIPT_TIMEOUT = 60
# The longest any one WebDriver command may go unanswered, above every page-script and
# page-load limit: a program that could not open its window leaves the driver waiting
# for it for ever, and the suite would sit silent until its own limit.
COMMAND_TIMEOUT = 300
RemoteConnection.set_timeout(COMMAND_TIMEOUT)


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


def wait_equal(read, expected, timeout=30.0, what="the value"):
    """Reads until `read()` equals `expected`; a page renders after the action that
    changed it, so one read right after the action may see the state before. The
    failure names what was read last."""
    seen = []

    def equal():
        seen[:] = [read()]
        return seen[0] == expected
    try:
        wait_for(equal, timeout=timeout, what=what)
    except AssertionError:
        raise AssertionError(f"{what}: read {seen[0] if seen else None!r}, waited for {expected!r}") from None
    return seen[0]


@contextlib.contextmanager
def display():
    if os.environ.get("DISPLAY"):
        yield
        return
    # Xvfb picks a free display number itself and writes it to the pipe, so runs side
    # by side on one machine never ask for the same one.
    read_end, write_end = os.pipe()
    server = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "xvfb")
    xvfb = subprocess.Popen([server, "-displayfd", str(write_end)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(write_end,))
    os.close(write_end)
    try:
        with os.fdopen(read_end) as numbers:
            ready, _, _ = select.select([numbers], [], [], 20)
            number = numbers.readline().strip() if ready else ""
        if not number.isdigit():
            raise RuntimeError("Xvfb did not start")
        os.environ["DISPLAY"] = f":{number}"
        yield
    finally:
        xvfb.kill()
        xvfb.wait()
        os.environ.pop("DISPLAY", None)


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
        try:
            self.driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{self.port}",
                                           options=_Options(binary, list(args)))
        except Exception as error:
            self.driver_process.kill()
            self.driver_process.wait()
            with open(self.log.name, errors="replace") as f:
                said = f.read()[-3000:]
            raise AssertionError(f"no window session ({error}); the driver and program said:\n{said}") from error
        self.driver.set_script_timeout(SCRIPT_TIMEOUT)
        # No navigation may take the suite's whole time: WebDriver's default limit is 300 s.
        self.driver.set_page_load_timeout(60)

    def invoke(self, cmd, args=None):
        """('ok', value) or ('err', value) exactly as the page's invoke settles."""
        return tuple(self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__NOKREM__.invoke(arguments[0], arguments[1]).then(v => done(['ok', v]), e => done(['err', e]));",
            cmd, args if args is not None else {}))

    def script(self, source, *args):
        return self.driver.execute_script(source, *args)

    def async_script(self, source, *args, timeout=None):
        """Runs an asynchronous script; timeout (seconds) stands in for the usual bound for this call alone."""
        if timeout is None:
            return self.driver.execute_async_script(source, *args)
        self.driver.set_script_timeout(timeout)
        try:
            return self.driver.execute_async_script(source, *args)
        finally:
            self.driver.set_script_timeout(SCRIPT_TIMEOUT)

    def wait_text(self, text, timeout=30):
        return wait_for(lambda: text in self.body_text(), timeout=timeout, what=f"text {text!r}")

    def body_text(self):
        return self.script("return document.body ? document.body.innerText : ''") or ""

    # Queries run as page scripts where they can: WebKitWebDriver's element look-ups
    # race with a page that re-renders (stale handles), a script reads one moment.

    def exists(self, css):
        return bool(self.script("return !!document.querySelector(arguments[0])", css))

    def count(self, css):
        return self.script("return document.querySelectorAll(arguments[0]).length", css)

    def text_of(self, css):
        """textContent (what the page wrote, before any text-transform) of the first match, or None."""
        return self.script("const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null", css)

    def texts(self, css):
        """textContent of every match, read in one step."""
        return self.script("return Array.from(document.querySelectorAll(arguments[0]), e => e.textContent.trim())", css)

    def value_of(self, css):
        return self.script("const e = document.querySelector(arguments[0]); return e ? e.value : null", css)

    def enabled(self, css):
        return bool(self.script("const e = document.querySelector(arguments[0]); return !!e && !e.disabled", css))

    def find(self, css):
        """A handle on the first element matching `css`, or None."""
        return self._stable(lambda: self.script("return document.querySelector(arguments[0])", css))

    def find_all(self, css):
        return self._stable(lambda: self.driver.find_elements(By.CSS_SELECTOR, css))

    def wait_css(self, css, timeout=30):
        wait_for(lambda: self.exists(css), timeout=timeout, what=f"element {css!r}")
        return self.find(css)

    def wait_gone(self, css, timeout=30):
        wait_for(lambda: not self.exists(css), timeout=timeout, what=f"{css!r} to go away")

    def _stable(self, read, attempts=20):
        for attempt in range(attempts):
            try:
                return read()
            except (StaleElementReferenceException, WebDriverException):
                if attempt == attempts - 1:
                    raise
                time.sleep(0.05)

    _BUTTON = ("return Array.from(document.querySelectorAll('button')).find(b => (arguments[1] || !b.disabled) &&"
               " (b.textContent.trim() === arguments[0] || b.title === arguments[0])) || null")

    def button(self, label, timeout=30, disabled_too=False):
        """A handle on the enabled (or any) button whose text or title is `label`, once there is one."""
        return wait_for(lambda: self._stable(lambda: self.script(self._BUTTON, label, disabled_too)),
                        timeout=timeout, what=f"{'a' if disabled_too else 'an enabled'} button {label!r}")

    def click(self, label, timeout=30):
        """Clicks the enabled button labelled `label`, again if the page re-rendered it meanwhile."""
        def clicked():
            try:
                self.button(label, timeout=timeout).click()
                return True
            except (StaleElementReferenceException, WebDriverException):
                return False
        wait_for(clicked, timeout=timeout, what=f"click on {label!r}")

    def click_css(self, css, timeout=30):
        def clicked():
            try:
                element = self.find(css)
                if element is None:
                    return False
                element.click()
                return True
            except (StaleElementReferenceException, WebDriverException):
                return False
        wait_for(clicked, timeout=timeout, what=f"click on {css!r}")

    def type_into(self, css, text, enter=False):
        def typed():
            try:
                field = self.find(css)
                if field is None:
                    return False
                field.clear()
                field.send_keys(text)
                if enter:
                    field.send_keys(Keys.ENTER)
                return True
            except (StaleElementReferenceException, WebDriverException):
                return False
        wait_for(typed, timeout=30, what=f"typing into {css!r}")

    def invoke_json(self, cmd, args=None):
        """Like invoke, with the settled value as the JSON text the page received (key order kept)."""
        return tuple(self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__NOKREM__.invoke(arguments[0], arguments[1]).then("
            "  v => done(['ok', JSON.stringify(v)]), e => done(['err', JSON.stringify(e)]));",
            cmd, args if args is not None else {}))

    def record_events(self, event="agent-event"):
        """Keeps every payload of `event` in window.__recorded, beside the page's own listeners."""
        self.async_script(
            "const done = arguments[arguments.length - 1]; window.__recorded = window.__recorded || [];"
            "window.__NOKREM__.listen(arguments[0], p => window.__recorded.push(p)).then(() => done(true));", event)

    def recorded(self):
        return self.script("return window.__recorded || []")

    def reload(self, timeout=60):
        """Loads the page again and waits for the new page's bridge. The page reloads
        itself and the wait is ours: WebDriver's refresh waits for the load with no
        bound of its own but the page-load limit, and a shell test's refresh once sat
        there for the test's whole time on a busy two-core machine."""
        self.script("window.__nokrem_old_page = true; setTimeout(() => location.reload(), 0);")

        def reloaded():
            try:
                return self.script("return !window.__nokrem_old_page && Boolean(window.__NOKREM__)"
                                   " && document.readyState === 'complete'")
            except WebDriverException:
                return False  # between the two pages
        wait_for(reloaded, timeout=timeout, what="the reloaded page")

    def wait_ready(self, timeout=60):
        """The page has mounted: the bridge is there and the loading screen is gone."""
        wait_for(lambda: self.script("return Boolean(window.__NOKREM__) && document.readyState === 'complete'"
                                     " && !!document.querySelector('.app, .setup-overlay')"),
                 timeout=timeout, what="the page to mount")

    def screenshot(self, name):
        os.makedirs(ARTIFACTS, exist_ok=True)
        path = os.path.join(ARTIFACTS, name)
        self.driver.save_screenshot(path)
        return path

    def program_output(self):
        """What the driver and the program it started wrote so far."""
        with open(self.log.name, errors="replace") as f:
            return f.read()

    def close(self):
        with contextlib.suppress(Exception):
            self.driver.quit()
        # The driver does not always end the program it started when the session
        # closes; killing the driver alone would leave the window running orphaned.
        for pid in _descendants(self.driver_process.pid):
            with contextlib.suppress(OSError):
                os.kill(pid, signal.SIGKILL)
        self.driver_process.kill()
        self.driver_process.wait()
        self.log.close()
        with contextlib.suppress(OSError):
            os.remove(self.log.name)


def _descendants(pid):
    """Every living process below `pid`, found through /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        with contextlib.suppress(OSError):
            with open(f"/proc/{entry}/stat") as f:
                # The parent's pid follows the command name, which may hold blanks.
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def _read_port(process, prefix, timeout, what):
    """Reads the child's stdout until a line "<prefix><port>" shows up."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        line = process.stdout.readline()
        if not line:
            raise RuntimeError(f"{what} ended before it printed its port")
        line = line.strip()
        if line.startswith(prefix):
            return int(line[len(prefix):])
    raise RuntimeError(f"{what} printed no port")


class FakeProvider:
    """The scripted loopback LLM service (nokrem_fake_provider_server) with a request record.

    `replies` are the script's replies in the order requests will take them; see
    tests/support/fake_provider.h for their fields.
    """

    def __init__(self, binary, replies, routes=None, folder=None):
        self.own_folder = folder is None
        self.folder = folder or tempfile.mkdtemp(prefix="nokrem-fake-")
        self.script_path = os.path.join(self.folder, "script.json")
        self.record_path = os.path.join(self.folder, "requests.jsonl")
        with open(self.script_path, "w") as f:
            json.dump({"replies": replies, "routes": routes or []}, f)
        self.process = subprocess.Popen([binary, self.script_path, "--record", self.record_path],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.port = _read_port(self.process, "PORT=", 20, "the fake provider")
        self.base_url = f"http://127.0.0.1:{self.port}"

    @property
    def hosted_base_url(self):
        """What NOKREM_HOSTED_BASE_URL is set to: the hosted service's path on the fake."""
        return self.base_url + "/tapi/v1"

    def requests(self):
        """Every request so far: {method, target, headers, body, json} (json None when the body is not)."""
        if not os.path.exists(self.record_path):
            return []
        out = []
        with open(self.record_path) as f:
            for line in f:
                # The fake writes a long request in several pieces: a last line without its
                # newline is still being written and is read on the next call.
                if not line.endswith("\n") or not line.strip():
                    continue
                request = json.loads(line)
                try:
                    request["json"] = json.loads(request["body"]) if request["body"] else None
                except ValueError:
                    request["json"] = None
                out.append(request)
        return out

    def wait_requests(self, count, timeout=30):
        return wait_for(lambda: len(self.requests()) >= count and self.requests(), timeout=timeout,
                        what=f"{count} requests at the fake provider")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.own_folder:
            shutil.rmtree(self.folder, ignore_errors=True)


def sse_turn(text=(), tool_calls=(), **extra):
    """One streamed chat-completions turn of the fake: text pieces and tool calls."""
    reply = {"format": "openai_chat_sse", "text": list(text) if not isinstance(text, str) else [text]}
    if tool_calls:
        reply["tool_calls"] = [{"id": f"call_{i}_{name}", "name": name, "input": args}
                               for i, (name, args) in enumerate(tool_calls)]
    reply.update(extra)
    return reply


class McpServer:
    """The real MCP server made with the official SDK (tests/support/mcp-server), on a loopback port."""

    def __init__(self, *flags):
        folder = os.path.join(ROOT, "tests", "support", "mcp-server")
        self.process = subprocess.Popen(["node", os.path.join(folder, "server.mjs"), *flags], cwd=folder,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.port = _read_port(self.process, "port=", 30, "the MCP server")
        self.url = f"http://127.0.0.1:{self.port}/mcp"

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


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
