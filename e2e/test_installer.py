"""The installer download of the unchanged shell as a real page drives it: begin, base64
chunks with the "kavro://update-progress" events the page receives, the checks before
an install, an ".appimage" that really runs, a ".deb" handed to a recording xdg-open,
and the shell ending with exit code 0 a little after the install's reply."""

import base64
import json
import math
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness.case import E2ECase, main  # noqa: E402
from harness.product import ENGLISH  # noqa: E402
from harness.steps import PageSteps  # noqa: E402
from harness.wait import wait_until  # noqa: E402

PROGRESS = "kavro://update-progress"


def percent(received, total):
    # Halves away from zero, as the shell rounds (Python's round() goes to even).
    return min(100, math.floor(received / total * 100 + 0.5))


def ok(value):
    return {"ok": True, "value": value}


def error(text):
    return {"ok": False, "error": text}


class InstallerTest(E2ECase):
    def setUp(self):
        super().setUp()
        self.steps = PageSteps(self.host)
        self.folder = tempfile.mkdtemp(prefix="installer-", dir=os.environ.get("KAVRO_SESSION_DIR"))
        self.temp = os.path.join(self.folder, "tmp")
        os.makedirs(self.temp)
        self.downloads = os.path.join(self.temp, "kavro-update")

    def start_panel(self, path=None):
        env = {**ENGLISH, "TMPDIR": self.temp}
        if path:
            env["PATH"] = path
        shell = self.start_shell(extra_env=env)
        self.steps.wait_for_page("main")
        self.assertEqual(self.steps.run("main", f"__kvHarness.listen({json.dumps(PROGRESS)})"
                                                ".then(function () { return 'listening'; })"),
                         "listening")
        return shell

    def call(self, command, args=None):
        return self.steps.invoke("main", command, args)

    def events(self, after=0):
        """The progress events in the order the page saw them."""
        seen = [r for r in self.host.reports[after:] if r["kind"] == "event" and r["event"] == PROGRESS]
        return [r["payload"] for r in sorted(seen, key=lambda r: r["seq"])]

    def wait_for_events(self, after, count):
        wait_until(lambda: len(self.events(after)) >= count, 10,
                   lambda: f"{count} progress events; seen {self.events(after)}")
        return self.events(after)

    def install_and_watch_the_exit(self, shell, expected_path):
        """Installs; the shell still runs when the page has the reply, then ends with 0."""
        step = self.steps.send("main", "__kvHarness.invoke('kavro_update_install', {})")
        self.assertEqual(self.steps.result(step), ok(expected_path))
        replied = time.monotonic()
        self.assertIsNone(shell.returncode, "the shell ended before the page had the reply")
        self.assertEqual(shell.wait_exit(timeout=15), 0)
        print(f"shell ended {time.monotonic() - replied:.2f} s after the page had the reply")

    def test_appimage_download_with_progress_runs_the_installer_and_ends_the_shell(self):
        shell = self.start_panel()
        marker = os.path.join(self.folder, "installer-ran")
        script = f'#!/bin/sh\nprintf "%s %s" "$#" "$0" > {marker}\n'.encode()
        # A comment to fill it up, so that the last piece (from byte 161) needs padding and
        # its text is past 64 KiB (the shell reads such a text in place).
        filler = 60_000
        installer = script + b"#" * (filler + (1 - len(script) - filler + 161) % 3)
        # Nothing begun yet.
        self.assertEqual(self.call("kavro_update_chunk", {"data": "aGk="}),
                         error("no download in progress"))
        self.assertEqual(self.call("kavro_update_install"), error("no download in progress"))

        path = os.path.join(self.downloads, "KavroSetup2.0.AppImage")
        self.assertEqual(self.call("kavro_update_begin", {"filename": "../downloads/Kavro Setup 2.0."
                                                          "AppImage", "total": len(installer)}),
                         ok(path))
        # Three pieces in three forms: wrapped in lines, unpadded, padded with text after "=".
        first, second, third = installer[:100], installer[100:161], installer[161:]
        wrapped = base64.encodebytes(first).decode()
        pieces = [
            (wrapped, len(first)),
            (base64.b64encode(second).decode().rstrip("="), len(first) + len(second)),
            (base64.b64encode(third).decode() + "Zm9v", len(installer)),
        ]
        self.assertIn("\n", wrapped)
        self.assertTrue(base64.b64encode(third).decode().endswith("="))
        self.assertGreater(len(pieces[2][0]), 64 * 1024)
        seen = len(self.host.reports)
        for index, (data, received) in enumerate(pieces):
            with self.subTest(piece=index):
                self.assertEqual(self.call("kavro_update_chunk", {"data": data}), ok(received))
                if index == 0:
                    # Announced total not reached yet.
                    self.assertEqual(self.call("kavro_update_install"), error("size mismatch"))
        total = len(installer)
        events = self.wait_for_events(seen, 3)
        self.assertEqual(events, [{"received": r, "total": total, "percent": percent(r, total)}
                                  for _, r in pieces])
        self.assertEqual(list(events[0]), ["received", "total", "percent"])

        # Refusals that leave the download as it is.
        cases = [
            ("kavro_update_chunk", {"data": "aGk-"}, error("bad base64")),
            ("kavro_update_chunk", {"data": 5}, error(
                "invalid args `data` for command `kavro_update_chunk`: "
                "invalid type: integer `5`, expected a string")),
            ("kavro_update_begin", {"filename": "notes.txt"}, error("unsupported installer kind")),
            ("kavro_update_begin", {"filename": "C:\\Temp\\..", "total": 1},
             error("bad installer name")),
            ("kavro_update_begin", {"filename": "x.deb", "total": -1}, error(
                "invalid args `total` for command `kavro_update_begin`: "
                "invalid value: integer `-1`, expected u64")),
        ]
        for command, args, reply in cases:
            with self.subTest(command=command, args=args):
                self.assertEqual(self.call(command, args), reply)
        self.assertEqual(sorted(os.listdir(self.downloads)), ["KavroSetup2.0.AppImage"])
        with open(path, "rb") as download:
            self.assertEqual(download.read(), installer)

        # Someone else changes the file: its size no longer matches what was received.
        with open(path, "ab") as download:
            download.write(b"#")
        self.assertEqual(self.call("kavro_update_install"), error("incomplete download"))
        os.truncate(path, total)

        self.install_and_watch_the_exit(shell, path)
        wait_until(lambda: os.path.exists(marker), 10, "the installer's marker")
        with open(marker) as ran:
            self.assertEqual(ran.read(), f"0 {path}")  # started with no arguments

    def test_deb_goes_to_xdg_open_and_an_exe_without_cmd_fails(self):
        tools = os.path.join(self.folder, "bin")
        os.makedirs(tools)
        opened = os.path.join(self.folder, "xdg-open.log")
        with open(os.path.join(tools, "xdg-open"), "w") as recorder:
            recorder.write(f'#!/bin/sh\nprintf "%s\\n" "$#" "$@" >> {opened}\n')
        os.chmod(os.path.join(tools, "xdg-open"), 0o755)
        shell = self.start_panel(f"{tools}:{os.environ['PATH']}")
        piece = base64.b64encode(b"!<arch>\n" + bytes(range(256))).decode()

        # An .exe starts through `cmd`, which Linux has not: the shell keeps running.
        exe = os.path.join(self.downloads, "setup.EXE")
        self.assertEqual(self.call("kavro_update_begin", {"filename": "setup.EXE"}), ok(exe))
        self.assertEqual(self.call("kavro_update_chunk", {"data": piece}), ok(264))
        self.assertEqual(self.call("kavro_update_install"),
                         error("Failed to start installer: No such file or directory (os error 2)"))

        # Without a total the percent is -1; an empty piece appends nothing but is reported.
        deb = os.path.join(self.downloads, "kavro_2.0_amd64.deb")
        seen = len(self.host.reports)
        self.assertEqual(self.call("kavro_update_begin", {"filename": "kavro_2.0_amd64.deb",
                                                          "total": None}), ok(deb))
        self.assertEqual(self.call("kavro_update_chunk", {"data": piece}), ok(264))
        self.assertEqual(self.call("kavro_update_chunk", {"data": ""}), ok(264))
        self.assertEqual(self.wait_for_events(seen, 2),
                         [{"received": 264, "total": 0, "percent": -1}] * 2)
        self.assertIsNone(shell.returncode)
        self.install_and_watch_the_exit(shell, deb)
        wait_until(lambda: os.path.exists(opened), 10, "xdg-open's log")
        with open(opened) as log:
            self.assertEqual(log.read().splitlines(), ["1", deb])


if __name__ == "__main__":
    main()
