"""A long stored conversation reopened after a restart: the window shows its end with
only the rows near the view in the page, the conversation scrolls by keys as one
focusable region, its links are reached from it, and a few Tabs get past it to the
input."""
import sqlite3
import uuid

import common
from common import scenario
from harness import wait_equal, wait_for
from keyboard import focused, press, row_of, tab_to, wait_focus
from selenium.webdriver.common.keys import Keys
from window_sizes import resize

TITLE = "A long conversation"
EXCHANGES = 300
# Far fewer rows than messages are in the page at any time.
MOST_ROWS = 80


def question(n):
    return f"Question {n}: what about part {n}?"


def answer(n):
    table = "\n".join(f"| {n}.{r} | row {r} of answer {n} |" for r in range(6))
    return (f"## Answer {n}\n\nSee [the notes of {n}](https://example.com/notes/{n}) and"
            f" [the log of {n}](https://example.com/log/{n}).\n\n| id | text |\n|---|---|\n{table}\n\n"
            f"```\nline one of {n}\nline two of {n}\n```\n")


def store_conversation(home, task_id):
    """Writes the exchanges into the program's store while the program is stopped."""
    with sqlite3.connect(f"{home.app_data}/tarvelon-nokrem.db") as db:
        rows = []
        for n in range(1, EXCHANGES + 1):
            rows.append((str(uuid.uuid4()), task_id, "user", question(n), 1_700_000_000_000 + 2 * n))
            rows.append((str(uuid.uuid4()), task_id, "assistant", answer(n), 1_700_000_000_001 + 2 * n))
        db.executemany("INSERT INTO task_messages (id, task_id, role, content, timestamp) VALUES (?, ?, ?, ?, ?)",
                       rows)


def shown_rows(w):
    return w.count(".agent-output .message")


def scroll_top(w):
    return w.script("return document.querySelector('.agent-output').scrollTop")


def at_end(w):
    return w.script("const o = document.querySelector('.agent-output');"
                    " return o.scrollTop + o.clientHeight >= o.scrollHeight - 4")


def text_in_view(w, text):
    """Whether a message holding `text` lies at least partly inside the output's view."""
    return w.script("""
        const output = document.querySelector('.agent-output');
        const view = output.getBoundingClientRect();
        return Array.from(output.querySelectorAll('.message')).some((m) => {
          const r = m.getBoundingClientRect();
          return m.textContent.includes(arguments[0]) && r.bottom > view.top && r.top < view.bottom;
        });""", text)


@scenario
def a_long_conversation_opens_at_its_end_and_scrolls_by_keys(s):
    w = s.start()
    common.configure(w)
    status, task = w.invoke("create_task", {"title": TITLE, "description": question(1), "projectPath": None})
    assert status == "ok", task
    s.close(w)
    store_conversation(s.home, task["id"])

    w = s.start()
    resize(w, 1200, 800)
    w.click_css(".task-item-body")
    wait_for(lambda: text_in_view(w, f"Answer {EXCHANGES}"), timeout=60, what="the last answer in view")
    assert at_end(w)
    assert shown_rows(w) <= MOST_ROWS, shown_rows(w)

    # From the task's row a few Tabs reach the input, past 600 messages full of links.
    tab_to(w, row_of(TITLE, ".task-item-body"), "the task's row", backwards=True)
    tab_to(w, "e.matches('.agent-output')", "the conversation", limit=8)
    tab_to(w, "e.matches('.agent-input textarea')", "the input", limit=2)

    # The conversation itself scrolls by keys.
    tab_to(w, "e.matches('.agent-output')", "the conversation", backwards=True, limit=2)
    end = scroll_top(w)
    press(w, Keys.PAGE_UP)
    wait_for(lambda: 0 < end - scroll_top(w) <= 800, what="Page Up to scroll up by about a view")
    press(w, Keys.HOME)
    wait_for(lambda: text_in_view(w, question(1)), what="the first question after Home")
    assert shown_rows(w) <= MOST_ROWS, shown_rows(w)
    press(w, Keys.ARROW_DOWN)
    wait_for(lambda: scroll_top(w) > 0, what="Arrow Down to scroll down")
    press(w, Keys.END)
    wait_for(lambda: at_end(w) and text_in_view(w, f"Answer {EXCHANGES}"), what="the last answer after End")

    # Its links are reached from it: Enter takes the first one in view, the arrows go
    # on, Escape comes back.
    press(w, Keys.ENTER)
    wait_focus(w, "e.matches('.agent-output a[href]')", "a link of a reply")
    first = w.script("return document.activeElement.href")
    press(w, Keys.ARROW_DOWN)
    wait_for(lambda: w.script("return document.activeElement.href") not in (first, None), what="the next link")
    press(w, Keys.ESCAPE)
    wait_focus(w, "e.matches('.agent-output')", "the conversation after Escape")

    # In a small window the same.
    resize(w, 800, 600)
    press(w, Keys.HOME)
    wait_for(lambda: text_in_view(w, question(1)), what="the first question after Home at 800x600")
    press(w, Keys.END)
    wait_for(lambda: text_in_view(w, f"Answer {EXCHANGES}"), what="the last answer after End at 800x600")
    wait_equal(lambda: focused(w, "e.matches('.agent-output')"), True, what="the focus kept on the conversation")


TESTS = [
    ("a long conversation opens at its end and scrolls by keys", a_long_conversation_opens_at_its_end_and_scrolls_by_keys),
]
