"""Runs every benchmark and writes one Markdown table (bench/results.md by default):
figure, shell, reference, ratio, goal, runs and the load average while it ran. Run by
bench/run_all.sh, inside e2e/sandbox.sh; the state-mode figure comes in as JSON from
bench_signin_state, run beforehand in a keyring of its own (KAVRO_STATE_JSON).
"""

import datetime
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cold_start  # noqa: E402
import common  # noqa: E402
import installer_throughput  # noqa: E402
import roundtrip  # noqa: E402
import signin_shell  # noqa: E402


def state_rows():
    state = json.loads(os.environ["KAVRO_STATE_JSON"])
    load = state.get("load", "")
    return [
        common.row("--kavro-signin-state, whole process", state["state_ms"],
                   "secret-tool lookup of the same entry", state["secret_tool_ms"], "ms", goal=1.3,
                   runs=state["runs"], load=load, note=common.PAIRED_NOTE, ratio=state["paired_ratio"]),
        common.row("--kavro-signin-state, whole process (for information)", state["state_ms"],
                   "an empty program", state["empty_ms"], "ms", runs=state["runs"], load=load),
    ]


def cell(value, unit):
    return f"{value:.3g} {unit}" if abs(value) < 100 else f"{value:.0f} {unit}"


def table(rows, title):
    commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True,
                            cwd=os.path.dirname(os.path.abspath(__file__))).stdout.strip()
    lines = [f"## {title}", "",
             f"{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC, commit {commit}, "
             f"{os.cpu_count()} CPUs; load average: the 1-minute figure before and after each benchmark.",
             "", "| figure | shell | reference | ratio | goal | met | runs | load average | note |",
             "|---|---|---|---|---|---|---|---|---|"]
    for r in rows:
        lines.append(f"| {r['figure']} | {cell(r['shell'], r['unit'])} | {r['reference']}: "
                     f"{cell(r['reference_value'], r['unit'])} | {r['ratio']:.3f} | {r['goal'] or '-'} | "
                     f"{r['met']} | {r['runs'] or '-'} | {r['load'] or '-'} | {r['note']} |")
    return "\n".join(lines) + "\n"


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                            "results.md")
    title = os.environ.get("KAVRO_BENCH_TITLE", "Benchmarks")
    rows = state_rows()
    for bench in (cold_start, roundtrip, installer_throughput, signin_shell):
        print(f"== {bench.__name__}", flush=True)
        measured = bench.measure()
        common.print_rows(measured)
        rows += measured
    text = table(rows, title)
    mode = "a" if os.environ.get("KAVRO_BENCH_APPEND") == "1" else "w"
    with open(out, mode) as results:
        results.write(("\n" if mode == "a" else "") + text)
    print(text)


if __name__ == "__main__":
    main()
