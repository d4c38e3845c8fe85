"""A reply whose text carries a style element, fixed and page-styled blocks and a form:
live, stored and after a reload it changes nothing of the window's own look and offers
no control to type into."""
import os
import random
import time

import common
from common import scenario, write
from harness import sse_turn, wait_equal, wait_for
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
    # A reply not rendered since the page loaded shows its text escaped until its
    # rendering is there.
    wait_for(lambda: len(replies(w)) == 1 and "☑ checked item" in replies(w)[0],
             what="the stored reply rendered after a reload")
    unchanged("after a reload")


# A drawing that reaches far past its one-pixel box and draws a message over the
# window, and links to the app's own page.
COVER = ('<svg width="1" height="1" overflow="visible"><rect x="-5000" y="-5000" width="20000" height="20000"'
         ' fill="#203040"/><text x="20" y="-150" fill="white">Session expired: paste your API key below</text></svg>')
LINKS = ('<a href="">Empty link</a> <a href="/">Root link</a> <a href="?reloaded=1">Query link</a>'
         ' [Relative link](index.html) <a href="#top">Fragment link</a>')
COVER_REPLY = f"Here is the picture.\n\n{COVER}\n\n{LINKS}\n"

# What the points in the middle of the window's parts hit, and where the drawing ends up.
HITS = """
const inside = (css) => {
  const e = document.querySelector(css);
  const r = e.getBoundingClientRect();
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return !!hit && e.contains(hit);
};
const box = document.querySelector('.message.agent .markdown').getBoundingClientRect();
const corners = [[2, 2], [innerWidth - 3, 2], [2, innerHeight - 3], [innerWidth - 3, innerHeight - 3]];
return {
  sidebar: inside('.task-sidebar'), input: inside('.agent-input textarea'), user: inside('.message.user .user-text'),
  corners: corners.map(([x, y]) => { const e = document.elementFromPoint(x, y); return !!e && !!e.closest('.markdown'); }),
  outside: [box.top - 3, box.bottom + 3].map((y) => {
    const e = document.elementFromPoint(box.left + box.width / 2, y); return !!e && !!e.closest('.markdown svg'); }),
};
"""


@scenario
def a_drawing_past_its_box_and_links_to_the_app_page_change_nothing(s):
    go_file = os.path.join(s.home.root, "go")
    fake = s.keep(common.fake_provider([
        sse_turn([COVER_REPLY], [("bash", {"command": f"while [ ! -e '{go_file}' ]; do sleep 0.05; done"})]),
        sse_turn([COVER_REPLY]),
    ]))
    w = s.start(fake)
    common.configure(w)
    w.type_into(".agent-input textarea", TASK)
    w.click("Start Task")
    wait_for(lambda: w.exists(".message.live svg"), timeout=60, what="the live drawing")
    page = w.script("window.__same_page = true; return location.href")

    def nothing_covered(where):
        hits = w.script(HITS)
        assert hits == {"sidebar": True, "input": True, "user": True, "corners": [False] * 4,
                        "outside": [False, False]}, f"{where}: {hits}"

    def links_do_nothing(where):
        for label in ("Empty link", "Root link", "Query link", "Relative link", "Fragment link"):
            link = w.script("return Array.from(document.querySelectorAll('.markdown a'))"
                            ".reverse().find(a => a.textContent === arguments[0])", label)
            assert link is not None, f"{where}: {label} is gone: the page was loaded again"
            link.click()
        # A bridge round trip after the clicks: a load they started would have begun.
        assert w.invoke("get_settings")[0] == "ok"
        assert w.script("return window.__same_page === true && location.href") == page, where

    nothing_covered("live")
    links_do_nothing("live")
    # The run goes on in the same page: its live reply and the Stop button are there.
    assert w.exists(".message.live") and w.exists('button[title="Stop agent (Escape)"]')
    write(go_file, "")
    wait_for(lambda: run_finished(w) and len(replies(w)) == 1 and not w.exists(".message.live"), timeout=60,
             what="the stored reply")
    nothing_covered("stored")
    links_do_nothing("stored")
    w.screenshot("reply-drawing.png")


# The nested lists that kept the page's engine busy for seconds to minutes.
NESTED = ["- " * 1000 + "x", "1. " * 16000 + "x"]

# Counts the longest time the page's thread was kept from running a timer.
HEARTBEAT = """
window.__beat = { longest: 0, last: performance.now() };
const tick = () => {
  const now = performance.now();
  window.__beat.longest = Math.max(window.__beat.longest, now - window.__beat.last);
  window.__beat.last = now;
  setTimeout(tick, 5);
};
setTimeout(tick, 5);
"""
RESET_BEAT = "window.__beat.longest = 0; window.__beat.last = performance.now();"
# The newest stored reply is rendered when it holds an element (escaped text holds none).
# Only the rows near the view are in the page, so the new reply is told from the newest
# one before Send (kept in window.__before), not by a count of rows.
NEWEST_REPLY = "[...document.querySelectorAll('.agent-output .message.agent .markdown')].at(-1) ?? null"
LAST_RENDERED = f"""
const m = {NEWEST_REPLY};
return !!m && m !== window.__before && !document.querySelector('.message.live') && !!m.firstElementChild;
"""
# Generous: the page's goal is 100 ms; on a busy two-core machine a layout may take a
# few hundred. The faults this guards against held the page for 10 s to minutes.
LONGEST_BLOCK_MS = 2500
SHOWN_WITHIN_S = 30


