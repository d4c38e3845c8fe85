"""A long conversation in the real window: one task taken through hundreds of
exchanges with the loopback fake provider answering in Markdown (code blocks,
tables, long lines), driven through WebKitWebDriver as the end-to-end suite does.

Reports the time from Send to an idle input for the first and the last block of
exchanges, the web process's memory (PSS) after each block, and its memory with
the same task opened fresh after a restart of the program; for that opening the
time to the first screen, to idle and the page's longest main-thread block, then
the frame times of scrolling the whole conversation. many_tasks() does start-up,
search and typing with tens of thousands of stored tasks.

Also times replies of deeply nested lists (nested_list_replies).

Used by bench/run (area "conversation"); run alone it compares programs in paired
rounds on the same machine load:

  conversation_bench.py FAKE_PROVIDER_SERVER PROGRAM [PROGRAM ...] [--exchanges N] [--rounds R]
                        [--tasks N | --messages N | --huge MB] [--cpus 2,3]
  conversation_bench.py --nested FAKE_PROVIDER_SERVER PROGRAM [PROGRAM ...]
  conversation_bench.py FAKE_PROVIDER_SERVER [PROGRAM ...] --bare BARE_WINDOW [--bare-keep 0,16]

--tasks N measures start-up, search, typing and memory with N stored tasks instead of
the conversation, --messages N opening a task of N messages and typing while it is
shown, --huge MB one reply of MB megabytes (memory, reopening its task, a click); --cpus holds the programs to those CPUs. --bare also does the conversation's
DOM work on a bare page in bare_window (bare_conversation) in each round: the floor
under the memory figures.
"""
import bisect
import os
import sqlite3
import statistics
import sys
import threading
import time
import uuid

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402
from selenium.common.exceptions import WebDriverException  # noqa: E402

KEY = "tk-bench-5e2d"
SETTLE_S = 3.0
BLOCK = 10

# Types `message` into the input as a user would and presses Send at `started`.
TYPE_AND_SEND = """
const area = document.querySelector('.agent-input textarea');
const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
setter.call(area, message);
area.dispatchEvent(new InputEvent('input', { bubbles: true }));
const started = performance.now();
document.querySelector('.agent-input button.send').click();
"""

# Types the message, presses Send and resolves with the ms until the input is idle:
# the run is over, the reloaded messages are on the page (the last one is the stored
# answer, none live), and two frames plus a task have passed, so the page has laid out
# what it built.
SEND_AND_WAIT = """
const [message, answer, done] = arguments;
""" + TYPE_AND_SEND + """const idle = () => !area.disabled && !document.querySelector('.message.live')
  && !document.querySelector('.task-panel .working')
  && [...document.querySelectorAll('.agent-output .message')].at(-1)?.textContent.includes(answer);
const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
(async () => {
  while (!idle()) await new Promise((resolve) => setTimeout(resolve, 5));
  await frame();
  await frame();
  await new Promise((resolve) => setTimeout(resolve, 0));
  done(performance.now() - started);
})();
"""


# The page's main thread as a chain of zero-delay timers: a gap between two of them
# is time the thread was busy. Gaps over 20 ms are kept with their ends, in the page's
# time (ms since performance.timeOrigin, itself ms since the epoch).
PROBE = """
const p = window.__probe = { origin: performance.timeOrigin, last: performance.now(), max: 0, long: [], on: true };
const tick = () => {
  const now = performance.now();
  const gap = now - p.last;
  if (gap > p.max) p.max = gap;
  if (gap > 20) p.long.push([p.last, now]);
  p.last = now;
  if (p.on) setTimeout(tick, 0);
};
setTimeout(tick, 0);
return performance.now();
"""

# Resolves, once `text` is inside the output's view, with the page time of the first
# frame that showed it.
FIRST_SCREEN = """
const [text, done] = arguments;
const inView = () => {
  const output = document.querySelector('.agent-output');
  if (!output) return false;
  const view = output.getBoundingClientRect();
  return Array.from(output.querySelectorAll('.message')).some((m) => {
    const r = m.getBoundingClientRect();
    return r.bottom > view.top && r.top < view.bottom && m.textContent.includes(text);
  });
};
const look = () => (inView() ? done(performance.now()) : requestAnimationFrame(look));
look();
"""

# Scrolls the output from its end to its top by `step` px a frame; resolves with the
# time between frames, ms.
SCROLL_UP = """
const [step, done] = arguments;
const output = document.querySelector('.agent-output');
output.scrollTop = output.scrollHeight;
const frames = [];
let last = null;
const frame = (now) => {
  if (last !== null) frames.push(now - last);
  last = now;
  if (output.scrollTop <= 0) return done(frames);
  output.scrollTop -= step;
  requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
"""
QUIET_S = 3.0
# How long the page's worker may parse a reply before the page gives up and shows its
# text escaped (DEADLINE_MS in ui/src/lib/replyRenderer.js): a freeze that comes with
# that fallback starts this long after the task was opened.
RENDER_DEADLINE_S = 5.0
# The most a page is waited for to become idle.
IDLE_TIMEOUT_S = 600.0


