#!/usr/bin/python3
"""A PC that shares video files on the LAN: the share tests' host and the
demo's "演示用户".

  pc_host.py ADDRESS REPLY PASSWORD FILELIST
  pc_host.py ADDRESS - PASSWORD - --name NAME --media DIR

Listens on ADDRESS:1562 and prints "ready" once it does. "GET
/cv_server_info" is answered with the header "Cookie: REPLY", the poster
"/a.jpg" with a small body. The other paths need basic authentication as
"ipadlumo" with PASSWORD (anything else is answered 403, as the hosts do;
an empty PASSWORD asks for none): "/filelist.xml" is the file FILELIST, any
other "/NAME.mkv" but "/missing.mkv" a small body.

With --media DIR (the demo media that tools/demo_catalogue/make_media.sh
makes) the host shares DIR's "titles/<id>_2.mp4" files: REPLY and FILELIST
given as "-" are composed (the reply names NAME, the file count, ADDRESS and
whether a password is asked), the list gives each file a content id, its
size, its address "/<cid>_<size>.mp4" and its poster "/poster/<id>.jpg" (no password, as the
list's other pictures), and the files are served with single byte ranges,
so they play and download for real.

Control knobs, for the tests: "POST /_ctl/status" with a number in the body
makes "/filelist.xml" answer that status from then on (0: the file again);
"POST /_ctl/delay" with seconds delays its answers; "POST /_ctl/rate" with bytes a second paces
the shared files' bodies (0: at once). Each request is printed
as one line: method, path, Authorization (and Range when asked).
"""
import argparse
import base64
import hashlib
import os
import re
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.sax.saxutils import escape

parser = argparse.ArgumentParser()
parser.add_argument('address')
parser.add_argument('reply')
parser.add_argument('password')
parser.add_argument('filelist')
parser.add_argument('--name', default='PC')
parser.add_argument('--media')
ARGS = parser.parse_args()

ADDRESS, PASSWORD = ARGS.address, ARGS.password
STATE = {'status': 0, 'delay': 0.0, 'rate': 0}
LOCK = threading.Lock()
SHARED = {}  # "/<cid>_<size>.mp4" -> path, "/poster/<id>.jpg" -> path


def media_entries(folder):
    """The demo media's shared titles: (file name, path, poster path)."""
    titles = os.path.join(folder, 'titles')
    out = []
    for name in sorted(os.listdir(titles)) if os.path.isdir(titles) else []:
        m = re.fullmatch(r'(\d+)_2\.mp4', name)
        if not m:
            continue
        poster = os.path.join(folder, 'posters', m.group(1) + '.jpg')
        out.append((name, os.path.join(titles, name), poster))
    return out


