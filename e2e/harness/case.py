"""The base of every e2e test: a web host per test, programs stopped at the end, and a
screenshot of the screen when a test fails."""

import os
import re
import unittest

from . import display, driver
from .driver import Process, shell_executable
from .wait import wait_until
from .webhost import WebHost

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"


class E2ECase(unittest.TestCase):
    start_host = True  # set False in a class whose tests start the host themselves

    def setUp(self):
        if os.environ.get("KAVRO_E2E_SANDBOX") != "1":
            self.fail("e2e tests run inside e2e/sandbox.sh")
        # Registered first, so it runs last: after every program of the test has stopped.
        self._first_process = len(driver.started)
        self.addCleanup(self._fail_on_sanitizer_reports)
        self.addCleanup(display.start(os.environ.get("KAVRO_SESSION_DIR") or display.artifacts_dir()))
        self.host = WebHost()
        self.addCleanup(self.host.stop)
        if self.start_host:
            self.host.start()
        # Runs before the stops above (cleanups run last-in first-out).
        self.addCleanup(self._screenshot_on_failure)

    def start(self, argv, extra_env=None):
        process = Process(argv, extra_env=extra_env).start()
        self.addCleanup(process.stop)
        return process

    def start_shell(self, *args, extra_env=None):
        return self.start([shell_executable(), *args], extra_env=extra_env)

    def start_minibrowser(self, *urls, extra_env=None):
        return self.start([MINIBROWSER, *urls], extra_env=extra_env)

    def screenshot(self, name, window=None):
        return display.screenshot(f"{self._artifact_prefix()}-{name}", window)

    def wait_for_screen(self, looks_right, what="the screen to show it", timeout=10):
        """Takes screenshots until looks_right(path) holds: the display server shows a page
        a little after the page has loaded. Gives the path of the last screenshot."""
        path = os.path.join(os.environ.get("KAVRO_SESSION_DIR") or display.artifacts_dir(),
                            "probe.png")
        return wait_until(lambda: looks_right(display.screenshot_to(path)) and path, timeout,
                          what)

    def set_hosts(self, names):
        """Rewrites the sandbox's hosts file in place: names -> 127.0.0.1, nothing else."""
        lines = ["127.0.0.1 localhost"] + [f"127.0.0.1 {n}" for n in names]
        with open(os.path.join(os.environ["KAVRO_E2E_DIR"], "hosts"), "w") as hosts:
            hosts.write("\n".join(lines) + "\n")

    def _fail_on_sanitizer_reports(self):
        """A sanitizer report on the stderr of any program of the test fails the test (a
        sanitizer build of the shell, or any other instrumented program)."""
        reports = []
        for process in driver.started[self._first_process:]:
            process.stop()  # already stopped: this only waits for its output readers
            report = process.sanitizer_report()
            if report:
                reports.append(f"{process.argv[0]} (pid {process.pid}):\n" + "\n".join(report))
        if reports:
            self.fail("sanitizer report:\n" + "\n\n".join(reports))

    def _artifact_prefix(self):
        name = re.sub(r"[^A-Za-z0-9_.-]+", "_", self.id().removeprefix("__main__."))
        return f"{name}-wayland" if display.WAYLAND else name

    def _screenshot_on_failure(self):
        outcome = getattr(self, "_outcome", None)
        result = getattr(outcome, "result", None)
        failed = result is not None and any(
            test is self for test, _ in list(result.failures) + list(result.errors))
        if failed or (outcome is not None and not getattr(outcome, "success", True)):
            try:
                print("screenshot:", self.screenshot("failure"))
            except AssertionError as error:
                print(error)


def main():
    unittest.main(verbosity=2)
