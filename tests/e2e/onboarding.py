"""First start: the onboarding card, a refused and then an accepted connection test."""
import common
from common import KEY, scenario

REFUSED = {"status": 401, "body": {"error": {"message": "Incorrect API key provided", "type": "invalid_request_error",
                                              "code": "invalid_api_key"}}}
ACCEPTED = {"format": "openai_chat_json", "text": "Hi"}


@scenario
def first_start_passes_onboarding_after_a_failed_and_a_successful_test(s):
    fake = s.keep(common.fake_provider([REFUSED, ACCEPTED]))
    w = s.start(fake)
    w.wait_text("Configure your API key to get started")
    assert w.exists(".setup-overlay")
    # "Enter App" stays disabled until a test has succeeded.
    assert w.exists(".setup-card button.primary") and not w.enabled(".setup-card button.primary")

    w.type_into("#setup-key", KEY)
    w.click("Test Connection")
    w.wait_css(".setup-error")
    error = w.text_of(".setup-error")
    # The service's own words reach the card, behind the test's "Error: ".
    assert error.startswith("Error: ") and "Incorrect API key provided" in error, error
    assert not w.enabled(".setup-card button.primary")
    first = fake.wait_requests(1)[0]
    assert first["method"] == "POST" and first["target"] == "/tapi/v1/chat/completions", first["target"]
    assert ["Authorization", f"Bearer {KEY}"] in first["headers"], first["headers"]
    # The key is saved before it is tested, whatever the outcome.
    ok, saved = w.invoke("get_settings")
    assert ok == "ok" and saved["api_key"] == KEY and saved["provider"] == "tarvelon", saved

    w.click("Test Connection")
    w.button("✓ Connected")
    w.wait_gone(".setup-error")
    assert len(fake.requests()) == 2
    w.click("Enter App")
    w.wait_gone(".setup-overlay")
    w.wait_text("Type a task. The agent picks the right tools and gets it done.")
    # The page writes the built-in address; only the back end sends it elsewhere.
    assert saved["base_url"] == common.HOSTED_BUILTIN, saved


TESTS = [
    ("first start: onboarding, failed then successful connection test, Enter App",
     first_start_passes_onboarding_after_a_failed_and_a_successful_test),
]