class BusyWatch:
    """Follows the web process's main thread every millisecond: its state in
    /proc/PID/task/PID/stat (running or waiting for a CPU, else asleep) and its CPU time
    in .../schedstat. A stretch of samples in which the thread never slept is a busy
    stretch of the page; its CPU time is what the page itself spent on it, whatever else
    the machine ran meanwhile. (The CPU time alone cannot tell: the kernel adds to it only
    at its ticks.) A sleep shorter than the sampling is missed, which joins two stretches,
    and many short tasks in a row (a large reply in pieces) are one stretch: the figure
    errs on the long side. The samples are kept, so the CPU time within any span of the
    page's own time can be read afterwards."""

    def __init__(self, pid):
        self.stat = f"/proc/{pid}/task/{pid}/stat"
        self.schedstat = f"/proc/{pid}/task/{pid}/schedstat"
        self.longest_cpu_ms = 0.0
        self.samples = []  # (seconds since the epoch, ns of CPU)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _sample(self):
        with open(self.stat) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        with open(self.schedstat) as f:
            ran = int(f.read().split()[0])
        return state == "R", ran

    def _run(self):
        start = None
        while not self._stop.is_set():
            busy, ran = self._sample()
            self.samples.append((time.time(), ran))
            if busy and start is None:
                start = ran
            elif not busy and start is not None:
                self.longest_cpu_ms = max(self.longest_cpu_ms, (ran - start) / 1e6)
                start = None
            time.sleep(0.001)

    def stop(self):
        self._stop.set()
        self._thread.join()
        return self.longest_cpu_ms

    def cpu_ms_between(self, begin, end):
        """CPU time the thread used between two moments (seconds since the epoch), ms:
        from the last sample at or before `begin` to the first at or after `end`."""
        times = [t for t, _ in self.samples]
        first = max(bisect.bisect_right(times, begin) - 1, 0)
        last = min(bisect.bisect_left(times, end), len(times) - 1)
        return (self.samples[last][1] - self.samples[first][1]) / 1e6 if self.samples else 0.0


class PageWatch:
    """The page's main thread from now until stop(): its longest block (the longest gap
    between two ticks of a zero-delay timer chain, wall time), the CPU time it spent
    within its blocks (the most in any one gap over 20 ms: what a load barely moves), and
    the CPU time of its longest busy stretch (BusyWatch)."""

    def __init__(self, window):
        self.window = window
        self.busy = BusyWatch(web_process(window))
        self.started = window.script(PROBE)

    def stop(self):
        """{"block", "block_cpu", "stretch_cpu": ms; "busy_until": page ms, the end of the
        last gap over 20 ms, or the start when there was none}."""
        p = self.window.script("window.__probe.on = false; return window.__probe")
        stretch = self.busy.stop()
        gaps = p["long"]
        in_gaps = [self.busy.cpu_ms_between((p["origin"] + a) / 1000, (p["origin"] + b) / 1000) for a, b in gaps]
        return {"block": p["max"], "block_cpu": max(in_gaps, default=0.0), "stretch_cpu": stretch,
                "busy_until": max([b for _, b in gaps], default=self.started)}


# Resolves, once a reply's row in the output's view shows something, with the page
# time of that frame. Reads no text: a reply of tens of MB would cost each frame.
FIRST_REPLY_SHOWN = """
const [done] = arguments;
const inView = () => {
  const output = document.querySelector('.agent-output');
  if (!output) return false;
  const view = output.getBoundingClientRect();
  return Array.from(output.querySelectorAll('.message.agent .markdown')).some((m) => {
    const r = m.getBoundingClientRect();
    return r.bottom > view.top && r.top < view.bottom && m.firstChild !== null;
  });
};
const look = () => (inView() ? done(performance.now()) : requestAnimationFrame(look));
look();
"""


# [page time now, page time of the end of the last gap over 20 ms, or 0].
LAST_GAP = """
const gaps = window.__probe.long;
return [performance.now(), gaps.length ? gaps[gaps.length - 1][1] : 0];
"""


def wait_idle(window, since, at_least_s):
    """Waits until `at_least_s` have passed since `since` (page ms) and the page has had
    no gap over 20 ms for QUIET_S. Each look waits for a busy page's thread."""
    deadline = time.monotonic() + IDLE_TIMEOUT_S
    while time.monotonic() < deadline:
        now, last_gap = window.script(LAST_GAP)
        if now - since >= at_least_s * 1000 and now - max(last_gap, since) >= QUIET_S * 1000:
            return
        time.sleep(0.25)
    raise RuntimeError(f"the page was not idle after {IDLE_TIMEOUT_S:.0f} s")


def open_task(window, title_css, last_text=None, at_least_s=None):
    """Clicks a task's row and measures its opening: {first_screen, idle, block,
    block_cpu, stretch_cpu} in ms. Without `last_text`, the first screen is the first
    frame showing a reply. Watches the page for QUIET_S after that; with `at_least_s`,
    for at least that long after the first screen (what the page renders after it
    starts then) and until it has been idle for QUIET_S."""
    watch = PageWatch(window)
    window.click_css(title_css)
    if last_text is None:
        shown = window.async_script(FIRST_REPLY_SHOWN)
    else:
        shown = window.async_script(FIRST_SCREEN, last_text)
    if at_least_s is None:
        time.sleep(QUIET_S)
    else:
        wait_idle(window, shown, at_least_s)
    seen = watch.stop()
    return {"first_screen": shown - watch.started, "idle": max(shown, seen["busy_until"]) - watch.started,
            "block": seen["block"], "block_cpu": seen["block_cpu"], "stretch_cpu": seen["stretch_cpu"]}