def content_id(path):
    """The file's content id as the PCs and the download engine compute it:
    SHA-1 of three 20 KiB blocks (head, one third, tail) of a file of 60 KiB
    or more, of the whole file otherwise; 40 upper-case hex digits."""
    size = os.path.getsize(path)
    digest = hashlib.sha1()
    with open(path, 'rb') as f:
        if size >= 61440:
            for offset in (0, size // 3, size - 20480):
                f.seek(offset)
                digest.update(f.read(20480))
        else:
            digest.update(f.read())
    return digest.hexdigest().upper()


def compose_list(entries):
    files = []
    for name, path, poster in entries:
        cid = content_id(path)
        size = os.path.getsize(path)
        # A shared file's address is its content id and size, as the PCs
        # name them ("/<cid>_<size>.<ext>"): the player and the download
        # engine read both from it.
        address = '/%s_%d%s' % (cid, size, os.path.splitext(name)[1])
        SHARED[address] = path
        pic = ''
        if os.path.isfile(poster):
            key = '/poster/' + os.path.basename(poster)
            SHARED[key] = poster
            pic = 'http://%s:1562%s' % (ADDRESS, key)
        files.append('<file><name>%s</name><cid>%s</cid><size>%d</size><url>http://%s:1562%s</url>'
                     '<pic>%s</pic></file>' % (escape(name), cid, size, ADDRESS, address, escape(pic)))
    return ('<root><info><total>%d</total></info><list>%s</list></root>' % (len(files), ''.join(files))).encode()


if ARGS.media:
    ENTRIES = media_entries(ARGS.media)
    LIST_BODY = compose_list(ENTRIES)
    REPLY = ARGS.reply if ARGS.reply != '-' else (
        'x&%s;file_num=%d;peer_id=LUMODEMOPC01;ip=%s;tcp_port=1562;udp_port=1563;peer_capability=3;password=%d'
        % (ARGS.name, len(ENTRIES), ADDRESS, 1 if PASSWORD else 0))
else:
    LIST_BODY = None
    REPLY = ARGS.reply


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def send(self, status, body=b'', headers=()):
        self.send_response(status)
        for k, v in headers:
            # The reply line names the computer in UTF-8, which the header
            # writer would refuse (it takes Latin-1 only).
            self._headers_buffer.append(('%s: ' % k).encode() + v.encode('utf-8') + b'\r\n')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        if self.command != 'HEAD':
            self.wfile.write(body)

    def send_file(self, path, kind):
        size = os.path.getsize(path)
        first, last = 0, size - 1
        status = 200
        wanted = self.headers.get('Range')
        if wanted:
            m = re.fullmatch(r'bytes=(\d*)-(\d*)', wanted.strip())
            if not m or (not m.group(1) and not m.group(2)):
                self.send(416, headers=[('Content-Range', 'bytes */%d' % size)])
                return
            if m.group(1):
                first = int(m.group(1))
                if m.group(2):
                    last = min(int(m.group(2)), size - 1)
            else:
                first = max(0, size - int(m.group(2)))
            if first >= size or first > last:
                self.send(416, headers=[('Content-Range', 'bytes */%d' % size)])
                return
            status = 206
        self.send_response(status)
        self.send_header('Content-Type', kind)
        self.send_header('Accept-Ranges', 'bytes')
        self.send_header('Content-Length', str(last - first + 1))
        if status == 206:
            self.send_header('Content-Range', 'bytes %d-%d/%d' % (first, last, size))
        self.end_headers()
        if self.command == 'HEAD':
            return
        with open(path, 'rb') as f:
            f.seek(first)
            left = last - first + 1
            with LOCK:
                rate = STATE['rate']
            step = min(65536, rate // 10) if rate else 65536
            try:
                while left > 0:
                    chunk = f.read(min(step, left))
                    if not chunk:
                        break
                    self.wfile.write(chunk)
                    left -= len(chunk)
                    if rate:
                        time.sleep(len(chunk) / rate)
            except (BrokenPipeError, ConnectionResetError):
                pass

    def do_POST(self):
        length = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(length)
        if self.path == '/_ctl/status':
            with LOCK:
                STATE['status'] = int(body or b'0')
            self.send(200)
        elif self.path == '/_ctl/rate':
            with LOCK:
                STATE['rate'] = int(body or b'0')
            self.send(200)
        elif self.path == '/_ctl/delay':
            with LOCK:
                STATE['delay'] = float(body or b'0')
            self.send(200)
        else:
            self.send(404)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        with LOCK:
            line = '%s %s %s' % (self.command, self.path, self.headers.get('Authorization') or '-')
            if self.headers.get('Range'):
                line += ' ' + self.headers.get('Range')
            print(line, flush=True)
        if self.path == '/cv_server_info':
            self.send(200, b'ok', [('Cookie', REPLY)])
            return
        if self.path == '/a.jpg':
            self.send(200, b'\x89PNG poster', [('Content-Type', 'image/png')])
            return
        if self.path.startswith('/poster/') and self.path in SHARED:
            self.send_file(SHARED[self.path], 'image/jpeg')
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
            if LIST_BODY is not None:
                self.send(200, LIST_BODY, [('Content-Type', 'text/xml')])
                return
            with open(ARGS.filelist, 'rb') as f:
                self.send(200, f.read(), [('Content-Type', 'text/xml')])
        elif self.path in SHARED:
            self.send_file(SHARED[self.path], 'video/mp4')
        elif not ARGS.media and self.path.endswith('.mkv') and self.path != '/missing.mkv':
            self.send(200, b'matroska' * 64, [('Content-Type', 'video/x-matroska')])
        else:
            self.send(404)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    # Room for a burst of connections on a loaded machine (the standard 5
    # overflow, and the kernel drops the connection requests).
    request_queue_size = 128

    def handle_error(self, request, client_address):
        # A client that hangs up mid-request (a player seeking, a search
        # probing) is no fault of the host's.
        if not isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError)):
            super().handle_error(request, client_address)


server = Server((ADDRESS, 1562), Handler)
print('ready', flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
