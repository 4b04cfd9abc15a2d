#!/usr/bin/python3
"""A stand-in for the catalogue server whose answers a test can hold back,
so that a document arrives at a moment the test chooses. Run as:
gate_server.py PORT ROOT

  GET /PATH              the file ROOT/PATH (404 when missing); when PATH
                         has been held, the answer waits until released
                         (at most 60 s, then 503)
  GET /_hold?PATH        holds PATH (before it is asked for)
  GET /_release?PATH     releases PATH
"""
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote

lock = threading.Lock()
held = {}  # path -> threading.Event (set when released)


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def answer(self, status, body=b''):
        self.send_response(status)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path, _, query = self.path.partition('?')
        if path in ('/_hold', '/_release'):
            name = unquote(query)
            with lock:
                event = held.setdefault(name, threading.Event())
                if path == '/_hold':
                    event.clear()
                else:
                    event.set()
            self.answer(200, b'ok')
            return
        with lock:
            event = held.get(path)
        if event is not None and not event.wait(60):
            self.answer(503)
            return
        full = os.path.join(ROOT, path.lstrip('/'))
        try:
            with open(full, 'rb') as f:
                body = f.read()
        except OSError:
            self.answer(404)
            return
        self.answer(200, body)


if __name__ == '__main__':
    ROOT = sys.argv[2]
    server = ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), Handler)
    print('ready', flush=True)
    server.serve_forever()
