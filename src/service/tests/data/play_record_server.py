#!/usr/bin/python3
"""A scripted stand-in for the cloud play-record service, for the tests.

Usage: play_record_server.py SCENARIO LOG

Listens on 127.0.0.1 at a port it picks and prints that port on one line.
For each request it reads SCENARIO again (a JSON object keyed by path:
"/conf", "/report", "/query", "/delete", "/clear") and answers with that
path's entry, or with the next entry of its list when the entry is a list
(the last one repeats): {"status": 200, "body": "<text sent as UTF-8>",
"hold": seconds to wait before answering, "when": [{"contains": text,
...entry}]}; the first "when" entry whose text the request target holds
replaces the entry. A path without an entry gets
{"code": 0}. Every request is appended to LOG as one JSON line holding the
request line, the header fields in their order and the body.
"""
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SCENARIO, LOG = sys.argv[1], sys.argv[2]
lock = threading.Lock()
served = {}


def answer_for(target):
    path = target.split("?", 1)[0]
    with open(SCENARIO, encoding="utf-8") as f:
        scenario = json.load(f)
    entry = scenario.get(path)
    with lock:
        n = served.get(path, 0)
        served[path] = n + 1
    if isinstance(entry, list):
        entry = entry[min(n, len(entry) - 1)] if entry else None
    entry = entry or {"status": 200, "body": '{"code": 0}'}
    for case in entry.get("when", []):
        if case.get("contains", "") in target:
            return dict(entry, **case)
    return entry


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        with lock, open(LOG, "a", encoding="utf-8") as log:
            log.write(json.dumps({"line": self.requestline,
                                  "headers": [[k, v] for k, v in self.headers.items()],
                                  "body": body.decode("latin-1")}) + "\n")
        entry = answer_for(self.path)
        hold = float(entry.get("hold", 0))
        if hold:
            time.sleep(min(hold, 30))
        data = entry.get("body", "").encode("utf-8")
        try:
            self.send_response(int(entry.get("status", 200)))
            self.send_header("Content-Type", "text/plain; charset=utf-8")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            pass

    do_GET = handle_any
    do_POST = handle_any

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
