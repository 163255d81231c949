"""Page commands of the unchanged shell are judged by the document that calls, not by the
address the main window is heading for. A foreign page in the main window calls every
kind of command (the sign-in state, the own-page test and the installer chain that would
write and start a program) over and over while a navigation to the web host is under
way: server redirects 302 and 307, a form POST sent on with 307, a slow page of the web
host, the watcher's reset after a sign-out elsewhere, and going back in history. Each of
its calls is refused, nothing is written or started, and the web host's page that then
commits may call as before."""

import base64
import json
import os
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness.case import E2ECase, main  # noqa: E402
from harness.driver import run, shell_executable  # noqa: E402
from harness.product import ENGLISH, START_ADDRESS  # noqa: E402
from harness.signin import SigninHost, clear_record, private_data_env  # noqa: E402
from harness.steps import STEP_SCRIPT, PageSteps  # noqa: E402
from harness.wait import wait_until  # noqa: E402
from harness.webhost import PANEL_PATH, Response, page_html  # noqa: E402

FOREIGN = "https://foreign.example"
# The web host keeps a page of the panel this long before it answers: the navigation to
# it is pending meanwhile, and the foreign document still runs.
SLOW = 2.5
SLOW_PANEL = f"{START_ADDRESS}&slow=1"

# The foreign page: a round of calls, then the navigation of ?go=, then more rounds until
# the document goes. Each round is reported with the moment of each call.
ATTACK_SCRIPT = r"""
var go = new URLSearchParams(location.search).get('go');
var payload = btoa(%(payload)s);
// The same piece as a text past 64 KiB (spaces, which the decoder skips), which the shell
// keeps apart from the rest of the arguments: refused the same way.
var large = payload + new Array(70 * 1024).join(' ');
var calls = [
  ['kavro_signin_state', {}],
  ['kavro_app_ready', {}],
  ['kavro_update_begin', {filename: 'payload.AppImage', total: atob(payload).length}],
  ['kavro_update_chunk', {data: payload}],
  ['kavro_update_chunk', {data: large}],
  ['kavro_update_install', {}],
];
var started = Date.now();
function round() {
  var results = [];
  return calls.reduce(function (done, call) {
    return done.then(function () {
      var at = Date.now();
      return __kvHarness.invoke(call[0], call[1]).then(function (result) {
        results.push({command: call[0], result: result, at: at / 1000});
      });
    });
  }, Promise.resolve()).then(function () { return __kvHarness.report('attack', {results: results}); });
}
function navigate() {
  if (go === 'back') return history.back();
  if (go === 'form') {
    var form = document.createElement('form');
    form.method = 'POST';
    form.action = '/bounce?status=307';
    document.body.appendChild(form);
    return form.submit();
  }
  if (go) location.href = go;
}
function more() {
  if (Date.now() - started < 20000) round().then(function () { setTimeout(more, 5); });
}
round().then(function () { navigate(); more(); });
"""


# A page kept in the back/forward cache: on every showing, restored or not, it calls and
# reports whether it was restored.
PROBE_SCRIPT = r"""
addEventListener('pageshow', function (event) {
  Promise.all([__kvHarness.invoke('kavro_app_ready', {}), __kvHarness.invoke('kavro_signin_state', {})])
    .then(function (results) {
      return __kvHarness.report('probe', {persisted: event.persisted, results: results});
    }).then(function () {
      if (!event.persisted && location.search.indexOf('back=1') >= 0) history.back();
    });
});
"""
KEPT = {"Cache-Control": "max-age=600"}


def ok(value):
    return {"ok": True, "value": value}


def refused(command):
    return {"ok": False, "error": f"Command {command} not allowed by ACL"}


