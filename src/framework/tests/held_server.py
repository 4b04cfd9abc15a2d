#!/usr/bin/python3
"""A small HTTP server for the data pump's tests, for what nginx cannot do:
answers held until the test releases them, and answers that break their own
head. Run as: held_server.py PORT

  GET or POST /hold/NAME  kept waiting until released (at most 60 s, then
                          503); then 200 with an XML document, or, for a
                          NAME starting with "json", a JSON document; a
                          NAME starting with "text" gets a body that is
                          neither
  GET /short              Content-Length 1000 and 10 bytes, then the
                          connection is closed
  GET /nolength           a body without Content-Length, ended by closing
  GET /notmod/N           304 with a Content-Length of N and no body
  GET /folded             a document whose Last-Modified value is folded
                          over two lines
  GET /_release?NAME      releases NAME (also before it arrives)
  GET /_arrivals          one line per request that arrived: "METHOD PATH
                          BODY-LENGTH EXTRA-HEADER", in arrival order
"""
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote

HOLD_LIMIT_S = 60

lock = threading.Lock()
released = {}   # name -> threading.Event
arrivals = []


def event_of(name):
    with lock:
        return released.setdefault(name, threading.Event())


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def answer(self, code, body, content_type='text/xml', close=False):
        self.send_response(code)
        self.send_header('Content-Type', content_type)
        self.send_header('Content-Length', str(len(body)))
        if close:
            self.send_header('Connection', 'close')
        self.end_headers()
        self.wfile.write(body)
        if close:
            self.close_connection = True

    def handle_any(self, method):
        path = self.path
        length = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(length) if length else b''
        if path == '/_arrivals':
            with lock:
                text = ''.join(line + '\n' for line in arrivals)
            return self.answer(200, text.encode(), 'text/plain')
        if path.startswith('/_release?'):
            event_of(unquote(path[len('/_release?'):])).set()
            return self.answer(200, b'ok', 'text/plain')
        with lock:
            arrivals.append('%s %s %d %s' % (method, path, len(body), self.headers.get('X-Pump-Test', '-')))
        if path == '/short':
            self.send_response(200)
            self.send_header('Content-Length', '1000')
            self.send_header('Connection', 'close')
            self.end_headers()
            self.wfile.write(b'0123456789')
            self.close_connection = True
            return
        if path == '/nolength':
            self.send_response(200)
            self.send_header('Connection', 'close')
            self.end_headers()
            self.wfile.write(b'<root>no length</root>')
            self.close_connection = True
            return
        if path == '/folded':
            body = b'<root>folded</root>'
            self.send_response(200)
            self.send_header('Last-Modified', 'Fri, 03 Jan 2020\r\n 04:05:06 GMT')
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if path.startswith('/notmod/'):
            self.send_response(304)
            self.send_header('Content-Length', path[len('/notmod/'):])
            self.end_headers()
            return
        if path.startswith('/hold/'):
            name = path[len('/hold/'):]
            if not event_of(name).wait(HOLD_LIMIT_S):
                return self.answer(503, b'', close=True)
            if name.startswith('json'):
                return self.answer(200, b'{"name": "%s", "got": %d}' % (name.encode(), len(body)),
                                   'application/json')
            if name.startswith('text'):
                return self.answer(200, b'plain words, not a document', 'text/plain')
            return self.answer(200, b'<root name="%s" got="%d"/>' % (name.encode(), len(body)))
        return self.answer(404, b'')

    def do_GET(self):
        self.handle_any('GET')

    def do_POST(self):
        self.handle_any('POST')


def main():
    server = ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), Handler)
    server.daemon_threads = True
    server.serve_forever()


if __name__ == '__main__':
    main()
