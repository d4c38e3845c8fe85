"""A long conversation in the real window: one task taken through hundreds of
exchanges with the loopback fake provider answering in Markdown (code blocks,
tables, long lines), driven through WebKitWebDriver as the end-to-end suite does.

Reports the time from Send to an idle input for the first and the last block of
exchanges, the web process's memory (PSS) after each block, and its memory with
the same task opened fresh after a restart of the program.

Also times replies of deeply nested lists (nested_list_replies).

Used by bench/run (area "conversation"); run alone it compares programs in paired
rounds on the same machine load:

  conversation_bench.py FAKE_PROVIDER_SERVER PROGRAM [PROGRAM ...] [--exchanges N] [--rounds R]
  conversation_bench.py --nested FAKE_PROVIDER_SERVER PROGRAM [PROGRAM ...]
"""
import os
import statistics
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402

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
# the run is over, the reloaded messages are on the page (2 per exchange, none live),
# and two frames plus a task have passed, so the page has laid out what it built.
SEND_AND_WAIT = """
const [message, expected, done] = arguments;
""" + TYPE_AND_SEND + """const idle = () => !area.disabled && !document.querySelector('.message.live')
  && !document.querySelector('.task-panel .working')
  && document.querySelectorAll('.agent-output .message').length === expected;
const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
(async () => {
  while (!idle()) await new Promise((resolve) => setTimeout(resolve, 5));
  await frame();
  await frame();
  await new Promise((resolve) => setTimeout(resolve, 0));
  done(performance.now() - started);
})();
"""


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


def settled_pss(window):
    time.sleep(SETTLE_S)
    return pss_mib(web_process(window))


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
    """{"early": [ms], "late": [ms], "early_pss", "late_pss", "fresh_pss": MiB, "blocks": [(first, median ms)]}."""
    home = harness.TempHome()
    fake = harness.FakeProvider(fake_binary, [harness.sse_turn(pieces(reply(n))) for n in range(1, exchanges + 1)])
    window = None
    try:
        window = start(program, home, fake)
        configure(window)
        window.driver.set_script_timeout(120)
        times, result, blocks = [], {}, []
        for n in range(1, exchanges + 1):
            times.append(window.async_script(SEND_AND_WAIT, f"Question {n}: show me the table and the code.", 2 * n))
            if n == BLOCK:
                result["early"], result["early_pss"] = times[:BLOCK], settled_pss(window)
            if n % BLOCK == 0:
                # One model request per exchange: the answer on show is the one scripted for it.
                last = window.script("const m = document.querySelectorAll('.agent-output .message');"
                                     " return m.length ? m[m.length - 1].textContent : ''")
                if f"Answer {n}" not in last:
                    raise RuntimeError(f"exchange {n} shows another answer: {last[:80]!r}")
                blocks.append((n - BLOCK + 1, statistics.median(times[-BLOCK:])))
                if progress:
                    progress(f"  exchanges {n - BLOCK + 1}-{n}: median {blocks[-1][1]:.0f} ms")
        result["late"], result["late_pss"] = times[-BLOCK:], settled_pss(window)
        result["blocks"] = blocks
        window.close()

        # The same task opened fresh in a new start of the program.
        window = start(program, home, fake)
        window.wait_css(".task-item")
        window.click_css(".task-item")
        harness.wait_for(lambda: window.count(".agent-output .message") == 2 * exchanges, timeout=120,
                         what="the stored conversation")
        result["fresh_pss"] = settled_pss(window)
        return result
    finally:
        if window:
            window.close()
        fake.stop()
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
let last = performance.now(), longest = 0, running = true;
const tick = () => {
  const now = performance.now();
  longest = Math.max(longest, now - last);
  last = now;
  if (running) setTimeout(tick, 5);
};
setTimeout(tick, 5);
""" + TYPE_AND_SEND + """const rendered = () => {
  const m = document.querySelectorAll('.agent-output .message.agent .markdown');
  return !area.disabled && !document.querySelector('.message.live') && m.length === expected
    && !!m[m.length - 1].firstElementChild;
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
            f" web process PSS {r['early_pss']:.0f} / {r['late_pss']:.0f} MiB after the blocks,"
            f" {r['fresh_pss']:.0f} MiB opened fresh, live/fresh {r['late_pss'] / r['fresh_pss']:.2f}")


def main(argv):
    if argv[:1] == ["--nested"]:
        with harness.display():
            for program in argv[2:]:
                for label, chars, took, longest in nested_list_replies(program, argv[1]):
                    print(f"{program}: {label} ({chars} characters): rendered after {took:.0f} ms,"
                          f" longest main-thread block {longest:.0f} ms", flush=True)
        return
    exchanges, rounds, programs = 300, 1, []
    args = iter(argv)
    for arg in args:
        if arg == "--exchanges":
            exchanges = int(next(args))
        elif arg == "--rounds":
            rounds = int(next(args))
        else:
            programs.append(arg)
    fake, programs = programs[0], programs[1:]
    with harness.display():
        for round_number in range(rounds):
            for program in programs:
                say = lambda text: print(text, file=sys.stderr, flush=True)  # noqa: E731
                say(f"round {round_number + 1}, {program}, load {os.getloadavg()[0]:.1f}")
                print(summary(program, conversation(program, fake, exchanges, say)), flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
