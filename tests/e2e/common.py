"""What every end-to-end scenario shares: the programs under test, one start of the
program on a data folder, and a wrapper that keeps evidence when a scenario fails."""
import contextlib
import fcntl
import os
import shutil
import subprocess
import sys

import harness

HOSTED_BUILTIN = "https://api.tarvelon.ai/tapi/v1"
KEY = "tk-e2e-4f1c2a9b7d"


class Programs:
    """Paths of the built program and of the fake provider; set once by the suite."""
    app = None
    fake = None


def fake_provider(replies, routes=None, folder=None):
    return harness.FakeProvider(Programs.fake, replies, routes, folder)


def start(home, fake=None, env=None):
    """Starts the program on `home`'s data folder, the hosted endpoint pointed at `fake`."""
    extra = {}
    if fake is not None:
        extra["NOKREM_HOSTED_BASE_URL"] = fake.hosted_base_url
    else:
        # Nothing may leave the machine: an unscripted call fails at once.
        extra["NOKREM_HOSTED_BASE_URL"] = "http://127.0.0.1:9/tapi/v1"
    extra.update(env or {})
    window = harness.Window(Programs.app, home.env(extra))
    window.wait_ready()
    return window


def backend_settings(key=KEY, **changes):
    """The settings record as the front-end saves it for the hosted provider."""
    record = {"api_key": key, "model": "tarvelon-ai", "base_url": HOSTED_BUILTIN, "max_tokens": 8192,
              "temperature": 0.3, "provider": "tarvelon", "provider_keys": {"tarvelon": key}}
    record.update(changes)
    return record


def configure(window, key=KEY):
    """Saves a key through the bridge and reloads the page, as after the onboarding."""
    assert window.invoke("save_settings", {"settings": backend_settings(key)}) == ("ok", None)
    window.reload()
    window.wait_ready()
    window.wait_css(".agent-panel textarea")
    assert not window.exists(".setup-overlay")


def locale_env(name):
    """The environment that starts the program in the UTF-8 locale `name` ("de_DE.UTF-8"),
    as a user's session would. A locale the system lacks is compiled once with localedef
    into the build tree's test-locales folder, shared with the C++ tests."""
    env = {"LANG": name, "LC_ALL": name}
    if subprocess.run(["locale"], env=dict(os.environ, LC_ALL=name), capture_output=True, text=True).stderr:
        folder = os.path.abspath(os.path.join(os.environ.get("NOKREM_BUILD_DIR", "build/dev"), "test-locales"))
        target = os.path.join(folder, name)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, ".lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if not os.path.exists(os.path.join(target, "LC_CTYPE")):
                partial = os.path.join(folder, ".partial-" + name)
                shutil.rmtree(partial, ignore_errors=True)
                # localedef exits 1 on mere warnings; the files it wrote decide.
                subprocess.run(["localedef", "-i", name.split(".")[0], "-f", "UTF-8", partial], capture_output=True)
                os.rename(partial, target)
        env["LOCPATH"] = folder
    # The scenario proves something only if the locale really takes effect.
    probe = subprocess.run(["locale", "decimal_point"], env=dict(os.environ, **env), capture_output=True, text=True)
    assert not probe.stderr, probe.stderr
    return env, probe.stdout.strip()


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def read(path):
    with open(path) as f:
        return f.read()


class Scenario:
    """Holds the windows, fakes and servers a scenario starts, and ends them all.

    When the scenario fails, the screen and the page text of the last open window go
    to build/test-artifacts/failed-<name>.png, and the tail of the program's output
    is printed.
    """

    def __init__(self, name):
        self.name = name
        self.home = harness.TempHome()
        self.windows = []
        self.others = []

    def start(self, fake=None, env=None):
        window = start(self.home, fake, env)
        self.windows.append(window)
        return window

    def close(self, window):
        window.close()
        self.windows.remove(window)

    def keep(self, thing):
        self.others.append(thing)
        return thing

    def evidence(self):
        slug = "".join(c if c.isalnum() else "-" for c in self.name.lower())
        for window in self.windows[-1:]:
            with contextlib.suppress(Exception):
                print("  screen:", window.screenshot(f"failed-{slug}.png"))
            with contextlib.suppress(Exception):
                print("  page text:\n    " + window.body_text().replace("\n", "\n    ")[:3000])
        for window in self.windows:
            with contextlib.suppress(Exception):
                tail = window.program_output()[-8000:]
                print("  program output (tail):\n    " + tail.replace("\n", "\n    "))

    def end(self):
        for window in self.windows:
            window.close()
        for thing in self.others:
            with contextlib.suppress(Exception):
                thing.stop()
        self.home.cleanup()


def scenario(test):
    """Turns test(scenario) into a runnable that cleans up and keeps evidence."""
    def run():
        s = Scenario(test.__name__)
        try:
            test(s)
        except Exception:
            print(f"evidence of {test.__name__}:")
            s.evidence()
            sys.stdout.flush()
            raise
        finally:
            s.end()
    return run
