"""Cold start and peak memory of the shell beside WebKitGTK's MiniBrowser on the same local
panel page, in one run.

Start: from the wall clock just before the program is spawned to the page's own load
event time (performance.timeOrigin + performance.now(), the same clock). Memory: the
whole process tree (the program, WebKit's web and network processes and their helpers),
walked every few milliseconds from spawn until a short while after the load event; the
figure is the sum over the tree of each process's VmHWM (its own peak resident size),
and beside it the largest sampled sum of VmRSS, and the tree's PSS (shared pages divided
among the processes that map them) read once, when the sampling ends: smaps_rollup is too
slow to read every few milliseconds without disturbing the start it measures. Runs alternate between the two programs
(ABBA order), after one uncounted run of each that warms the disk and font caches.

Run inside e2e/sandbox.sh with KAVRO_SHELL set (bench/cold_start.sh).
"""

import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from harness.case import MINIBROWSER  # noqa: E402
from harness.driver import Process, shell_executable  # noqa: E402
from harness.product import ENGLISH, START_ADDRESS  # noqa: E402
from harness.webhost import Response, WebHost  # noqa: E402

RUNS = 9  # counted runs of each program
SAMPLE_EVERY_S = 0.004
AFTER_LOAD_S = 1.0  # memory is followed this long past the load event
GOAL = 0.10  # the shell within 10% of MiniBrowser

# The shell sets these for itself when they are absent; MiniBrowser gets the same, so the
# two draw pages the same way and the difference is the shell's own.
WEBKIT_SWITCHES = {"WEBKIT_DISABLE_DMABUF_RENDERER": "1", "WEBKIT_DISABLE_COMPOSITING_MODE": "1"}

# Its own path: the host stamps each request as it arrives.
LOAD_PATH = "/__load"
LOAD_SCRIPT = r"""
addEventListener('load', function () {
  fetch('%s', {method: 'POST', keepalive: true,
               body: JSON.stringify({load_ms: performance.timeOrigin + performance.now()})});
});
""" % LOAD_PATH


def children(pid):
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as listing:
                found.extend(int(child) for child in listing.read().split())
    except OSError:
        pass  # the process has gone
    return found


def tree(root):
    pids, todo = [], [root]
    while todo:
        pid = todo.pop()
        pids.append(pid)
        todo.extend(children(pid))
    return pids


def status_kib(pid):
    """(name, VmHWM, VmRSS) in KiB, or None when the process has gone."""
    values = {}
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                name, _, rest = line.partition(":")
                if name in ("Name", "VmHWM", "VmRSS"):
                    values[name] = rest.split()[0] if name != "Name" else rest.strip()
    except OSError:
        return None
    if "VmHWM" not in values:
        return None  # a zombie
    return values["Name"], int(values["VmHWM"]), int(values["VmRSS"])


