"""The sign-in page commands of the unchanged shell as its panel calls them: state, mint
with the page's access token, adopt with a ticket, forget and forget-here, each with its
reply and log line; "no" for a further panel window; nothing done with shared sign-in
switched off."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import inspector  # noqa: E402
from harness.case import E2ECase, main  # noqa: E402
from harness.product import ENGLISH, START_ADDRESS  # noqa: E402
from harness.signin import (USER_ID, SigninHost, clear_record, hand_off_path,  # noqa: E402
                            leaked_secrets, record_text, signin_dir, signin_lines,
                            start_in_page, store_record, stored_record)
from harness.steps import PageSteps  # noqa: E402

# Another panel address of the host, so that forget-here's START_ADDRESS shows apart.
OWN_START = "https://app.kavro.io/app/booking-slotra?standalone=1&sv=1.0.0.17&page=own"
PRIVATE_PAGE = "https://app.kavro.io/app/booking-slotra?page=private"


def ok(value):
    return {"ok": True, "value": value}


def failed(text):
    return {"ok": False, "error": text}


class SigninCommandsTest(E2ECase):
    def setUp(self):
        super().setUp()
        self.steps = PageSteps(self.host)
        self.signin = SigninHost(self.host)
        self.dir = signin_dir()
        clear_record()
        self.addCleanup(clear_record)

    def start_signin_shell(self, extra_env=None):
        shell = self.start_shell(OWN_START, extra_env={**ENGLISH, "KAVRO_SIGNIN_DIR": self.dir,
                                                       **(extra_env or {})})
        self.steps.wait_for_page("own", timeout=30)
        return shell

    def call(self, command, args=None, page="own"):
        return self.steps.invoke(page, command, args)

    def test_commands_from_the_own_page_and_from_a_further_window(self):
        shell = self.start_signin_shell()
        self.assertEqual(signin_lines(shell), ["start: own sign-in (no-record)"])
        self.assertEqual(self.call("kavro_signin_state"), ok({"signed_in": False}))

        # Mint: the access token goes to the ticket request exactly as the page gave it.
        seen = len(self.host.requests)
        self.assertEqual(self.call("kavro_signin_mint", {"access": "  acc-page  "}), ok(True))
        asked = [r for r in self.host.requests[seen:] if r.path.startswith("/api/")]
        self.assertEqual([r.path for r in asked], ["/api/sso/ticket", "/api/sso/client-session"])
        self.assertEqual(asked[0].headers["authorization"], "Bearer   acc-page  ")
        record = json.loads(stored_record())
        self.assertEqual((record["user_id"], record["refresh_token"]),
                         (USER_ID, self.signin.session_refresh_tokens[-1]))
        self.assertEqual(self.call("kavro_signin_state"), ok({"signed_in": True}))

        # Replies and log lines, in the order of the calls.
        ticket = self.signin.issue_ticket()
        cases = [
            ("kavro_signin_mint", {"access": " "}, failed("bad-token"), "mint: bad-token"),
            ("kavro_signin_share", {"ticket": ticket}, ok(True), "adopt: shared record written"),
            ("kavro_signin_share", {"ticket": ticket}, failed("refused"), "adopt: refused"),
            ("kavro_signin_share", {"ticket": ""}, failed("bad-ticket"), "adopt: bad-ticket"),
        ]
        for command, args, reply, line in cases:
            with self.subTest(command=command, args=args):
                self.assertEqual(self.call(command, args), reply)
                self.assertEqual(signin_lines(shell)[-1], line)
        lines = len(signin_lines(shell))
        # An argument error wins over everything and logs nothing.
        self.assertEqual(self.call("kavro_signin_mint", {"access": 5})["ok"], False)
        self.assertIn("invalid args `access` for command `kavro_signin_mint`",
                      self.call("kavro_signin_mint", {})["error"])
        self.assertEqual(len(signin_lines(shell)), lines)

        # A further panel window of the same host is not the own page.
        self.assertEqual(self.call("kavro_open_window", {"url": PRIVATE_PAGE, "label": "private-x"}),
                         ok(None))
        self.steps.wait_for_page("private", timeout=30)
        for command, args in [("kavro_signin_state", {}), ("kavro_signin_mint", {"access": "a"}),
                              ("kavro_signin_share", {"ticket": ticket}),
                              ("kavro_signin_forget_here", {})]:
            with self.subTest(window="private-x", command=command):
                self.assertEqual(self.call(command, args, page="private"), failed("no"))
        self.assertEqual(len(signin_lines(shell)), lines)
        self.assertIsNotNone(stored_record())
        # ... but kavro_signin_forget takes no window: it signs the machine out.
        seen = len(self.host.requests)
        own_documents = self.steps.document_count("own")
        self.assertEqual(self.call("kavro_signin_forget", {}, page="private"), ok(True))
        # The watcher may see the new stamp and log before the forget task logs its outcome.
        self.assertIn("forget: record removed", signin_lines(shell)[lines:])
        logout = [r for r in self.host.requests[seen:] if r.path == "/api/auth/logout"]
        self.assertEqual(len(logout), 1)
        self.assertEqual(logout[0].json()["everywhere"], True)
        self.assertIsNone(stored_record())
        # A forget that is not forget-here leaves this process's watcher to take it for a
        # sign-out made elsewhere: it resets the main window too.
        shell.wait_for_line(r"signed out elsewhere: ", stream="stderr")
        self.steps.wait_for_document("own", own_documents)
        self.steps.wait_for_page("own")
        self.assertEqual(self.call("kavro_signin_forget"), ok(False))
        self.assertEqual(signin_lines(shell)[-1], "forget: no record")
        self.assertEqual(self.call("kavro_signin_state"), ok({"signed_in": False}))
        self.assertEqual(leaked_secrets(shell, self.signin.secrets), [])

    def test_forget_here_clears_the_cookies_and_opens_the_built_in_start_address(self):
        shell = self.start_signin_shell(inspector.inspector_env())
        store_record(record_text())
        # The panel signs itself in through the hand-off page: it has a session cookie.
        self.steps.send("own", "location.href = " + json.dumps(hand_off_path(
            self.signin.issue_ticket(), "/app/booking-slotra?page=own&after=hand-off")))
        self.host.wait_for_report(lambda r: r["kind"] == "panel" and "after=hand-off" in r["href"]
                                  and r["signed_in"], what="the signed-in panel")
        seen = len(self.host.reports)
        start_in_page("__kvHarness.invoke('kavro_signin_forget_here', {})", inspector.DEFAULT_PORT)
        panel = self.host.wait_for_report(lambda r: r["kind"] == "panel", after=seen,
                                          what="the panel after forget-here")
        # The built-in address, not this process's own start address, and no cookie.
        self.assertEqual((panel["href"], panel["signed_in"]), (START_ADDRESS, False))
        self.assertEqual(signin_lines(shell)[-2:],
                         ["forget: record removed", "forget: this app clears its cookies now"])
        self.assertIsNone(stored_record())
        self.assertTrue(os.path.exists(os.path.join(self.dir, "signed-out-at")))

    def test_switched_off_replies_false_and_touches_nothing(self):
        stored = record_text()
        store_record(stored)
        shell = self.start_signin_shell({"KAVRO_SHARED_SIGNIN": "0"})
        self.assertEqual(signin_lines(shell), ["start: off"])
        seen = len(self.host.requests)
        cases = [
            ("kavro_signin_state", {}, ok({"signed_in": False})),
            ("kavro_signin_mint", {"access": ""}, ok(False)),
            ("kavro_signin_share", {"ticket": ""}, ok(False)),
            ("kavro_signin_forget", {}, ok(False)),
        ]
        for command, args, reply in cases:
            with self.subTest(command=command):
                self.assertEqual(self.call(command, args), reply)
        self.assertEqual(signin_lines(shell), ["start: off"])
        self.assertEqual(stored_record(), stored)
        self.assertEqual([r.path for r in self.host.requests[seen:] if r.path.startswith("/api/")], [])
        self.assertEqual(os.listdir(self.dir), [])


if __name__ == "__main__":
    main()
