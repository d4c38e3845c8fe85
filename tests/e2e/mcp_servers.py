"""The MCP view against the real SDK server: add, connect, tools, delete with confirmation."""
import os

import common
from common import read, scenario, write
from harness import McpServer, free_port, wait_equal, wait_for


def badge(w):
    return w.text_of(".mcp-card .status-badge")


@scenario
def an_mcp_server_is_added_connected_and_deleted(s):
    server = s.keep(McpServer())
    answers = os.path.join(s.home.root, "answers.txt")
    write(answers, "no\nyes\n")
    w = s.start(env={"NOKREM_TEST_DIALOGS": answers})
    common.configure(w)
    w.click("MCPs")
    w.wait_text("No MCP servers configured.")

    w.click("Add Server")
    w.type_into("#mcp-name", "Test tools")
    w.type_into("#mcp-url", server.url)
    w.click("Add")
    w.wait_css(".mcp-card")
    w.wait_gone(".mcp-form")
    wait_equal(lambda: badge(w), "Disconnected", what="the new server's badge")
    card = w.text_of(".mcp-card")
    assert "Test tools" in card and server.url in card and "OAuth:" not in card, card
    ok, saved = w.invoke("list_mcp_servers")
    assert ok == "ok" and len(saved) == 1 and saved[0]["enabled"] is True, saved
    # Sent without OAuth fields, the record comes back with both as null.
    assert saved[0]["oauth_client_id"] is None and saved[0]["oauth_client_secret"] is None, saved
    assert (saved[0]["name"], saved[0]["server_url"]) == ("Test tools", server.url), saved

    w.click("Connect")
    wait_for(lambda: badge(w) == "Connected", timeout=30, what="the server to connect")
    w.button("Disconnect")
    tools_line = wait_for(lambda: next((t for t in w.texts(".mcp-card p") if t.startswith("Tools:")), None),
                          what="the tools line")
    assert sorted(tools_line[len("Tools:"):].strip().split(", ")) == ["add", "echo", "fail"], tools_line

    # "no" keeps the server; "yes" removes it.
    w.click("Delete")
    wait_for(lambda: read(answers) == "yes\n", what="the first confirmation")
    assert w.invoke("get_platform")[0] == "ok"
    assert w.exists(".mcp-card") and len(w.invoke("list_mcp_servers")[1]) == 1
    w.click("Delete")
    w.wait_text("No MCP servers configured.")
    assert not w.exists(".mcp-card")
    assert w.invoke("list_mcp_servers") == ("ok", [])


@scenario
def a_failed_connect_shows_the_error_badge_without_a_refresh(s):
    # A loopback port that nothing listens on: the connection is refused at once.
    closed = f"http://127.0.0.1:{free_port()}/mcp"
    answers = os.path.join(s.home.root, "answers.txt")
    write(answers, "")
    w = s.start(env={"NOKREM_TEST_DIALOGS": answers})
    common.configure(w)
    w.click("MCPs")
    w.click("Add Server")
    w.type_into("#mcp-name", "Unreachable")
    w.type_into("#mcp-url", closed)
    w.click("Add")
    wait_for(lambda: badge(w) == "Disconnected", what="the new server's card")

    w.click("Connect")
    wait_for(lambda: badge(w) == "Error", timeout=60, what="the Error badge")
    wait_equal(lambda: w.script("return document.querySelector('.mcp-card .status-badge').className"),
               "status-badge red", what="the badge's colour")
    ok, statuses = w.invoke("get_mcp_server_statuses")
    assert ok == "ok" and len(statuses) == 1 and statuses[0]["last_error"], statuses
    # The badge's tooltip is the reason the back end recorded.
    wait_equal(lambda: w.script("return document.querySelector('.mcp-card .status-badge').title"),
               statuses[0]["last_error"], what="the badge's tooltip")
    w.button("Connect")
    wait_for(lambda: "dialog message: Failed to connect/disconnect server" in w.program_output(), what="the alert")


TESTS = [
    ("mcp: the SDK server is added, connected with its tools, and deleted after confirmation",
     an_mcp_server_is_added_connected_and_deleted),
    ("mcp: a failed connect shows the red Error badge with its reason at once",
     a_failed_connect_shows_the_error_badge_without_a_refresh),
]
