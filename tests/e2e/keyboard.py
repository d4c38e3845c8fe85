"""The main road by keyboard alone: onboarding, a task with a tool card, Settings and
the skill dialog closed with Escape, a task opened from the list and another deleted
with its "×" reached by Tab; on the way, every button has a name made of words, every
control reached by Tab shows a ring that stands out from what lies behind it, and a
native dialog gives the focus and its ring back to the control that opened it."""
import base64
import os
import re

import common
from app_exit import program_pid
from common import KEY, scenario, write
from harness import sse_turn, wait_for
from onboarding import ACCEPTED
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys
from task_run import run_finished
from window_sizes import resize
import xwindow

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


# The ring of the focused control: its own outline, or that of the nearest ancestor
# drawing it for it (a task row whose body has the focus); the backgrounds behind the
# ring, nearest first (a ring drawn wholly inside its box lies over the box's own); and
# the opacity the ring is painted with.
RING = """
const e = document.activeElement;
if (!e || e === document.body) return null;
const describe = (n) => n.tagName.toLowerCase() + (n.className && typeof n.className === 'string'
  ? '.' + n.className.trim().split(/\\s+/).join('.') : '') + ' ' + JSON.stringify(
  (n.getAttribute('aria-label') || n.textContent || n.getAttribute('placeholder') || '').trim().slice(0, 40));
let holder = e;
for (; holder && holder !== document.documentElement; holder = holder.parentElement) {
  const style = getComputedStyle(holder);
  if (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0) break;
}
const ring = {control: describe(e), keyboard: e.matches(':focus-visible')};
if (!holder || holder === document.documentElement) return ring;
const style = getComputedStyle(holder);
ring.holder = holder === e ? 'itself' : describe(holder);
ring.style = style.outlineStyle;
ring.width = parseFloat(style.outlineWidth);
ring.color = style.outlineColor;
const inside = parseFloat(style.outlineOffset) + ring.width <= 0;
ring.backgrounds = [];
for (let b = inside ? holder : holder.parentElement; b; b = b.parentElement)
  ring.backgrounds.push(getComputedStyle(b).backgroundColor);
ring.opacity = 1;
for (let o = holder; o; o = o.parentElement) ring.opacity *= parseFloat(getComputedStyle(o).opacity);
return ring;
"""
RING_MIN_WIDTH = 2
RING_MIN_CONTRAST = 3


def _rgba(css):
    """(r, g, b, a) of a computed colour, "rgb(r, g, b)" or "rgba(r, g, b, a)"."""
    numbers = [float(n) for n in re.findall(r"[\d.]+", css)]
    if not css.startswith("rgb") or len(numbers) not in (3, 4):
        raise AssertionError(f"cannot read the colour {css!r}")
    return (*numbers[:3], numbers[3] if len(numbers) == 4 else 1.0)


def _over(top, bottom):
    """The opaque colour of `top` (r, g, b, a) laid over the opaque `bottom` (r, g, b)."""
    return tuple(t * top[3] + b * (1 - top[3]) for t, b in zip(top[:3], bottom))


