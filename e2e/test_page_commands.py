"""Page commands of the unchanged shell as real pages of several origins call them: the
access table admits the web host, the second host and subdomains of the maker's domain
over https, and refuses everything else before the shell sees the call."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness.case import E2ECase, main  # noqa: E402
from harness.product import ENGLISH  # noqa: E402
from harness.webhost import WebHost  # noqa: E402

# A page that calls the commands of ?call= and then goes on to the first origin of ?next=.
CHAIN_PAGE = """
var query = new URLSearchParams(location.search);
var calls = (query.get('call') || '').split(',');
var rest = (query.get('next') || '').split(',').filter(Boolean);
calls.reduce(function (done, command) {
  return done.then(function () { return __kvHarness.invokeAndReport(location.origin, command, {}); });
}, Promise.resolve()).then(function () {
  if (rest.length)
    location.href = rest[0] + '/chain?call=' + query.get('call') + '&next=' + rest.slice(1).join(',');
});
"""

NOT_FOUND = "Command {} not found"
REFUSED = "Command {} not allowed by ACL"


class PageCommandsTest(E2ECase):
    start_host = False

    def test_access_table_by_origin_and_name(self):
        self.host = WebHost(http_port=80)
        self.host.start()
        self.addCleanup(self.host.stop)
        self.host.set_page("/chain", "Chain", script=CHAIN_PAGE)
        # (origin, what zerv_private_window gets: it passes the table, no command answers)
        origins = [
            ("https://app.kavro.io", NOT_FOUND),
            ("https://www.kavro.io", NOT_FOUND),
            ("https://deep.sub.kavro.io", NOT_FOUND),
            ("https://kavro.io", REFUSED),  # the bare domain is no subdomain
            ("http://app.kavro.io", REFUSED),
            ("https://app.kavro.io.evil.example", REFUSED),
            ("https://foreign.example", REFUSED),
        ]
        calls = ["zerv_private_window", "kavro_no_such_command", "TTS_STOP"]
        first = origins[0][0] + "/chain?call=" + ",".join(calls) + "&next=" + ",".join(
            origin for origin, _ in origins[1:])
        self.start_shell(first, extra_env=ENGLISH)
        last = origins[-1][0]
        self.host.wait_for_report(lambda r: r.get("tag") == last and r["command"] == calls[-1],
                                  timeout=30, what="the last origin's calls")
        seen = {(r["tag"], r["command"]): r["result"] for r in self.host.reports
                if r["kind"] == "invoke"}
        for origin, granted in origins:
            with self.subTest(origin=origin):
                self.assertEqual(seen[(origin, "zerv_private_window")],
                                 {"ok": False, "error": granted.format("zerv_private_window")})
                # Names outside the table, a case variant included, are refused everywhere.
                for name in calls[1:]:
                    self.assertEqual(seen[(origin, name)],
                                     {"ok": False, "error": REFUSED.format(name)})


if __name__ == "__main__":
    main()