def reply(n):
    """The Markdown answer of exchange `n`: a long line, a table, a code block, a list."""
    long_line = " ".join(f"word{n}-{i}" for i in range(120))
    rows = "\n".join(f"| {n}.{r} | item {r} of answer {n} | {r * n % 97} | `value_{r}` |" for r in range(8))
    code = "\n".join(f"    let total_{i} = compute({n}, {i}) + offsets[{i}]; // part {i} of {n}" for i in range(24))
    return (f"## Answer {n}\n\nHere is what I found for request {n}. {long_line}\n\n"
            f"| id | name | score | key |\n|---|---|---|---|\n{rows}\n\n"
            f"```rust\nfn answer_{n}() {{\n{code}\n}}\n```\n\n"
            f"- first point of {n} with **bold** and *emphasis*\n- second point with a [link](https://example.com/{n})\n"
            f"- third point: `inline code {n}`\n\n> A quoted closing line for answer {n}.\n")


def answer_mark(n):
    """Words found in answer `n` only."""
    return f"Here is what I found for request {n}."


def pieces(text, count=8):
    size = -(-len(text) // count)
    return [text[i:i + size] for i in range(0, len(text), size)]


def web_process(window):
    for pid in harness._descendants(window.driver_process.pid):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() == "WebKitWebProces":
                    return pid
        except OSError:
            pass
    raise RuntimeError("no WebKitWebProcess under the driver")


def pss_mib(pid):
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1]) / 1024
    raise RuntimeError(f"no Pss in /proc/{pid}/smaps_rollup")


def peak_rss_mib(pid):
    """The most resident memory the process has had (the kernel's high-water mark)."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    raise RuntimeError(f"no VmHWM in /proc/{pid}/status")


class PeakPss:
    """The web process's highest PSS, sampled every `every` s until stop()."""

    def __init__(self, pid, every=0.25):
        self.pid, self.every, self.peak = pid, every, 0.0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            try:
                self.peak = max(self.peak, pss_mib(self.pid))
            except (OSError, RuntimeError):
                return
            self._stop.wait(self.every)

    def stop(self):
        self._stop.set()
        self._thread.join()
        return self.peak


def cpu_ms(pid):
    """CPU time the process has used, ms: unlike wall time, barely moved by other load."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")


def settled_pss(window):
    time.sleep(SETTLE_S)
    return pss_mib(web_process(window))


def anon_mib(pid):
    """The process's own memory, MiB: PSS of its anonymous and shared-memory pages
    (Pss_Anon + Pss_Shmem). Unlike the whole PSS it leaves out the libraries' code,
    whose share moves with every other process on the machine that maps them."""
    parts = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            name, _, rest = line.partition(":")
            if name in ("Pss_Anon", "Pss_Shmem"):
                parts[name] = int(rest.split()[0])
    if "Pss_Anon" not in parts:
        raise RuntimeError(f"no Pss_Anon in /proc/{pid}/smaps_rollup")
    return sum(parts.values()) / 1024


def settle_memory(window, result, name):
    """After SETTLE_S, the web process's PSS and own memory into result[name + "_pss"]
    and result[name + "_anon"], MiB."""
    time.sleep(SETTLE_S)
    pid = web_process(window)
    result[f"{name}_pss"], result[f"{name}_anon"] = pss_mib(pid), anon_mib(pid)


def configure(window):
    settings = {"api_key": KEY, "model": "tarvelon-ai", "base_url": "https://api.tarvelon.ai/tapi/v1",
                "max_tokens": 8192, "temperature": 0.3, "provider": "tarvelon", "provider_keys": {"tarvelon": KEY}}
    assert window.invoke("save_settings", {"settings": settings}) == ("ok", None)
    window.reload()
    window.wait_ready()
    window.wait_css(".agent-panel textarea")


def start(program, home, fake):
    window = harness.Window(program, home.env({"NOKREM_HOSTED_BASE_URL": fake.hosted_base_url}))
    window.wait_ready()
    return window


def conversation(program, fake_binary, exchanges=300, progress=None):
    """{"early": [ms], "late": [ms], "early_pss", "late_pss", "fresh_pss", and the same
    with _anon (anon_mib): MiB, "blocks": [(first, median ms)]}."""
    home = harness.TempHome()
    fake = harness.FakeProvider(fake_binary, [harness.sse_turn(pieces(reply(n))) for n in range(1, exchanges + 1)])
    window = None
    try:
        window = start(program, home, fake)
        configure(window)
        window.driver.set_script_timeout(120)
        times, cpu, result, blocks = [], [], {}, []
        page = web_process(window)
        for n in range(1, exchanges + 1):
            used = cpu_ms(page)
            times.append(window.async_script(SEND_AND_WAIT, f"Question {n}: show me the table and the code.",
                                             answer_mark(n)))
            cpu.append(cpu_ms(page) - used)
            if n == BLOCK:
                result["early"] = times[:BLOCK]
                settle_memory(window, result, "early")
                result["early_cpu"] = cpu[:BLOCK]
            if n % BLOCK == 0:
                # One model request per exchange: the answer on show is the one scripted for it.
                last = window.script("const m = document.querySelectorAll('.agent-output .message');"
                                     " return m.length ? m[m.length - 1].textContent : ''")
                if f"Answer {n}" not in last:
                    raise RuntimeError(f"exchange {n} shows another answer: {last[:80]!r}")
                blocks.append((n - BLOCK + 1, statistics.median(times[-BLOCK:])))
                if progress:
                    progress(f"  exchanges {n - BLOCK + 1}-{n}: median {blocks[-1][1]:.0f} ms")
        result["late"] = times[-BLOCK:]
        settle_memory(window, result, "late")
        result["late_cpu"] = cpu[-BLOCK:]
        result["blocks"] = blocks
        window.close()

        # The same task opened fresh in a new start of the program.
        window = start(program, home, fake)
        window.wait_css(".task-item")
        window.driver.set_window_size(1200, 800)
        time.sleep(SETTLE_S)
        result["open"] = open_task(window, ".task-item-body", f"Answer {exchanges}")
        settle_memory(window, result, "fresh")
        # A program that builds every row may take minutes to scroll through them.
        window.driver.set_script_timeout(900)
        result["frames"] = window.async_script(SCROLL_UP, 400)
        return result
    finally:
        if window:
            window.close()
        fake.stop()
        home.cleanup()


# The floor under the conversation's memory: a bare WebKitGTK window (bare_window)
# showing a static page with the program's stylesheet and no front-end, in which the
# bench does the conversation's DOM work itself. The replies are rendered to HTML once
# beforehand by the page's own renderer (render_replies.mjs).
BARE_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>bare conversation</title>{styles}
<style>.agent-output {{ height: 100vh; overflow-y: auto; }}</style></head>
<body><div class="agent-panel"><div class="agent-output"><div class="message-list"></div></div></div></body></html>
"""

