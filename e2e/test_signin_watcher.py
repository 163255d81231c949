"""The signed-out-elsewhere watcher of the unchanged shell: two shells on one sign-in
directory and a third process running "--kavro-signout"; forget-here in one shell, which
its own watcher leaves alone; a shell started after a sign-out; a shell with shared
sign-in switched off, which never reacts; a folder another package made group-writable
with a FIFO where the stamp goes."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import inspector  # noqa: E402
from harness.case import E2ECase, main  # noqa: E402
from harness.driver import run, shell_executable  # noqa: E402
from harness.product import ENGLISH, START_ADDRESS  # noqa: E402
from harness.signin import (SigninHost, clear_record, private_data_env,  # noqa: E402
                            record_text, signin_dir, signin_lines, start_in_page,
                            store_record)
from harness.steps import PageSteps  # noqa: E402
from harness.wait import wait_until  # noqa: E402

SIGNED_OUT = ("signed out elsewhere: clearing this app's cookies and showing the sign-in wall")
# One full period of the watcher: long enough for a check that must not react to run.
WATCH_PERIOD = 1.6
A_INSPECTOR = 9301


def start_of(name):
    return f"{START_ADDRESS}&page={name}"


class SigninWatcherTest(E2ECase):
    def setUp(self):
        super().setUp()
        PageSteps(self.host)
        SigninHost(self.host)
        self.dir = signin_dir()
        clear_record()
        self.addCleanup(clear_record)

    def start_named_shell(self, name, extra_env=None):
        shell = self.start_shell(start_of(name), extra_env={
            **ENGLISH, **private_data_env(), "KAVRO_SIGNIN_DIR": self.dir, **(extra_env or {})})
        return shell, self.panel(start_of(name), after=0)

    def panel(self, href, after):
        return self.host.wait_for_report(lambda r: r["kind"] == "panel" and r["href"] == href,
                                         after=after, timeout=30, what=f"the panel at {href}")

    def sign_out_elsewhere(self):
        """--kavro-signout as a third process; gives the moment it ended."""
        code, out, err = run(["env", f"KAVRO_SIGNIN_DIR={self.dir}", shell_executable(),
                              "--kavro-signout"])
        self.assertEqual(code, 0, err)
        return time.monotonic()

    def reactions(self, shell):
        return signin_lines(shell).count(SIGNED_OUT)

    def wait_reactions(self, shell, count):
        wait_until(lambda: self.reactions(shell) >= count, 20,
                   lambda: f"{count} reactions in {signin_lines(shell)}")
        self.assertEqual(self.reactions(shell), count)

    def test_sign_out_elsewhere_resets_every_shell_on_the_directory_but_its_own(self):
        store_record(record_text())
        off, _ = self.start_named_shell("off", {"KAVRO_SHARED_SIGNIN": "0"})
        a, panel_a = self.start_named_shell("a", inspector.inspector_env(A_INSPECTOR))
        b, panel_b = self.start_named_shell("b")
        self.assertEqual((panel_a["signed_in"], panel_b["signed_in"]), (True, True))

        # A sign-out made by another process: both shells show their own start address
        # without their cookies.
        seen = len(self.host.reports)
        ended = self.sign_out_elsewhere()
        for name, shell in [("a", a), ("b", b)]:
            with self.subTest(shell=name):
                panel = self.panel(start_of(name), after=seen)
                print(f"shell {name} reset {time.monotonic() - ended:.2f} s after the sign-out "
                      f"(the watcher checks every 1.5 s)")
                self.assertFalse(panel["signed_in"])
                self.wait_reactions(shell, 1)

        # A shell started after that sign-out does not take it for a new one.
        late, _ = self.start_named_shell("late")
        self.assertEqual(signin_lines(late), ["start: own sign-in (no-record)"])
        time.sleep(WATCH_PERIOD)
        self.assertEqual(self.reactions(late), 0)

        # Forget-here in a: it resets itself to the built-in address; the others react,
        # a's own watcher does not.
        seen = len(self.host.reports)
        start_in_page("__kvHarness.invoke('kavro_signin_forget_here', {})", A_INSPECTOR)
        self.assertFalse(self.panel(START_ADDRESS, after=seen)["signed_in"])
        self.assertIn("forget: this app clears its cookies now", signin_lines(a))
        self.wait_reactions(b, 2)
        self.wait_reactions(late, 1)
        time.sleep(WATCH_PERIOD)
        self.assertEqual(self.reactions(a), 1)
        # ... while it still watches: the next sign-out elsewhere reaches it.
        self.sign_out_elsewhere()
        self.wait_reactions(a, 2)
        self.wait_reactions(b, 3)
        self.wait_reactions(late, 2)

        # Switched off: "start: off", and none of the sign-outs reached it.
        self.assertEqual(signin_lines(off), ["start: off"])
        loads = [r for r in self.host.reports if r["kind"] == "panel" and "page=off" in r["href"]]
        self.assertEqual(len(loads), 1)

    def test_peer_folder_and_a_fifo_stamp_neither_refuse_nor_stall(self):
        # Another package made the folder under umask 002, and a FIFO stands where the
        # stamp goes: start-up, the watcher and the focus check read past it at once.
        os.chmod(self.dir, 0o775)
        stamp = os.path.join(self.dir, "signed-out-at")
        os.mkfifo(stamp)
        store_record(record_text())
        shell, panel = self.start_named_shell("peer")
        self.assertTrue(panel["signed_in"])
        self.assertEqual(os.stat(self.dir).st_mode & 0o7777, 0o755)
        self.assertEqual(signin_lines(shell), ["start: shared session \u2192 ticket hand-off"])

        # The sign-out's stamp takes the FIFO's place; the watcher, still running, sees it.
        self.sign_out_elsewhere()
        self.wait_reactions(shell, 1)
        self.assertTrue(os.path.isfile(stamp))


if __name__ == "__main__":
    main()
