"""Starts the product executable (or any program), captures its output lines and stops
it together with the processes it started (its own process group)."""

import os
import re
import signal
import subprocess
import threading

from .wait import wait_until

# Lines with which AddressSanitizer, LeakSanitizer, UndefinedBehaviorSanitizer and
# ThreadSanitizer begin a report; gcc's UBSan writes to stderr whatever log_path says.
SANITIZER_REPORT = re.compile(
    r"^==\d+==ERROR: (Address|Leak)Sanitizer|: runtime error: |^WARNING: ThreadSanitizer|"
    r"^SUMMARY: \w+Sanitizer")

# Every process started through this module, so a test can look at their stderr at its end.
started = []


class Process:
    def __init__(self, argv, env=None, extra_env=None, cwd=None):
        self.argv = [str(a) for a in argv]
        environment = dict(os.environ if env is None else env)
        # A value of None removes the variable.
        for name, value in (extra_env or {}).items():
            if value is None:
                environment.pop(name, None)
            else:
                environment[name] = str(value)
        self.env = environment
        self.cwd = cwd
        self.lines = {"stdout": [], "stderr": []}
        self._cond = threading.Condition()
        self._popen = None
        self._readers = []

    def start(self):
        # A session of its own, so that stop() reaches WebKit's helper processes too.
        self._popen = subprocess.Popen(
            self.argv, env=self.env, cwd=self.cwd, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        started.append(self)
        for name in ("stdout", "stderr"):
            reader = threading.Thread(target=self._read, args=(name, getattr(self._popen, name)),
                                      daemon=True)
            reader.start()
            self._readers.append(reader)
        return self

    def _read(self, name, stream):
        for raw in iter(stream.readline, b""):
            line = raw.decode("utf-8", "replace").rstrip("\n")
            with self._cond:
                self.lines[name].append(line)
                self._cond.notify_all()
        stream.close()

    @property
    def pid(self):
        return self._popen.pid

    @property
    def returncode(self):
        return self._popen.poll()

    def output(self, stream="stderr"):
        with self._cond:
            return list(self.lines[stream])

    def sanitizer_report(self):
        """The stderr lines from the first sanitizer report on, or None."""
        lines = self.output("stderr")
        for at, line in enumerate(lines):
            if SANITIZER_REPORT.search(line):
                return lines[at:at + 60]
        return None

    def wait_for_line(self, pattern, stream="stderr", timeout=20):
        """The first line of stream ("stdout", "stderr" or "any") matching the regular
        expression, as a match object."""
        regex = re.compile(pattern)
        streams = ("stdout", "stderr") if stream == "any" else (stream,)

        def find():
            with self._cond:
                for name in streams:
                    for line in self.lines[name]:
                        match = regex.search(line)
                        if match:
                            return match
            return None

        return wait_until(find, timeout, lambda: f"a line matching {pattern!r} on {stream}; "
                          f"stdout {self.output('stdout')[-20:]}, stderr {self.output()[-20:]}")

    def wait_exit(self, timeout=20):
        """The exit code, waiting up to timeout; the output readers have finished then."""
        try:
            code = self._popen.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{self.argv[0]} still runs after {timeout} s") from None
        for reader in self._readers:
            reader.join(5)
        return code

    def stop(self, timeout=5):
        """Ends the process and its group (SIGTERM, then SIGKILL); gives the exit code."""
        if self._popen is None:
            return None
        group = self._popen.pid
        if self._popen.poll() is None:
            self._signal_group(group, signal.SIGTERM)
            try:
                self._popen.wait(timeout)
            except subprocess.TimeoutExpired:
                self._signal_group(group, signal.SIGKILL)
                self._popen.wait()
        # Helpers that outlive the main process still belong to its group.
        self._signal_group(group, signal.SIGKILL)
        for reader in self._readers:
            reader.join(5)
        return self._popen.returncode

    @staticmethod
    def _signal_group(group, sig):
        try:
            os.killpg(group, sig)
        except (ProcessLookupError, PermissionError):
            pass


def shell_executable():
    """The product executable under test, given by CTest."""
    path = os.environ.get("KAVRO_SHELL")
    if not path:
        raise AssertionError("KAVRO_SHELL is not set (the product executable to test)")
    return path


def start_shell(*args, extra_env=None):
    return Process([shell_executable(), *args], extra_env=extra_env).start()


def run(argv, timeout=30, cwd=None):
    """Runs a short helper program; gives (exit code, stdout, stderr) as text. A sanitizer
    report on its stderr fails the caller."""
    done = subprocess.run([str(a) for a in argv], stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=timeout, cwd=cwd)
    stderr = done.stderr.decode("utf-8", "replace")
    if any(SANITIZER_REPORT.search(line) for line in stderr.splitlines()):
        raise AssertionError(f"sanitizer report from {argv[0]}:\n{stderr}")
    return done.returncode, done.stdout.decode("utf-8", "replace"), stderr
