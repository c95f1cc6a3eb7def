#!/usr/bin/env python3
"""A collector that answers the report interval and the first registration like the real one,
then accepts every later request and never answers it.
Usage: silent_collector.py PORT WWW (WWW/collector holds the canned replies)."""
import http.server
import os
import socketserver
import sys
import threading

PORT = int(sys.argv[1])
WWW = sys.argv[2]
# How long a silent answer is held; the test ends the process long before.
HOLD_SECONDS = 3600
registered = threading.Event()


def canned(name):
    with open(os.path.join(WWW, "collector", name), "rb") as f:
        return f.read()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, body, kind):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_request(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        if self.path.startswith("/collector/throwinterval"):
            self.answer(canned("throwinterval.json"), "application/json")
        elif self.path.startswith("/collector/report") and not registered.is_set():
            registered.set()
            self.answer(canned("register.txt"), "text/plain")
        else:
            threading.Event().wait(HOLD_SECONDS)

    do_GET = handle_request
    do_POST = handle_request


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


Server(("127.0.0.1", PORT), Handler).serve_forever()