# Builds a row of the message list as the program does: a label and the text (user)
# or the rendered reply (agent); a live row has the class "live".
BARE_ROW = """
window.__row = (role, html, live) => {
  const row = document.createElement('div');
  row.className = `message ${role === 'user' ? 'user' : 'agent'}${live ? ' live' : ''}`;
  const label = document.createElement('div');
  label.className = 'message-label';
  label.textContent = role === 'user' ? 'You' : 'Agent';
  const body = document.createElement('div');
  body.className = role === 'user' ? 'user-text' : 'markdown';
  if (role === 'user') body.textContent = html; else body.innerHTML = html;
  row.append(label, body);
  return row;
};
window.__laidOut = () => new Promise((resolve) =>
  requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 0))));
"""

# One live exchange: the question's row, a live reply row showing each streamed piece
# of the answer in turn (each laid out), then that row replaced by the stored answer's
# and laid out. With `keep`, only the last `keep` rows stay in the page, as in a list
# that builds only the rows near the view.
BARE_EXCHANGE = """
const [question, streamed, answer, keep, done] = arguments;
const list = document.querySelector('.message-list');
const output = document.querySelector('.agent-output');
(async () => {
  list.append(window.__row('user', question));
  const live = window.__row('agent', '', true);
  list.append(live);
  const box = live.querySelector('.markdown');
  for (const html of streamed) {
    box.innerHTML = html;
    output.scrollTop = output.scrollHeight;
    await window.__laidOut();
  }
  live.replaceWith(window.__row('agent', answer));
  if (keep) while (list.children.length > keep) list.firstElementChild.remove();
  output.scrollTop = output.scrollHeight;
  await window.__laidOut();
  window.__exchanges = (window.__exchanges ?? 0) + 1;
  done(list.children.length);
})();
"""

# The same rows put into a fresh page at once, then laid out.
BARE_OPEN = """
const [rows, done] = arguments;
const list = document.querySelector('.message-list');
const output = document.querySelector('.agent-output');
list.append(...rows.map(([role, html]) => window.__row(role, html)));
output.scrollTop = output.scrollHeight;
window.__laidOut().then(() => done(list.children.length));
"""