def _luminance(rgb):
    def linear(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = map(linear, rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    light, dark = sorted((_luminance(a), _luminance(b)), reverse=True)
    return (light + 0.05) / (dark + 0.05)


# Whether a fade or slide is still under way: a card fading in paints its ring at a
# fraction of its opacity, so rings are read once they are done.
MOVING = """
return document.getAnimations().some((a) => a.playState === 'running'
  && a.effect && a.effect.getComputedTiming().endTime !== Infinity);
"""


def ring_of_focus(w):
    """The focused control's ring: what it is, and the contrast of its colour against
    the colour behind it (ratio None when no ring is drawn); None on the page itself."""
    wait_for(lambda: not w.script(MOVING), what="the page's fades and slides to end")
    ring = w.script(f"return (() => {{{RING}}})()")
    if ring is None or "holder" not in ring:
        return ring and {**ring, "ratio": None}
    # The translucent backgrounds on the way are laid over the first opaque one; with
    # none, over the window's white canvas.
    layers = []
    for css in ring["backgrounds"]:
        layers.append(_rgba(css))
        if layers[-1][3] >= 1:
            break
    behind = (255.0, 255.0, 255.0)
    for layer in reversed(layers):
        behind = _over(layer, behind)
    r, g, b, a = _rgba(ring["color"])
    drawn = _over((r, g, b, a * ring["opacity"]), behind)
    return {**ring, "behind": tuple(round(c) for c in behind), "ratio": round(contrast(drawn, behind), 2)}


def ring_fault(ring):
    """What is wrong with a keyboard-focused control's ring, or None."""
    if ring is None:
        return "the focus is on the page, not on a control"
    if not ring["keyboard"]:
        return f"{ring['control']} has the focus without being shown as reached by keyboard"
    if ring["ratio"] is None:
        return f"{ring['control']} draws no ring"
    if ring["style"] == "none" or ring["width"] < RING_MIN_WIDTH:
        return f"{ring['control']} draws a {ring['width']}px {ring['style']} ring"
    if ring["ratio"] < RING_MIN_CONTRAST:
        return (f"{ring['control']}'s ring (on {ring['holder']}) is {ring['color']} at opacity {ring['opacity']} over"
                f" rgb{ring['behind']}: {ring['ratio']}:1")
    return None


def wait_ring(w, test, what):
    """Waits for the focus on `what` showing a ring that stands out."""
    wait_focus(w, test, what)
    fault = []

    def shown():
        fault[:] = [ring_fault(ring_of_focus(w))]
        return fault[0] is None
    try:
        wait_for(shown, what=f"the ring on {what}")
    except AssertionError:
        raise AssertionError(f"{what}: {fault[0]}") from None


def rings_round_the_page(w, where, limit=150):
    """Tabs once round the page, from the focused control back to it, and checks the
    ring of every control on the way; returns each control's ring."""
    w.script("window.__ringStart = document.activeElement")
    rings, faults = [], []
    if focused(w, "true"):
        rings.append(ring_of_focus(w))
        faults.append(ring_fault(rings[-1]))
    for _ in range(limit):
        w.script("window.__lastFocus = document.activeElement")
        press(w, Keys.TAB)
        wait_for(lambda: w.script("return document.activeElement !== window.__lastFocus"),
                 what=f"Tab to move the focus round {where}")
        if focused(w, "e === window.__ringStart"):
            break
        if focused(w, "true"):
            ring = ring_of_focus(w)
            rings.append(ring)
            if fault := ring_fault(ring):
                faults.append(fault)
    else:
        raise AssertionError(f"{limit} Tabs did not come back round {where}")
    assert rings, f"Tab reached no control in {where}"
    faults = [fault for fault in faults if fault]
    assert not faults, f"{where}: " + "; ".join(faults)
    return rings


@scenario
def the_main_road_works_by_keyboard_alone(s):
    folder = os.path.join(s.home.root, "project")
    os.makedirs(folder)
    image = os.path.join(s.home.root, "pixel.png")
    with open(image, "wb") as f:
        f.write(PNG)
    answers = os.path.join(s.home.root, "answers.txt")
    write(answers, f"{folder}\ncancel\n{image}\n")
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

    # A folder and an image by keyboard; the image goes again with its "×". Each picker,
    # chosen from or cancelled, leaves the focus and its ring on its button.
    folder_button = labelled("Mount folders for the agent to access")
    tab_to(w, folder_button, "the folder button")
    press(w, Keys.ENTER)
    w.wait_text("Mounted Folders (1)")
    wait_ring(w, folder_button, "the folder button after its picker")
    press(w, Keys.ENTER)
    wait_for(lambda: common.read(answers) == f"{image}\n", what="the cancelled folder picker")
    wait_ring(w, folder_button, "the folder button after its picker was cancelled")
    assert w.texts(".mounted-head span") == ["Mounted Folders (1)"]
    image_button = labelled("Attach an image for the AI to analyse")
    tab_to(w, image_button, "the image button")
    press(w, Keys.ENTER)
    w.wait_text("pixel.png")
    wait_ring(w, image_button, "the image button after its picker")
    assert_named(w, "a folder and an image attached")
    tab_to(w, labelled("Remove image"), "the image's remove button", backwards=True)
    press(w, Keys.ENTER)
    w.wait_gone(".attached-image")

    tab_to(w, "e.matches('.agent-input textarea')", "the input")
    press(w, FIRST, Keys.ENTER)
    wait_for(lambda: run_finished(w) and "Hello." in w.text_of(".agent-output"), timeout=60, what="the first run")
    wait_focus(w, "e.matches('.agent-input textarea')", "the input after the run")
    rings_round_the_page(w, "the main view")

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
    rings_round_the_page(w, "Settings")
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


def through_a_native_dialog(w, program, open_it, what):
    """Opens a real dialog of the shell with `open_it`, checks that it took the window's
    focus, and closes it as its title bar's close button does."""
    open_it()
    wait_for(lambda: xwindow.dialogs(program) == 1, what=f"{what} open")
    wait_for(lambda: not w.script("return document.hasFocus()"), what=f"{what} holding the focus")
    assert xwindow.close_dialogs(program) == 1
    wait_for(lambda: xwindow.dialogs(program) == 0, what=f"{what} closed")


@scenario
def a_native_dialog_gives_the_focus_back_with_its_ring(s):
    fake = s.keep(common.fake_provider([sse_turn(["Hello."])]))
    w = s.start(fake)
    common.configure(w)
    program = program_pid(w)
    w.type_into(".agent-input textarea", FIRST, enter=True)
    wait_for(lambda: run_finished(w) and "Hello." in w.text_of(".agent-output"), timeout=60, what="the run")

    # Opened by keyboard, the focus comes back to the button with its ring: the file
    # choosers of a folder, an image and a download, and a message.
    for label in ("Mount folders for the agent to access", "Attach an image for the AI to analyse",
                  "Export conversation as Markdown"):
        tab_to(w, labelled(label), label)
        through_a_native_dialog(w, program, lambda: press(w, Keys.ENTER), f"the file chooser of {label!r}")
        wait_ring(w, labelled(label), f"{label!r} after its file chooser")
    w.click("MCP servers")
    w.click("Add Server")
    tab_to(w, labelled("Add"), "the Add button of an empty server form")
    through_a_native_dialog(w, program, lambda: press(w, Keys.ENTER), "the message that the name is missing")
    wait_ring(w, labelled("Add"), "the Add button after the message")
    w.click("Close")
    wait_focus(w, "e.matches('.agent-input textarea')", "the input after MCP servers")

    # Opened by a click, the focus comes back without a ring.
    label = "Mount folders for the agent to access"
    # One click only: a second would open a second picker.
    through_a_native_dialog(w, program, lambda: w.button(label).click(), "the folder picker opened by a click")
    wait_for(lambda: w.script("return document.hasFocus()"), what="the window's focus back")
    assert focused(w, labelled(label)) and ring_of_focus(w)["keyboard"] is False, ring_of_focus(w)


TESTS = [
    ("keyboard: onboarding, a task, its tool card, Settings and the skill dialog closed with Escape, a task opened"
     " and one deleted by Tab and Enter; every button named in words, every ring at least 3:1 against what is"
     " behind it",
     the_main_road_works_by_keyboard_alone),
    ("keyboard: a native file chooser or message, opened by keyboard, gives the focus and its ring back to its button;"
     " opened by a click, no ring", a_native_dialog_gives_the_focus_back_with_its_ring),
]
