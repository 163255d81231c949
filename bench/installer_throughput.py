"""Installer download throughput end to end, run by hand inside the e2e sandbox:

    bash e2e/sandbox.sh /usr/bin/python3 bench/installer_throughput.py \\
        BUILD/src/kavro-booking-slotra BUILD/bench/bench_raw_message_sink

A real page sends an installer in 1 MiB pieces of base64 through kavro_update_chunk
(listening for the progress events, as an updater page does) and times it; beside it,
the same page posts the same messages to a bare WebKitGTK script-message handler that
discards them (bench_raw_message_sink). Prints decoded MB/s of both and their ratio
(goal: the shell within 20% of the raw transport), and the shell process's peak
resident memory (VmHWM) after 10 MiB and after 100 MiB (goal: no growth with the size).
"""

import os
import shutil
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "e2e"))

from harness.driver import Process  # noqa: E402
from harness.webhost import PANEL_PATH, WebHost  # noqa: E402

MIB = 1024 * 1024

# Makes one 1 MiB piece of random bytes as base64 (outside the timing), then sends it
# `mib` times, each call awaited before the next, and reports the time of the sends.
PAGE_SCRIPT = r"""
(function () {
  var query = new URLSearchParams(location.search);
  var mode = query.get('mode'), mib = Number(query.get('mib'));
  var bytes = new Uint8Array(1024 * 1024);
  for (var i = 0; i < bytes.length; i += 65536) crypto.getRandomValues(bytes.subarray(i, i + 65536));
  var text = '';
  for (var j = 0; j < bytes.length; j += 0x8000)
    text += String.fromCharCode.apply(null, bytes.subarray(j, j + 0x8000));
  var piece = btoa(text);
  var send, prepare;
  if (mode === 'shell') {
    var shell = window.__KAVRO_SHELL__;
    prepare = function () {
      return shell.event.listen('kavro://update-progress', function () {}).then(function () {
        return shell.core.invoke('kavro_update_begin',
                                 { filename: 'bench.AppImage', total: mib * bytes.length });
      });
    };
    send = function () { return shell.core.invoke('kavro_update_chunk', { data: piece }); };
  } else {
    var sink = window.webkit.messageHandlers.kavro_raw;
    prepare = function () { return Promise.resolve(); };
    // The same envelope the page API posts: the arguments as one JSON text.
    send = function () {
      return sink.postMessage({ key: 'k', cmd: 'kavro_update_chunk', args: JSON.stringify({ data: piece }) });
    };
  }
  prepare().then(function () {
    var started = performance.now(), last = null, n = 0;
    function next() {
      if (n === mib) {
        return __kvHarness.report('bench', { mode: mode, mib: mib, ms: performance.now() - started,
                                            last: last });
      }
      n++;
      return send().then(function (value) { last = value; return next(); });
    }
    return next();
  }).catch(function (e) { __kvHarness.report('bench', { mode: mode, mib: mib, error: String(e) }); });
})();
"""


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return None


def run_once(host, argv, mode, mib, env):
    seen = len(host.reports)
    process = Process(argv, extra_env=env).start()
    try:
        report = host.wait_for_report(
            lambda r: r.get("kind") == "bench" and r.get("mode") == mode and r.get("mib") == mib,
            timeout=600, after=seen, what=f"the {mode} run of {mib} MiB")
        if "error" in report:
            raise SystemExit(f"{mode} {mib} MiB failed: {report['error']}")
        return report, peak_rss_kib(process.pid)
    finally:
        process.stop()


def main():
    if len(sys.argv) != 3 or os.environ.get("KAVRO_E2E_SANDBOX") != "1":
        raise SystemExit(__doc__)
    shell, sink = sys.argv[1:]
    temp = tempfile.mkdtemp(prefix="bench-", dir=os.environ.get("KAVRO_SESSION_DIR"))
    host = WebHost()
    host.set_panel_script(PAGE_SCRIPT)
    host.start()
    env = {"LANG": "C.UTF-8", "TMPDIR": temp}
    try:
        results = {}
        for mib in (10, 100):
            for mode in ("raw", "shell"):
                address = f"https://app.kavro.io{PANEL_PATH}?mode={mode}&mib={mib}"
                argv = [shell if mode == "shell" else sink, address]
                report, peak = run_once(host, argv, mode, mib, env)
                results[(mode, mib)] = (report, peak)
                if mode == "shell":
                    written = os.path.getsize(os.path.join(temp, "kavro-update", "bench.AppImage"))
                    if written != mib * MIB or report["last"] != mib * MIB:
                        raise SystemExit(f"shell wrote {written} bytes, replied {report['last']}")
    finally:
        host.stop()
        shutil.rmtree(temp, ignore_errors=True)

    def rate(mode, mib):
        report, _ = results[(mode, mib)]
        return mib * MIB / (report["ms"] / 1000) / 1e6

    print("installer pieces of 1 MiB from a real page, decoded MB/s (1 MB = 10^6 bytes)")
    for mib in (10, 100):
        raw, shell_rate = rate("raw", mib), rate("shell", mib)
        print(f"  {mib:3d} MiB: kavro_update_chunk {shell_rate:8.1f} MB/s   raw handler "
              f"{raw:8.1f} MB/s   ratio {shell_rate / raw:.2f} (goal >= 0.80)")
    small, large = results[("shell", 10)][1], results[("shell", 100)][1]
    raw_small, raw_large = results[("raw", 10)][1], results[("raw", 100)][1]
    print("peak resident memory of the process (VmHWM)")
    print(f"  shell: {small / 1024:7.1f} MiB after 10 MiB, {large / 1024:7.1f} MiB after 100 MiB "
          f"(growth {(large - small) / 1024:+.1f} MiB)")
    print(f"  raw:   {raw_small / 1024:7.1f} MiB after 10 MiB, {raw_large / 1024:7.1f} MiB after 100 MiB")


if __name__ == "__main__":
    main()
