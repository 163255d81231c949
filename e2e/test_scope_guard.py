"""The start-up script's launcher scope guard in the unchanged shell's main window: a
panel that falls back to the launcher page "/" is sent back to its start address, the
loop breaker stops the bouncing, sign-in routes are left alone, and without usable
session storage the count rides on the address."""

import json
import os
import sys
import threading
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import inspector  # noqa: E402
from harness.case import E2ECase, main  # noqa: E402
from harness.product import ENGLISH, START_ADDRESS, START_TARGET  # noqa: E402
from harness.webhost import PANEL_PATH, Response, page_html  # noqa: E402

BOUNCE_KEY = "kavro.scope.bounce"
SEEN_PATH = "/__seen"

# Runs in every launcher page after the guard has run: reports its visit number, its
# address and the loop breaker's record by loading an image (a sandboxed document's
# fetch to the host would be a cross-origin request).
LAUNCHER_SCRIPT = r"""
(function () {
  var storage;
  try {
    storage = JSON.stringify(window.sessionStorage.getItem(%s));
  } catch (error) {
    storage = 'threw ' + error.name;
  }
  new Image().src = '%s?visit=%d&storage=' + encodeURIComponent(storage) +
                    '&href=' + encodeURIComponent(location.href);
})();
"""

# Fills the origin's session storage, so that the guard's write throws.
FILL_STORAGE = r"""
try {
  for (var size = 1 << 20, i = 0; size >= 1 && i < 1000; size >>= 1) {
    try { for (var n = 0; n < 100; n++) sessionStorage.setItem('fill' + i++, 'x'.repeat(size)); }
    catch (full) {}
  }
} catch (error) {}
"""


class ScopeGuardTest(E2ECase):
    def serve_launcher(self, headers=None):
        """Serves "/" with its visit number written into the page."""
        visits = iter(range(1, 100))
        lock = threading.Lock()

        def launcher(request):
            with lock:
                visit = next(visits)
            script = LAUNCHER_SCRIPT % (json.dumps(BOUNCE_KEY), SEEN_PATH, visit)
            return Response(200, page_html("Kavro launcher", "<h1>Launcher</h1>", script),
                            headers=headers or {})

        self.host.route("/", launcher, method="GET")
        self.host.route(SEEN_PATH, lambda request: Response(204, b"", "text/plain"),
                        method="GET")

    def wait_for_visit(self, visit, after=0):
        request = self.host.wait_for_request(
            lambda r: r.path == SEEN_PATH and f"visit={visit}&" in r.query, after=after,
            what=f"the launcher's visit {visit}")
        fields = urllib.parse.parse_qs(request.query)
        return {name: values[0] for name, values in fields.items()}

    def window_loads(self, after=0):
        """(path, query) of every main-frame load of the panel and of the launcher."""
        return [(r.path, r.query) for r in self.host.requests[after:]
                if r.path in (PANEL_PATH, "/")]

    def test_loop_stops_after_three_bounces(self):
        self.serve_launcher()
        self.host.set_panel_script("location.href = '/';")
        self.start_shell(extra_env=ENGLISH)
        seen = self.wait_for_visit(4)
        # The guard of the fourth launcher page wrote nothing: it did not bounce.
        record = json.loads(json.loads(seen["storage"]))
        self.assertEqual((record["n"], list(record)), (3, ["n", "t"]))
        self.assertEqual(seen["href"], "https://app.kavro.io/")
        start_query = START_TARGET.split("?")[1]
        self.assertEqual(self.window_loads(), [(PANEL_PATH, start_query), ("/", "")] * 4)

    def test_sign_in_route_is_left_alone_and_a_page_it_leads_to_goes_back(self):
        self.serve_launcher()
        # The first panel load goes to the launcher with sign-in keys; the launcher then
        # leads on to another page of the origin, which has the launcher as its referrer.
        self.host.set_panel_script(
            "if (!sessionStorage.getItem('test.went')) {"
            "  sessionStorage.setItem('test.went', '1');"
            "  location.href = '/?auth=1&next=%2Fphotos';"
            "} else {"
            "  __kvHarness.report('back', {referrer: document.referrer,"
            "                              record: sessionStorage.getItem('kavro.scope.bounce')});"
            "}")
        self.host.route("/", lambda request: None if "auth=" not in request.query else Response(
            200, page_html("Sign in", "", "location.href = '/photos';")), method="GET")
        self.host.set_page("/photos", "Photos")
        self.start_shell(extra_env=ENGLISH)
        back = self.host.wait_for_report(lambda r: r["kind"] == "back", what="the panel again")
        self.assertEqual(back["href"], START_ADDRESS)
        self.assertEqual(back["referrer"], "https://app.kavro.io/photos")
        self.assertEqual(json.loads(back["record"])["n"], 1)
        paths = [(r.path, r.query) for r in self.host.requests
                 if r.path in (PANEL_PATH, "/", "/photos")]
        start_query = START_TARGET.split("?")[1]
        self.assertEqual(paths, [(PANEL_PATH, start_query), ("/", "auth=1&next=%2Fphotos"),
                                 ("/photos", ""), (PANEL_PATH, start_query)])

    def test_without_session_storage_the_count_rides_on_the_address(self):
        # (how session storage breaks, what the launcher page's own read of it gives)
        cases = [
            # A sandboxed document has an opaque origin: reading the storage throws.
            ("sandboxed launcher", {"Content-Security-Policy": "sandbox allow-scripts"}, "",
             "threw SecurityError"),
            # The panel fills the origin's storage: the guard's write throws.
            ("full storage", None, FILL_STORAGE, "null"),
        ]
        for name, headers, panel_script, storage in cases:
            with self.subTest(name):
                after = len(self.host.requests)
                self.serve_launcher(headers)
                # The panel falls back to the launcher, keeping its query (and so the count).
                self.host.set_panel_script(panel_script + "location.href = '/' + location.search;")
                shell = self.start_shell(extra_env={**ENGLISH, **inspector.inspector_env()})
                seen = self.wait_for_visit(3, after)
                self.assertEqual(seen["storage"], storage)
                start_query = START_TARGET.split("?")[1]
                queries = [start_query, start_query + "&kvb=1", start_query + "&kvb=2"]
                self.assertEqual(seen["href"], f"https://app.kavro.io/?{queries[2]}")
                # It stays: still there when asked, and no fourth bounce.
                self.assertEqual(inspector.wait_for_value(
                    "document.readyState === 'complete' && location.href"), seen["href"])
                self.assertEqual(self.window_loads(after),
                                 [load for query in queries
                                  for load in ((PANEL_PATH, query), ("/", query))])
                shell.stop()


if __name__ == "__main__":
    main()
