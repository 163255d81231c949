"""Pages that a test drives step by step: the page asks the host for its next step (a
long poll on GET /__step), evaluates it as a JavaScript expression, awaits the value
and reports it back. A page is known by the `page` parameter of its address ("main"
when it has none), so several windows of one shell can each be driven.

    steps = PageSteps(self.host)            # also serves the driven panel page
    steps.run("main", "__kvHarness.invoke('tts_stop', {})")   # -> {"ok": True, ...}
"""

import itertools
import json
import threading

from .webhost import PANEL_PATH, Response

STEP_PATH = "/__step"

# Runs after the report script. A failed poll (the host went away) retries a little later.
STEP_SCRIPT = r"""
(function () {
  var page = new URLSearchParams(location.search).get('page') || 'main';
  var doc = String(Math.random()).slice(2);  // this document, not an earlier one of the page
  window.__kvPage = page;
  function next() {
    fetch('/__step?page=' + encodeURIComponent(page) + '&doc=' + doc, { cache: 'no-store' })
      .then(function (r) { return r.json(); })
      .then(function (step) {
        if (!step.id) return next();
        var settle;
        try {
          settle = Promise.resolve((0, eval)(step.js));
        } catch (error) {
          settle = Promise.resolve({ thrown: String(error) });
        }
        settle.then(function (value) { return value; },
                    function (error) { return { thrown: String(error) }; })
          .then(function (value) {
            return __kvHarness.report('step', { page: page, id: step.id,
                                               value: value === undefined ? null : value });
          })
          .then(next, next);
      }, function () { setTimeout(next, 200); });
  }
  next();
})();
"""


class PageSteps:
    def __init__(self, host, path=PANEL_PATH, poll_seconds=5):
        self.host = host
        self._queues = {}
        self._docs = {}     # page -> documents seen, newest last
        self._cond = threading.Condition()
        self._ids = itertools.count(1)
        self._poll_seconds = poll_seconds
        host.route(STEP_PATH, self._serve_step, method="GET")
        host.set_page(path, "Booking panel", "<h1>Booking panel</h1>", STEP_SCRIPT, prefix=True)

    def _serve_step(self, request):
        query = dict(p.partition("=")[::2] for p in request.query.split("&"))
        page, doc = query.get("page", "main"), query.get("doc", "")
        with self._cond:
            docs = self._docs.setdefault(page, [])
            if doc not in docs:
                docs.append(doc)  # a new document of the page: earlier ones get no more steps
                self._cond.notify_all()

            def newest():
                return docs[-1] == doc

            self._cond.wait_for(lambda: not newest() or self._queues.get(page), self._poll_seconds)
            queue = self._queues.get(page)
            # A poll left open by a document that has gone takes no step: it would be lost.
            step = queue.pop(0) if queue and newest() else {}
        return Response(200, json.dumps(step), "application/json")

    def send(self, page, js):
        """Queues js for the page; gives the step's id (see result())."""
        step = {"id": next(self._ids), "js": js}
        with self._cond:
            self._queues.setdefault(page, []).append(step)
            self._cond.notify_all()
        return step["id"]

    def result(self, step_id, timeout=20):
        report = self.host.wait_for_report(
            lambda r: r.get("kind") == "step" and r.get("id") == step_id, timeout=timeout,
            what=f"the result of step {step_id}")
        return report["value"]

    def run(self, page, js, timeout=20):
        """Evaluates js in the page and gives the value it settled with."""
        return self.result(self.send(page, js), timeout)

    def invoke(self, page, command, args=None, timeout=20):
        """{ok, value} or {ok: False, error} as the page's call settled."""
        return self.run(page, f"__kvHarness.invoke({json.dumps(command)}, "
                              f"{json.dumps(args if args is not None else {})})", timeout)

    def document_count(self, page):
        """How many documents of the page have asked for steps so far."""
        with self._cond:
            return len(self._docs.get(page, []))

    def wait_for_document(self, page, after, timeout=20):
        """Waits until a document of the page newer than the first `after` asks for steps,
        so that no step goes to a document that is being replaced."""
        with self._cond:
            if not self._cond.wait_for(lambda: len(self._docs.get(page, [])) > after, timeout):
                raise AssertionError(f"no new document of page {page!r} asked for steps")

    def wait_for_page(self, page, timeout=20):
        """Waits until the page answers a step (it has loaded and polls)."""
        return self.run(page, "location.href", timeout)
