"""The empty state's icons, the settings view (save, diagnostic log), the skills view,
and what the agent panel keeps while they are open."""
import os

import common
from common import KEY, read, scenario, write
from harness import sse_turn, wait_equal, wait_for

START_LINE = "Tarvelon AI Nokrem started"


def log_box(w):
    return w.text_of(".log-box")


# Draws each icon of the empty state on a canvas in the icon's own font and counts
# the coloured pixels: a colour emoji has many, while the empty box drawn for a
# glyph no font holds is in the text colour alone.
COLOURED_PIXELS_OF_ICONS = """
return [...document.querySelectorAll('.capability-icon')].map(icon => {
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 64;
  const g = canvas.getContext('2d');
  g.font = `40px ${getComputedStyle(icon).fontFamily}`;
  g.textBaseline = 'top';
  g.fillStyle = '#000';
  g.fillText(icon.textContent, 8, 8);
  const d = g.getImageData(0, 0, 64, 64).data;
  let coloured = 0;
  for (let i = 0; i < d.length; i += 4)
    if (d[i + 3] > 0 && Math.max(d[i], d[i + 1], d[i + 2]) - Math.min(d[i], d[i + 1], d[i + 2]) > 48) coloured++;
  return [icon.textContent, coloured];
});
"""


@scenario
def empty_state_draws_its_icons_in_colour(s):
    w = s.start()
    common.configure(w)
    w.wait_css(".capability-icon")
    icons = []

    def drawn_in_colour():
        # The emoji font may still be loading when the icons first show.
        icons[:] = w.script(COLOURED_PIXELS_OF_ICONS)
        return ([icon for icon, _ in icons] == ["📁", "🔍", "⚡", "🌐", "🔀", "🐳"]
                and all(coloured >= 50 for _, coloured in icons))
    try:
        wait_for(drawn_in_colour, what="the icons in colour")
    except AssertionError:
        raise AssertionError(f"icons and their coloured pixels: {icons}") from None
    w.screenshot("empty-state.png")


@scenario
def settings_save_and_the_log_is_shown_and_cleared(s):
    w = s.start()
    common.configure(w)
    w.click("Settings")
    w.wait_text("Provider & Key")
    wait_equal(lambda: w.text_of(".key-badge"), f"Active: {KEY[:5]}•••••{KEY[-4:]}", what="the key badge")
    wait_equal(lambda: w.value_of("#settings-key"), KEY, what="the key field")
    assert not w.enabled(".settings-view button.primary"), "nothing changed yet"

    w.type_into("#settings-tokens", "16000")
    w.click("Save Changes")
    # Saved, the button has nothing left to save: it says so, disabled.
    w.button("Saved ✓", disabled_too=True)
    ok, saved = w.invoke("get_settings")
    assert ok == "ok" and saved["max_tokens"] == 16000 and saved["api_key"] == KEY, saved

    w.click("View Log")
    wait_for(lambda: log_box(w) and START_LINE in log_box(w), what="the start line in the log box")
    w.click("Clear Log")
    wait_for(lambda: log_box(w) == "(log cleared)", what="the log to be cleared")
    assert START_LINE not in w.invoke("get_app_log")[1]
    w.click("View Log")
    wait_for(lambda: log_box(w) != "(log cleared)" and START_LINE not in (log_box(w) or START_LINE),
             what="the log after clearing")

    w.click("Close")
    w.wait_css(".agent-panel textarea")
    # The saved limit is what the view starts from when it opens again.
    w.click("Settings")
    w.wait_css("#settings-tokens")
    assert w.value_of("#settings-tokens") == "16000"