def pss_kib(pid):
    """The proportional set size (shared pages divided among their users), or 0."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class TreeSampler:
    """Follows the process tree of root on a thread of its own until stopped."""

    def __init__(self, root):
        self.root = root
        self.hwm = {}  # pid -> (name, largest VmHWM read)
        self.peak_rss = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        """Ends the sampling with one last reading (VmHWM only rises: it is the peak)."""
        if self._stop.is_set():
            return
        self._stop.set()
        self._thread.join()
        self._sample()

    def _sample(self):
        rss = 0
        for pid in tree(self.root):
            status = status_kib(pid)
            if status is None:
                continue
            name, hwm, current = status
            self.hwm[pid] = (name, max(hwm, self.hwm.get(pid, (name, 0))[1]))
            rss += current
        self.peak_rss = max(self.peak_rss, rss)

    def _run(self):
        while not self._stop.wait(SAMPLE_EVERY_S):
            self._sample()

    @property
    def hwm_sum(self):
        return sum(hwm for _, hwm in self.hwm.values())


def one_run(host, argv, extra_env):
    after = len(host.requests)
    process = Process(argv, extra_env=extra_env)
    spawned_ms = time.time() * 1000
    process.start()
    sampler = TreeSampler(process.pid).start()
    try:
        report = host.wait_for_request(lambda r: r.path == LOAD_PATH, after=after, timeout=60,
                                       what=f"the load report of {argv[0]}")
        time.sleep(AFTER_LOAD_S)
        sampler.stop()
        pss = sum(pss_kib(pid) for pid in tree(process.pid))
    finally:
        sampler.stop()
        process.stop()
    return {"start_ms": report.json()["load_ms"] - spawned_ms,
            "arrival_ms": report.time * 1000 - spawned_ms,
            "hwm_mib": sampler.hwm_sum / 1024, "rss_mib": sampler.peak_rss / 1024,
            "pss_mib": pss / 1024,
            "processes": sorted(f"{name} {hwm / 1024:.0f}" for name, hwm in sampler.hwm.values())}


def main():
    host = WebHost()
    host.start()
    host.set_panel_script(LOAD_SCRIPT)
    host.route(LOAD_PATH, lambda request: Response(204, b"", "text/plain"), method="POST")
    env = {**ENGLISH, **WEBKIT_SWITCHES}
    programs = {
        "shell": [shell_executable()],
        # Full screen: the shell's window is maximized on the same screen.
        "MiniBrowser": [MINIBROWSER, "--full-screen", START_ADDRESS],
    }
    results = {name: [] for name in programs}
    print("load average before: %.2f %.2f %.2f" % os.getloadavg(), flush=True)
    try:
        for name, argv in programs.items():
            warm = one_run(host, argv, env)
            print(f"warm-up {name}: VmHWM MiB by process: {', '.join(warm['processes'])}",
                  flush=True)
        for run in range(RUNS):
            order = list(programs) if run % 2 == 0 else list(reversed(programs))
            for name in order:
                result = one_run(host, programs[name], env)
                results[name].append(result)
                print(f"run {run + 1} {name:11}: load event {result['start_ms']:6.1f} ms "
                      f"(report in {result['arrival_ms']:6.1f} ms)  "
                      f"sum VmHWM {result['hwm_mib']:6.1f} MiB  "
                      f"peak RSS {result['rss_mib']:6.1f} MiB  "
                      f"PSS {result['pss_mib']:6.1f} MiB", flush=True)
    finally:
        host.stop()

    def median_of(name, key):
        return statistics.median(r[key] for r in results[name])

    print("load average after: %.2f %.2f %.2f" % os.getloadavg())
    print(f"\nmedians of {RUNS} runs each (the same page, the same display and switches); "
          "paired: the median of the ratios of runs made side by side")
    verdicts = []
    for key, label, unit in (("start_ms", "spawn to load event", "ms"),
                             ("arrival_ms", "spawn to report arrival", "ms"),
                             ("hwm_mib", "tree sum of VmHWM", "MiB"),
                             ("rss_mib", "tree peak RSS (sampled)", "MiB"),
                             # Shared pages are divided among every process that maps
                             # them, other programs' WebKit processes too: it drifts
                             # with what else runs on the machine.
                             ("pss_mib", "tree PSS after the load", "MiB")):
        shell, reference = median_of("shell", key), median_of("MiniBrowser", key)
        ratio = shell / reference
        paired = statistics.median(s[key] / m[key]
                                   for s, m in zip(results["shell"], results["MiniBrowser"]))
        print(f"  {label:25} shell {shell:7.1f} {unit:3}  MiniBrowser {reference:7.1f} {unit:3}  "
              f"ratio {ratio:.3f}  paired {paired:.3f}")
        if key in ("start_ms", "hwm_mib"):
            verdicts.append((label, ratio))
    for label, ratio in verdicts:
        print(f"goal: {label} within {GOAL:.0%} of MiniBrowser: "
              f"{'met' if ratio <= 1 + GOAL else 'missed'} ({ratio - 1:+.1%})")


if __name__ == "__main__":
    main()
