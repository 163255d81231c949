"""Reads pages of an unchanged WebKitGTK program through WebKit's remote inspector.

Start the program with WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:PORT (inspector_env());
its web views are then listed at http://127.0.0.1:PORT/ whether or not the program
turned developer extras on, and each one is reached by a WebSocket that speaks WebKit's
inspector protocol. Only what the tests need is here: the list of targets and
Runtime.evaluate of an expression in a page, through the Target domain."""

import base64
import html
import json
import os
import re
import socket
import struct
import time
import urllib.request

from .wait import WaitTimeout, wait_until

DEFAULT_PORT = 9222


def inspector_env(port=DEFAULT_PORT):
    return {"WEBKIT_INSPECTOR_HTTP_SERVER": f"127.0.0.1:{port}"}


class InspectorError(AssertionError):
    pass


def targets(port=DEFAULT_PORT):
    """[(title, url, socket path)] of the inspectable web pages (JavaScript contexts of the
    program itself are left out); [] while the server is not up."""
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=5) as reply:
            listing = reply.read().decode("utf-8", "replace")
    except OSError:
        return []
    found = re.findall(
        r"<div class=\"targetname\">(.*?)</div><div class=\"targeturl\">(.*?)</div>"
        r".*?ws=' \+ window\.location\.host \+ '(/socket/[^']+)'", listing, re.S)
    return [(html.unescape(name), html.unescape(url), path) for name, url, path in found
            if path.endswith("/WebPage")]


def wait_for_target(port=DEFAULT_PORT, timeout=20):
    return wait_until(lambda: (targets(port) or [None])[0], timeout, "an inspectable page")


class _WebSocket:
    """The smallest RFC 6455 client that serves here: text frames, no extensions."""

    def __init__(self, port, path, timeout):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                           "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                           f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n"
                           ).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise InspectorError("inspector closed the connection during the handshake")
            head += chunk
        head, self.buffer = head.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise InspectorError(f"inspector refused the WebSocket: {head[:200]!r}")

    def _read(self, count):
        while len(self.buffer) < count:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise InspectorError("inspector closed the connection")
            self.buffer += chunk
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def send_text(self, text):
        payload = text.encode("utf-8")
        header = bytes([0x81])
        if len(payload) < 126:
            header += bytes([0x80 | len(payload)])
        elif len(payload) < 1 << 16:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", len(payload))
        mask = os.urandom(4)
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def receive_text(self):
        message = b""
        while True:
            first, second = self._read(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._read(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._read(8))[0]
            mask = self._read(4) if second & 0x80 else None
            payload = self._read(length)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            opcode = first & 0x0F
            if opcode == 0x8:
                raise InspectorError("inspector closed the WebSocket")
            if opcode in (0x9, 0xA):
                continue  # ping and pong
            message += payload
            if first & 0x80:
                return message.decode("utf-8")

    def close(self):
        self.sock.close()


def _page_target(port, target_path, timeout, attempts=3):
    """A connection to the page and its own target id, which it announces first. A page
    that is just being replaced (an offline page shown in place of a failed load) may close
    the connection before that: nothing has been sent to it yet, so it is asked again."""
    for attempt in range(attempts):
        path = target_path or wait_for_target(port, timeout)[2]
        ws = _WebSocket(port, path, timeout)
        try:
            while True:
                event = json.loads(ws.receive_text())
                if event.get("method") == "Target.targetCreated":
                    info = event["params"]["targetInfo"]
                    if info.get("type") in ("page", "frame", None):
                        return ws, info["targetId"]
        except InspectorError:
            ws.close()
            if attempt + 1 == attempts:
                raise
            time.sleep(0.2)


def evaluate(expression, port=DEFAULT_PORT, target_path=None, timeout=10):
    """The value of a JavaScript expression in the first inspectable page (or the one at
    target_path), by value. A thrown exception becomes InspectorError."""
    ws, page_target = _page_target(port, target_path, timeout)
    try:
        inner = {"id": 1, "method": "Runtime.evaluate",
                 "params": {"expression": expression, "returnByValue": True}}
        ws.send_text(json.dumps({"id": 1, "method": "Target.sendMessageToTarget",
                                 "params": {"targetId": page_target,
                                            "message": json.dumps(inner)}}))
        while True:
            event = json.loads(ws.receive_text())
            if event.get("method") != "Target.dispatchMessageFromTarget":
                continue
            reply = json.loads(event["params"]["message"])
            if reply.get("id") != 1:
                continue
            if "error" in reply:
                raise InspectorError(f"inspector error: {reply['error']}")
            result = reply["result"]
            if result.get("wasThrown"):
                raise InspectorError(f"{expression!r} threw: {result['result']}")
            return result["result"].get("value")
    finally:
        ws.close()


def wait_for_value(expression, predicate=bool, port=DEFAULT_PORT, timeout=20):
    """Evaluates expression until predicate(value) holds (errors count as not yet, since
    the page may be between documents, and so does a moment with no page at all: on a
    loaded machine a document being replaced can be gone from the inspector for seconds);
    gives the value."""
    last = []

    def probe():
        try:
            value = evaluate(expression, port, timeout=min(timeout, 5))
        except (InspectorError, OSError, WaitTimeout) as error:
            last[:] = [error]
            return None
        last[:] = [value]
        return (value,) if predicate(value) else None

    return wait_until(probe, timeout, lambda: f"{expression!r} to satisfy the test; last: {last}")[0]
