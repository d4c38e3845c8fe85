"""The real window with its bridge, policy and seams, driven through WebDriver."""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
import harness  # noqa: E402

APP = sys.argv[1]


def session(extra_env=None):
    home = harness.TempHome()
    return home, harness.Window(APP, home.env(extra_env))


def with_window(test, extra_env=None):
    def run():
        home, window = session(extra_env)
        try:
            test(window, home)
        finally:
            window.close()
            home.cleanup()
    return run


def invoke_settles_with_json_values_and_both_rejection_forms(w, _):
    assert w.invoke("echo", {"a": [1, "x"], "b": None}) == ("ok", {"a": [1, "x"], "b": None})
    assert w.invoke("fail") == ("err", {"message": "boom"})
    assert w.invoke("nope") == ("err", "Command nope not found")


def every_event_arrives_before_the_reply(w, _):
    got = w.async_script(
        "const done = arguments[arguments.length - 1]; const seen = [];"
        "window.__NOKREM__.listen('agent-event', p => seen.push(p.n)).then(() =>"
        "  window.__NOKREM__.invoke('burst', {count: 200}).then(v => done([v, seen.length, seen.every((n, i) => n === i)])));")
    assert got == ["done", 200, True], got


def large_replies_and_events_arrive_whole_and_in_order(w, _):
    # Each larger than the piece the shell hands the page in one script (256 KiB): a
    # long list, a list with one item larger than a piece, a long text of characters
    # of one to four bytes, on its own or inside a list or an object. Keys in sorted order, as the test program's values keep them.
    # Megabytes go through the bridge both ways: on a busy machine that takes well over
    # the usual script bound, so this one gets a bound only a stuck relay reaches.
    got = w.async_script("""
const done = arguments[arguments.length - 1];
const wide = 'aé€😀"\\\n\u2028'.repeat(24000);
const list = Array.from({length: 6000}, (_, i) => ({id: `task-${i}`, n: i, title: `Task ${i}: é€😀`}));
const lumpy = list.concat([{content: wide}], list.slice(0, 500));
const events = [{n: 0}, list, {n: 2}, {content: wide, type: 'text'}, lumpy, {n: 5}, wide];
const value = {lists: [list, lumpy], text: wide};
const seen = [];
window.__NOKREM__.listen('agent-event', (p) => seen.push(p)).then(() =>
  window.__NOKREM__.invoke('relay', {events, value}).then((v) => {
    const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
    done([seen.length, seen.map((p, i) => same(p, events[i])), same(v, value)]);
  }, (e) => done(['rejected', String(e)])));
""", timeout=240)
    assert got == [7, [True] * 7, True], got


def a_reload_never_lets_the_earlier_page_settle_a_call_or_see_an_event(w, _):
    # Call ids start again on every load: both pages' "hold" calls get the same id.
    listen_and_hold = (
        "const done = arguments[arguments.length - 1]; window.__seen = []; window.__settled = [];"
        "window.__NOKREM__.listen('agent-event', p => window.__seen.push(p)).then(() => {"
        "  window.__NOKREM__.invoke('hold', {name: arguments[0]}).then(v => window.__settled.push(v)); done(true); });")
    w.async_script(listen_and_hold, "first")
    w.reload()
    w.async_script(listen_and_hold, "second")
    # The shell answers in order: once "release" settles, the first page's event and
    # reply have been handed to whatever page is loaded now.
    assert w.invoke("release", {"name": "first", "value": "for the first page"}) == ("ok", True)
    assert w.script("return [window.__seen, window.__settled]") == [[], []]
    assert w.invoke("release", {"name": "second", "value": "for the second page"}) == ("ok", True)
    assert w.script("return [window.__seen, window.__settled]") == [[{"released": "second"}], ["for the second page"]]


def policy_refuses_inline_scripts_and_plain_http(w, _):
    ran = w.script("const s = document.createElement('script'); s.textContent = 'window.__inline = 1';"
                   "document.body.appendChild(s); return window.__inline === 1;")
    assert ran is False
    # The violation event is queued as a task of its own: it may come after the
    # fetch has already failed, so the test waits for it rather than for a fixed time.
    result = w.async_script(
        "const done = arguments[arguments.length - 1]; window.__violations = [];"
        "document.addEventListener('securitypolicyviolation', e => window.__violations.push(e.violatedDirective));"
        "fetch('http://127.0.0.1:9/x').then(() => done('loaded'), () => done('refused'));")
    assert result == "refused", result
    harness.wait_for(lambda: any("connect-src" in v for v in w.script("return window.__violations")), timeout=10,
                     what="the connect-src violation")


