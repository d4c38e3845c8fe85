"""Start-up time, memory and event latency of the real program next to a bare
GTK + WebKitGTK window, both measured by the same preloaded probe (probe.cpp).

Used by bench/run; needs a display (one Xvfb is started when DISPLAY is unset).
"""
import http.server
import os
import shutil
import signal
import statistics
import subprocess
import tempfile
import threading
import time

NOKREM_EVENT_PREFIX = 'window.__NOKREM_RECEIVE__({"event":"agent-event","payload":{"type":"text"'
NOKREM_REPLY_PREFIX = 'window.__NOKREM_RECEIVE__({"id":'
BARE_EVENT_PREFIX = "window.__bench("
# A stateless run whose only listener does nothing, started once the page has loaded
# and had a moment to finish its own start (a steady state, as in the bare window).
START_RUN = ("setTimeout(() => window.__NOKREM__.listen('agent-event', () => {}).then(() =>"
             " window.__NOKREM__.invoke('run_agent', {request: {message: 'go'}})), 1500);")


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except (OSError, IndexError):
            pass
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        todo.extend(children.get(current, []))
    return found


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            pass
    return total


def kill_tree(process):
    for pid in reversed(descendants(process.pid)):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    process.wait()


def wait_lines(path, word, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path):
            with open(path) as f:
                lines = f.read().splitlines()
            if any(line.split(" ", 1)[0] == word for line in lines):
                return lines
        time.sleep(0.01)
    raise RuntimeError(f"no '{word}' from the probe within {timeout} s")


