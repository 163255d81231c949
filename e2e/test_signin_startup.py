"""The start-up hand-off of the unchanged shell against the local web host and the
session's real Secret Service: a stored record opens the panel signed in through the
hand-off page; a refused, stalled or locked exchange falls back to the start address."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness.case import E2ECase, main  # noqa: E402
from harness.product import ENGLISH, START_ADDRESS, START_TARGET  # noqa: E402
from harness.signin import (USER_ID, SigninHost, clear_record, leaked_secrets,  # noqa: E402
                            record_text, signin_dir, signin_lines, store_record, stored_record)
from harness.steps import PageSteps  # noqa: E402

HAND_OFF = "start: shared session \u2192 ticket hand-off"


class SigninStartupTest(E2ECase):
    def setUp(self):
        super().setUp()
        PageSteps(self.host)
        self.signin = SigninHost(self.host)
        self.dir = signin_dir()
        clear_record()
        self.addCleanup(clear_record)

    def start_signin_shell(self):
        return self.start_shell(extra_env={**ENGLISH, "KAVRO_SIGNIN_DIR": self.dir})

    def panel_report(self):
        return self.host.wait_for_report(lambda r: r["kind"] == "panel", what="the panel")

    def test_stored_record_opens_the_panel_signed_in(self):
        stored = record_text()
        store_record(stored)
        shell = self.start_signin_shell()
        panel = self.panel_report()
        self.assertEqual((panel["signed_in"], panel["href"], panel["panel_url"]),
                         (True, START_ADDRESS, START_ADDRESS))
        self.assertEqual(signin_lines(shell), [HAND_OFF])

        paths = [r.path for r in self.host.requests if r.path != "/__step"]
        self.assertEqual(paths[:4], ["/api/auth/refresh", "/api/sso/ticket", "/api/sso/session",
                                     "/app/booking-slotra"])
        refresh, ticket, hand_off, first_panel = self.host.requests[:4]
        self.assertEqual(refresh.json(), {"refreshToken": "rt-stored-0123456789"})
        # One connection for both: the second request pays no new handshake.
        self.assertEqual(ticket.client, refresh.client)
        self.assertEqual(hand_off.host, "app.kavro.io")
        self.assertIn("&next=%2Fapp%2Fbooking-slotra%3Fstandalone%3D1%26sv%3D1.0.0.17",
                      hand_off.target)
        self.assertEqual(first_panel.target, START_TARGET)

        record = json.loads(stored_record())
        self.assertEqual((record["user_id"], record["refresh_token"]),
                         (USER_ID, self.signin.refresh_tokens[0]))
        self.assertGreater(record["updated_at"], 1000)
        # Neither tokens nor tickets reach the output.
        self.assertEqual(leaked_secrets(shell, ["rt-stored-0123456789", *self.signin.secrets]), [])

    def test_fallbacks_open_the_start_address_with_their_reason(self):
        stored = record_text()

        def hold_lock():
            os.makedirs(self.dir, exist_ok=True)
            with open(os.path.join(self.dir, "device.lock"), "w") as lock:
                lock.write("1")

        def refuse():
            self.signin.refresh_status = 401

        def stall():
            # Just past the client's 8 s wait for the status: the one slow case here.
            self.signin.refresh_stall = 8.5

        # (name, arrange, reason, the store afterwards, whether the refresh was asked)
        cases = [
            ("no record", lambda: None, "no-record", None, False),
            ("refused", refuse, "refused", None, True),
            ("lock held by another process", hold_lock, "busy", stored, False),
            ("stalled refresh", stall, "offline", stored, True),
        ]
        for name, arrange, reason, after, asked in cases:
            with self.subTest(name):
                self.signin.refresh_status, self.signin.refresh_stall = 200, 0
                clear_record()
                if os.path.exists(os.path.join(self.dir, "device.lock")):
                    os.remove(os.path.join(self.dir, "device.lock"))
                if name != "no record":
                    store_record(stored)
                arrange()
                seen_reports, seen_requests = len(self.host.reports), len(self.host.requests)
                shell = self.start_signin_shell()
                panel = self.host.wait_for_report(lambda r: r["kind"] == "panel",
                                                  after=seen_reports, timeout=30, what=name)
                self.assertEqual((panel["signed_in"], panel["href"]), (False, START_ADDRESS))
                self.assertEqual(signin_lines(shell), [f"start: own sign-in ({reason})"])
                self.assertEqual(stored_record(), after)
                asked_paths = [r.path for r in self.host.requests[seen_requests:]]
                self.assertEqual("/api/auth/refresh" in asked_paths, asked)
                self.assertNotIn("/api/sso/ticket", asked_paths)
                self.assertNotIn("/api/sso/session", asked_paths)
                shell.stop()


if __name__ == "__main__":
    main()
