"""Polling with a time-out: tests wait for what they expect, never for a fixed time."""

import time


class WaitTimeout(AssertionError):
    pass


def wait_until(probe, timeout, what="the condition", interval=0.05):
    """Calls probe() until it gives a true value, and returns that value. Raises
    WaitTimeout (an AssertionError, so a test fails rather than errs) after timeout s.
    `what` may be a callable, asked only on time-out (to describe what was seen)."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() >= deadline:
            text = what() if callable(what) else what
            raise WaitTimeout(f"timed out after {timeout} s waiting for {text}")
        time.sleep(interval)
