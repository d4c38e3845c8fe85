"""The main road by keyboard alone: onboarding, a task with a tool card, Settings and
the skill dialog closed with Escape, a task opened from the list and another deleted
with its "×" reached by Tab; on the way, every button has a name made of words."""
import base64
import os

import common
from common import KEY, scenario, write
from harness import sse_turn, wait_for
from onboarding import ACCEPTED
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys
from task_run import run_finished
from window_sizes import resize

FIRST = "Say hello from the shell"
SECOND = "Now say goodbye"
SHELL_OUTPUT = "hello from the keyboard"
# One transparent pixel.
PNG = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGBgAAAABQABh6FO1AAAAABJ"
                       "RU5ErkJggg==")


def press(w, *keys, shift=False):
    chain = ActionChains(w.driver)
    if shift:
        chain.key_down(Keys.SHIFT)
    chain.send_keys(*keys)
    if shift:
        chain.key_up(Keys.SHIFT)
    chain.perform()


def focused(w, test):
    """Whether the focused element passes `test`, a script expression on `e`."""
    return w.script(f"const e = document.activeElement; return !!e && e !== document.body && !!({test});")


def wait_focus(w, test, what):
    wait_for(lambda: focused(w, test), what=f"the focus on {what}")


def tab_to(w, test, what, backwards=False, limit=80):
    """Presses Tab (Shift+Tab) until the focused element passes `test`; each press waits
    for the focus to move before the next."""
    for _ in range(limit):
        if focused(w, test):
            return
        w.script("window.__lastFocus = document.activeElement")
        press(w, Keys.TAB, shift=backwards)
        wait_for(lambda: w.script("return document.activeElement !== window.__lastFocus"),
                 what=f"Tab to move the focus on the way to {what}")
    raise AssertionError(f"{limit} Tabs did not reach {what}")


def labelled(label):
    return f"(e.getAttribute('aria-label') || e.textContent.trim()) === {label!r}"


def row_of(title, inner):
    return (f"e.matches({inner!r}) && e.closest('.task-item')"
            f" && e.closest('.task-item').querySelector('.task-item-title').textContent === {title!r}")


def nameless_buttons(w):
    """Every button (and element acting as one) whose computed accessible name has no
    letter in it, or whose name differs from its tooltip."""
    found = []
    for element in w.find_all('button, [role="button"]'):
        name = element.accessible_name.strip()
        title = element.get_attribute("title")
        html = element.get_attribute("outerHTML")[:120]
        if not any(c.isalpha() for c in name):
            found.append(f"{html} is named {name!r}")
        elif title and element.get_attribute("aria-label") and element.get_attribute("aria-label") != title:
            found.append(f"{html} has the name {name!r} but the tooltip {title!r}")
    return found


def assert_named(w, where):
    found = []

    def settled():
        try:
            found[:] = nameless_buttons(w)
        except WebDriverException as e:
            # A list re-rendered meanwhile leaves stale handles, which the engine's
            # driver reports as stale or as a script result it cannot parse: read again.
            found[:] = [f"(read while the page changed: {e.msg})"]
            return False
        return not found
    try:
        wait_for(settled, what="every button named")
    except AssertionError:
        raise AssertionError(f"{where}: {found}") from None