@scenario
def settings_keep_their_numbers_under_a_german_locale(s):
    # The program runs with a decimal comma; the view saves back the temperature it read,
    # so a misread number would replace the user's own. (0.7, the old default, loads as 0.3.)
    env, decimal_point = common.locale_env("de_DE.UTF-8")
    assert decimal_point == ",", decimal_point
    w = s.start(env=env)
    assert w.invoke("save_settings", {"settings": common.backend_settings(temperature=1.5)}) == ("ok", None)
    w.reload()
    w.wait_ready()
    w.wait_css(".agent-panel textarea")

    def save_in_view(tokens):
        w.click("Settings")
        w.wait_css("#settings-tokens")
        w.type_into("#settings-tokens", tokens)
        w.click("Save Changes")
        wait_for(lambda: w.invoke("get_settings")[1]["max_tokens"] == int(tokens), what=f"{tokens} tokens saved")
        ok, saved = w.invoke("get_settings")
        assert ok == "ok" and saved["temperature"] == 1.5, saved
        w.click("Close")
        w.wait_css(".agent-panel textarea")

    save_in_view("16000")
    save_in_view("12000")
    s.close(w)

    w = s.start(env=env)
    ok, saved = w.invoke("get_settings")
    assert ok == "ok" and saved["temperature"] == 1.5 and saved["max_tokens"] == 12000, saved
    save_in_view("9000")


@scenario
def skills_view_lists_the_four_default_skills(s):
    w = s.start()
    common.configure(w)
    w.click("Skills")
    w.wait_text("Skills give the AI extra instructions, knowledge, and scripts for specialised tasks.")
    wait_for(lambda: w.count(".skill-card") == 4, what="four skill cards")
    names = w.texts(".skill-card strong")
    assert sorted(names) == ["docx", "pdf", "pptx", "xlsx"], names
    assert w.texts(".skill-card .badge") == ["Active"] * 4
    assert not w.exists(".skills-empty")
    ok, listed = w.invoke("get_skills_list")
    assert ok == "ok" and [k["name"] for k in listed] == names, listed
    w.click_css(".skill-card button")
    w.wait_text(f"Skill: {names[0]}")


@scenario
def mounted_folders_stay_while_other_views_are_open(s):
    folders = [os.path.join(s.home.root, name) for name in ("site", "api")]
    for folder in folders:
        os.makedirs(folder)
    answers = os.path.join(s.home.root, "answers.txt")
    write(answers, "\n".join(folders) + "\n")
    fake = s.keep(common.fake_provider([sse_turn(["Both folders are mounted."])]))
    w = s.start(fake, env={"NOKREM_TEST_DIALOGS": answers})
    common.configure(w)
    for _ in folders:
        w.click("Mount folders for the agent to access")
    wait_for(lambda: read(answers) == "", what="both folder pickers")
    w.wait_text("Mounted Folders (2)")
    w.click("⚡ Act")
    w.button("📋 Plan")

    # Leave for each view the way a user does, and come back.
    for footer, shown, leave in (("Settings", "Provider & Key", "Close"),
                                 ("Manage skills", "How to Create a Skill", "Manage skills"),
                                 ("MCP servers", "MCP Settings", "Close")):
        w.click(footer)
        w.wait_text(shown)
        assert not w.exists(".agent-panel")
        w.click(leave)
        w.wait_css(".agent-panel textarea")
        wait_equal(lambda: [w.text_of(".mounted-head span"), w.text_of(".tool-button .count-badge"),
                            w.exists("button.mode-switch.plan")], ["Mounted Folders (2)", "2", True],
                   what=f"the folders and the mode after {footer}")
        assert w.script("return Array.from(document.querySelectorAll('.mounted-folder span'), e => e.title)") == folders

    w.type_into(".agent-input textarea", "Compare the two folders")
    w.click("Start Task")
    w.wait_text("Both folders are mounted.", timeout=60)
    ok, tasks = w.invoke("list_tasks")
    assert ok == "ok" and tasks[0]["project_path"] == ",".join(folders), tasks


TESTS = [
    ("empty state: the icons are drawn in colour", empty_state_draws_its_icons_in_colour),
    ("settings: save, view the log, clear it", settings_save_and_the_log_is_shown_and_cleared),
    ("settings: numbers survive saves and a restart under a German locale",
     settings_keep_their_numbers_under_a_german_locale),
    ("skills: the four default skills are listed", skills_view_lists_the_four_default_skills),
    ("views: two mounted folders and the mode stay while Settings, Skills and MCPs are open",
     mounted_folders_stay_while_other_views_are_open),
]
