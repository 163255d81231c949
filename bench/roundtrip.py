"""Page-to-shell round trip: the panel page calls `kavro_app_ready` (a synchronous command
that replies at once on the main window's own page) 10,000 times in a row through the
page API (__KAVRO_SHELL__.core.invoke) and times each call with performance.now(). The
reference runs the same page, the same page API script and the same WebKit switches in a
bare WebKitGTK view whose handler answers at once (bench_bare_view). Rounds alternate
(ABBA), each in a fresh process. The page's garbage collections are counted from the
engine's own log (JSC_logGC=1 in the web process's environment).

Run inside e2e/sandbox.sh with KAVRO_SHELL and KAVRO_BARE_VIEW set (bench/run_all.sh).
"""

import os
import re
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import common  # noqa: E402
from harness.driver import Process  # noqa: E402
from harness.product import ENGLISH, START_ADDRESS  # noqa: E402
from harness.webhost import PANEL_PATH, Response, WebHost, page_html  # noqa: E402

CALLS = 10_000
WARM_UP = 200
ROUNDS = int(os.environ.get("KAVRO_BENCH_ROUNDS", "11"))

# Runs after the load event, so the load itself does not share the loop with the calls.
LOOP_SCRIPT = r"""
addEventListener('load', function () { setTimeout(async function () {
  var shell = window.__KAVRO_SHELL__;
  try {
    var call = function () { return shell.core.invoke('kavro_app_ready', {}); };
    var first = await call();
    for (var w = 1; w < %(warm_up)d; ++w) await call();
    // The host counts the engine's collections from here to the final report.
    await fetch('/__report', {method: 'POST', headers: {'Content-Type': 'application/json'},
      body: JSON.stringify({kind: 'roundtrip-start'})});
    var times = new Array(%(calls)d);
    for (var i = 0; i < times.length; ++i) {
      var start = performance.now();
      await call();
      times[i] = performance.now() - start;
    }
    // The clock's step: the smallest of a few rises between two readings.
    var step = Infinity, last = performance.now(), rises = 0;
    for (var s = 0; s < 1000000 && rises < 5; ++s) {
      var now = performance.now();
      if (now > last) { step = Math.min(step, now - last); last = now; ++rises; }
    }
    // Not __kvHarness.report: a keepalive request carries at most 64 KiB.
    await fetch('/__report', {method: 'POST', headers: {'Content-Type': 'application/json'},
      body: JSON.stringify({kind: 'roundtrip', isolated: self.crossOriginIsolated === true,
                            first: first === undefined ? null : first, times: times,
                            clock_step_ms: step})});
  } catch (error) {
    __kvHarness.report('roundtrip', {error: String(error)});
  }
}, 0); });
""" % {"warm_up": WARM_UP, "calls": CALLS}

# One line per collection, e.g. "[GC<0x7f..>: START M 1310kb => EdenCollection, ...".
GC_START = re.compile(r"\[GC<[0-9a-fx]+>: START .*Collection")


def one_round(host, argv, extra_env):
    after = len(host.reports)
    process = Process(argv, extra_env=extra_env).start()

    def collections():
        return sum(1 for line in process.output("stderr") if GC_START.match(line))

    try:
        started = host.wait_for_report(lambda r: r["kind"] in ("roundtrip-start", "roundtrip"), after=after,
                                       timeout=120, what=f"the start of the calls of {argv[0]}")
        at_start = collections()
        report = host.wait_for_report(lambda r: r["kind"] == "roundtrip", after=after, timeout=120,
                                      what=f"the round trip report of {argv[0]}")
        time.sleep(0.1)  # the last lines of the log on their way through the pipe
        during = collections() - at_start
    finally:
        process.stop()
    del started
    if "error" in report:
        raise SystemExit(f"{argv[0]}: the page's call failed: {report['error']}")
    if report["first"] is not None:
        raise SystemExit(f"{argv[0]}: kavro_app_ready answered {report['first']!r}, not null")
    if not report["isolated"]:
        raise SystemExit(f"{argv[0]}: the page is not cross-origin isolated")
    times = sorted(report["times"])
    return {"p99": common.percentile(times, 0.99), "mean": statistics.fmean(times),
            "step": report["clock_step_ms"], "collections": during}


def measure(rounds=ROUNDS):
    host = WebHost()
    host.start()
    # A cross-origin isolated page: WebKit gives performance.now() a finer step there.
    panel = page_html("Booking panel", "<h1>Booking panel</h1>", LOOP_SCRIPT)
    isolated = {"Cross-Origin-Opener-Policy": "same-origin",
                "Cross-Origin-Embedder-Policy": "require-corp"}
    host.route(PANEL_PATH, lambda request: Response(200, panel, headers=isolated), prefix=True,
               method="GET")
    gc_log = {"JSC_logGC": "1"}
    programs = {
        "shell": ([common.shell()], {**ENGLISH, **gc_log}),
        "bare": ([common.bare_view(), START_ADDRESS], {**ENGLISH, **common.WEBKIT_SWITCHES, **gc_log}),
    }
    results = {name: [] for name in programs}
    load_before = common.load_average()
    try:
        for round_number in range(rounds):
            order = list(programs) if round_number % 2 == 0 else list(reversed(programs))
            for name in order:
                argv, env = programs[name]
                result = one_round(host, argv, env)
                results[name].append(result)
                print(f"round {round_number + 1} {name:5}: mean {result['mean']:.4f} ms  "
                      f"p99 {result['p99']:.3f} ms  collections {result['collections']}  "
                      f"(clock step {result['step']:.4f} ms)", flush=True)
    finally:
        host.stop()
    load = common.load_span(load_before, common.load_average())
    step = min(r["step"] for rs in results.values() for r in rs)

    def med(name, key):
        return common.median([r[key] for r in results[name]])

    def paired(key):
        return common.paired_ratio([r[key] for r in results["shell"]], [r[key] for r in results["bare"]])

    note = f"{CALLS} calls a round; clock step {step * 1000:.0f} us; {common.PAIRED_NOTE}"
    return [
        common.row("page->shell round trip, mean (kavro_app_ready)", med("shell", "mean"),
                   "bare view, same page code", med("bare", "mean"), "ms", goal=1.05, runs=rounds,
                   load=load, note=note, ratio=paired("mean")),
        common.row("page->shell round trip, p99", med("shell", "p99"), "bare view, same page code",
                   med("bare", "p99"), "ms", goal=1.2, runs=rounds, load=load, note=note, ratio=paired("p99")),
        common.row("page collections during the calls (JSC_logGC)", med("shell", "collections"),
                   "bare view, same page code", max(med("bare", "collections"), 0.5), "GCs", runs=rounds,
                   load=load, note=f"median per round of {CALLS} calls"),
    ]


if __name__ == "__main__":
    common.print_rows(measure())