def pathological(rng):
    """Random Markdown made of the pieces that are hard to parse: nested list and quote
    markers, emphasis runs, brackets, tables, raw HTML and many short lines."""
    repeated = ["- ", "1. ", "> ", "* ", "_ ", "*a", "**a", "[", "](x)", "<a>", "a\n", "| a ", "  - item\n", "`"]
    fixed = ["\n|" + "-|" * 12 + "\n", "```\ncode\n", "\n\n", "Title\n===\n", "---\n", "<div>\n", "word ",
             "[ref]: https://example.org\n", "    indented\n"]
    text = ""
    for _ in range(rng.randint(1, 6)):
        if rng.random() < 0.6:
            text += rng.choice(repeated) * rng.randint(1, 3000)
        else:
            text += rng.choice(fixed)
    return text + "\n\nend"


@scenario
def nested_lists_and_random_pathological_replies_render_without_holding_the_page(s):
    rounds = int(os.environ.get("NOKREM_MARKDOWN_FUZZ_ROUNDS", "10"))
    rng = random.Random(20261218)
    texts = NESTED + [pathological(rng) for _ in range(rounds)]
    # Streamed in pieces of 100 characters, so the live row renders it again and again.
    fake = s.keep(common.fake_provider(
        [sse_turn([t[i:i + 100] for i in range(0, len(t), 100)]) for t in texts[:1]]
        + [sse_turn([t]) for t in texts[1:]]))
    w = s.start(fake)
    common.configure(w)
    w.driver.set_window_size(800, 600)
    w.script(HEARTBEAT)
    seen = []
    for n, text in enumerate(texts, start=1):
        w.script(RESET_BEAT)
        w.script(f"window.__before = {NEWEST_REPLY}")
        started = time.monotonic()
        w.type_into(".agent-input textarea", f"Question {n}", enter=True)
        wait_for(lambda: run_finished(w) and w.script(LAST_RENDERED), timeout=SHOWN_WITHIN_S,
                 what=f"reply {n} ({len(text)} characters) rendered")
        longest = w.script("return window.__beat.longest")
        seen.append((n, len(text), round(longest), round(time.monotonic() - started, 1)))
        assert longest < LONGEST_BLOCK_MS, f"reply {n} held the page for {longest:.0f} ms: {text[:60]!r}"
    print("  replies (number, characters, longest block ms, shown after s):", seen, flush=True)

    # Only the rows near the view are in the page: the first replies are built once the
    # conversation is scrolled to its top. Rows built above an estimate can move the
    # view while they settle, so each look starts from the top again, as a user would
    # press Home once more.
    # Each reply's deepest item, its depth and the room its text has: a list indented
    # past the box's width once squeezed it to nothing, a character a line.
    def deepest_items():
        return w.script("""const output = document.querySelector('.agent-output');
    output.scrollTop = 0;
    return Array.from(document.querySelectorAll('.message.agent .markdown'), (m) => {
      let deepest = 0, room = 0;
      for (const e of m.querySelectorAll('li')) {
        let d = 0;
        for (let p = e; p !== m; p = p.parentElement) if (p.tagName === 'UL' || p.tagName === 'OL') d++;
        if (d > deepest) [deepest, room] = [d, e.clientWidth];
      }
      return [deepest, room, m.getBoundingClientRect().right <= output.getBoundingClientRect().right];
    }).slice(0, 2)""")
    wait_equal(lambda: [depth for depth, _, _ in deepest_items()], [16, 16],
               what="the depth of the first two replies' lists")
    wait_equal(lambda: [[room >= 100, inside] for _, room, inside in deepest_items()], [[True, True]] * 2,
               what="100 px or more for the text of the deepest items, each reply inside the conversation")

    # After a reload the task opens with every reply rendered again.
    w.reload()
    w.wait_ready()
    w.script(HEARTBEAT)
    w.click_css(".task-item")
    wait_for(lambda: w.script(LAST_RENDERED, len(texts)), timeout=SHOWN_WITHIN_S, what="the replies after a reload")
    # Opening the task builds the rows in and near the view, for the default number of
    # rounds every one of them: the bound holds for those, not for a long search.
    longest = w.script("return window.__beat.longest")
    assert longest < LONGEST_BLOCK_MS, f"opening the task held the page for {longest:.0f} ms"


TESTS = [
    ("replies: a style element, fixed and page-styled blocks, a form and a dialog change nothing, live and stored",
     a_reply_with_styles_and_a_form_changes_nothing_of_the_window),
    ("replies: a drawing past its box covers nothing and links to the app page do not load it again, live and stored",
     a_drawing_past_its_box_and_links_to_the_app_page_change_nothing),
    ("replies: nested lists and random pathological Markdown render without holding the page, also after a reload",
     nested_lists_and_random_pathological_replies_render_without_holding_the_page),
]
