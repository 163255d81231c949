"""What the whole-shell benchmarks share: the programs compared, the process tree and its
memory, percentiles, and the rows that bench/run_all.py gathers into one table."""

import math
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from harness.driver import shell_executable  # noqa: E402

# The shell sets these for itself when they are absent; every reference gets the same, so
# that both draw pages the same way and the difference is the shell's own.
WEBKIT_SWITCHES = {"WEBKIT_DISABLE_DMABUF_RENDERER": "1", "WEBKIT_DISABLE_COMPOSITING_MODE": "1"}


def bare_view():
    """bench_bare_view: the same page code, switches and page in a bare WebKitGTK view."""
    program = os.environ.get("KAVRO_BARE_VIEW")
    if not program:
        raise SystemExit("KAVRO_BARE_VIEW is not set (bench_bare_view)")
    return program


def shell():
    return shell_executable()


def load_average():
    return os.getloadavg()[0]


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


def rollup_kib(pid):
    """{"Pss": .., "Private_Clean": .., ...} from smaps_rollup, in KiB; {} when gone."""
    values = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                name, _, rest = line.partition(":")
                parts = rest.split()
                if len(parts) == 2 and parts[1] == "kB":
                    values[name] = int(parts[0])
    except OSError:
        pass
    return values


def tree_memory_mib(root):
    """(USS, PSS) of the whole process tree in MiB: pages private to one process of the
    tree, and every page divided among all the processes that map it."""
    uss = pss = 0
    for pid in tree(root):
        values = rollup_kib(pid)
        uss += values.get("Private_Clean", 0) + values.get("Private_Dirty", 0)
        pss += values.get("Pss", 0)
    return uss / 1024, pss / 1024


def vm_hwm_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def percentile(sorted_values, fraction):
    """Nearest-rank percentile of an ascending list."""
    rank = max(1, math.ceil(fraction * len(sorted_values)))
    return sorted_values[rank - 1]


def median(values):
    return statistics.median(values)


PAIRED_NOTE = "ratio: median of the side-by-side runs' own ratios"


def paired_ratio(shell_values, reference_values):
    """The median of shell / reference over runs taken side by side (the i-th of each ran
    next to each other): the machine's drift between runs, which moves both alike, drops
    out, where a ratio of two medians keeps it."""
    ratios = [s / r if r else float("inf") for s, r in zip(shell_values, reference_values, strict=True)]
    return statistics.median(ratios)


def row(figure, shell_value, reference, reference_value, unit, goal=None, runs=None, load=None,
    higher_is_better=False, note="", ratio=None):
    """One line of the table. goal: the largest (or, higher_is_better, smallest) ratio
    that meets it, or None for a figure shown for information. ratio: when given (a
    paired_ratio), the figure's ratio instead of shell_value / reference_value."""
    if ratio is None:
        ratio = shell_value / reference_value if reference_value else float("inf")
    if goal is None:
        met = "-"
    else:
        met = "yes" if (ratio >= goal if higher_is_better else ratio <= goal) else "no"
    return {"figure": figure, "shell": shell_value, "reference": reference,
            "reference_value": reference_value, "unit": unit, "ratio": ratio,
            "goal": None if goal is None else (">= " if higher_is_better else "<= ") + f"{goal:g}",
            "met": met, "runs": runs, "load": load, "note": note}


def print_rows(rows):
    for r in rows:
        print(f"{r['figure']}: shell {r['shell']:.4g} {r['unit']}, {r['reference']} "
              f"{r['reference_value']:.4g} {r['unit']}, ratio {r['ratio']:.3f}"
              + (f" (goal {r['goal']}: {r['met']})" if r["goal"] else "")
              + (f", {r['runs']} runs" if r["runs"] else "")
              + (f", load {r['load']}" if r["load"] else "")
              + (f"; {r['note']}" if r["note"] else ""), flush=True)


def load_span(before, after):
    return f"{before:.1f}-{after:.1f}"
