"""The page bridge of the real program: reply and rejection shapes, and event order."""
import json

import common
from common import scenario
from harness import sse_turn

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
    # One text event per streamed piece, each the whole reply so far, then the reply once more.
    assert len(texts) >= PIECES, len(texts)
    assert texts[PIECES - 1] == "".join(pieces) and texts[0] == pieces[0], texts[:2]
    assert all(texts[i] == "".join(pieces[: i + 1]) for i in range(PIECES)), "pieces out of order"
    assert seen[-1]["type"] == "done", seen[-3:]
    assert len(fake.requests()) == 1


TESTS = [
    ("bridge: invoke resolves with JSON, body rejection is {message}, unknown command a plain string",
     invoke_settles_with_json_and_both_rejection_forms),
    ("bridge: 200 streamed agent events all arrive before the reply", every_agent_event_of_a_run_arrives_before_its_reply),
]
