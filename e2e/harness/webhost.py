"""A local web host that answers as the product's web hosts (HTTPS on 443, optionally
plain HTTP on 80), with a certificate of the sandbox's test CA.

Pages it serves carry a small script that reports what the page sees back to the host
(POST /__report), so that a test asserts on what a real page observed. Every request is
recorded. Tests add their own pages and handlers; handlers added later win.
"""

import http
import http.server
import json
import os
import socket
import ssl
import threading
import time
from dataclasses import dataclass, field

from .wait import wait_until

REPORT_PATH = "/__report"
PANEL_PATH = "/app/booking-slotra"


@dataclass
class Request:
    method: str
    target: str  # the request target exactly as sent: path and query
    path: str  # the target's path, not decoded
    query: str
    host: str  # Host header, lower case, without port
    scheme: str
    headers: dict  # lower-case names
    body: bytes
    time: float
    client: tuple = ()  # the connection's (address, port) at the client's end

    def json(self):
        return json.loads(self.body.decode("utf-8"))

    @property
    def url(self):
        return f"{self.scheme}://{self.host}{self.target}"


@dataclass
class Response:
    status: int = 200
    body: bytes | str = b""
    content_type: str = "text/html; charset=utf-8"
    headers: dict = field(default_factory=dict)

    def encoded(self):
        return self.body.encode("utf-8") if isinstance(self.body, str) else self.body


def json_response(value, status=200):
    return Response(status, json.dumps(value), "application/json")


# Runs in every page the host makes. window.__kvHarness gives page scripts of tests
# report(), invoke() and listen(); a snapshot goes to the host on load and on resize.
REPORT_SCRIPT = r"""
(function () {
  var K = window.__kvHarness = {};
  function shell() { return window.__KAVRO_SHELL__; }
  K.report = function (kind, data) {
    var body = Object.assign({ kind: kind, href: location.href }, data || {});
    return fetch('/__report', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                                body: JSON.stringify(body), keepalive: true }).catch(function () {});
  };
  K.snapshot = function () {
    return {
      title: document.title,
      panel_url: typeof window.__KV_PANEL_URL === 'string' ? window.__KV_PANEL_URL : null,
      panel_url_type: typeof window.__KV_PANEL_URL,
      boot_lang: typeof window.__KV_BOOT_LANG === 'string' ? window.__KV_BOOT_LANG : null,
      boot_lang_type: typeof window.__KV_BOOT_LANG,
      inner_width: window.innerWidth, inner_height: window.innerHeight,
      on_line: navigator.onLine,
      has_shell: typeof shell() !== 'undefined',
      user_agent: navigator.userAgent
    };
  };
  // Settles to {ok, value} or {ok: false, error}; never rejects.
  K.invoke = function (command, args) {
    try {
      return Promise.resolve(shell().core.invoke(command, args)).then(
        function (value) { return { ok: true, value: value === undefined ? null : value }; },
        function (error) { return { ok: false, error: String(error) }; });
    } catch (error) {
      return Promise.resolve({ ok: false, error: String(error) });
    }
  };
  K.invokeAndReport = function (tag, command, args) {
    return K.invoke(command, args).then(function (result) {
      return K.report('invoke', { tag: tag, command: command, result: result });
    });
  };
  // Each report is a request of its own, and two may reach the host out of order: events
  // carry the order the page saw them in.
  var eventsSeen = 0;
  K.listen = function (event) {
    return Promise.resolve(shell().event.listen(event, function (e) {
      K.report('event', { event: event, payload: e && e.payload !== undefined ? e.payload : e,
                          seq: ++eventsSeen });
    }));
  };
  var resizeTimer = null;
  addEventListener('resize', function () {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(function () { K.report('resize', K.snapshot()); }, 100);
  });
  addEventListener('load', function () { K.report('load', K.snapshot()); });
})();
"""