class Home:
    """A throw-away HOME and XDG folders, so the real program never sees the user's data."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="nokrem-bench-")
        self.dirs = {name: os.path.join(self.root, name) for name in ("home", "data", "config", "tmp")}
        for d in self.dirs.values():
            os.makedirs(d)

    def env(self, probe, out, extra=None):
        env = dict(os.environ)
        env.update({"HOME": self.dirs["home"], "XDG_DATA_HOME": self.dirs["data"],
                    "XDG_CONFIG_HOME": self.dirs["config"], "TMPDIR": self.dirs["tmp"],
                    "LD_PRELOAD": probe, "NOKREM_PROBE_OUT": out,
                    # Nothing may leave the machine.
                    "NOKREM_HOSTED_BASE_URL": "http://127.0.0.1:9/tapi/v1"})
        env.update(extra or {})
        return env

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


def one_start(argv, env, out, settle):
    """(ms from exec to the first finished page load, PSS in KiB of the process tree after `settle` s)."""
    if os.path.exists(out):
        os.remove(out)
    started = time.monotonic_ns()
    process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    try:
        lines = wait_lines(out, "load", 60)
        loaded = int(next(line for line in lines if line.startswith("load ")).split()[1])
        time.sleep(settle)
        return (loaded - started) / 1e6, pss_kib(descendants(process.pid))
    finally:
        kill_tree(process)


def startup(nokrem, bare, probe, runs=5, settle=1.0, page=None):
    """Medians over `runs` alternating starts: {"nokrem": (ms, KiB), "bare": (ms, KiB)},
    and "page" (the bare window showing the built front-end in `page`) when given."""
    home = Home()
    out = os.path.join(home.root, "probe.out")
    try:
        # A first start makes the data folder (database, skills); the measured ones find it.
        one_start([nokrem], home.env(probe, out), out, 0)
        results = {"nokrem": [], "bare": []}
        if page:
            results["page"] = []
        for _ in range(runs):
            results["bare"].append(one_start([bare], home.env(probe, out), out, settle))
            if page:
                results["page"].append(one_start([bare, "--page", page], home.env(probe, out), out, settle))
            results["nokrem"].append(one_start([nokrem], home.env(probe, out), out, settle))
        return {name: (statistics.median(r[0] for r in rows), statistics.median(r[1] for r in rows))
                for name, rows in results.items()}
    finally:
        home.cleanup()


class _ChatStream(http.server.BaseHTTPRequestHandler):
    """A fake provider answering every POST with a chunked chat-completions stream."""

    protocol_version = "HTTP/1.1"
    HEAD = '{"id":"c1","object":"chat.completion.chunk","created":1,"model":"m","choices":[{"index":0,'

    def log_message(self, *args):
        pass

    def _begin(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()

    def _delta(self, text):
        return f'data: {self.HEAD}"delta":{{"content":"{text}"}},"finish_reason":null}}]}}\n\n'

    def _chunk(self, data):
        raw = data.encode()
        self.wfile.write(f"{len(raw):x}\r\n".encode() + raw + b"\r\n")
        self.wfile.flush()

    def _finish(self):
        self._chunk(f'data: {self.HEAD}"delta":{{}},"finish_reason":"stop"}}]}}\n\ndata: [DONE]\n\n')
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()


class _PacedReplies(_ChatStream):
    """A chat-completions stream of one-letter pieces, one every 2 ms, so events do not queue."""

    pieces = 1000

    def do_POST(self):
        self._begin()
        for _ in range(self.pieces):
            self._chunk(self._delta("a"))
            time.sleep(0.002)
        self._finish()


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def _timings(argv, env, out, count):
    process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    try:
        lines = wait_lines(out, "done", 120)
    finally:
        kill_tree(process)
    pairs = [tuple(int(x) / 1e6 for x in line.split()[1:3]) for line in lines if line.startswith("latency ")]
    return pairs[-count:]


def latency(nokrem, bare, probe, count=1000, warmup=50):
    """p50 and p99 in ms over `count` events after `warmup` more:
    nokrem: emit on the back end's worker thread -> page listener done;
    bare: evaluate_javascript call -> page listener done (the bare round trip)."""
    home = Home()
    out = os.path.join(home.root, "probe.out")
    _PacedReplies.pieces = count + warmup
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _PacedReplies)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    total = str(count + warmup)
    try:
        bare_pairs = _timings([bare, "--events", total], home.env(
            probe, out, {"NOKREM_PROBE_PREFIX": BARE_EVENT_PREFIX, "NOKREM_PROBE_COUNT": total}), out, count)
        os.remove(out)
        nokrem_pairs = _timings([nokrem], home.env(probe, out, {
            "NOKREM_PROBE_PREFIX": NOKREM_EVENT_PREFIX, "NOKREM_PROBE_COUNT": total,
            "NOKREM_PROBE_MARK": NOKREM_REPLY_PREFIX,
            "NOKREM_PROBE_ON_LOAD": START_RUN,
            "NOKREM_HOSTED_BASE_URL": f"http://127.0.0.1:{server.server_address[1]}/tapi/v1"}), out, count)
    finally:
        server.shutdown()
        home.cleanup()
    emit = [queued for queued, _ in nokrem_pairs]
    evaluate = [called for _, called in nokrem_pairs]
    round_trip = [called for _, called in bare_pairs]
    return {
        "nokrem_emit": (percentile(emit, 50), percentile(emit, 99)),
        "nokrem_evaluate": (percentile(evaluate, 50), percentile(evaluate, 99)),
        "bare": (percentile(round_trip, 50), percentile(round_trip, 99)),
        "events": len(emit),
    }


class _LongReply(_ChatStream):
    """A chat-completions stream of `size` bytes of text in `piece`-byte pieces, written
    `batch` pieces at a time every `pause` s: a steady provider that does not wait for
    the reader. Records when its first and last byte went out (CLOCK_MONOTONIC ns)."""

    size, piece, batch, pause = 1 << 20, 100, 10, 0.002
    sent = {}

    def do_POST(self):
        self._begin()
        # 99 letters and a line break: every piece has something to escape.
        line = self._delta("a" * (self.piece - 1) + "\\n")
        pieces = self.size // self.piece
        _LongReply.sent["first"] = time.monotonic_ns()
        for start in range(0, pieces, self.batch):
            self._chunk(line * min(self.batch, pieces - start))
            time.sleep(self.pause)
        self._finish()
        _LongReply.sent["last"] = time.monotonic_ns()


def long_reply(nokrem, probe, size=1 << 20, piece=100):
    """A `size`-byte reply streamed in `piece`-byte pieces to a run whose page listener
    does nothing: (s from the provider's first byte until the page has the run's reply,
    which comes after every event of the run; s the provider took to send it; MiB the
    program's processes grew by at most during the reply, PSS)."""
    home = Home()
    out = os.path.join(home.root, "probe.out")
    _LongReply.size, _LongReply.piece, _LongReply.sent = size, piece, {}
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _LongReply)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    process = subprocess.Popen([nokrem], env=home.env(probe, out, {
        "NOKREM_PROBE_MARK": NOKREM_REPLY_PREFIX, "NOKREM_PROBE_ON_LOAD": START_RUN,
        "NOKREM_HOSTED_BASE_URL": f"http://127.0.0.1:{server.server_address[1]}/tapi/v1"}),
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        wait_lines(out, "load", 60)
        before = peak = None
        deadline = time.monotonic() + 300
        while time.monotonic() < deadline:
            pss = pss_kib(descendants(process.pid))
            if "first" not in _LongReply.sent or before is None:
                before = pss
            else:
                peak = max(peak or 0, pss)
            if "last" in _LongReply.sent:
                with open(out) as f:
                    marks = [int(line.split()[1]) for line in f if line.startswith("mark ")]
                done = [m for m in marks if m > _LongReply.sent["last"]]
                if done:
                    first, last = _LongReply.sent["first"], _LongReply.sent["last"]
                    return (done[0] - first) / 1e9, (last - first) / 1e9, (peak - before) / 1024
            time.sleep(0.05)
        raise RuntimeError("the run's reply did not reach the page within 300 s")
    finally:
        kill_tree(process)
        server.shutdown()
        home.cleanup()
