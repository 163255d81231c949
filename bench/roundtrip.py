"""Page-to-shell round trip: the panel page calls `kavro_app_ready` (a synchronous command
that replies at once on the main window's own page) 10,000 times in a row and times each
call with performance.now(); beside it the same page, in a bare WebKitGTK view with no
layer around it (bench_raw_echo), posts the same loop to a script message handler that
replies at once. The raw message is the cheapest form of the same call: one string with the
command name and its argument text (an object of strings costs WebKit more to carry). Rounds alternate between the two (ABBA), each in a fresh process.

Run inside e2e/sandbox.sh with KAVRO_SHELL and KAVRO_RAW_ECHO set (bench/roundtrip.sh).
"""

import math
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from harness.driver import Process, shell_executable  # noqa: E402
from harness.product import ENGLISH, START_ADDRESS  # noqa: E402
from harness.webhost import PANEL_PATH, Response, WebHost, page_html  # noqa: E402

CALLS = 10_000
WARM_UP = 200
ROUNDS = 7
GOAL_ADDED = 0.10  # the layer adds under 10% to the raw echo
GOAL_P50_MS = 0.3

WEBKIT_SWITCHES = {"WEBKIT_DISABLE_DMABUF_RENDERER": "1", "WEBKIT_DISABLE_COMPOSITING_MODE": "1"}

# Runs after the load event, so the load itself does not share the loop with the calls.
LOOP_SCRIPT = r"""
addEventListener('load', function () { setTimeout(async function () {
  var shell = window.__KAVRO_SHELL__;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var echo = handlers && handlers.kavroBenchEcho;
  var call = shell
      ? function () { return shell.core.invoke('kavro_app_ready', {}); }
      : function () { return echo.postMessage('kavro_app_ready\n{}'); };
  var via = shell ? 'shell' : (echo ? 'raw' : 'none');
  try {
    var first = await call();
    for (var w = 1; w < %(warm_up)d; ++w) await call();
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
      body: JSON.stringify({kind: 'roundtrip', via: via, isolated: self.crossOriginIsolated === true,
                            first: first === undefined ? null : first, times: times,
                            clock_step_ms: step})});
  } catch (error) {
    __kvHarness.report('roundtrip', {via: via, error: String(error)});
  }
}, 0); });
""" % {"warm_up": WARM_UP, "calls": CALLS}


def percentile(sorted_values, fraction):
    """Nearest-rank percentile of an ascending list."""
    rank = max(1, math.ceil(fraction * len(sorted_values)))
    return sorted_values[rank - 1]


def one_round(host, argv, extra_env):
    after = len(host.reports)
    process = Process(argv, extra_env=extra_env).start()
    try:
        report = host.wait_for_report(lambda r: r["kind"] == "roundtrip", after=after, timeout=120,
                                      what=f"the round trip report of {argv[0]}")
    finally:
        process.stop()
    if "error" in report:
        raise SystemExit(f"{argv[0]}: the page's call failed: {report['error']}")
    times = sorted(report["times"])
    return {"via": report["via"], "first": report["first"], "p50": percentile(times, 0.50),
            "p99": percentile(times, 0.99), "mean": statistics.fmean(times),
            "step": report["clock_step_ms"], "isolated": report["isolated"]}


def main():
    raw_echo = os.environ.get("KAVRO_RAW_ECHO")
    if not raw_echo:
        raise SystemExit("KAVRO_RAW_ECHO is not set (bench_raw_echo)")
    host = WebHost()
    host.start()
    # A cross-origin isolated page: WebKit gives performance.now() a finer step there.
    panel = page_html("Booking panel", "<h1>Booking panel</h1>", LOOP_SCRIPT)
    isolated = {"Cross-Origin-Opener-Policy": "same-origin",
                "Cross-Origin-Embedder-Policy": "require-corp"}
    host.route(PANEL_PATH, lambda request: Response(200, panel, headers=isolated), prefix=True,
               method="GET")
    programs = {
        "shell": ([shell_executable()], ENGLISH),
        # The shell sets these for itself; the bare view draws the same way with them.
        "raw": ([raw_echo, START_ADDRESS], {**ENGLISH, **WEBKIT_SWITCHES}),
    }
    results = {"shell": [], "raw": []}
    print("load average before: %.2f %.2f %.2f" % os.getloadavg(), flush=True)
    try:
        for round_number in range(ROUNDS):
            order = list(programs) if round_number % 2 == 0 else list(reversed(programs))
            for name in order:
                argv, env = programs[name]
                result = one_round(host, argv, env)
                if result["via"] != name:
                    raise SystemExit(f"{name}: the page found {result['via']!r} to call")
                if not result["isolated"]:
                    raise SystemExit(f"{name}: the page is not cross-origin isolated, so its "
                                     f"clock steps {result['step']} ms")
                if name == "shell" and result["first"] is not None:
                    raise SystemExit(f"kavro_app_ready answered {result['first']!r}, not null")
                results[name].append(result)
                print(f"round {round_number + 1} {name:5}: p50 {result['p50']:.3f} ms  "
                      f"p99 {result['p99']:.3f} ms  mean {result['mean']:.4f} ms  "
                      f"(clock step {result['step']:.4f} ms, isolated {result['isolated']})", flush=True)
    finally:
        host.stop()

    def median_of(name, key):
        return statistics.median(r[key] for r in results[name])

    print("load average after: %.2f %.2f %.2f" % os.getloadavg())
    print(f"\n{CALLS} sequential calls per round (after {WARM_UP} uncounted), "
          f"median of {ROUNDS} rounds; paired: the median of the ratios of rounds run "
          "side by side")
    for key in ("p50", "p99", "mean"):
        shell, raw = median_of("shell", key), median_of("raw", key)
        ratio = shell / raw if raw > 0 else float("inf")
        paired = statistics.median(s[key] / r[key] if r[key] > 0 else float("inf")
                                   for s, r in zip(results["shell"], results["raw"]))
        print(f"  {key:4}  kavro_app_ready {shell:.4f} ms   raw echo {raw:.4f} ms   "
              f"ratio {ratio:.2f}  paired {paired:.2f}")
    shell_p50, raw_p50 = median_of("shell", "p50"), median_of("raw", "p50")
    added = shell_p50 / raw_p50 - 1
    print(f"goal: the layer adds under {GOAL_ADDED:.0%} to the raw echo: adds {added:+.1%} "
          f"(p50) -> {'met' if added < GOAL_ADDED else 'missed'}")
    print(f"goal: p50 under {GOAL_P50_MS} ms: {shell_p50:.4f} ms -> "
          f"{'met' if shell_p50 < GOAL_P50_MS else 'missed'}")


if __name__ == "__main__":
    main()
