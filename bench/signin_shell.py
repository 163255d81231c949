"""Sign-in benchmarks of the real shell, run inside e2e/sandbox.sh (bench/run_all.sh):

1. The start-up hand-off: the extra time before the main window appears with a stored
   record (store read, refresh, store write, ticket), against the same shell starting
   with no record, runs alternating; beside it the same work done plainly by a small
   libcurl program on one connection (bench_handoff_curl: the store read, the two
   requests and the store write, timed inside the program).
2. Sign-out propagation: from the sign-out stamp's own time (the milliseconds written in
   it) to the watching shell's reload reaching the host, over at least 100 sign-outs made
   by another process at random phases; beside the watcher's 1.5 s period, whose uniform
   wait has a mean of 750 ms.
"""

import json
import os
import random
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import common  # noqa: E402
from harness import x11  # noqa: E402
from harness.driver import Process  # noqa: E402
from harness.product import ENGLISH, START_ADDRESS  # noqa: E402
from harness.signin import (SigninHost, clear_record, record_text, signin_dir,  # noqa: E402
                            store_record)
from harness.steps import PageSteps  # noqa: E402
from harness.webhost import WebHost  # noqa: E402

RUNS = int(os.environ.get("KAVRO_BENCH_RUNS", "7"))
SIGNOUTS = int(os.environ.get("KAVRO_BENCH_SIGNOUTS", "100"))
WATCH_PERIOD_S = 1.5


def time_to_window(shell, env):
    started = time.monotonic()
    process = Process([shell, START_ADDRESS], extra_env=env).start()
    try:
        x11.wait_for_window(process.pid, timeout=30)
        return (time.monotonic() - started) * 1000
    finally:
        process.stop()


def curl_handoff():
    program = os.environ.get("KAVRO_HANDOFF_CURL")
    if not program:
        raise SystemExit("KAVRO_HANDOFF_CURL is not set (bench_handoff_curl)")
    done = subprocess.run([program, "https://app.kavro.io"], capture_output=True, check=True, timeout=30)
    return json.loads(done.stdout)["ms"]


def request_span_ms(host, after):
    """From the refresh request's arrival to the ticket request's, as the host saw them."""
    refresh = host.wait_for_request(lambda r: r.path == "/api/auth/refresh", after=after, timeout=10)
    ticket = host.wait_for_request(lambda r: r.path == "/api/sso/ticket", after=after, timeout=10)
    return (ticket.time - refresh.time) * 1000


def measure_handoff(host, shell, env, runs):
    with_record, without_record, curl = [], [], []
    shell_span, curl_span = [], []
    load_before = common.load_average()
    for run in range(runs + 1):  # the first round warms the caches, uncounted
        order = ("with", "without") if run % 2 == 0 else ("without", "with")
        for kind in order:
            if kind == "with":
                store_record(record_text())
                seen = len(host.requests)
                with_record.append(time_to_window(shell, env))
                shell_span.append(request_span_ms(host, seen))
            else:
                clear_record()
                without_record.append(time_to_window(shell, env))
        store_record(record_text())
        seen = len(host.requests)
        curl.append(curl_handoff())
        curl_span.append(request_span_ms(host, seen))
        if run == 0:
            for values in (with_record, without_record, curl, shell_span, curl_span):
                values.clear()
    clear_record()
    extra = statistics.median(with_record) - statistics.median(without_record)
    print(f"time to window: with a record {statistics.median(with_record):.1f} ms, without "
          f"{statistics.median(without_record):.1f} ms; curl program {statistics.median(curl):.1f} ms",
          flush=True)
    load = common.load_span(load_before, common.load_average())
    reference = "libcurl program, same 2 requests on 1 connection with the store read and write"
    return [
        common.row("start-up hand-off: extra time to the window with a stored record", extra, reference,
                   statistics.median(curl), "ms", runs=runs, load=load,
                   note="difference of medians with and without a record; the program timed inside"),
        common.row("start-up hand-off: refresh request to ticket request, at the host",
                   statistics.median(shell_span), reference, statistics.median(curl_span), "ms",
                   runs=runs, load=load, note="includes the store write between them"),
    ]


def measure_propagation(host, shell, env, directory, signouts):
    clear_record()
    process = Process([shell, START_ADDRESS], extra_env=env).start()
    latencies = []
    load_before = common.load_average()
    try:
        host.wait_for_report(lambda r: r["kind"] == "panel", timeout=30)
        for _ in range(signouts):
            # A random phase against the watcher's clock, else every sign-out lands just
            # after a check.
            time.sleep(random.uniform(0, WATCH_PERIOD_S))
            seen = len(host.requests)
            subprocess.run(["env", f"KAVRO_SIGNIN_DIR={directory}", shell, "--kavro-signout"],
                           check=True, capture_output=True)
            with open(os.path.join(directory, "signed-out-at")) as stamp:
                written_ms = int(stamp.read().strip())
            reload = host.wait_for_request(lambda r: r.path == "/app/booking-slotra", after=seen,
                                           timeout=10)
            latencies.append(reload.time * 1000 - written_ms)
    finally:
        process.stop()
    latencies.sort()
    load = common.load_span(load_before, common.load_average())
    print(f"propagation: mean {statistics.fmean(latencies):.1f} ms, p99 "
          f"{common.percentile(latencies, 0.99):.1f} ms, max {latencies[-1]:.1f} ms", flush=True)
    return [
        common.row("sign-out propagation, mean (stamp written -> reload at the host)",
                   statistics.fmean(latencies), "the watcher's 1.5 s period, uniform mean", 750.0, "ms",
                   runs=signouts, load=load),
        common.row("sign-out propagation, p99", common.percentile(latencies, 0.99),
                   "the watcher's period", WATCH_PERIOD_S * 1000, "ms", runs=signouts, load=load),
    ]


def measure(runs=RUNS, signouts=SIGNOUTS):
    shell = common.shell()
    host = WebHost()
    host.start()
    PageSteps(host)
    SigninHost(host)
    directory = signin_dir()
    env = {**ENGLISH, "KAVRO_SIGNIN_DIR": directory}
    try:
        rows = measure_handoff(host, shell, env, runs)
        rows += measure_propagation(host, shell, env, directory, signouts)
    finally:
        host.stop()
    return rows


if __name__ == "__main__":
    common.print_rows(measure())
