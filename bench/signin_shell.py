"""Sign-in benchmarks of the real shell, run inside e2e/sandbox.sh (see signin_shell.sh):

1. Start-up with a stored record: the extra time before the main window appears, against
   the same shell starting with no record, beside the same two requests (refresh and
   ticket) made by curl alone against the same local host.
2. Sign-out propagation: stamp written by another process -> the other shell's
   navigation requested (its reload reaches the host), over 20 sign-outs, beside the
   watcher's 1.5 s period (a uniform wait has a mean of 0.75 s).
"""

import os
import random
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "e2e"))

from harness import x11  # noqa: E402
from harness.driver import Process  # noqa: E402
from harness.product import ENGLISH, START_ADDRESS  # noqa: E402
from harness.signin import (SigninHost, clear_record, record_text, signin_dir,  # noqa: E402
                            store_record)
from harness.steps import PageSteps  # noqa: E402
from harness.webhost import WebHost  # noqa: E402

RUNS = 5
SIGNOUTS = 20


def ms(seconds):
    return f"{seconds * 1000:7.1f} ms"


def time_to_window(shell, env):
    started = time.monotonic()
    process = Process([shell, START_ADDRESS], extra_env=env).start()
    try:
        x11.wait_for_window(process.pid, timeout=30)
        return time.monotonic() - started
    finally:
        process.stop()


def curl_pair():
    started = time.monotonic()
    for path, body in [("/api/auth/refresh", '{"refreshToken":"rt-stored-0123456789"}'),
                       ("/api/sso/ticket", '{"panel":"zerv-desktop"}')]:
        subprocess.run(["curl", "-sS", "--fail", "-o", "/dev/null", "-H", "Content-Type: application/json",
                        "-H", "Authorization: Bearer acc-1", "--data", body,
                        "https://app.kavro.io" + path], check=True)
    return time.monotonic() - started


def main():
    shell = os.environ["KAVRO_SHELL"]
    host = WebHost()
    host.start()
    PageSteps(host)
    SigninHost(host)
    directory = signin_dir()
    env = {**ENGLISH, "KAVRO_SIGNIN_DIR": directory}

    with_record, without_record, curl = [], [], []
    for _ in range(RUNS):
        clear_record()
        without_record.append(time_to_window(shell, env))
        store_record(record_text())
        with_record.append(time_to_window(shell, env))
        curl.append(curl_pair())
    extra = statistics.median(with_record) - statistics.median(without_record)
    print(f"start-up to window, medians of {RUNS}:")
    print(f"  no record (no requests)     {ms(statistics.median(without_record))}")
    print(f"  stored record (hand-off)    {ms(statistics.median(with_record))}")
    print(f"  extra for the hand-off      {ms(extra)}")
    print(f"  reference: curl, same 2 requests as 2 processes {ms(statistics.median(curl))}")

    # Propagation: one shell watching, sign-outs written by another process.
    clear_record()
    process = Process([shell, START_ADDRESS], extra_env=env).start()
    try:
        host.wait_for_report(lambda r: r["kind"] == "panel", timeout=30)
        latencies = []
        for _ in range(SIGNOUTS):
            # A random phase against the watcher's clock, else every sign-out lands just
            # after a check.
            time.sleep(random.uniform(0, 1.5))
            seen = len(host.requests)
            subprocess.run(["env", f"KAVRO_SIGNIN_DIR={directory}", shell, "--kavro-signout"],
                           check=True, capture_output=True)
            written = time.time()
            reload = host.wait_for_request(lambda r: r.path == "/app/booking-slotra", after=seen,
                                           timeout=10)
            latencies.append(reload.time - written)
    finally:
        process.stop()
    print(f"sign-out propagation over {SIGNOUTS} sign-outs (stamp written -> reload at the host):")
    print(f"  mean {ms(statistics.mean(latencies))}  median {ms(statistics.median(latencies))}  "
          f"max {ms(max(latencies))}")
    print(f"  reference: watcher period 1500 ms, uniform mean  750.0 ms")
    host.stop()


if __name__ == "__main__":
    main()
