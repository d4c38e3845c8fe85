"""The window at its minimum size (800x600) and at its default size (1200x800): every
control of the main road is on screen and works by clicking, nothing scrolls sideways.
Screenshots of both sizes are kept in build/test-artifacts."""
import os

import common
from common import KEY, scenario, write
from harness import sse_turn, wait_equal, wait_for
from onboarding import ACCEPTED
from task_run import cards

# A tool of a connected MCP server as the model names it: long, and with no argument
# its card has nothing between the label and the status.
MCP_TOOL = "mcp_3f2a9c1e_5b7d_4e8f_9a0b_1c2d3e4f5a6b_echo"
TASK = "Check which tools answer"
FOLLOW_UP = "Which of them answered?"
ANSWER = "Only the shell answered; the MCP server is not connected."

# Every control that must be usable without scrolling: the page's frame, the input
# row, the headers. Controls inside a scrolling list may sit below the fold.
FIXED_CONTROLS = (".sidebar-header button, .sidebar-footer button, .agent-input textarea, .input-buttons button,"
                  " .task-panel-toggle, .view-header button")

OFF_SCREEN = """
const width = window.innerWidth, height = window.innerHeight, found = [];
if (document.documentElement.scrollWidth > width) found.push('the page scrolls sideways');
for (const e of document.querySelectorAll(arguments[0])) {
  const r = e.getBoundingClientRect();
  if (r.left < 0 || r.top < 0 || r.right > width + 0.5 || r.bottom > height + 0.5)
    found.push(`${e.className || e.tagName} "${e.textContent.trim() || e.title}" at ${r.left},${r.top}-${r.right},${r.bottom}`);
}
for (const e of document.querySelectorAll('.task-panel, .agent-output, .tool-card, .view, .card'))
  if (e.scrollWidth > e.clientWidth + 1) found.push(`${e.className} scrolls sideways`);
return found;
"""


def assert_on_screen(w):
    """Every fixed control inside the window and nothing scrolling sideways, once the
    page has settled (a view that just mounted may still be laying out)."""
    found = []

    def settled():
        found[:] = w.script(OFF_SCREEN, FIXED_CONTROLS)
        return not found
    try:
        wait_for(settled, what="the page to fit the window")
    except AssertionError:
        raise AssertionError(f"outside the {w.script('return window.innerWidth')}px window: {found}") from None


def screenshot(w, name):
    """Keeps the screen once the finite animations (fades, slides) have ended."""
    wait_for(lambda: w.script("return document.getAnimations().every(a =>"
                              " a.effect.getComputedTiming().iterations === Infinity || a.playState !== 'running')"),
             what="the animations to end")
    w.screenshot(name)


def resize(w, width, height):
    w.driver.set_window_size(width, height)
    wait_for(lambda: w.script("return [window.innerWidth, window.innerHeight]") == [width, height],
             what=f"a {width}x{height} page")


def one_row(w, css):
    """The tops of the visible elements matching `css`, for a check that they share one row."""
    return len(set(w.script("return Array.from(document.querySelectorAll(arguments[0]), e =>"
                            " Math.round(e.getBoundingClientRect().top))", css))) == 1


def status_at_right_edge(w):
    """Per card: how far its status mark sits from the right edge of the card's head."""
    return w.script("return Array.from(document.querySelectorAll('.tool-card'), c => {"
                    "  const head = c.querySelector('.tool-card-head').getBoundingClientRect();"
                    "  const mark = c.querySelector('.tool-status').getBoundingClientRect();"
                    "  return Math.round(head.right - mark.right); })")


