"""Installer download throughput end to end: a real page sends an installer in 1 MiB
pieces of base64 with kavro_update_chunk through the page API, each call awaited before
the next and the progress events listened for, as an updater page does. The reference
runs the same page code (the same page API script, the same calls) in a bare WebKitGTK
view whose handler does the download's own work in its plainest form: it takes each
piece out of the page, decodes it with GLib's decoder and appends it to a file
(bench_bare_view with KAVRO_BARE_DOWNLOAD); what the shell adds beside that is its layer.
For information, the same bare view that only takes each piece out and answers with its
length. Also the peak resident memory (VmHWM) of each program's own process from the
50th piece to the end of a 100 MiB and of a 200 MiB download: the shell is flat in file
size when that peak grows no more than the bare view's, i.e. no piece stays behind. (The
start-up and the first pieces set a peak of their own, some MiB higher in one run than
the next, which would hide what the download itself keeps.)

Run inside e2e/sandbox.sh with KAVRO_SHELL and KAVRO_BARE_VIEW set (bench/run_all.sh).
"""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import common  # noqa: E402
from harness.driver import Process  # noqa: E402
from harness.product import ENGLISH  # noqa: E402
from harness.webhost import PANEL_PATH, WebHost  # noqa: E402

MIB = 1024 * 1024
SIZES = (100, 200)
# Pairs: on this kind of machine a run now and then takes a third longer for no reason of
# its own, and the median of more pairs is moved less by such runs.
RUNS = int(os.environ.get("KAVRO_BENCH_RUNS", "13"))

# Makes one 1 MiB piece of random bytes as base64 (outside the timing), then sends it
# `mib` times and reports the time of the sends.
PAGE_SCRIPT = r"""
(function () {
  var query = new URLSearchParams(location.search);
  var mib = Number(query.get('mib'));
  var bytes = new Uint8Array(1024 * 1024);
  for (var i = 0; i < bytes.length; i += 65536) crypto.getRandomValues(bytes.subarray(i, i + 65536));
  var text = '';
  for (var j = 0; j < bytes.length; j += 0x8000)
    text += String.fromCharCode.apply(null, bytes.subarray(j, j + 0x8000));
  var piece = btoa(text);
  var shell = window.__KAVRO_SHELL__;
  shell.event.listen('kavro://update-progress', function () {}).catch(function () {}).then(function () {
    return shell.core.invoke('kavro_update_begin', { filename: 'bench.AppImage', total: mib * bytes.length })
      .catch(function () {});
  }).then(function () {
    var started = performance.now(), last = null, n = 0;
    function next() {
      if (n === mib) {
        return __kvHarness.report('bench', { mib: mib, ms: performance.now() - started, last: last });
      }
      // After 50 pieces, in either size: the harness starts the memory peak afresh.
      if (n === 50) __kvHarness.report('bench-half', { mib: mib });
      n++;
      return shell.core.invoke('kavro_update_chunk', { data: piece }).then(function (value) {
        last = value;
        return next();
      });
    }
    return next();
  }).catch(function (e) { __kvHarness.report('bench', { mib: mib, error: String(e) }); });
})();
"""


def run_once(host, argv, mib, env):
    """The page's report and the program's peak resident memory from the 50th piece on:
    the peak is started afresh (clear_refs 5) there, so that the start-up's own peak,
    which falls in the first pieces by chance, counts for neither size."""
    seen = len(host.reports)
    process = Process(argv, extra_env=env).start()
    try:
        host.wait_for_report(lambda r: r.get("kind") == "bench-half" and r.get("mib") == mib,
                             timeout=600, after=seen, what=f"50 pieces of the run of {mib} MiB")
        with open(f"/proc/{process.pid}/clear_refs", "w") as refs:
            refs.write("5")
        report = host.wait_for_report(lambda r: r.get("kind") == "bench" and r.get("mib") == mib,
                                      timeout=600, after=seen, what=f"the run of {mib} MiB")
        if "error" in report:
            raise SystemExit(f"{argv[0]} {mib} MiB failed: {report['error']}")
        return report, common.vm_hwm_kib(process.pid)
    finally:
        process.stop()


