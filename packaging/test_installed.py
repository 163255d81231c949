"""The shell unpacked from the Debian package (KAVRO_SHELL) against the local web host: it
opens the panel, its pages reach it through page commands, and its window has the class
that the package's desktop entry (KAVRO_DESKTOP_ENTRY) names, so that a desktop matches
the window to the entry and its icon. Run inside e2e/sandbox.sh."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from harness import x11  # noqa: E402
from harness.case import E2ECase, main  # noqa: E402
from harness.product import ENGLISH, START_ADDRESS, TITLE_EN  # noqa: E402
from harness.steps import PageSteps  # noqa: E402


def desktop_entry_value(key):
    with open(os.environ["KAVRO_DESKTOP_ENTRY"], encoding="utf-8") as entry:
        for line in entry:
            if line.startswith(key + "="):
                return line.rstrip("\n").split("=", 1)[1]
    return None


class InstalledShellTest(E2ECase):
    def test_the_unpacked_shell_opens_the_panel_in_the_window_its_entry_names(self):
        steps = PageSteps(self.host)
        shell = self.start_shell(extra_env=ENGLISH)
        page = self.host.wait_for_report(lambda r: r["kind"] == "load", timeout=30)
        self.assertEqual(page["href"], START_ADDRESS)
        self.assertEqual(steps.invoke("main", "kavro_signin_state"),
                         {"ok": True, "value": {"signed_in": False}})
        self.assertEqual(steps.invoke("main", "kavro_no_such_command")["ok"], False)

        window = x11.wait_for_window(shell.pid, lambda w: w.title is not None)
        self.assertEqual(window.title, TITLE_EN)
        # WM_CLASS is (instance, class): GTK's program name and the same capitalised. Desktops
        # match StartupWMClass with the instance too, and under Wayland with the app id,
        # which GTK sets to the program name as well.
        self.assertEqual(window.wm_class, ["kavro-booking-slotra", "Kavro-booking-slotra"])
        self.assertEqual(desktop_entry_value("StartupWMClass"), window.wm_class[0])


if __name__ == "__main__":
    main()