@scenario
def the_main_road_works_by_clicking_at_the_minimum_window_size(s):
    go_file = os.path.join(s.home.root, "go")
    fake = s.keep(common.fake_provider([
        ACCEPTED,
        sse_turn(["Asking both tools."], [(MCP_TOOL, {}),
                                          ("bash", {"command": f"while [ ! -e '{go_file}' ]; do sleep 0.05; done"})]),
        sse_turn([ANSWER]),
    ]))
    w = s.start(fake)
    resize(w, 800, 600)

    # The onboarding card fits the small window.
    w.type_into("#setup-key", KEY)
    w.click("Test Connection")
    w.button("✓ Connected")
    assert_on_screen(w)
    w.click("Enter App")
    w.wait_gone(".setup-overlay")
    w.wait_text("Type a task. The agent picks the right tools and gets it done.")
    assert_on_screen(w)
    # The task panel is folded into its toggle; the sidebar and main area keep the rest.
    wait_equal(lambda: [w.exists(".task-panel"), w.exists('button[title="Show task panel"]')], [False, True],
               what="the task panel folded into its toggle")

    w.click("New task")
    w.type_into(".agent-input textarea", TASK)
    w.click("Start Task")
    wait_for(lambda: cards(w) == [[MCP_TOOL, "error"], ["Terminal", "running"]], timeout=60,
             what="the MCP card failed and the Terminal card running")
    assert_on_screen(w)
    # Cut, not pushing anything out: the long name ends in an ellipsis, the marks stay
    # at the cards' right edges whether or not the card shows an argument.
    wait_for(lambda: w.script("const l = document.querySelector('.tool-label'); return l.scrollWidth > l.clientWidth"),
             what="the long tool name cut")
    edges = []

    def marks_at_right_edges():
        edges[:] = status_at_right_edge(w)
        return len(edges) == 2 and all(0 <= gap < 90 for gap in edges)
    try:
        wait_for(marks_at_right_edges, what="the status marks at the cards' right edges")
    except AssertionError:
        raise AssertionError(f"status marks this far from the cards' right edges: {edges}") from None

    w.click("Show task panel")
    w.wait_css(".task-panel .panel-tool")
    assert_on_screen(w)
    wait_equal(lambda: w.script("const panel = document.querySelector('.task-panel').getBoundingClientRect();"
                                "return Array.from(document.querySelectorAll('.panel-tool-mark'), m => {"
                                "  const r = m.getBoundingClientRect(); return r.width > 0 && r.right <= panel.right; })"),
               [True, True], what="both tools' marks inside the task panel")
    screenshot(w, "main-800x600-task-panel.png")
    w.click("Hide task panel")
    w.wait_gone(".task-panel")

    w.click("Stop agent (Escape)")
    assert w.invoke("get_platform")[0] == "ok"
    write(go_file, "")
    w.button("Send", disabled_too=True, timeout=60)
    # As rendered (innerText applies CSS text transforms), the labels read as written.
    # The reply's row may render after the button has changed.
    wait_equal(lambda: w.script("return Array.from(document.querySelectorAll('.message .message-label'),"
                                " e => e.innerText)"), ["You", "Agent"], timeout=30, what="the message labels")
    wait_for(lambda: one_row(w, ".input-buttons > button"), what="the input's buttons in one row")
    assert_on_screen(w)

    w.type_into(".agent-input textarea", FOLLOW_UP)
    w.click("Send")
    w.wait_text(ANSWER, timeout=60)
    w.button("Start new task", timeout=60)
    assert_on_screen(w)
    screenshot(w, "main-800x600.png")

    w.click("Settings")
    w.wait_css("#settings-tokens")
    assert_on_screen(w)
    wait_for(lambda: w.script("const e = document.querySelector('#settings-key');"
                              " return !!e && e.getBoundingClientRect().width >= 200"),
             what="a key field at least 200px wide")
    wait_for(lambda: one_row(w, ".settings-view .provider-switch button"), what="the provider tabs in one row")
    w.type_into("#settings-tokens", "12000")
    w.click("Save Changes")
    w.button("Saved ✓", disabled_too=True)
    ok, saved = w.invoke("get_settings")
    assert ok == "ok" and saved["max_tokens"] == 12000, saved
    screenshot(w, "settings-800x600.png")
    w.click("Close")
    w.wait_css(".agent-panel textarea")

    # Back at the default size, the three columns have their full widths again.
    resize(w, 1200, 800)
    widths = []

    def full_columns():
        widths[:] = w.script("return ['.task-sidebar', '.task-panel-container'].map("
                             "c => Math.round(document.querySelector(c).getBoundingClientRect().width))")
        return widths == [260, 320]
    try:
        wait_for(full_columns, what="the full columns")
    except AssertionError:
        raise AssertionError(f"sidebar and task panel at 1200px: {widths}") from None
    w.wait_gone('button[title="Show task panel"]')
    assert_on_screen(w)
    screenshot(w, "main-1200x800.png")


TESTS = [
    ("window sizes: onboarding, a task, stop, a follow-up and settings by clicking at 800x600; 1200x800 after",
     the_main_road_works_by_clicking_at_the_minimum_window_size),
]