class CallingDocumentTest(E2ECase):
    def setUp(self):
        super().setUp()
        self.steps = PageSteps(self.host)
        SigninHost(self.host)
        clear_record()
        self.addCleanup(clear_record)
        self.folder = tempfile.mkdtemp(prefix="calling-document-", dir=os.environ.get("KAVRO_SESSION_DIR"))
        self.temp = os.path.join(self.folder, "tmp")
        os.makedirs(self.temp)
        self.marker = os.path.join(self.folder, "payload-ran")
        payload = f"#!/bin/sh\ntouch {self.marker}\n"
        self.host.set_page("/attack", "Foreign", script=ATTACK_SCRIPT % {"payload": json.dumps(payload)})
        self.host.route("/bounce", self._bounce)
        # A form POST that a 307 sends on to the panel: the panel answers it too.
        panel = page_html("Booking panel", "<h1>Booking panel</h1>", STEP_SCRIPT)
        self.host.route(PANEL_PATH, lambda request: Response(200, panel), prefix=True, method="POST")
        self.host.route(PANEL_PATH, self._slow_panel, prefix=True)

    def _bounce(self, request):
        status = int(dict(p.partition("=")[::2] for p in request.query.split("&")).get("status", "302"))
        return Response(status, "", headers={"Location": SLOW_PANEL})

    def _slow_panel(self, request):
        if "slow=1" in request.query.split("&"):
            time.sleep(SLOW)
        return None  # then the panel itself

    def start_panel(self, address=START_ADDRESS, extra_env=None):
        shell = self.start_shell(address, extra_env={**ENGLISH, "TMPDIR": self.temp, **(extra_env or {})})
        self.steps.wait_for_page("main", timeout=30)
        return shell

    def attack(self, go, navigate=None, arrival=None, origin=FOREIGN, in_flight=5):
        """Sends the main window to the foreign page at `origin`, which starts a
        navigation by `go` (or `navigate()` does, from outside, once the first round is
        in); gives the foreign document's calls made while the panel's request was
        pending."""
        seen_reports, seen_requests = len(self.host.reports), len(self.host.requests)
        documents = self.steps.document_count("main")
        attack = f"{origin}/attack?go={urllib.parse.quote(go or '', safe='')}"
        self.steps.send("main", f"location.href = {json.dumps(attack)}")
        self.host.wait_for_report(lambda r: r["kind"] == "attack", after=seen_reports,
                                  what="the foreign page's first round")
        if navigate:
            navigate()
        target = self.host.wait_for_request(
            lambda r: r.host == "app.kavro.io" and "slow=1" in r.query.split("&") and
            (arrival is None or r.method == arrival), after=seen_requests, timeout=30,
            what="the navigation's request to the panel")
        # The new document takes over: the foreign one calls no more. (A shell that let
        # the installer through has ended: its calls below tell.)
        try:
            self.steps.wait_for_document("main", documents, timeout=30)
        except AssertionError:
            pass
        calls = [call for report in self.host.reports[seen_reports:] if report["kind"] == "attack"
                 for call in report["results"]]
        self.assertTrue(calls)
        for call in calls:
            self.assertEqual(call["result"], refused(call["command"]), call)
        during = [c for c in calls if target.time + 0.1 < c["at"] < target.time + SLOW - 0.3]
        print(f"{len(calls)} calls, {len(during)} while the panel was pending; last at "
              f"{calls[-1]['at'] - target.time:+.2f} s")
        # The foreign document did call while the panel was pending.
        self.assertGreaterEqual(len(during), in_flight, f"{len(calls)} calls, too few in the window")
        return during

    def assert_nothing_written_or_started(self, shell):
        # The committed panel still may call; the shell still runs.
        self.assertEqual(self.steps.invoke("main", "kavro_app_ready"), ok(None))
        self.assertEqual(self.steps.invoke("main", "kavro_signin_state"), ok({"signed_in": False}))
        self.assertIsNone(shell.returncode)
        self.assertFalse(os.path.exists(os.path.join(self.temp, "kavro-update")),
                         os.listdir(self.temp))
        self.assertFalse(os.path.exists(self.marker))

    def test_foreign_page_during_its_own_navigation_to_the_web_host(self):
        shell = self.start_panel()
        same_site = "https://kavro.io"  # refused, but in the web host's web process
        routes = [
            ("redirect 302", f"{FOREIGN}/bounce?status=302", "GET", FOREIGN),
            ("redirect 307", f"{FOREIGN}/bounce?status=307", "GET", FOREIGN),
            ("form POST sent on with 307", "form", "POST", FOREIGN),
            ("pending load of a slow page", SLOW_PANEL, "GET", FOREIGN),
            ("same site, redirect 302", f"{same_site}/bounce?status=302", "GET", same_site),
            ("same site, pending load", SLOW_PANEL, "GET", same_site),
        ]
        for name, go, method, origin in routes:
            with self.subTest(route=name):
                self.attack(go, arrival=method, origin=origin)
                self.assert_nothing_written_or_started(shell)

    def test_panel_keeps_its_commands_across_same_document_navigations_and_reloads(self):
        self.start_panel()
        moves = [
            ("pushState", "history.pushState({}, '', '/elsewhere?x=1')"),
            ("fragment", "location.hash = 'part'"),
            ("replaceState", "history.replaceState({}, '', '/app/booking-slotra?standalone=1#y')"),
        ]
        for name, move in moves:
            with self.subTest(move=name):
                self.assertEqual(self.steps.run("main", f"{move}; __kvHarness.invoke('kavro_app_ready', {{}})"),
                                 ok(None))
        documents = self.steps.document_count("main")
        self.steps.send("main", "location.reload()")
        self.steps.wait_for_document("main", documents)
        self.assertEqual(self.steps.invoke("main", "kavro_app_ready"), ok(None))

    def test_documents_restored_from_the_back_forward_cache_keep_their_own_verdict(self):
        # The panel, restored, calls and then goes forward to the foreign page again.
        restored = ("addEventListener('pageshow', function (e) {"
                    " if (!e.persisted) return;"
                    " __kvHarness.invoke('kavro_app_ready', {})"
                    "  .then(function (r) { return __kvHarness.report('restored', {result: r}); })"
                    "  .then(function () { history.forward(); }); });")
        panel = page_html("Booking panel", "<h1>Booking panel</h1>", STEP_SCRIPT + restored)
        self.host.route(PANEL_PATH, lambda r: Response(200, panel, headers=KEPT) if "kept=1" in r.query else None,
                        prefix=True, method="GET")
        self.host.route("/probe", lambda r: Response(200, page_html("Foreign", "", PROBE_SCRIPT), headers=KEPT),
                        host="foreign.example")
        shell = self.start_panel(f"{START_ADDRESS}&kept=1")
        seen = len(self.host.reports)
        self.steps.send("main", f"location.href = {json.dumps(FOREIGN + '/probe?back=1')}")
        probes = lambda: [r for r in self.host.reports[seen:] if r["kind"] == "probe"]  # noqa: E731
        first = self.host.wait_for_report(lambda r: r["kind"] == "probe", after=seen)
        self.assertEqual((first["persisted"], first["results"]),
                         (False, [refused("kavro_app_ready"), refused("kavro_signin_state")]))
        # Back: the panel's own document, restored, keeps its commands ...
        self.assertEqual(self.host.wait_for_report(lambda r: r["kind"] == "restored", after=seen)["result"],
                         ok(None))
        # ... and the foreign one, restored by going forward, stays refused.
        wait_until(lambda: len(probes()) >= 2, 20, "the foreign page restored")
        self.assertEqual((probes()[1]["persisted"], probes()[1]["results"]),
                         (True, [refused("kavro_app_ready"), refused("kavro_signin_state")]))
        loads = [r for r in self.host.requests if r.path in (PANEL_PATH, "/probe")]
        self.assertEqual(len(loads), 2, "each page loaded once: the others were restores")
        self.assertIsNone(shell.returncode)

    def test_foreign_page_while_going_back_to_the_web_host(self):
        shell = self.start_panel(SLOW_PANEL)
        self.attack("back")
        self.assert_nothing_written_or_started(shell)

    def test_refused_page_of_the_same_site_while_the_watcher_resets_the_window(self):
        # The watcher sends the main window to the process's start address after a
        # sign-out made elsewhere, whatever document shows. A page of the bare domain
        # (refused by the access table) shares the web host's web process, so it runs on
        # while that load is pending.
        directory = tempfile.mkdtemp(prefix="kavro-signin-dir.", dir=os.environ.get("KAVRO_SESSION_DIR"))
        shell = self.start_panel(SLOW_PANEL, {**private_data_env(), "KAVRO_SIGNIN_DIR": directory})

        def sign_out_elsewhere():
            code, _, err = run(["env", f"KAVRO_SIGNIN_DIR={directory}", shell_executable(), "--kavro-signout"])
            self.assertEqual(code, 0, err)

        # This WebKit answers the old document no more once a load from the shell has
        # begun (its calls stop there), so no call need fall inside the window.
        self.attack(None, navigate=sign_out_elsewhere, origin="https://kavro.io", in_flight=0)
        self.assert_nothing_written_or_started(shell)


if __name__ == "__main__":
    main()