def rendered_replies(texts):
    """The HTML the page's renderer makes of each text."""
    import json
    import subprocess
    done = subprocess.run(["node", os.path.join(ROOT, "bench", "startup", "render_replies.mjs")],
                          input=json.dumps(texts), capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def bare_page_dir(folder):
    """Writes the bare page, with the built front-end's stylesheets, into `folder`."""
    import shutil
    dist = os.path.join(ROOT, "ui", "dist")
    styles = []
    assets = os.path.join(dist, "assets")
    if os.path.isdir(assets):
        shutil.copytree(assets, os.path.join(folder, "assets"))
        styles = [f'<link rel="stylesheet" href="assets/{name}">' for name in sorted(os.listdir(assets))
                  if name.endswith(".css")]
    if not styles:
        raise RuntimeError(f"no stylesheet in {assets}: build the front-end first")
    with open(os.path.join(folder, "index.html"), "w") as f:
        f.write(BARE_PAGE.format(styles="".join(styles)))
    return folder


# The bare page's variants: every row kept in the page, and only the last screenful
# or so, about what a list that builds the rows near the view holds at its end.
BARE_KEEP = (0, 16)


def bare_conversation(bare_binary, exchanges=300, keep=0, progress=None):
    """The conversation's DOM work on a bare page: `exchanges` live exchanges, then the
    same rows put at once into a fresh page in a new process. keep=0 keeps every row in
    the page, else only the last `keep`. {"early_pss", "late_pss", "fresh_pss", and the
    same with _anon (anon_mib): MiB}."""
    questions = [f"Question {n}: show me the table and the code." for n in range(1, exchanges + 1)]
    texts = [reply(n) for n in range(1, exchanges + 1)]
    prefixes = [["".join(p[:i + 1]) for i in range(len(p))] for p in (pieces(t) for t in texts)]
    flat = rendered_replies([x for group in prefixes for x in group])
    streamed, at = [], 0
    for group in prefixes:
        streamed.append(flat[at:at + len(group)])
        at += len(group)
    home = harness.TempHome()
    page = bare_page_dir(os.path.join(home.root, "page"))
    args = ("--automation", "--page", page)
    result = {}
    window = None
    try:
        window = harness.Window(bare_binary, home.env(), args)
        window.driver.set_window_size(1200, 800)
        harness.wait_for(lambda: window.exists(".message-list"), timeout=60, what="the bare page")
        window.script(BARE_ROW)
        for n in range(1, exchanges + 1):
            try:
                window.async_script(BARE_EXCHANGE, questions[n - 1], streamed[n - 1][:-1], streamed[n - 1][-1], keep)
            except WebDriverException as error:
                # Now and then, under load, the driver cannot read what the script
                # answered: the page's own count says whether the exchange was done.
                if "parse script result" not in str(error):
                    raise
                harness.wait_for(lambda: window.script("return window.__exchanges ?? 0") >= n, timeout=120,
                                 what=f"bare exchange {n}")
            if n == BLOCK:
                settle_memory(window, result, "early")
            if progress and n % 100 == 0:
                progress(f"  bare page{', rows kept ' + str(keep) if keep else ''}: {n} exchanges")
        settle_memory(window, result, "late")
        window.close()

        window = harness.Window(bare_binary, home.env(), args)
        window.driver.set_window_size(1200, 800)
        harness.wait_for(lambda: window.exists(".message-list"), timeout=60, what="the bare page")
        time.sleep(SETTLE_S)
        window.script(BARE_ROW)
        rows = [row for n in range(exchanges) for row in (("user", questions[n]), ("agent", streamed[n][-1]))]
        window.async_script(BARE_OPEN, rows[-keep:] if keep else rows)
        settle_memory(window, result, "fresh")
        return result
    finally:
        if window:
            window.close()
        home.cleanup()


def bare_summary(name, keep, r):
    kept = f", only the last {keep} rows kept" if keep else ", every row kept"
    return (f"{name}: bare page doing the conversation's DOM work{kept}: web process PSS {r['early_pss']:.0f} /"
            f" {r['late_pss']:.0f} MiB after exchange {BLOCK} / the last, {r['fresh_pss']:.0f} MiB with the same rows"
            f" put at once into a fresh page, live/fresh {r['late_pss'] / r['fresh_pss']:.2f}; own memory (anonymous"
            f" and shared) {r['early_anon']:.0f} / {r['late_anon']:.0f} / {r['fresh_anon']:.0f} MiB, live/fresh"
            f" {r['late_anon'] / r['fresh_anon']:.2f}")


# Types the message, presses Send and resolves with the ms until the run is over and
# the stored reply has replaced the live one; reads no text of the reply.
SEND_AND_WAIT_HUGE = """
const [message, done] = arguments;
""" + TYPE_AND_SEND + """const idle = () => !area.disabled && !document.querySelector('.message.live')
  && !document.querySelector('.task-panel .working')
  && !![...document.querySelectorAll('.agent-output .message')].at(-1)?.classList.contains('agent');
(async () => {
  while (!idle()) await new Promise((resolve) => setTimeout(resolve, 20));
  await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  done(performance.now() - started);
})();
"""


def huge_text(size):
    """`size` characters of Markdown: the conversation's answers one after another."""
    parts, total, n = [], 0, 1
    while total < size:
        parts.append(reply(n))
        total += len(parts[-1])
        n += 1
    return "".join(parts)[:size]


def huge_reply(program, fake_binary, size=50_000_000, progress=None):
    """One reply of `size` characters streamed in 64 KiB pieces, then its task opened
    after a restart and the input clicked: {"send": ms from Send to idle, "live_peak_pss",
    "live_peak_rss": MiB while it came, "open": open_task(), "open_peak_pss",
    "open_peak_rss", "click": ms from the click to the input holding the focus,
    "click_block", ...}."""
    text = huge_text(size)
    step = 64 * 1024
    home = harness.TempHome()
    fake = harness.FakeProvider(fake_binary, [harness.sse_turn([text[i:i + step] for i in range(0, len(text), step)])])
    del text
    window = None
    result = {}
    try:
        window = start(program, home, fake)
        configure(window)
        page = web_process(window)
        peak = PeakPss(page)
        result["send"] = window.async_script(SEND_AND_WAIT_HUGE, "Question 1: everything at once.", timeout=3600)
        time.sleep(SETTLE_S)
        result["live_peak_pss"], result["live_peak_rss"] = peak.stop(), peak_rss_mib(page)
        result["live_pss"] = pss_mib(page)
        if progress:
            progress(f"  a reply of {size / 1e6:.0f} MB: Send to idle {result['send'] / 1000:.1f} s, web process peak"
                     f" PSS {result['live_peak_pss']:.0f} MiB (RSS high-water mark {result['live_peak_rss']:.0f} MiB),"
                     f" {result['live_pss']:.0f} MiB after")
        window.close()

        window = start(program, home, fake)
        window.wait_css(".task-item")
        window.driver.set_window_size(1200, 800)
        time.sleep(SETTLE_S)
        page = web_process(window)
        peak = PeakPss(page)
        window.driver.set_script_timeout(3600)
        # Past the worker's deadline: a reply whose parse is given up is put on the page
        # then, the deadline's time after its row was built.
        result["open"] = open_task(window, ".task-item-body", at_least_s=RENDER_DEADLINE_S + QUIET_S)
        # The click is timed from before the input is looked up: each WebDriver command
        # waits for the page's thread.
        watch = PageWatch(window)
        t0 = time.monotonic()
        window.find(".agent-input textarea").click()
        harness.wait_for(lambda: window.script("return document.activeElement ==="
                                               " document.querySelector('.agent-input textarea')"),
                         timeout=3600, interval=0.01, what="the input to take the focus")
        took = (time.monotonic() - t0) * 1000
        time.sleep(1.0)
        keep(result, "click", took, watch.stop())
        result["open_peak_pss"], result["open_peak_rss"] = peak.stop(), peak_rss_mib(page)
        result["open_pss"] = pss_mib(page)
        if progress:
            o = result["open"]
            progress(f"  its task reopened: first screen {o['first_screen']:.0f} ms, idle {o['idle']:.0f} ms, longest"
                     f" block {o['block']:.0f} ms (most CPU in one block {o['block_cpu']:.0f}); then a click on the"
                     f" input {result['click']:.0f} ms ({blocks_said(result, 'click')}); web process peak PSS"
                     f" {result['open_peak_pss']:.0f} MiB (RSS high-water mark {result['open_peak_rss']:.0f} MiB),"
                     f" {result['open_pss']:.0f} MiB after")
        return result
    finally:
        if window:
            window.close()
        fake.stop()
        home.cleanup()


TYPED = "hello world"  # 11 characters


def store_tasks(home, count):
    """Writes `count` tasks into the program's store while the program is stopped."""
    now = int(time.time() * 1000)
    statuses = ("completed", "failed", "completed", "planning")
    with sqlite3.connect(os.path.join(home.app_data, "tarvelon-nokrem.db")) as db:
        db.executemany("INSERT INTO tasks (id, title, description, status, current_step, project_path, created_at,"
                       " updated_at) VALUES (?, ?, ?, ?, 0, NULL, ?, ?)",
                       ((str(uuid.uuid4()), f"Stored task {i}: look into part {i}", f"Look into part {i} of the work",
                         statuses[i % len(statuses)], now - i * 1000, now - i * 1000) for i in range(count)))


def timed_keys(window, css, keys, done):
    """Sends `keys` to the element `css`; (ms until `done()` holds, PageWatch.stop())."""
    element = window.find(css)
    watch = PageWatch(window)
    t0 = time.monotonic()
    element.send_keys(*keys)
    harness.wait_for(done, timeout=600, interval=0.01, what=f"the page to take the keys in {css}")
    took = (time.monotonic() - t0) * 1000
    time.sleep(1.0)
    return took, watch.stop()


def typing(window):
    """Types 11 characters into the input: (ms until the input holds them, PageWatch.stop())."""
    return timed_keys(window, ".agent-input textarea", [TYPED],
                      lambda: window.script("return document.querySelector('.agent-input textarea').value"
                                            " === arguments[0]", TYPED))


def keep(result, key, took, seen):
    """Puts a measure and its blocks into `result`: key, key_block, key_block_cpu, key_stretch_cpu."""
    result[key] = took
    for name in ("block", "block_cpu", "stretch_cpu"):
        result[f"{key}_{name}"] = seen[name]


def blocks_said(result, key):
    return (f"longest block {result[f'{key}_block']:.0f}, most CPU in one block {result[f'{key}_block_cpu']:.0f},"
            f" busy stretch CPU {result[f'{key}_stretch_cpu']:.0f}")


def prepared_home(program, prepare=None):
    """A data folder with a key saved; `prepare(window)` runs in the program before it
    is closed and its answer is returned beside the folder."""
    home = harness.TempHome()
    window = harness.Window(program, home.env())
    try:
        window.wait_ready()
        configure(window)
        return home, prepare(window) if prepare else None
    except Exception:
        home.cleanup()
        raise
    finally:
        window.close()


def many_tasks(program, count, progress=None):
    """Start-up, search, clearing the search and typing with `count` stored tasks:
    {"start": ms, "start_block", "start_block_cpu", "start_stretch_cpu", and the same for
    "search", "clear" and "typing"}."""
    from selenium.webdriver.common.keys import Keys
    home, _ = prepared_home(program)
    window = None
    try:
        if count:
            store_tasks(home, count)
        result = {}
        t0 = time.monotonic()
        window = harness.Window(program, home.env())
        # The busy stretch counts from the program's start, the blocks from the page's.
        busy = BusyWatch(web_process(window))
        window.wait_ready(timeout=600)
        watch = PageWatch(window)
        harness.wait_for(lambda: window.exists(".task-item") or not count, timeout=600, what="the task list")
        took = (time.monotonic() - t0) * 1000
        time.sleep(QUIET_S)
        seen = watch.stop()
        keep(result, "start", took, dict(seen, stretch_cpu=busy.stop()))
        page = web_process(window)
        result["pss"], result["peak_rss"] = settled_pss(window), peak_rss_mib(page)
        if progress:
            progress(f"  {count} tasks: start-up {result['start']:.0f} ms, then {blocks_said(result, 'start')};"
                     f" web process PSS {result['pss']:.0f} MiB (RSS high-water mark {result['peak_rss']:.0f} MiB)")
        wanted = f"part {count - 1}" if count else "part"
        keep(result, "search", *timed_keys(
            window, ".sidebar-search", [wanted],
            lambda: window.script("const t = document.querySelectorAll('.task-item-title');"
                                  " return t.length <= 1 && document.querySelector('.sidebar-search').value === arguments[0]",
                                  wanted)))
        keep(result, "clear", *timed_keys(
            window, ".sidebar-search", [Keys.CONTROL, "a", Keys.NULL, Keys.BACKSPACE],
            lambda: window.script("return document.querySelector('.sidebar-search').value === ''"
                                  " && document.querySelectorAll('.task-item').length >= Math.min(arguments[0], 2)",
                                  count)))
        keep(result, "typing", *typing(window))
        if progress:
            progress(f"  {count} tasks: search {result['search']:.0f} ms ({blocks_said(result, 'search')}),"
                     f" clearing it {result['clear']:.0f} ms ({blocks_said(result, 'clear')}), typing {len(TYPED)}"
                     f" characters {result['typing']:.0f} ms ({blocks_said(result, 'typing')})")
        return result
    finally:
        if window:
            window.close()
        home.cleanup()


def store_messages(home, task_id, count):
    """Writes `count` short messages into a stored task while the program is stopped."""
    with sqlite3.connect(os.path.join(home.app_data, "tarvelon-nokrem.db")) as db:
        db.executemany("INSERT INTO task_messages (id, task_id, role, content, timestamp) VALUES (?, ?, ?, ?, ?)",
                       ((str(uuid.uuid4()), task_id, "user" if i % 2 == 0 else "assistant",
                         f"Message {i}: a short line of the exchange number {i // 2}." if i % 2 == 0 else
                         f"Answer {i}: **done**, see `item_{i}` and the [log](https://example.com/{i}).",
                         1_700_000_000_000 + i) for i in range(count)))


def big_task(program, count, progress=None):
    """A stored task of `count` messages opened after a start, then 11 characters typed
    into the input while it is shown: {"open": open_task(), "typing", "typing_block", ...}."""
    def create(window):
        status, task = window.invoke("create_task", {"title": "A very long task", "description": "x",
                                                     "projectPath": None})
        if status != "ok":
            raise RuntimeError(f"create_task: {task}")
        return task
    home, task = prepared_home(program, create)
    window = None
    try:
        store_messages(home, task["id"], count)
        window = harness.Window(program, home.env())
        window.wait_ready()
        window.wait_css(".task-item")
        window.driver.set_window_size(1200, 800)
        time.sleep(SETTLE_S)
        result = {"open": open_task(window, ".task-item-body", f"Answer {count - 1}:")}
        keep(result, "typing", *typing(window))
        if progress:
            o = result["open"]
            progress(f"  a task of {count} messages: first screen {o['first_screen']:.0f} ms, idle {o['idle']:.0f} ms,"
                     f" longest block {o['block']:.0f} ms (most CPU in one block {o['block_cpu']:.0f}, busy stretch CPU"
                     f" {o['stretch_cpu']:.0f}); typing {len(TYPED)} characters {result['typing']:.0f} ms"
                     f" ({blocks_said(result, 'typing')})")
        return result
    finally:
        if window:
            window.close()
        home.cleanup()


# The nested lists that held the page's engine for seconds to minutes, as replies; the
# first is also streamed in pieces of 100 characters, as a model would send it.
NESTED_REPLIES = [
    ("'- ' x 1000, streamed", "- " * 1000 + "x", 100),
    ("'- ' x 1000", "- " * 1000 + "x", 0),
    ("'- ' x 2000", "- " * 2000 + "x", 0),
    ("'- ' x 4000", "- " * 4000 + "x", 0),
    ("'1. ' x 16000", "1. " * 16000 + "x", 0),
]

# Sends the message and resolves with [ms from Send until the reply is rendered (an
# element in the newest stored reply, none live), the page thread's longest block].
SEND_AND_RENDER = """
const [message, expected, done] = arguments;
// Only the rows near the view are in the page: the new reply is the newest row that
// was not there before Send.
const before = [...document.querySelectorAll('.agent-output .message.agent .markdown')].at(-1) ?? null;
let last = performance.now(), longest = 0, running = true;
const tick = () => {
  const now = performance.now();
  longest = Math.max(longest, now - last);
  last = now;
  if (running) setTimeout(tick, 5);
};
setTimeout(tick, 5);
""" + TYPE_AND_SEND + """const rendered = () => {
  const newest = [...document.querySelectorAll('.agent-output .message.agent .markdown')].at(-1);
  return !area.disabled && !document.querySelector('.message.live') && !!newest && newest !== before
    && !!newest.firstElementChild;
};
(async () => {
  while (!rendered()) await new Promise((resolve) => setTimeout(resolve, 5));
  const took = performance.now() - started;
  await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  running = false;
  done([took, longest]);
})();
"""


def nested_list_replies(program, fake_binary):
    """[(label, characters, ms from Send to rendered, longest main-thread block ms)]."""
    home = harness.TempHome()
    turns = [harness.sse_turn([text[i:i + piece] for i in range(0, len(text), piece)] if piece else [text])
             for _, text, piece in NESTED_REPLIES]
    fake = harness.FakeProvider(fake_binary, turns)
    window = None
    try:
        window = start(program, home, fake)
        configure(window)
        window.driver.set_script_timeout(600)
        out = []
        for n, (label, text, _) in enumerate(NESTED_REPLIES, start=1):
            took, longest = window.async_script(SEND_AND_RENDER, f"Question {n}", n)
            out.append((label, len(text), took, longest))
        return out
    finally:
        if window:
            window.close()
        fake.stop()
        home.cleanup()


def summary(name, r):
    return (f"{name}: Send to idle, exchanges 1-{BLOCK} median {statistics.median(r['early']):.0f} ms"
            f" (max {max(r['early']):.0f}), last {BLOCK} median {statistics.median(r['late']):.0f} ms"
            f" (max {max(r['late']):.0f}), late/early {statistics.median(r['late']) / statistics.median(r['early']):.2f};"
            f" web process CPU per exchange {statistics.median(r['early_cpu']):.0f} / {statistics.median(r['late_cpu']):.0f} ms"
            f" (late/early {statistics.median(r['late_cpu']) / max(statistics.median(r['early_cpu']), 1):.2f});"
            f" web process PSS {r['early_pss']:.0f} / {r['late_pss']:.0f} MiB after the blocks,"
            f" {r['fresh_pss']:.0f} MiB opened fresh, live/fresh {r['late_pss'] / r['fresh_pss']:.2f};"
            f" own memory (anonymous and shared) {r['early_anon']:.0f} / {r['late_anon']:.0f} / {r['fresh_anon']:.0f} MiB,"
            f" live/fresh {r['late_anon'] / r['fresh_anon']:.2f};"
            f" opened fresh: first screen {r['open']['first_screen']:.0f} ms, idle {r['open']['idle']:.0f} ms,"
            f" longest block {r['open']['block']:.0f} ms (most CPU in one block {r['open']['block_cpu']:.0f} ms, busy stretch CPU"
            f" {r['open']['stretch_cpu']:.0f} ms); scrolling it: frame median {percentile(r['frames'], 50):.1f} ms,"
            f" p95 {percentile(r['frames'], 95):.1f} ms over {len(r['frames'])} frames")


def percentile(values, p):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def tasks_summary(name, count, r):
    return (f"{name}: {count} tasks: start-up {r['start']:.0f} ms ({blocks_said(r, 'start')}),"
            f" web process PSS {r['pss']:.0f} MiB (RSS high-water mark {r['peak_rss']:.0f} MiB),"
            f" search {r['search']:.0f} ms ({blocks_said(r, 'search')}), clearing it {r['clear']:.0f} ms"
            f" ({blocks_said(r, 'clear')}), typing {len(TYPED)} characters {r['typing']:.0f} ms ({blocks_said(r, 'typing')})")


def main(argv):
    if argv[:1] == ["--nested"]:
        with harness.display():
            for program in argv[2:]:
                for label, chars, took, longest in nested_list_replies(program, argv[1]):
                    print(f"{program}: {label} ({chars} characters): rendered after {took:.0f} ms,"
                          f" longest main-thread block {longest:.0f} ms", flush=True)
        return
    exchanges, rounds, tasks, messages, bare, huge, programs = 300, 1, None, None, None, None, []
    bare_keep = BARE_KEEP
    args = iter(argv)
    for arg in args:
        if arg == "--bare":
            bare = next(args)
        elif arg == "--bare-keep":
            bare_keep = [int(k) for k in next(args).split(",")]
        elif arg == "--huge":
            huge = int(next(args))
        elif arg == "--exchanges":
            exchanges = int(next(args))
        elif arg == "--rounds":
            rounds = int(next(args))
        elif arg == "--tasks":
            tasks = int(next(args))
        elif arg == "--messages":
            messages = int(next(args))
        elif arg == "--cpus":
            os.sched_setaffinity(0, {int(c) for c in next(args).split(",")})
        else:
            programs.append(arg)
    fake, programs = programs[0], programs[1:]
    def say(text):
        print(text, file=sys.stderr, flush=True)

    with harness.display():
        for round_number in range(rounds):
            for program in programs:
                say(f"round {round_number + 1}, {program}, load {os.getloadavg()[0]:.1f}")
                if huge is not None:
                    huge_reply(program, fake, huge * 1_000_000, say)
                elif messages is not None:
                    big_task(program, messages, say)
                elif tasks is not None:
                    print(tasks_summary(program, tasks, many_tasks(program, tasks, say)), flush=True)
                else:
                    print(summary(program, conversation(program, fake, exchanges, say)), flush=True)
            if bare:
                for keep in bare_keep:
                    say(f"round {round_number + 1}, bare page, load {os.getloadavg()[0]:.1f}")
                    print(bare_summary(bare, keep, bare_conversation(bare, exchanges, keep, say)), flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
