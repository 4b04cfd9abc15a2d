#!/usr/bin/python3
"""A PC that shares video files on the LAN, as the share tests see it.

  fake_pc_host.py ADDRESS REPLY PASSWORD FILELIST

Listens on ADDRESS:1562 and prints "ready" once it does. "GET
/cv_server_info" is answered with the header "Cookie: REPLY", the poster
"/a.jpg" with a small body. The other paths need basic authentication as
"ipadlumo" with PASSWORD (anything else is answered 403, as the hosts do;
an empty PASSWORD asks for none):
"/filelist.xml" is the file FILELIST, any other "/NAME.mkv" but
"/missing.mkv" a small body. "POST /_ctl/status" with a number in
the body makes "/filelist.xml" answer that status from then on (0: the file
again); "POST /_ctl/delay" with seconds delays its answers. Each request is printed as one line: method, path, Authorization.
"""
import base64
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ADDRESS, REPLY, PASSWORD, FILELIST = sys.argv[1:5]
STATE = {'status': 0, 'delay': 0.0}
LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def send(self, status, body=b'', headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(length)
        if self.path == '/_ctl/status':
            with LOCK:
                STATE['status'] = int(body or b'0')
            self.send(200)
        elif self.path == '/_ctl/delay':
            with LOCK:
                STATE['delay'] = float(body or b'0')
            self.send(200)
        else:
            self.send(404)

    def do_GET(self):
        with LOCK:
            print('%s %s %s' % (self.command, self.path, self.headers.get('Authorization') or '-'), flush=True)
        if self.path == '/cv_server_info':
            self.send(200, b'ok', [('Cookie', REPLY)])
            return
        if self.path == '/a.jpg':
            self.send(200, b'\x89PNG poster', [('Content-Type', 'image/png')])
            return
        expected = 'Basic ' + base64.b64encode(('ipadlumo:' + PASSWORD).encode()).decode()
        if PASSWORD and self.headers.get('Authorization') != expected:
            self.send(403)
            return
        if self.path == '/filelist.xml':
            with LOCK:
                status, delay = STATE['status'], STATE['delay']
            time.sleep(delay)
            if status:
                self.send(status)
                return
            with open(FILELIST, 'rb') as f:
                self.send(200, f.read(), [('Content-Type', 'text/xml')])
        elif self.path.endswith('.mkv') and self.path != '/missing.mkv':
            self.send(200, b'matroska' * 64, [('Content-Type', 'video/x-matroska')])
        else:
            self.send(404)


server = ThreadingHTTPServer((ADDRESS, 1562), Handler)
print('ready', flush=True)
server.serve_forever()
