"""By hand, not in CTest: a fresh shell per run, its main window maximized, asked by its
page for "size" 900 x 700; after 3 s the page's inner size must be exactly 900 x 700.
Prints each run's sizes and the count of runs that ended elsewhere; fails if any did.

    KAVRO_E2E_DISPLAY=wayland RUNS=30 KAVRO_SHELL=build/src/kavro-booking-slotra \\
      bash e2e/sandbox.sh /usr/bin/python3 e2e/repeat_window_size.py
"""

import collections
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import display  # noqa: E402
from harness.case import E2ECase, main  # noqa: E402
from harness.product import ENGLISH  # noqa: E402
from harness.steps import PageSteps  # noqa: E402

SIZE = (900, 700)
SETTLE_SECONDS = 3  # what the page sees this long after the reply is what stays


class RepeatWindowSize(E2ECase):
    def test_size_from_maximized_is_exact_every_time(self):
        runs = int(os.environ.get("RUNS", "30"))
        ends = collections.Counter()
        for run in range(runs):
            steps = PageSteps(self.host)
            shell = self.start_shell(extra_env=ENGLISH)
            steps.wait_for_page("main", timeout=30)
            display.wait_for_window(shell.pid, lambda w: w.maximized, what="the maximized window")
            reply = steps.invoke("main", "kavro_window_ctl",
                                 {"op": "size", "width": SIZE[0], "height": SIZE[1]})
            self.assertEqual(reply, {"ok": True, "value": None})
            seen, deadline = [], time.monotonic() + SETTLE_SECONDS
            while time.monotonic() < deadline:
                size = tuple(steps.run("main", "[innerWidth, innerHeight]"))
                if not seen or seen[-1] != size:
                    seen.append(size)
                time.sleep(0.1)
            ends[seen[-1]] += 1
            print(f"run {run}: {' -> '.join(f'{w}x{h}' for w, h in seen)}", flush=True)
            shell.stop()
        print(f"{display.NAME}: {runs - ends[SIZE]} of {runs} runs not at {SIZE[0]}x{SIZE[1]}; "
              f"ends {dict(ends)}")
        self.assertEqual(ends[SIZE], runs)


if __name__ == "__main__":
    main()