def page_html(title, body="", script=""):
    """An HTML page with the report script first, then the test's own script."""
    return (
        "<!doctype html>\n<html><head><meta charset='utf-8'>"
        f"<title>{title}</title>\n<script>{REPORT_SCRIPT}</script>\n"
        f"</head><body>{body}\n<script>{script}</script>\n</body></html>\n"
    )


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, host, scheme, tls_context):
        self.web_host = host
        self.scheme = scheme
        self.tls_context = tls_context
        super().__init__(address, _Handler)

    def finish_request(self, request, client_address):
        # The TLS handshake happens here, on the connection's own thread.
        if self.tls_context is not None:
            try:
                request = self.tls_context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        self.web_host._track(request, True)
        try:
            super().finish_request(request, client_address)
        finally:
            self.web_host._track(request, False)
            if self.tls_context is not None:
                request.close()

    def handle_error(self, request, client_address):
        pass  # clients that go away mid-request are normal here


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True  # TCP_NODELAY

    def log_message(self, format, *args):
        pass

    def _serve(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        target = self.path
        path, _, query = target.partition("?")
        host = (self.headers.get("Host") or "").lower()
        if host.startswith("["):
            host = host[: host.find("]") + 1]
        else:
            host = host.rsplit(":", 1)[0] if ":" in host else host
        request = Request(self.command, target, path, query, host, self.server.scheme,
                          {k.lower(): v for k, v in self.headers.items()}, body, time.time(),
                          tuple(self.client_address))
        response = self.server.web_host._handle(request)
        body = response.encoded()
        headers = [("Content-Type", response.content_type), ("Content-Length", str(len(body)))]
        if "Cache-Control" not in response.headers:  # a page may ask to be kept (back/forward)
            headers.append(("Cache-Control", "no-store"))
        headers += list(response.headers.items())
        try:
            phrase = http.HTTPStatus(response.status).phrase
        except ValueError:
            phrase = "Status"
        lines = [f"HTTP/1.1 {response.status} {phrase}"]
        for name, value in headers:
            lines.append(f"{name}: {value}")
            if name.lower() == "connection" and value.lower() == "close":
                self.close_connection = True
        head = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
        # Head and body in one write: a second small write would wait for the client's
        # delayed ACK (about 40 ms a response).
        self.wfile.write(head + (body if self.command != "HEAD" else b""))

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_OPTIONS = _serve


class WebHost:
    """The web host. start() may be called again after stop() (a host that comes back)."""

    def __init__(self, cert=None, key=None, https_port=443, http_port=None, bind="0.0.0.0"):
        e2e_dir = os.environ.get("KAVRO_E2E_DIR", "")
        self.cert = cert or os.path.join(e2e_dir, "server.pem")
        self.key = key or os.path.join(e2e_dir, "server.key")
        self.https_port = https_port
        self.http_port = http_port
        self.bind = bind
        self.requests = []
        self.reports = []
        self._handlers = []  # (matcher, handler), newest last
        self._lock = threading.Condition()
        self._servers = []
        self._connections = set()
        self._install_defaults()

    # -- running -------------------------------------------------------------------

    def start(self):
        if self._servers:
            return
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(self.cert, self.key)
        tls.set_alpn_protocols(["http/1.1"])
        self._servers.append(_Server((self.bind, self.https_port), self, "https", tls))
        if self.http_port is not None:
            self._servers.append(_Server((self.bind, self.http_port), self, "http", None))
        for server in self._servers:
            threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05},
                             daemon=True).start()

    def stop(self):
        """Stops listening and cuts every open connection: new connections are refused."""
        servers, self._servers = self._servers, []
        for server in servers:
            server.shutdown()
            server.server_close()
        with self._lock:
            connections = list(self._connections)
        for connection in connections:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    @property
    def running(self):
        return bool(self._servers)

    def _track(self, connection, open_):
        with self._lock:
            (self._connections.add if open_ else self._connections.discard)(connection)

    # -- content -------------------------------------------------------------------

    def route(self, path, handler, prefix=False, method=None, host=None):
        """Adds handler(request) -> Response | None for a path (or a path prefix).
        None falls through to older handlers. Later routes are tried first."""

        def matches(request):
            if method and request.method != method:
                return False
            if host and request.host != host:
                return False
            return request.path.startswith(path) if prefix else request.path == path

        with self._lock:
            self._handlers.append((matches, handler))

    def set_page(self, path, title="Test page", body="", script="", prefix=False, host=None,
                 status=200):
        """Serves a reporting page at path; script runs after the report script."""
        html = page_html(title, body, script)
        self.route(path, lambda request: Response(status, html), prefix=prefix, method="GET",
                   host=host)

    def set_panel_script(self, script):
        """The panel page (and every page under it) runs script after reporting is set up."""
        self.set_page(PANEL_PATH, "Booking panel", "<h1>Booking panel</h1>", script, prefix=True)

    def _install_defaults(self):
        self.route("/", lambda r: Response(404, page_html("Not found", "<h1>Not found</h1>")),
                   prefix=True)
        self.route("/", lambda r: Response(200, page_html("Kavro launcher", "<h1>Launcher</h1>")))
        self.set_panel_script("")
        self.route(REPORT_PATH, self._record_report, method="POST")

    def _record_report(self, request):
        try:
            report = request.json()
        except ValueError:
            return Response(400, "bad report")
        report["host"] = request.host
        report["origin"] = request.headers.get("origin")
        with self._lock:
            self.reports.append(report)
            self._lock.notify_all()
        return Response(204, b"", "text/plain")

    def _handle(self, request):
        with self._lock:
            if request.path != REPORT_PATH:
                self.requests.append(request)
                self._lock.notify_all()
            handlers = list(reversed(self._handlers))
        for matches, handler in handlers:
            if matches(request):
                response = handler(request)
                if response is not None:
                    return response
        return Response(404, "not found", "text/plain")

    # -- observing -----------------------------------------------------------------

    def wait_for_report(self, predicate=lambda r: True, timeout=20, after=0, what="a report"):
        """The first report (from index `after` on) that satisfies predicate."""
        return self._wait(self.reports, predicate, timeout, after, what)

    def wait_for_request(self, predicate=lambda r: True, timeout=20, after=0, what="a request"):
        return self._wait(self.requests, predicate, timeout, after, what)

    def _wait(self, items, predicate, timeout, after, what):
        def find():
            with self._lock:
                for item in items[after:]:
                    if predicate(item):
                        return item
            return None

        return wait_until(find, timeout, lambda: f"{what}; seen: {self.describe()}")

    def describe(self):
        with self._lock:
            requests = [f"{r.method} {r.url}" for r in self.requests[-10:]]
            reports = [{k: r.get(k) for k in ("kind", "href", "tag")} for r in self.reports[-10:]]
        return f"requests {requests}, reports {reports}"
