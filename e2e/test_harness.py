"""The sandbox itself, proved with WebKitGTK's MiniBrowser and curl: names resolve to the
local host, the test CA is trusted by WebKit and libcurl with verification on, a refused
connection and an unknown name fail without waiting for a time-out, and pages report what
they see."""

import json
import os
import re
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import x11  # noqa: E402
from harness.case import E2ECase, main  # noqa: E402
from harness.driver import run  # noqa: E402
from harness.webhost import Response, WebHost  # noqa: E402

PANEL = "https://app.kavro.io/app/booking-slotra?standalone=1&sv=1.0.0.17"


def untrusted_certificate(folder):
    """A self-signed certificate for app.kavro.io that no bundle holds."""
    cert, key = os.path.join(folder, "self.pem"), os.path.join(folder, "self.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "1", "-subj", "/CN=app.kavro.io",
                    "-addext", "subjectAltName=DNS:app.kavro.io"],
                   check=True, capture_output=True)
    return cert, key


class SandboxTest(E2ECase):
    def test_webkit_loads_each_name_over_trusted_https(self):
        urls = [PANEL, "https://www.kavro.io/", "https://deep.sub.kavro.io/x?y=1",
                "https://foreign.example/", "https://app.kavro.io.evil.example/"]
        self.start_minibrowser(*urls)
        for url in urls:
            with self.subTest(url=url):
                report = self.host.wait_for_report(
                    lambda r, url=url: r["kind"] == "load" and r["href"] == url, what=url)
                self.assertEqual(report["origin"], url.split("/", 3)[0] + "//" +
                                 url.split("/", 3)[2])
        panel = self.host.wait_for_report(lambda r: r["href"] == PANEL)
        self.assertEqual(panel["title"], "Booking panel")
        self.assertTrue(panel["on_line"], "GLib's network monitor should see the default route")
        # Outside the shell the page has none of its globals.
        self.assertEqual(panel["panel_url_type"], "undefined")
        self.assertFalse(panel["has_shell"])
        self.screenshot("minibrowser")

    def test_curl_trusts_the_test_ca_with_verification_on(self):
        code, out, err = run(["curl", "-sS", "--fail", PANEL])
        self.assertEqual((code, err), (0, ""))
        self.assertIn("Booking panel", out)
        request = self.host.wait_for_request(lambda r: r.path == "/app/booking-slotra")
        self.assertEqual((request.host, request.query), ("app.kavro.io", "standalone=1&sv=1.0.0.17"))

    def test_a_certificate_outside_the_bundle_is_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            cert, key = untrusted_certificate(folder)
            impostor = WebHost(cert, key, https_port=8443)
            impostor.start()
            self.addCleanup(impostor.stop)
            code, _, err = run(["curl", "-sS", "https://app.kavro.io:8443/"])
            self.assertEqual(code, 60, err)  # CURLE_PEER_FAILED_VERIFICATION
            # WebKit: a trusted page asks for the impostor and reports the failure.
            self.host.set_page("/probe", script="""
              fetch('https://app.kavro.io:8443/').then(
                function () { __kvHarness.report('probe', {ok: true}); },
                function (e) { __kvHarness.report('probe', {ok: false, error: String(e)}); });""")
            self.start_minibrowser("https://app.kavro.io/probe")
            probe = self.host.wait_for_report(lambda r: r["kind"] == "probe")
            self.assertFalse(probe["ok"])
            self.assertEqual(impostor.requests, [])

    def test_refused_connections_and_unknown_names_fail_without_waiting(self):
        # Port 8444 has no listener; nothing.invalid is in no hosts file and the resolver
        # refuses at once, so neither waits for a time-out.
        self.host.set_page("/probe", script="""
          function probe(tag, url) {
            return fetch(url).then(
              function () { return {tag: tag, ok: true}; },
              function (e) { return {tag: tag, ok: false, error: String(e)}; });
          }
          Promise.all([probe('refused', 'https://app.kavro.io:8444/'),
                       probe('unknown', 'https://nothing.invalid/')]).then(function (results) {
            __kvHarness.report('probe', {results: results});
          });""")
        self.start_minibrowser("https://app.kavro.io/probe")
        probe = self.host.wait_for_report(lambda r: r["kind"] == "probe")
        results = {r["tag"]: r for r in probe["results"]}
        # fetch() hides the kind of failure from pages; curl below tells them apart.
        self.assertFalse(results["refused"]["ok"], json.dumps(results))
        self.assertFalse(results["unknown"]["ok"], json.dumps(results))
        code, _, _ = run(["curl", "-sS", "https://app.kavro.io:8444/"])
        self.assertEqual(code, 7)  # CURLE_COULDNT_CONNECT
        code, _, _ = run(["curl", "-sS", "https://nothing.invalid/"])
        self.assertEqual(code, 6)  # CURLE_COULDNT_RESOLVE_HOST

    def test_a_stopped_host_refuses_and_a_restarted_one_answers(self):
        self.host.stop()
        code, _, _ = run(["curl", "-sS", PANEL])
        self.assertEqual(code, 7)
        self.host.start()
        code, out, _ = run(["curl", "-sS", "--fail", PANEL])
        self.assertEqual(code, 0)
        self.assertEqual(len(self.host.requests), 1)

    def test_each_response_goes_out_in_one_write(self):
        # Headers and body written apart would leave the body waiting for the client's
        # delayed ACK; a whole response in the first read shows one write with no delay.
        host = WebHost(https_port=8445, http_port=8081, bind="127.0.0.1")
        host.route("/big", lambda r: Response(200, b"x" * 20000, "text/plain"))
        host.start()
        self.addCleanup(host.stop)
        for path in ("/", "/big", "/missing"):
            with self.subTest(path=path), socket.create_connection(("127.0.0.1", 8081)) as client:
                client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                client.sendall(f"GET {path} HTTP/1.1\r\nHost: app.kavro.io\r\n\r\n".encode())
                first = b""
                while b"\r\n\r\n" not in first:
                    first += client.recv(1 << 20)
                head, _, body = first.partition(b"\r\n\r\n")
                length = int(re.search(rb"(?i)content-length: *(\d+)", head).group(1))
                self.assertEqual(len(body), length, head)

    def test_the_display_has_a_window_manager(self):
        code, out, _ = run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"])
        self.assertEqual(code, 0)
        self.assertIn("window id", out)
        self.assertEqual(x11.root_size(), (1920, 1080))


if __name__ == "__main__":
    main()