def window_keeps_its_size_rules(w, _):
    size = w.driver.get_window_size()
    assert (size["width"], size["height"]) == (1200, 800), size
    w.driver.set_window_size(300, 200)
    size = w.driver.get_window_size()
    assert size["width"] >= 800 and size["height"] >= 600, size
    assert w.script("return document.title") == "Tarvelon AI Nokrem"


def children_of(pid):
    children = set()
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as f:
                if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                    children.add(int(entry))
        except OSError:
            pass
    return children


def window_tells_the_desktop_which_program_it_is(w, _):
    # What a window manager or dock reads of this session's program (the display may
    # hold other programs' windows): each X window's name and WM_CLASS pair.
    program = children_of(w.driver_process.pid)
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, check=True).stdout
    ours = []
    for window_id, name, wm_class in re.findall(r'^\s*(0x[0-9a-f]+) "([^"]*)": \(("[^"]*" "[^"]*")\)', tree, re.M):
        props = subprocess.run(["xprop", "-id", window_id, "_NET_WM_PID"], capture_output=True, text=True).stdout
        pid = re.search(r"= (\d+)", props)
        if pid and int(pid.group(1)) in program:
            ours.append((name, wm_class))
    assert ("Tarvelon AI Nokrem", '"app.tarvelon.nokrem" "app.tarvelon.nokrem"') in ours, (program, ours)
    assert {wm_class for _, wm_class in ours} == {'"app.tarvelon.nokrem" "app.tarvelon.nokrem"'}, ours


def serves_the_logo_under_both_names(w, _):
    same = w.async_script(
        "const done = arguments[arguments.length - 1];"
        "Promise.all(['/logo.png', '/tarvelon-logo.png'].map(p => fetch(p).then(r => r.arrayBuffer())))"
        ".then(([a, b]) => { const x = new Uint8Array(a), y = new Uint8Array(b);"
        "  done(x.length > 0 && x.length === y.length && x.every((v, i) => v === y[i])); });")
    assert same is True


def plugin_calls_outside_the_list_are_refused(w, _):
    refused = w.async_script(
        "const done = arguments[arguments.length - 1];"
        "window.__NOKREM__.plugin('window', 'set_size', {width: 10}).then(() => done('allowed'), e => done(e));")
    assert refused == "plugin window.set_size not allowed", refused
    bad_link = w.async_script(
        "const done = arguments[arguments.length - 1];"
        "window.__NOKREM__.shell.open('file:///etc/passwd').then(() => done('opened'), e => done(e));")
    assert bad_link.startswith("address not allowed"), bad_link


def dialogs_answer_from_the_test_queue(w, home):
    answers = os.path.join(home.root, "answers.txt")
    with open(answers, "w") as f:
        f.write(f"{home.home}\nno\ncancel\n")
    assert w.invoke("pick", {"pickDir": True, "filterImages": False}) == ("ok", home.home)
    confirmed = w.async_script("const done = arguments[arguments.length - 1];"
                               "window.confirm('Delete?').then(done);")
    assert confirmed is False
    assert w.invoke("pick", {"pickDir": False, "filterImages": True}) == ("ok", None)


def main():
    answers_home = harness.TempHome()
    answers = os.path.join(answers_home.root, "answers.txt")
    tests = [
        ("invoke settles with JSON values and both rejection forms", with_window(invoke_settles_with_json_values_and_both_rejection_forms)),
        ("every event arrives before the reply", with_window(every_event_arrives_before_the_reply)),
        ("large replies and events arrive whole and in order",
         with_window(large_replies_and_events_arrive_whole_and_in_order)),
        ("a reload never lets the earlier page settle a call or see an event",
         with_window(a_reload_never_lets_the_earlier_page_settle_a_call_or_see_an_event)),
        ("policy refuses inline scripts and plain http", with_window(policy_refuses_inline_scripts_and_plain_http)),
        ("window keeps its size rules", with_window(window_keeps_its_size_rules)),
        ("window tells the desktop which program it is", with_window(window_tells_the_desktop_which_program_it_is)),
        ("serves the logo under both names", with_window(serves_the_logo_under_both_names)),
        ("plugin calls outside the list are refused", with_window(plugin_calls_outside_the_list_are_refused)),
    ]

    def dialogs():
        home, window = answers_home, harness.Window(APP, answers_home.env({"NOKREM_TEST_DIALOGS": answers}))
        try:
            dialogs_answer_from_the_test_queue(window, home)
        finally:
            window.close()
            home.cleanup()
    tests.append(("dialogs answer from the test queue", dialogs))
    with harness.display():
        return harness.run_tests(tests)


if __name__ == "__main__":
    sys.exit(main())
