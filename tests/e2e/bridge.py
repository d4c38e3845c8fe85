"""The page bridge of the real program: reply and rejection shapes, event order, and
a reload while a run goes on."""
import json
import os

import common
from common import scenario, write
from harness import sse_turn, wait_for
from task_run import run_finished

PIECES = 200


@scenario
def invoke_settles_with_json_and_both_rejection_forms(s):
    w = s.start()
    ok, text = w.invoke_json("get_settings")
    settings = json.loads(text, object_pairs_hook=lambda pairs: dict(pairs))
    assert ok == "ok" and isinstance(settings, dict), text
    assert list(settings)[:7] == ["api_key", "model", "base_url", "max_tokens", "temperature", "provider",
                                  "provider_keys"], list(settings)
    assert settings["model"] == "tarvelon-ai" and isinstance(settings["max_tokens"], int)

    # A command body that fails rejects with an object holding only "message".
    kind, error = w.invoke("read_file_as_base64", {"path": s.home.root + "/missing.png"})
    assert kind == "err" and isinstance(error, dict) and list(error) == ["message"], error
    assert error["message"], error

    # The dispatcher's own refusals are plain strings.
    assert w.invoke("no_such_command") == ("err", "Command no_such_command not found")
    assert w.invoke("Get_task", {"id": "x"}) == ("err", "Command Get_task not found")
    assert w.invoke("get_task", {}) == (
        "err", "invalid args `id` for command `get_task`: command get_task missing required key id")
    kind, error = w.invoke("get_task", {"id": 5})
    assert kind == "err" and isinstance(error, str) and error.startswith("invalid args `id` for command `get_task`: ")


@scenario
def every_agent_event_of_a_run_arrives_before_its_reply(s):
    pieces = [f"w{i} " for i in range(PIECES)]
    fake = s.keep(common.fake_provider([sse_turn(pieces)]))
    w = s.start(fake)
    reply, seen = w.async_script(
        "const done = arguments[arguments.length - 1]; const seen = [];"
        "window.__NOKREM__.listen('agent-event', p => seen.push(p)).then(unlisten =>"
        "  window.__NOKREM__.invoke('run_agent', {request: {message: 'count'}}).then("
        "    v => { const copy = seen.slice(); unlisten(); done([v, copy]); },"
        "    e => { unlisten(); done(['rejected: ' + JSON.stringify(e), seen]); }));")
    assert reply == "Agent completed successfully", reply
    texts = [e["content"] for e in seen if e["type"] == "text"]
    # Each text event holds the whole reply so far. Texts that queued behind each other
    # may have been folded into the latest, so some lengths can be missing, but they
    # come in order and the whole reply arrives, then the run's end, before the reply.
    so_far = {"".join(pieces[: i + 1]) for i in range(PIECES)}
    assert texts and all(t in so_far for t in texts), [t[-20:] for t in texts if t not in so_far][:3]
    assert [len(t) for t in texts] == sorted(len(t) for t in texts), "pieces out of order"
    assert texts[-1] == "".join(pieces), texts[-1][-40:]
    assert seen[-1]["type"] == "done", seen[-3:]
    assert len(fake.requests()) == 1


def _waiting_turn(go_file, text):
    return sse_turn([text], [("bash", {"command": f"while [ ! -e '{go_file}' ]; do sleep 0.05; done"})])


@scenario
def a_reload_during_a_run_leaves_the_next_run_its_own_reply_and_events(s):
    first_go, second_go = (os.path.join(s.home.root, name) for name in ("go-first", "go-second"))
    fake = s.keep(common.fake_provider([
        _waiting_turn(first_go, "First run waits."),
        _waiting_turn(second_go, "Second run waits."),
        sse_turn(["The first run's answer."]),
        sse_turn(["The second run's answer."]),
    ]))
    w = s.start(fake)
    common.configure(w)
    # Both pages go the same way from their load to the run, so both runs' calls get
    # the same call id.
    w.type_into(".agent-input textarea", "First task")
    w.click("Start Task")
    fake.wait_requests(1)
    w.reload()
    w.wait_ready()
    w.type_into(".agent-input textarea", "Second task")
    w.click("Start Task")
    fake.wait_requests(2)
    tasks = {t["title"]: t["id"] for t in w.invoke("list_tasks")[1]}

    write(first_go, "")
    wait_for(lambda: w.invoke("get_task", {"id": tasks["First task"]})[1]["status"] == "completed", timeout=60,
             what="the first run to end")
    # The shell hands replies over in order: once these are answered, the first run's
    # events and reply have reached the page, which must have left them alone.
    for _ in range(3):
        assert w.invoke("get_platform")[0] == "ok"
    assert w.exists('button[title="Stop agent (Escape)"]'), "the second run's call was settled by the first run's reply"
    assert "The first run's answer." not in w.body_text()
    assert w.text_of(".task-panel .task-panel-title") == "Second task"

    write(second_go, "")
    wait_for(lambda: run_finished(w), timeout=60, what="the second run to end")
    w.wait_text("The second run's answer.")
    assert "The first run's answer." not in w.body_text()
    wait_for(lambda: w.invoke("get_task", {"id": tasks["Second task"]})[1]["status"] == "completed",
             what="the second task stored as completed")


@scenario
def unreadable_and_too_deep_calls_are_answered_and_the_program_lives_on(s):
    w = s.start()
    settled = w.async_script(
        "const done = arguments[arguments.length - 1];"
        "const nest = (depth) => { let v = 'x'; for (let i = 0; i < depth; i++) v = [v]; return v; };"
        "const settle = (p) => p.then(v => ['ok', v], e => ['err', e]);"
        "const invoke = (args) => settle(window.__NOKREM__.invoke('get_task', args));"
        "Promise.all([invoke({id: nest(5000)}), invoke({id: 'a\\ud800b'}), invoke({id: 'x', extra: nest(500)}),"
        "             invoke({id: 'x', extra: ['\\udc00']})]).then(done);")
    deep, surrogate, shallow, trailing = settled
    assert deep == ["err", "Cannot read the call's message: JSON nested deeper than 512 levels"], deep
    for refused in (surrogate, trailing):
        assert refused[0] == "err" and refused[1].startswith("Cannot read the call's message: "), refused
        assert "surrogate" in refused[1], refused
    # Far below the limit a deep value is no fault: the unknown task is simply not there.
    assert shallow == ["ok", None], shallow
    # The program is still there to answer.
    assert w.invoke("get_settings")[0] == "ok"


TESTS = [
    ("bridge: invoke resolves with JSON, body rejection is {message}, unknown command a plain string",
     invoke_settles_with_json_and_both_rejection_forms),
    ("bridge: 200 streamed agent events all arrive before the reply", every_agent_event_of_a_run_arrives_before_its_reply),
    ("bridge: after a reload during a run, the next run gets its own reply and events",
     a_reload_during_a_run_leaves_the_next_run_its_own_reply_and_events),
    ("bridge: a call nested 5,000 deep or holding a lone surrogate is rejected, the program lives on",
     unreadable_and_too_deep_calls_are_answered_and_the_program_lives_on),
]
