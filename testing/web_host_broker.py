#!/usr/bin/env python3
"""Starts loopback web hosts (web_host.py) for tests that cannot start Linux programs.

Windows tests run under Wine, which cannot hand a Windows process's pipes to a Linux
program. This broker listens on a loopback port instead: each connection sends one JSON
line {"tls": false | true | "untrusted", "port": N (optional)} and from then on is the standard input and
output of a web_host.py of its own, with the protocol that file describes. Closing the
connection ends that host.

  tls true        the certificate given by --cert/--key (one the machine trusts)
  tls "untrusted" a certificate of a CA made here, which nobody trusts
"""
import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))


def untrusted_certificate(folder):
    script = (
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-keyout ca.key -out ca.pem -days 2 -subj /CN=Unknown-Test-CA && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-keyout host.key -out host.csr -subj /CN=127.0.0.1 && "
        "printf 'subjectAltName=IP:127.0.0.1,DNS:app.kavro.io\\n' > ext.cnf && "
        "openssl x509 -req -in host.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
        "-out host.pem -days 2 -extfile ext.cnf")
    subprocess.run(script, shell=True, cwd=folder, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return os.path.join(folder, "host.pem"), os.path.join(folder, "host.key")


def serve(connection, certificates):
    with connection:
        reader = connection.makefile("rb")
        line = reader.readline()
        if not line:
            return
        hello = json.loads(line)
        tls = hello.get("tls", False)
        args = [sys.executable, os.path.join(HERE, "web_host.py"), "--port", str(hello.get("port", 0))]
        if tls:
            cert, key = certificates["untrusted" if tls == "untrusted" else "trusted"]
            args += ["--cert", cert, "--key", key]
        host = subprocess.Popen(args, stdin=connection.fileno(), stdout=connection.fileno())
    host.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="kavro-broker-")
    signal.signal(signal.SIGTERM, lambda *_: (shutil.rmtree(folder, ignore_errors=True), os._exit(0)))
    certificates = {"trusted": (args.cert, args.key), "untrusted": untrusted_certificate(folder)}
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    with open(args.port_file + ".part", "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.replace(args.port_file + ".part", args.port_file)
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=serve, args=(connection, certificates), daemon=True).start()


if __name__ == "__main__":
    main()
