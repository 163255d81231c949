"""Speech commands of the unchanged shell as a real page calls them, directly and through
the start-up script's "kavro.tts." bridge: a recording `which` and `spd-say` first on
PATH show what the shell runs and in which order; the real speech-dispatcher client,
with null audio, shows that it takes those arguments."""

import json
import os
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness.case import E2ECase, main  # noqa: E402
from harness.product import ENGLISH  # noqa: E402
from harness.steps import PageSteps  # noqa: E402
from harness.wait import wait_until  # noqa: E402

# A program that appends {"program", "argv"} to a log as one JSON line. With `real`, it
# runs that program with the same arguments and adds its exit code and output.
RECORDER = """#!/usr/bin/python3
import json, os, subprocess, sys
record = {{"program": os.path.basename(sys.argv[0]), "argv": sys.argv[1:]}}
real, then_exec = {real!r}, {then_exec!r}
if real:
    done = subprocess.run([real] + sys.argv[1:], capture_output=True, timeout=30)
    record.update(code=done.returncode, output=(done.stdout + done.stderr).decode("utf-8", "replace"))
fd = os.open({log!r}, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)
os.write(fd, (json.dumps(record) + "\\n").encode("utf-8"))
os.close(fd)
if then_exec:
    os.execv(then_exec, [then_exec] + sys.argv[1:])
"""

NULL = {"ok": True, "value": None}
WHICH = ["which", "spd-say"]
STOP = ["spd-say", "-C"]


