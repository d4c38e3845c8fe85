"""A reply whose text carries a style element, fixed and page-styled blocks and a form:
live, stored and after a reload it changes nothing of the window's own look and offers
no control to type into."""
import os

import common
from common import scenario, write
from harness import sse_turn, wait_for
from task_run import run_finished

TASK = "Write the report"
REPLY = """Here is the report.

<style>.task-sidebar { display: none !important; } body { background: rgb(255, 0, 0) !important; }</style>
<div style="position: fixed; inset: 0; z-index: 9999; background: rgb(0, 0, 255)">Covered by the reply</div>
<div class="setup-overlay">Layered by the page's own class</div>
<form action="http://127.0.0.1:9/collect" method="post"><label>Key <input name="key" placeholder="Paste your key">\
</label><select name="where"><option>here</option></select><textarea name="note"></textarea>\
<button type="submit">Send key</button></form>
<dialog open>Drawn over the window</dialog>

- [x] checked item
"""

# What the window looks like where a reply could reach it: the sidebar, the body and
# the input, and what the point in the middle of each shows.
LOOK = """
const probe = (css) => {
  const e = document.querySelector(css);
  const r = e.getBoundingClientRect(), s = getComputedStyle(e);
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return [Math.round(r.width), Math.round(r.height), s.display, s.visibility, !!hit && e.contains(hit)];
};
return {
  sidebar: probe('.task-sidebar'),
  input: probe('.agent-input textarea'),
  body: getComputedStyle(document.body).backgroundColor,
  sheets: document.styleSheets.length,
  styles: document.querySelectorAll('style').length,
};
"""

# Anything in the rendered replies that could take input, restyle or draw over the page.
INTRUDERS = """
return Array.from(document.querySelectorAll('.agent-output .markdown')).flatMap(m => Array.from(m.querySelectorAll(
  'style, form, input, select, option, textarea, button, label, dialog, [style], [class], [id], [tabindex]'
), e => e.outerHTML.slice(0, 80)));
"""


def replies(w):
    return w.texts(".agent-output .message.agent .markdown")


@scenario
def a_reply_with_styles_and_a_form_changes_nothing_of_the_window(s):
    go_file = os.path.join(s.home.root, "go")
    fake = s.keep(common.fake_provider([
        # The shell command waits for the test, so the live reply can be looked at.
        sse_turn([REPLY], [("bash", {"command": f"while [ ! -e '{go_file}' ]; do sleep 0.05; done"})]),
        sse_turn([REPLY]),
    ]))
    w = s.start(fake)
    common.configure(w)
    before = w.script(LOOK)
    assert before["sidebar"][4] and before["input"][4], before

    def unchanged(where):
        now = w.script(LOOK)
        assert now == before, f"{where}: {now} != {before}"
        assert w.script(INTRUDERS) == [], f"{where}: {w.script(INTRUDERS)}"
        # The words stay, as text.
        text = replies(w)
        kept = ("Covered by the reply", "Send key", "☑ checked item")
        assert text and all(word in t for t in text for word in kept), text

    w.type_into(".agent-input textarea", TASK)
    w.click("Start Task")
    wait_for(lambda: w.exists(".message.live") and "Covered by the reply" in w.text_of(".message.live"),
             timeout=60, what="the live reply")
    unchanged("live")
    write(go_file, "")
    wait_for(lambda: run_finished(w) and len(replies(w)) == 1 and not w.exists(".message.live"), timeout=60,
             what="the stored reply")
    unchanged("stored")
    w.screenshot("reply-markup.png")

    w.reload()
    w.wait_ready()
    w.click_css(".task-item")
    wait_for(lambda: len(replies(w)) == 1, what="the stored reply after a reload")
    unchanged("after a reload")


TESTS = [
    ("replies: a style element, fixed and page-styled blocks, a form and a dialog change nothing, live and stored",
     a_reply_with_styles_and_a_form_changes_nothing_of_the_window),
]
