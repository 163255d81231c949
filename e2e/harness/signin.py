"""The web host's side of the shared sign-in for e2e tests: the four sign-in requests and
the hand-off page, a panel page that reports whether its session cookie came with it,
and the shared record in the session's real Secret Service (through secret-tool).

    signin = SigninHost(host)        # installs the handlers; routes added later win
    signin.refresh_status = 401      # or signin.refresh_stall = 8.5
    store_record(record_text(...))   # before starting a shell
"""

import atexit
import itertools
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time
import urllib.parse

from . import inspector
from .steps import STEP_SCRIPT
from .webhost import PANEL_PATH, Response, json_response, page_html

SESSION_COOKIE = "kv_session"
# The entry as the widespread keyring libraries (and so other packages) make it.
VAULT_ATTRIBUTES = ["service", "io.kavro.desktop.signin", "username", "shared"]
USER_ID = "u-42"
LOG_PREFIX = "[kavro-signin] "


def record_text(user_id=USER_ID, refresh_token="rt-stored-0123456789", updated_at=1000):
    return json.dumps({"v": 1, "user_id": user_id, "refresh_token": refresh_token,
                       "updated_at": updated_at}, separators=(",", ":"))


def store_record(text):
    subprocess.run(["secret-tool", "store", "--label=Kavro shared sign-in", *VAULT_ATTRIBUTES],
                   input=text.encode(), check=True, capture_output=True, timeout=20)


def stored_record():
    """The stored text, or None when there is no entry."""
    done = subprocess.run(["secret-tool", "lookup", *VAULT_ATTRIBUTES], capture_output=True,
                          timeout=20)
    return done.stdout.decode() if done.returncode == 0 and done.stdout else None


def clear_record():
    subprocess.run(["secret-tool", "clear", *VAULT_ATTRIBUTES], capture_output=True, timeout=20)


_scratch = None


def _scratch_folder():
    """This test program's folder for the ones below, in the session's temporary folder and
    removed when the program ends."""
    global _scratch
    if _scratch is None:
        _scratch = tempfile.mkdtemp(prefix="kavro-e2e-scratch.",
                                    dir=os.environ.get("KAVRO_SESSION_DIR"))
        atexit.register(shutil.rmtree, _scratch, ignore_errors=True)
    return _scratch


def signin_dir():
    """A fresh sign-in directory (KAVRO_SIGNIN_DIR) that nothing else uses."""
    return tempfile.mkdtemp(prefix="kavro-signin-dir.", dir=_scratch_folder())


def private_data_env():
    """Own cookie jar and caches for one shell, as a second desktop package has them."""
    root = tempfile.mkdtemp(prefix="kavro-shell-data.", dir=_scratch_folder())
    return {"XDG_DATA_HOME": os.path.join(root, "data"), "XDG_CACHE_HOME": os.path.join(root, "cache")}


def leaked_secrets(process, secrets):
    """The secrets that appear in any output line of the process."""
    lines = process.output() + process.output("stdout")
    return [secret for secret in secrets if any(secret in line for line in lines)]


def signin_lines(process):
    return [line[len(LOG_PREFIX):] for line in process.output() if line.startswith(LOG_PREFIX)]


class SigninHost:
    def __init__(self, host, steps=None):
        self.host = host
        self.refresh_status = 200
        self.refresh_stall = 0
        self._counter = itertools.count(1)
        self._lock = threading.Lock()
        self.tickets = {}  # ticket -> still unused
        self.refresh_tokens = []  # issued by refresh, in order
        self.session_refresh_tokens = []  # issued by client-session
        self.secrets = []  # every token and ticket handed out, for "never logged" checks
        host.route("/api/auth/refresh", self._refresh, method="POST")
        host.route("/api/sso/ticket", self._ticket, method="POST")
        host.route("/api/sso/client-session", self._client_session, method="POST")
        host.route("/api/auth/logout", lambda r: json_response({}), method="POST")
        host.route("/api/sso/session", self._hand_off, method="GET")
        host.route(PANEL_PATH, self._panel, prefix=True, method="GET")

    def _next(self):
        return next(self._counter)

    def issue_ticket(self):
        with self._lock:
            ticket = f"tk-{self._next()}-0123456789abcdef"
            self.tickets[ticket] = True
            self.secrets.append(ticket)
        return ticket

    def _refresh(self, request):
        if self.refresh_stall:
            time.sleep(self.refresh_stall)
        if self.refresh_status != 200:
            return json_response({"error": "refused"}, self.refresh_status)
        with self._lock:
            n = self._next()
            token = f"rt-fresh-{n}-0123456789"
            self.refresh_tokens.append(token)
            self.secrets += [token, f"acc-{n}"]
        return json_response({"token": f"acc-{n}", "refreshToken": token})

    def _ticket(self, request):
        if not request.headers.get("authorization", "").startswith("Bearer "):
            return json_response({"error": "no token"}, 401)
        return json_response({"ticket": self.issue_ticket()})

    def _take(self, ticket):
        with self._lock:
            return self.tickets.pop(ticket, False)

    def _client_session(self, request):
        if not self._take(request.json().get("ticket")):
            return json_response({"error": "bad ticket"}, 401)
        with self._lock:
            n = self._next()
            token = f"rt-session-{n}-0123456789"
            self.session_refresh_tokens.append(token)
            self.secrets += [token, f"acc-{n}"]
        return json_response({"user": {"id": USER_ID, "token": f"acc-{n}", "refreshToken": token}})

    def _hand_off(self, request):
        query = urllib.parse.parse_qs(request.query)
        target = query.get("next", ["/"])[0]
        if not target.startswith("/") or target.startswith("//"):
            target = "/"
        headers = {"Location": target}
        if self._take(query.get("ticket", [""])[0]):
            headers["Set-Cookie"] = f"{SESSION_COOKIE}=s-{self._next()}; Path=/; Secure; HttpOnly"
        return Response(302, b"", "text/plain", headers)

    def _panel(self, request):
        cookies = request.headers.get("cookie", "")
        signed_in = any(part.strip().startswith(SESSION_COOKIE + "=") for part in cookies.split(";"))
        script = (f"__kvHarness.report('panel', {{signed_in: {json.dumps(signed_in)}, "
                  f"panel_url: window.__KV_PANEL_URL}});\n" + STEP_SCRIPT)
        return Response(200, page_html("Booking panel", "<h1>Booking panel</h1>", script))


def start_in_page(js, port):
    """Starts js in the shell's page through the remote inspector without awaiting it.
    Unlike a page step, it cannot be taken by a poll of a page that is going away."""
    inspector.evaluate(f"({js}, 1)", port)


def hand_off_path(ticket, next_path):
    return ("/api/sso/session?ticket=" + urllib.parse.quote(ticket, safe="") + "&next=" +
            urllib.parse.quote(next_path, safe=""))