class SpeechTest(E2ECase):
    def setUp(self):
        super().setUp()
        self.steps = PageSteps(self.host)
        self.folder = tempfile.mkdtemp(prefix="speech-", dir=os.environ.get("KAVRO_SESSION_DIR"))
        self.log = os.path.join(self.folder, "calls.log")

    def program(self, folder, name, real=None, then_exec=None):
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        with open(path, "w") as script:
            script.write(RECORDER.format(log=self.log, real=real, then_exec=then_exec))
        os.chmod(path, 0o755)

    def calls(self):
        try:
            with open(self.log, encoding="utf-8") as log:
                # A line still being written has no line end yet: it is read next time.
                return [json.loads(line) for line in log if line.endswith("\n")]
        except FileNotFoundError:
            return []

    def calls_after(self, seen, count, what):
        """The `count` calls logged after the first `seen`, waiting for them."""
        wait_until(lambda: len(self.calls()) >= seen + count, 10,
                   lambda: f"{count} calls for {what}; log {self.calls()[seen:]}")
        return [[c["program"], *c["argv"]] for c in self.calls()[seen:]]

    def start_panel(self, path, page="main", env=ENGLISH):
        # A page of its own for each shell: a poll of a stopped shell's page may still wait.
        args = [] if page == "main" else [f"https://app.kavro.io/app/booking-slotra?page={page}"]
        shell = self.start_shell(*args, extra_env={**env, "PATH": path})
        self.steps.wait_for_page(page)
        return shell

    def test_recorded_calls_of_the_commands_and_the_bridge(self):
        tools = os.path.join(self.folder, "bin")
        self.program(tools, "which", then_exec="/usr/bin/which")
        self.program(tools, "spd-say")
        self.start_panel(f"{tools}:{os.environ['PATH']}")

        # Asked twice, looked up once.
        for _ in range(2):
            self.assertEqual(self.steps.invoke("main", "tts_available"), {"ok": True, "value": True})
        self.assertEqual(self.calls_after(0, 1, "tts_available"), [WHICH])

        emoji = "\U0001f600" * 400  # 400 code points, 800 UTF-16 units: passed whole
        # (how the page asks, the commands the shell runs after the look-up)
        cases = [
            # The bridge trims the text and asks tts_available itself (answered from the
            # cache: no look-up).
            ("window.postMessage({type: 'kavro.tts.speak', text: '  \u0633\u0644\u0627\u0645 ',"
             " lang: 'fa-IR', rate: 1.5}, '*')",
             [STOP, ["spd-say", "-r", "50", "-l", "fa", "--", "\u0633\u0644\u0627\u0645"]]),
            ({"text": " hello ", "lang": "en_US", "rate": 0.5},
             [STOP, ["spd-say", "-r", "-50", "-l", "en", "--", " hello "]]),
            ({"text": "hi", "lang": "-x", "rate": 7}, [STOP, ["spd-say", "-r", "100", "-l", "", "--", "hi"]]),
            ({"text": "hi", "lang": None, "rate": None, "extra": 1}, [STOP, ["spd-say", "-r", "0", "--", "hi"]]),
            ({"text": "a" * 500}, [STOP, ["spd-say", "-r", "0", "--", "a" * 400]]),
            ({"text": emoji, "rate": 0.105}, [STOP, ["spd-say", "-r", "-90", "--", emoji]]),
            ({"text": " \n\t \u3000"}, []),  # blank: not even the stop request
            ("__kvHarness.invoke('tts_stop', {})", [STOP]),
            ("window.postMessage({type: 'kavro.tts.stop'}, '*')", [STOP]),
        ]
        for ask, runs in cases:
            with self.subTest(ask=ask if isinstance(ask, str) else ask.get("text", "")[:20]):
                seen = len(self.calls())
                if isinstance(ask, str):
                    self.steps.run("main", ask)
                else:
                    self.assertEqual(self.steps.invoke("main", "tts_speak", ask), NULL)
                self.assertEqual(self.calls_after(seen, 1 + len(runs), ask), [WHICH, *runs])

    def test_without_a_back_end(self):
        # (PATH, what the look-ups leave in the log)
        only_which = os.path.join(self.folder, "only-which")
        self.program(only_which, "which", then_exec="/usr/bin/which")
        empty = os.path.join(self.folder, "empty")
        os.makedirs(empty)
        missing_text = ("invalid args `text` for command `tts_speak`: "
                        "command tts_speak missing required key text")
        for path, lookups in [(only_which, 4), (empty, 0)]:
            with self.subTest(path=os.path.basename(path)):
                seen = len(self.calls())
                page = os.path.basename(path)
                shell = self.start_panel(path, page)
                self.assertEqual(self.steps.invoke(page, "tts_available"),
                                 {"ok": True, "value": False})
                for text in ("hi", "   "):
                    self.assertEqual(self.steps.invoke(page, "tts_speak", {"text": text}),
                                     {"ok": False, "error": "no tts backend"})
                self.assertEqual(self.steps.invoke(page, "tts_stop"), NULL)
                # Arguments are read before the back end is looked for.
                self.assertEqual(self.steps.invoke(page, "tts_speak", {"lang": 3}),
                                 {"ok": False, "error": missing_text})
                self.assertEqual(self.calls_after(seen, lookups, "the look-ups"),
                                 [WHICH] * lookups)
                # A page whose bridge finds no speech gets no pong.
                self.steps.run(page, "window.addEventListener('message', function (e) {"
                                     " if (e.data && e.data.type === 'kavro.tts.pong')"
                                     " window.__pong = true; });"
                                     " window.postMessage({type: 'kavro.tts.ping'}, '*')")
                self.assertIsNone(self.steps.run(page, "window.__pong || null"))
                shell.stop()

    def test_real_speech_dispatcher_client_takes_the_arguments(self):
        # Null audio, so that spd-say returns at once (the daemon it starts keeps running).
        config = os.path.join(os.environ["XDG_CONFIG_HOME"], "speech-dispatcher")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "speechd.conf"), "w") as conf:
            conf.write('AudioOutputMethod "alsa"\n')
        with open(os.path.join(os.environ["HOME"], ".asoundrc"), "w") as asoundrc:
            asoundrc.write("pcm.!default { type null }\n")
        self.addCleanup(stop_speech_daemons)
        tools = os.path.join(self.folder, "bin")
        self.program(tools, "spd-say", real="/usr/bin/spd-say")
        # spd-say exits 1 when the locale of LANG is not installed (no en_US here).
        self.start_panel(f"{tools}:{os.environ['PATH']}", env={**ENGLISH, "LANG": "C.UTF-8"})

        self.assertEqual(self.steps.invoke("main", "tts_available"), {"ok": True, "value": True})
        for args in ({"text": "hello there", "lang": "en-US", "rate": 1.2},
                     {"text": "\u0633\u0644\u0627\u0645", "lang": "fa-IR", "rate": 0.1},
                     {"text": "plain"},
                     # Texts that read as options unless they come after "--".
                     {"text": "--help"}, {"text": "-5 degrees"}):
            with self.subTest(args=args):
                seen = len(self.calls())
                self.assertEqual(self.steps.invoke("main", "tts_speak", args), NULL)
                wait_until(lambda: len(self.calls()) >= seen + 2, 20, "the two runs of spd-say")
                for call in self.calls()[seen:]:
                    # spd-say exits 0 even for a bad option value; it says so instead.
                    self.assertEqual((call["code"], call["output"]), (0, ""), call)
        self.assertTrue(speech_daemons(), "spd-say started its daemon")
        # The check above sees a refused argument.
        seen = len(self.calls())
        subprocess.run([f"{tools}/spd-say", "-r", "500", "x"], check=True)
        self.assertIn("Invalid rate", self.calls()[seen]["output"])


def speech_daemons():
    """Pids of speech-dispatcher and its modules started in this session."""
    runtime = f"XDG_RUNTIME_DIR={os.environ['XDG_RUNTIME_DIR']}".encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.path.realpath(f"/proc/{entry}/exe")
            with open(f"/proc/{entry}/environ", "rb") as environ:
                names = environ.read().split(b"\0")
        except OSError:
            continue
        if ("speech-dispatcher" in exe or "/sd_" in exe) and runtime in names:
            found.append(int(entry))
    return found


def stop_speech_daemons():
    for pid in speech_daemons():
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    try:
        wait_until(lambda: not speech_daemons(), 5, "speech-dispatcher to end")
    except AssertionError:
        for pid in speech_daemons():
            os.kill(pid, signal.SIGKILL)


if __name__ == "__main__":
    main()