def measure(runs=RUNS):
    temp = tempfile.mkdtemp(prefix="bench-", dir=os.environ.get("KAVRO_SESSION_DIR"))
    host = WebHost()
    host.set_panel_script(PAGE_SCRIPT)
    host.start()
    env = {**ENGLISH, **common.WEBKIT_SWITCHES, "TMPDIR": temp}
    bare_file = os.path.join(temp, "bare-download.bin")
    programs = {
        "shell": ([common.shell()], env),
        "bare": ([common.bare_view()], {**env, "KAVRO_BARE_DOWNLOAD": bare_file}),
        # For information, at the first size only.
        "taken": ([common.bare_view()], env),
    }
    rates = {(name, mib): [] for name in programs for mib in SIZES}
    peaks = {(name, mib): [] for name in programs for mib in SIZES}
    load_before = common.load_average()
    try:
        for run in range(runs):
            for mib in SIZES:
                order = ["shell", "bare"] + (["taken"] if mib == SIZES[0] else [])
                if run % 2:
                    order.reverse()
                for name in order:
                    argv, program_env = programs[name]
                    report, peak = run_once(host, argv + [f"https://app.kavro.io{PANEL_PATH}?mib={mib}"], mib,
                                            program_env)
                    written = {"shell": os.path.join(temp, "kavro-update", "bench.AppImage"),
                               "bare": bare_file}.get(name)
                    want = mib * MIB if written else ((MIB + 2) // 3) * 4
                    if report["last"] != want or (written and os.path.getsize(written) != want):
                        raise SystemExit(f"{name} answered {report['last']} for {mib} MiB, wanted {want}")
                    peaks[(name, mib)].append(peak / 1024)
                    rate = mib * MIB / (report["ms"] / 1000) / 1e6
                    rates[(name, mib)].append(rate)
                    print(f"run {run + 1} {mib:3d} MiB {name:5}: {rate:7.1f} MB/s  VmHWM {peak / 1024:.1f} MiB",
                          flush=True)
    finally:
        host.stop()
        shutil.rmtree(temp, ignore_errors=True)
    load = common.load_span(load_before, common.load_average())
    small, big = SIZES
    shell_rates = rates[("shell", small)]
    # The growth of the median peak (memory does not drift with the machine's speed, so
    # runs need no pairing here); the shell's growth beside the bare view's is what the
    # shell keeps.
    growth = {name: common.median(peaks[(name, big)]) / common.median(peaks[(name, small)])
              for name in ("shell", "bare")}
    return [
        common.row(f"installer pieces of 1 MiB, {small} MiB download, decoded MB/s", common.median(shell_rates),
                   "bare view, same page code, decoding and appending each piece",
                   common.median(rates[("bare", small)]), "MB/s", goal=0.92, higher_is_better=True, runs=runs,
                   load=load, note=common.PAIRED_NOTE, ratio=common.paired_ratio(shell_rates, rates[("bare", small)])),
        common.row(f"installer pieces of 1 MiB, {small} MiB download, decoded MB/s (for information)",
                   common.median(shell_rates), "bare view, same page code, only taking each piece out",
                   common.median(rates[("taken", small)]), "MB/s", higher_is_better=True, runs=runs, load=load,
                   note=common.PAIRED_NOTE, ratio=common.paired_ratio(shell_rates, rates[("taken", small)])),
        common.row(f"installer: growth of the shell process's peak memory (VmHWM from the 50th piece on) "
                   f"from {small} to {big} MiB",
                   growth["shell"], "the bare view process's own growth", growth["bare"], "x", goal=1.02,
                   runs=runs, load=load, note="flat in file size; growth of the median peak of each size"),
        common.row(f"installer: shell process peak memory (VmHWM from the 50th piece of {big} MiB on, for information)",
                   common.median(peaks[("shell", big)]), f"the same in the {small} MiB download",
                   common.median(peaks[("shell", small)]), "MiB", runs=runs, load=load),
        common.row(f"installer: bare view process peak memory (VmHWM from the 50th piece of {big} MiB on, for information)",
                   common.median(peaks[("bare", big)]), f"the same in the {small} MiB download",
                   common.median(peaks[("bare", small)]), "MiB", runs=runs, load=load,
                   note="what the engine itself keeps"),
    ]


if __name__ == "__main__":
    common.print_rows(measure())
