"""Cold start and memory of the shell beside a bare WebKitGTK view running the same page
code, switches and page (bench_bare_view), with WebKitGTK's MiniBrowser beside them for
information.

Start: from the wall clock just before the program is spawned to the page's own load
event time (performance.timeOrigin + performance.now(), the same clock). Memory, read
once a second after the load event, over the whole process tree (the program, WebKit's
web and network processes and their helpers): USS, the pages private to one process of
the tree, and PSS, every page divided among all the processes that map it. Runs alternate
between the programs (ABC, CBA), after one uncounted run of each that warms the caches.

Run inside e2e/sandbox.sh with KAVRO_SHELL and KAVRO_BARE_VIEW set (bench/run_all.sh).
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import common  # noqa: E402
from harness.case import MINIBROWSER  # noqa: E402
from harness.driver import Process  # noqa: E402
from harness.product import ENGLISH, START_ADDRESS  # noqa: E402
from harness.webhost import Response, WebHost  # noqa: E402

RUNS = int(os.environ.get("KAVRO_BENCH_RUNS", "11"))  # counted runs of each program
AFTER_LOAD_S = 1.0

# Its own path: the host stamps each request as it arrives.
LOAD_PATH = "/__load"
LOAD_SCRIPT = r"""
addEventListener('load', function () {
  fetch('%s', {method: 'POST', keepalive: true,
               body: JSON.stringify({load_ms: performance.timeOrigin + performance.now()})});
});
""" % LOAD_PATH


def one_run(host, argv, extra_env):
    after = len(host.requests)
    process = Process(argv, extra_env=extra_env)
    spawned_ms = time.time() * 1000
    process.start()
    try:
        report = host.wait_for_request(lambda r: r.path == LOAD_PATH, after=after, timeout=60,
                                       what=f"the load report of {argv[0]}")
        time.sleep(AFTER_LOAD_S)
        uss, pss = common.tree_memory_mib(process.pid)
        processes = len(common.tree(process.pid))
    finally:
        process.stop()
    return {"start_ms": report.json()["load_ms"] - spawned_ms, "uss_mib": uss, "pss_mib": pss,
            "processes": processes}


def measure(runs=RUNS):
    host = WebHost()
    host.start()
    host.set_panel_script(LOAD_SCRIPT)
    host.route(LOAD_PATH, lambda request: Response(204, b"", "text/plain"), method="POST")
    env = {**ENGLISH, **common.WEBKIT_SWITCHES}
    programs = {
        "shell": [common.shell()],
        "bare": [common.bare_view(), START_ADDRESS],
        # Full screen: the other two windows are maximized on the same screen.
        "MiniBrowser": [MINIBROWSER, "--full-screen", START_ADDRESS],
    }
    results = {name: [] for name in programs}
    load_before = common.load_average()
    try:
        for argv in programs.values():
            one_run(host, argv, env)
        for run in range(runs):
            order = list(programs) if run % 2 == 0 else list(reversed(programs))
            for name in order:
                result = one_run(host, programs[name], env)
                results[name].append(result)
                print(f"run {run + 1} {name:11}: load event {result['start_ms']:6.1f} ms  "
                      f"USS {result['uss_mib']:6.1f} MiB  PSS {result['pss_mib']:6.1f} MiB  "
                      f"({result['processes']} processes)", flush=True)
    finally:
        host.stop()
    load = common.load_span(load_before, common.load_average())

    def values(name, key):
        return [r[key] for r in results[name]]

    rows = []
    for key, figure, unit, goal in (("start_ms", "spawn to the panel's load event", "ms", 1.03),
                                    ("uss_mib", "USS of the process tree after load", "MiB", 1.03),
                                    ("pss_mib", "PSS of the process tree after load", "MiB", None)):
        shell = values("shell", key)
        for reference, name, figure_goal in (("bare view, same page code and switches", "bare", goal),
                                             ("MiniBrowser", "MiniBrowser", None)):
            rows.append(common.row(figure if name == "bare" else f"{figure} (for information)",
                                   common.median(shell), reference, common.median(values(name, key)), unit,
                                   goal=figure_goal, runs=runs, load=load, note=common.PAIRED_NOTE,
                                   ratio=common.paired_ratio(shell, values(name, key))))
    return rows


if __name__ == "__main__":
    common.print_rows(measure())
