#!/usr/bin/env python3
"""A loopback web host for the sign-in tests.

Started by a test on an ephemeral port (or --port; plain HTTP, or HTTPS with --cert/--key). It
prints {"port": N} on standard output, then takes one JSON command per line on
standard input and answers each with one JSON line:

  {"op": "route", "path": P, "status": S, "body": B, "headers": {name: value} or [[name, value]...],
   "stall_before_status": seconds, "body_head": text, "stall_in_body": seconds}
  {"op": "requests"}   -> {"requests": [{"method", "path", "headers", "body_hex", "alpn"}]}
  {"op": "clear"}      -> forgets routes and recorded requests

A path without a route answers 404. CONNECT (a client using this host as its proxy) is
recorded and answered 502.
"""
import argparse
import http.server
import json
import ssl
import sys
import threading
import time
import urllib.parse

lock = threading.Lock()
routes = {}
requests = []

REASONS = {200: "OK", 204: "No Content", 301: "Moved Permanently", 302: "Found",
           303: "See Other", 307: "Temporary Redirect", 308: "Permanent Redirect",
           400: "Bad Request", 401: "Unauthorized", 403: "Forbidden", 404: "Not Found",
           429: "Too Many Requests", 500: "Internal Server Error", 502: "Bad Gateway"}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True  # TCP_NODELAY

    def log_message(self, *args):
        pass

    def record(self, body):
        alpn = None
        if isinstance(self.connection, ssl.SSLSocket):
            alpn = self.connection.selected_alpn_protocol()
        entry = {"method": self.command, "path": self.path,
                 "headers": [[k, v] for k, v in self.headers.items()],
                 "body_hex": body.hex(), "alpn": alpn}
        with lock:
            requests.append(entry)

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        self.record(body)
        with lock:
            # A proxy request names the whole address; routes are by path.
            route = routes.get(urllib.parse.urlsplit(self.path).path)
        if route is None:
            route = {"status": 404, "body": ""}
        time.sleep(route.get("stall_before_status", 0))
        status = route["status"]
        payload = route.get("body", "").encode("utf-8")
        head = route.get("body_head", "").encode("utf-8")
        lines = ["HTTP/1.1 %d %s" % (status, REASONS.get(status, "Status"))]
        headers = route.get("headers", [])
        if isinstance(headers, dict):
            headers = headers.items()
        lines += ["%s: %s" % (k, v) for k, v in headers]
        lines += ["Content-Length: %d" % (len(head) + len(payload)), "Connection: close"]
        self.close_connection = True
        start = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + head
        stall = route.get("stall_in_body", 0)
        try:
            # One write unless the route asks for a stall inside the body.
            if stall:
                self.wfile.write(start)
                time.sleep(stall)
                self.wfile.write(payload)
            else:
                self.wfile.write(start + payload)
        except OSError:
            pass

    do_GET = do_POST = do_PUT = answer

    def do_CONNECT(self):
        self.record(b"")
        self.close_connection = True
        self.wfile.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # refused handshakes and dropped connections are part of the tests


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    server = Server(("127.0.0.1", args.port), Handler)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        context.set_alpn_protocols(["h2", "http/1.1"])
        # The handshake runs in the handler's thread, so a stalled client blocks nobody.
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({"port": server.server_address[1]}), flush=True)
    for line in sys.stdin:
        command = json.loads(line)
        op = command.get("op")
        with lock:
            if op == "route":
                routes[command["path"]] = command
                reply = {"ok": True}
            elif op == "requests":
                reply = {"requests": list(requests)}
            elif op == "clear":
                routes.clear()
                requests.clear()
                reply = {"ok": True}
            else:
                reply = {"error": "unknown op"}
        print(json.dumps(reply), flush=True)


if __name__ == "__main__":
    main()