@scenario
def the_main_road_works_by_keyboard_alone(s):
    folder = os.path.join(s.home.root, "project")
    os.makedirs(folder)
    image = os.path.join(s.home.root, "pixel.png")
    with open(image, "wb") as f:
        f.write(PNG)
    answers = os.path.join(s.home.root, "answers.txt")
    write(answers, f"{folder}\n{image}\n")
    fake = s.keep(common.fake_provider([
        ACCEPTED,
        sse_turn(["Running it."], [("bash", {"command": f"echo '{SHELL_OUTPUT}'"})]),
        sse_turn(["Hello."]),
        sse_turn(["Goodbye."]),
    ]))
    w = s.start(fake, {"NOKREM_TEST_DIALOGS": answers})
    resize(w, 1200, 800)

    # Onboarding: the card holds the focus, the window behind it takes none.
    wait_focus(w, "e.id === 'setup-key'", "the key field")
    press(w, KEY)
    tab_to(w, labelled("Test Connection"), "Test Connection")
    press(w, Keys.ENTER)
    w.button("✓ Connected")
    tab_to(w, labelled("Enter App"), "Enter App")
    assert_named(w, "onboarding")
    press(w, Keys.ENTER)
    w.wait_gone(".setup-overlay")
    wait_focus(w, "e.matches('.agent-input textarea')", "the input after Enter App")
    assert_named(w, "the empty state")

    # A folder and an image by keyboard; the image goes again with its "×".
    tab_to(w, labelled("Mount folders for the agent to access"), "the folder button")
    press(w, Keys.ENTER)
    w.wait_text("Mounted Folders (1)")
    tab_to(w, labelled("Attach an image for the AI to analyse"), "the image button")
    press(w, Keys.ENTER)
    w.wait_text("pixel.png")
    assert_named(w, "a folder and an image attached")
    tab_to(w, labelled("Remove image"), "the image's remove button", backwards=True)
    press(w, Keys.ENTER)
    w.wait_gone(".attached-image")

    tab_to(w, "e.matches('.agent-input textarea')", "the input")
    press(w, FIRST, Keys.ENTER)
    wait_for(lambda: run_finished(w) and "Hello." in w.text_of(".agent-output"), timeout=60, what="the first run")
    wait_focus(w, "e.matches('.agent-input textarea')", "the input after the run")

    # The tool card sits before the input: it opens with Enter and closes with Space.
    tab_to(w, "e.matches('.tool-card-head')", "the tool card", backwards=True)
    assert w.script("return document.activeElement.getAttribute('aria-expanded')") == "false"
    press(w, Keys.ENTER)
    w.wait_css(".tool-result")
    assert SHELL_OUTPUT in w.text_of(".tool-result")
    assert_named(w, "a task with a tool card")
    press(w, Keys.SPACE)
    w.wait_gone(".tool-result")

    # The sidebar comes before the main area: back from the input.
    tab_to(w, labelled("Settings"), "the Settings button", backwards=True)
    press(w, Keys.ENTER)
    w.wait_css(".settings-view")
    assert_named(w, "Settings")
    press(w, Keys.ESCAPE)
    w.wait_gone(".settings-view")
    wait_focus(w, "e.matches('.agent-input textarea')", "the input after Settings")

    tab_to(w, labelled("Skills"), "the Skills button", backwards=True)
    press(w, Keys.ENTER)
    w.wait_css(".skill-card")
    tab_to(w, labelled("View Details"), "a skill's details button")
    press(w, Keys.ENTER)
    w.wait_css('.modal[role="dialog"]')
    wait_focus(w, "e.closest('.modal')", "the skill dialog")
    # Tab stays inside the dialog.
    press(w, Keys.TAB)
    wait_focus(w, "e.closest('.modal')", "the skill dialog after Tab")
    assert_named(w, "the skill dialog")
    press(w, Keys.ESCAPE)
    w.wait_gone(".modal")
    wait_focus(w, labelled("View Details"), "the button that opened the dialog")
    assert w.exists(".skills-view")
    press(w, Keys.ESCAPE)
    w.wait_gone(".skills-view")

    # A second task from "+".
    wait_focus(w, "e.matches('.agent-input textarea')", "the input after Skills")
    tab_to(w, labelled("Start new task"), "the new task button")
    press(w, Keys.ENTER)
    wait_focus(w, "e.matches('.agent-input textarea')", "the input of a new task")
    press(w, SECOND, Keys.ENTER)
    wait_for(lambda: run_finished(w) and w.texts(".task-item-title") == [SECOND, FIRST], timeout=60,
             what="the second run")

    # The first task opens from its row.
    tab_to(w, row_of(FIRST, ".task-item-body"), "the first task's row", backwards=True)
    press(w, Keys.ENTER)
    wait_for(lambda: w.text_of(".task-panel-title") == FIRST, what="the first task shown")

    # The second task's "×" shows itself once its row has the focus, and deletes on
    # the second Enter.
    def delete_opacity():
        return w.script("return Array.from(document.querySelectorAll('.task-item'), r => ["
                        "r.querySelector('.task-item-title').textContent,"
                        "r.matches(':hover') ? 'hovered' : getComputedStyle(r.querySelector('.task-delete')).opacity])")
    assert dict(delete_opacity())[SECOND] in ("0", "hovered"), delete_opacity()
    tab_to(w, row_of(SECOND, ".task-item-body"), "the second task's row", backwards=True)
    wait_for(lambda: dict(delete_opacity())[SECOND] == "1", what="the × shown with its row focused")
    tab_to(w, row_of(SECOND, ".task-delete"), "the second task's ×")
    assert dict(delete_opacity())[SECOND] == "1"
    press(w, Keys.ENTER)
    wait_for(lambda: focused(w, labelled("Click again to confirm delete")), what="the × armed")
    assert w.driver.switch_to.active_element.accessible_name == "Click again to confirm delete"

    def deleted():
        if w.texts(".task-item-title") == [FIRST]:
            return True
        # Arms again should the three seconds have run out on a busy machine.
        if focused(w, "e.matches('.task-delete')"):
            press(w, Keys.ENTER)
        return False
    wait_for(deleted, interval=0.5, what="the second task deleted")
    assert w.invoke("list_tasks")[1][0]["title"] == FIRST

    # At the smallest size the folded task panel opens by keyboard and Escape closes it.
    resize(w, 800, 600)
    tab_to(w, labelled("Show task panel"), "the task panel toggle")
    press(w, Keys.ENTER)
    w.wait_css(".task-panel")
    assert_named(w, "the folded task panel")
    press(w, Keys.ESCAPE)
    w.wait_gone(".task-panel")
    assert w.find_all(".task-panel-toggle")[0].accessible_name == "Show task panel"


TESTS = [
    ("keyboard: onboarding, a task, its tool card, Settings and the skill dialog closed with Escape, a task opened"
     " and one deleted by Tab and Enter; every button named in words",
     the_main_road_works_by_keyboard_alone),
]
