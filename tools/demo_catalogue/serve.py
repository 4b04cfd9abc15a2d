#!/usr/bin/python3
"""The catalogue service: one HTTP server on 127.0.0.1 that stands for every
host of the online service at once. The logic tests run it as their fake
(with the knobs below); ./run.sh starts it for the application.

    serve.py [--port N] [--names SUFFIX] [--documents DIR] [--accounts FILE]

It prints the port it listens on as its first line. With --names, documents
point back at it through host names ("cat" + SUFFIX, e.g. "cat.test"),
which the tests map to 127.0.0.1; without it through 127.0.0.1.

See README.md beside this file for the routes, the knobs and the log.
"""
import argparse
import email.utils
import functools
import gzip
import hashlib
import json
import os
import re
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlsplit

import cloud_records
import member_accounts
import nimbo_cloud
import weibo_services

HERE = os.path.dirname(os.path.abspath(__file__))
# Path segments that carry the caller's state, not the document asked for.
STATE_SEGMENT = re.compile(r'^(ver|uid|random),')
MARK = re.compile(r'\{\{(host|hostname):([a-z0-9_]+)\}\}')
# Addresses of the demo's media in the older documents' form,
# /media/<title>/<episode>/<level>.mp4, served from the made titles.
EPISODE_MEDIA = re.compile(r'^(\d+)/\d+/(\d+)\.mp4$')
# A pre-roll advertisement's clip, made by make_media.sh as ads/<id>.mp4.
AD_MEDIA = re.compile(r'^/ad/(\d+)\.mp4$')

# Content types by file extension.
TYPES = {'.xml': 'text/xml; charset=utf-8', '.json': 'application/json', '.js': 'application/javascript',
         '.html': 'text/html; charset=utf-8', '.jpg': 'image/jpeg', '.png': 'image/png', '.gif': 'image/gif',
         '.mp4': 'video/mp4', '.flv': 'video/x-flv', '.srt': 'text/plain; charset=utf-8',
         '.txt': 'text/plain; charset=utf-8'}
# Documents whose host marks are replaced.
MARKED = ('.xml', '.json', '.html')
# POSTs to these paths are statistics and reports: logged, answered 200.
REPORT_PREFIXES = ('/stat', '/report')
# GETs of these are the advertisements' monitor addresses and, at the root
# with a query, the usage statistics: logged the same way.
REPORT_GET_PREFIXES = ('/stat', '/report', '/tj/')
RANGE = re.compile(r'^bytes=(\d*)-(\d*)$')
# /media/huge/<name>: a medium that announces more bytes than any disk holds
# (for the downloads' not-enough-space road); its bytes are made on demand.
HUGE_SIZE = 16 * 1024 ** 4

lock = threading.Lock()
log = []      # one entry per request, in arrival order
knobs = []    # [{match, host, status, delay, hold, cut, gzip, body, file, reply}]
holds = {}    # knob id -> threading.Event (set when released)
documents = {}  # (path, mtime, size) -> (the document as served, whether it names this run's host)
# When this run of the service began: a document naming the run's host (its
# port changes from run to run) is no older than that, so a client that kept
# it from an earlier run is given the new one, never a 304 for the old one.
STARTED = int(time.time())


def host_name(name):
    """The address a document mark stands for."""
    if ARGS.names:
        return 'http://%s%s:%d' % (name, ARGS.names, PORT)
    return 'http://127.0.0.1:%d' % PORT


def mark(m):
    """A host mark's text: {{host:NAME}} the address, {{hostname:NAME}} the
    address without its scheme (for links in the application's schemes)."""
    address = host_name(m.group(2))
    return address if m.group(1) == 'host' else address[len('http://'):]


def search_titles():
    """The demo titles searched by substring: (id, name) pairs."""
    out = []
    with open(os.path.join(ARGS.documents, 'search', 'titles.txt'), encoding='utf-8') as f:
        for line in f:
            if '\t' in line:
                mid, name = line.rstrip('\n').split('\t', 1)
                out.append((mid, name))
    return out


def search_result(keyword):
    """The search-result document of the demo titles whose names hold the
    keyword, or None when none does (the route table answers then). Three
    keywords of their own: "演示电影" finds the 13 films (2001-2013), "演示"
    every demo title (several types), "演示推荐" nothing but recommended
    titles."""
    titles = search_titles()
    recommended = []
    if keyword == '演示电影':
        found = titles[:13]
    elif keyword == '演示':
        found = titles
    elif keyword == '演示推荐':
        found, recommended = [], titles[:6]
    else:
        found = [(mid, name) for mid, name in titles if keyword and keyword in name]
    if not found and not recommended:
        return None
    items = ''.join(search_demo_item(mid, name) for mid, name in found)
    recommends = ''.join(search_demo_item(mid, name) for mid, name in recommended)
    return ('<?xml version="1.0" encoding="utf-8"?>\n<page value="search_result" name="result_page">\n'
            '  <query_result_movie_list total_count="%d" start_index="0" return_count="%d" total_page="1" '
            'current_page="1">\n%s  </query_result_movie_list>\n'
            '  <recommend_movie_list total_count="%d" start_index="0" return_count="%d" total_page="1" '
            'current_page="1">\n%s  </recommend_movie_list>\n</page>\n'
            % (len(found), len(found), items, len(recommended), len(recommended), recommends))


# ---- search screens: what a demo title looks like in results and
# suggestions, derived from its id (n = id - 2001): the first 13 titles are
# films, the others cycle through the other types; every fifth from the
# third is a VIP title; badges, version tags, soukan marks and scores (some
# 0) vary; 2021 opens an in-app page (action 1), 2022 and 2023 a web address
# (actions 2 and 3).
SEARCH_DEMO_TYPES = (2, 3, 4, 5, 6, 7, 102, 103)
SEARCH_DEMO_VERSIONS = ('HD', '预告片', '720p', '1080P', '')
SEARCH_DEMO_TAGS = ('高清', '', '独播')


def search_demo_vip(n):
    return n % 5 == 2


def search_demo_item(mid, name):
    n = int(mid) - 2001
    esc = lambda t: t.replace('&', '&amp;').replace('<', '&lt;').replace('>', '&gt;')
    movie_type = 1 if n < 13 else SEARCH_DEMO_TYPES[(n - 13) % len(SEARCH_DEMO_TYPES)]
    action, url_action = 0, ''
    if mid == '2021':
        action, url_action = 1, '{{host:cat}}/help/'
    elif mid == '2022':
        action, url_action = 2, '{{host:cat}}/help/playback.html'
    elif mid == '2023':
        action, url_action = 3, '{{host:cat}}/web/ad.html'
    score = '0' if n % 4 == 3 else '%.1f' % (6.0 + (n % 4) + (n % 10) / 10.0)
    return ('    <movie_info movie_id="%s" movie_type="%d" total_episode_num="1" is_finished="1" action="%d">\n'
            '      <title>%s</title><single_intro>%s 的简介</single_intro>\n'
            '      <url_poster>{{host:cat}}/media/posters/%s.jpg</url_poster>'
            '<url_poster_retina>{{host:cat}}/media/posters/%s.jpg</url_poster_retina>\n'
            '      <version_info>%s</version_info><url_movie_detail>{{host:cat}}/detail/%s.xml</url_movie_detail>\n'
            '      <url_comment></url_comment><director>演示导演</director><artist>演示演员</artist>\n'
            '      <area>内地</area><score>%s</score><pay_type>%d</pay_type><play_time>00:00:20</play_time>\n'
            '      <soukan_flag>%d</soukan_flag><url_action>%s</url_action><autoplay>0</autoplay>'
            '<version_tag>%s</version_tag>\n'
            '    </movie_info>\n'
            % (mid, movie_type, action, esc(name), esc(name), mid, mid, SEARCH_DEMO_VERSIONS[n % 5], mid, score,
               1 if search_demo_vip(n) else 0, 1 if n % 7 == 3 else 0, url_action, SEARCH_DEMO_TAGS[n % 3]))


# The keywords of their own that search_result knows, suggested like titles.
SEARCH_DEMO_KEYWORDS = ('演示', '演示电影', '演示推荐')


def search_demo_suggestions(text):
    """The suggestion document for the typed text: the demo's own keywords
    and the demo titles whose names hold it (flag 1 for VIP titles); a text
    that none holds is answered with no suggestion."""
    esc = lambda t: t.replace('&', '&amp;').replace('<', '&lt;').replace('>', '&gt;')
    keywords = [('k%d' % i, word, 0) for i, word in enumerate(SEARCH_DEMO_KEYWORDS, 1) if text and text in word]
    titles = [(mid, name, 1 if search_demo_vip(int(mid) - 2001) else 0)
              for mid, name in search_titles() if text and text in name]
    items = ''.join('  <item key="%s"><title>%s</title><vip>%d</vip></item>\n' % (key, esc(name), vip)
                    for key, name, vip in keywords + titles)
    return ('<?xml version="1.0" encoding="utf-8"?>\n<associate>\n  <page value="assoc" name="suggestions"/>\n'
            '  <res code="0"/>\n%s</associate>\n' % items)


def load_routes():
    with open(os.path.join(ARGS.documents, 'routes.json')) as f:
        return json.load(f)


def host_of(header):
    """The service host a Host header names ("cat" for "cat.test:8000"); a
    name under "localhost" names its part before it ("20240101.adlist" for
    "20240101.adlist.localhost:8000", the application's name of a dated host
    on a loopback service); an address names none."""
    name = (header or '').split(':')[0]
    if name.endswith('.localhost'):
        return name[:-len('.localhost')]
    if not ARGS.names or not name.endswith(ARGS.names):
        return ''
    return name[:-len(ARGS.names)]


def dated(host, name):
    """Whether host is name under a first label of the local date
    (YYYYMMDD): today's, or that of a minute ago when the request crossed
    midnight on its way."""
    now = time.time()
    labels = {time.strftime('%Y%m%d', time.localtime(t)) + '.' + name for t in (now, now - 60)}
    return host in labels


# route()'s answer for a route with a "redirect" field: the prefix and the
# path to send the client to.
REDIRECT_PREFIX = 'redirect:'


def route(host, path, query):
    """The document file of a request, relative to the document tree, or
    None. The route table comes first (comma-segment addresses, addresses
    chosen by their query); then the file at the path itself."""
    segments = [s for s in path.split('/') if s and not STATE_SEGMENT.match(s)]
    key = '/' + '/'.join(segments)
    params = dict(parse_qsl(query))
    for r in ROUTES:
        if r.get('host') and host and r['host'] != host:
            continue
        if r.get('dated_host') and not dated(host, r['dated_host']):
            continue
        found = None
        if 'pattern' in r:
            found = re.search(r['pattern'], key)
            if not found:
                continue
        elif r['path'] != key:
            continue
        if any(params.get(k) != v for k, v in r.get('query', {}).items()):
            continue
        if 'redirect' in r:
            return REDIRECT_PREFIX + r['redirect']
        # A pattern's groups fill the file's \1, \2 ... (a detail address
        # by id answers that id's document).
        return found.expand(r['file']) if found else r['file']
    candidate = key.lstrip('/')
    if candidate and os.path.isfile(os.path.join(ARGS.documents, candidate)):
        return candidate
    return None


@functools.lru_cache(maxsize=4096)
def real_path(path):
    """os.path.realpath, kept: it asks the file system once per component,
    and the trees served do not change their links while the service runs."""
    return os.path.realpath(path)


def read_document(full, st):
    """A document's bytes as served, its host marks replaced, and whether it
    had any (its bytes then hold this run's address); kept while the file
    keeps its size and time."""
    key = (full, st.st_mtime_ns, st.st_size)
    with lock:
        entry = documents.get(key)
    if entry is None:
        with open(full, 'rb') as f:
            body = f.read()
        marked = False
        if full.endswith(MARKED):
            body, count = MARK.subn(mark, body.decode('utf-8'))
            body, marked = body.encode('utf-8'), count > 0
        entry = (body, marked)
        with lock:
            documents[key] = entry
    return entry


# Accounts registered while the service runs (POST "/register"): name ->
# the password's double hash and the user id handed out. A registered
# account has no movie VIP.
registered = {}
REGISTERED_FIRST_UID = 900001
# Passwords the service refuses as too simple, compared by their double hash
# (the hex MD5 of the password's hex MD5), as the registration carries it.
SIMPLE_PASSWORDS = ('123456', '111111', '000000', '12345678', 'password', 'abc123', 'qwerty')


def double_hash(text):
    return hashlib.md5(hashlib.md5(text.encode('utf-8')).hexdigest().encode()).hexdigest()


SIMPLE_HASHES = {double_hash(p) for p in SIMPLE_PASSWORDS}


def register_answer(body):
    """The account service's answer to a registration body
    ("m=new2&type=1&account=…&psw=<double hash>&…"): 6001 for a name
    without "@", 6002 for a name taken, 6003 for a simple password, else 0
    and the account kept for the run."""
    fields = dict(parse_qsl(body.decode('utf-8', 'replace'), keep_blank_values=True))
    account = fields.get('account', '')
    psw = fields.get('psw', '').lower()
    if '@' not in account:
        return 6001
    with lock:
        if account in registered:
            return 6002
        if psw in SIMPLE_HASHES:
            return 6003
        registered[account] = (psw, REGISTERED_FIRST_UID + len(registered))
    return 0


def registered_uids():
    with lock:
        return {uid for _, uid in registered.values()}


def without_movie_vip(uid):
    """An account registered in this run, or one of the accounts file whose
    "movie_vip" is false: the VIP channel lists nothing for it."""
    if uid in registered_uids():
        return True
    account = member_accounts.by_id(uid)
    return account is not None and not account.get('movie_vip', False)
def media_rate_knob(knob):
    """A knob that paces a medium: a rate and nothing that replaces the
    answer (status, reply, file, cut)."""
    return bool(knob.get('rate')) and not knob.get('file') and 'reply' not in knob and \
        knob.get('cut') is None and (not knob.get('status') or int(knob['status']) == 200)


def paced_writer(out, rate):
    """Writes chunks so that the bytes sent never run ahead of rate bytes a
    second from the first write (no pacing without a rate)."""
    if not rate or rate <= 0:
        return out.write
    began = [None, 0]

    def write(chunk):
        if began[0] is None:
            began[0] = time.monotonic()
        step = max(1, int(rate) // 10)
        for i in range(0, len(chunk), step):
            piece = chunk[i:i + step]
            began[1] += len(piece)
            wait = began[0] + began[1] / rate - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            out.write(piece)
    return write


def knob_for(host, target):
    with lock:
        for i, k in enumerate(knobs):
            if k.get('host') and host and k['host'] != host:
                continue
            if k.get('match', '') in target:
                return i, dict(k)
    return None, None


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    # Head and body go out as separate writes: without this, on a kept-alive
    # connection the body waits for the client's delayed ACK (40 ms a request).
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def send(self, status, body=b'', headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        if status != 304:
            self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        if status != 304 and not getattr(self, 'head_only', False):
            self.wfile.write(body)

    def note(self, body=b''):
        # The request line arrives as Latin-1 text; its bytes are UTF-8.
        path = self.path.encode('latin-1').decode('utf-8', 'replace')
        entry = {
            'method': self.command,
            'url': 'http://%s%s' % (self.headers.get('Host', ''), path),
            'host': self.headers.get('Host', ''),
            'path': path,
            'cookie': self.headers.get('Cookie'),
            'authorization': self.headers.get('Authorization'),
            'if_modified_since': self.headers.get('If-Modified-Since'),
            'body': body.decode('utf-8', 'replace'),
        }
        if self.command == 'POST' and path == '/' and member_accounts.is_member_command(body):
            # A member command is binary: the log names it by its number.
            entry['body'] = 'member command %d' % member_accounts.command_of(body)
        cloud = nimbo_cloud.command_of(body) if self.command == 'POST' and path == '/' else None
        if cloud:
            # A cloud command is gzip-compressed: the log holds its document.
            entry['body'] = cloud[1]
        with lock:
            log.append(entry)

    # ---- control ----
    def control(self, what, body):
        try:
            arg = json.loads(body or b'{}')
        except ValueError:
            arg = None
        if not isinstance(arg, dict):
            self.send(400, b'bad json: an object is expected')
            return
        if what == 'knob':
            for field in ('delay', 'rate', 'status', 'cut'):
                value = arg.get(field)
                if value is not None and (isinstance(value, bool) or not isinstance(value, (int, float))
                                          or value < 0):
                    self.send(400, ('bad knob: %s is a number, 0 or more' % field).encode())
                    return
        out = {}
        with lock:
            if what == 'knob':
                arg['id'] = len(knobs)
                arg['set_at'] = int(time.time())
                knobs.insert(0, arg)  # the latest knob wins
                if arg.get('hold'):
                    holds[id(arg)] = threading.Event()
                    arg['event'] = id(arg)
                out = {'ok': True}
            elif what == 'release':
                for k in knobs:
                    if k.get('match') == arg.get('match') and 'event' in k:
                        holds[k['event']].set()
                out = {'ok': True}
            elif what == 'reset':
                for e in holds.values():
                    e.set()
                knobs.clear()
                log.clear()
                cloud_records.reset()
                member_accounts.reset()
                weibo_services.reset()
                out = {'ok': True}
            elif what == 'log':
                out = {'log': list(log)}
            elif what == 'session':
                cloud_records.issue_session(arg.get('userid', ''), arg.get('sessionid', ''))
                if str(arg.get('userid', '')).isdigit():
                    member_accounts.adopt_session(int(arg['userid']), str(arg.get('sessionid', '')))
                out = {'ok': True}
            elif what == 'weibo_posts':
                out = {'posts': weibo_services.posts()}
            elif what == 'hits':
                out = {'hits': sum(1 for e in log if arg.get('match', '') in e['path'])}
            else:
                self.send(404)
                return
        self.send(200, json.dumps(out).encode(), [('Content-Type', 'application/json')])

    def do_POST(self):
        length = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(length) if length else b''
        if self.path.startswith('/_ctl/'):
            self.control(self.path[len('/_ctl/'):], body)
            return
        self.note(body)
        host = host_of(self.headers.get('Host'))
        if self.path == '/':
            cloud = nimbo_cloud.command_of(body)
            if cloud:
                self.cloud_command(host, *cloud)
                return
        _, knob = knob_for(host, self.path)
        if self.weibo(knob, body):
            return
        if knob is not None and not any(k in knob for k in ('status', 'reply', 'file')):
            # Only a delay or a hold: the service's own answer, that much later.
            if knob.get('delay'):
                time.sleep(float(knob['delay']))
            if knob.get('event') is not None and not holds[knob['event']].wait(60):
                self.send(503)
                return
            knob = None
        if knob is None:
            parts = urlsplit(self.path)
            if self.cloud_record(parts):
                return
            if parts.path.startswith(REPORT_PREFIXES):
                self.report(body)
                return
            if parts.path == '/' and member_accounts.is_member_command(body):
                answer = member_accounts.answer(body, self.headers.get('Host', '127.0.0.1:%d' % PORT), PORT)
                if answer is not None:
                    self.send(200, answer, [('Content-Type', 'application/octet-stream')])
                    return
            if parts.path == '/register':
                answer = json.dumps({'result': register_answer(body)}).encode()
                self.send(200, answer, [('Content-Type', 'application/json')])
                return
            # A route of the table answers a POST too (the account service's
            # registration); anything else is 404.
            self.answer_with({}, route(host, parts.path, parts.query))
            return
        self.answer_with(knob, None)

    def cloud_command(self, host, cmd, text):
        """A cloud command (nimbo_cloud.py); knobs see it as the path
        "/nimbo/<command id>"."""
        _, knob = knob_for(host, '/nimbo/' + cmd)
        knob = knob or {}
        if knob.get('delay'):
            time.sleep(float(knob['delay']))
        if knob.get('event') is not None and not holds[knob['event']].wait(60):
            self.send(503)
            return
        if knob.get('status') and int(knob['status']) != 200:
            self.send(int(knob['status']), knob.get('reply', '').encode())
            return
        if knob.get('file'):
            name = knob['file']
            base = os.path.join(HERE, 'scenarios') if name.startswith('scenarios/') else ARGS.documents
            rest = name[len('scenarios/'):] if name.startswith('scenarios/') else name
            full = real_path(os.path.join(base, rest))
            if os.path.commonpath([full, real_path(base)]) != real_path(base) or not os.path.isfile(full):
                self.send(404)
                return
            with open(full, 'rb') as f:
                body = gzip.compress(f.read())
        else:
            body = nimbo_cloud.answer(cmd, text, self.headers.get('Cookie'), self.headers.get('Host', ''),
                                      ARGS.documents, ARGS.media)
        self.send(200, body, [('Content-Type', 'application/octet-stream')])

    def cloud_media(self, parts):
        """A cloud file's play or download address: the member's cookie or 403."""
        found = nimbo_cloud.media_for(parts.path, self.headers.get('Cookie'), ARGS.documents)
        if found is None:
            return False
        status, rel = found
        if status != 200:
            self.send(status)
        else:
            self.media(rel)
        return True
    def weibo(self, knob, body):
        """A request of the two microblog services (weibo_services.py). A
        knob with a status, reply or file answers instead; one with only a
        delay or hold delays the service's own answer."""
        parts = urlsplit(self.path)
        if not weibo_services.serves(parts.path):
            return False
        if knob and ('status' in knob or 'reply' in knob or 'file' in knob):
            return False
        if knob and knob.get('delay'):
            time.sleep(float(knob['delay']))
        if knob and knob.get('event') is not None and not holds[knob['event']].wait(60):
            self.send(503)
            return True
        weibo_services.answer(self, self.headers.get('Host', '127.0.0.1:%d' % PORT), parts.path, parts.query, body)
        return True

    def cloud_record(self, parts):
        """A request of the cloud play-record service: answered from the
        accounts' records kept for the run (cloud_records.py)."""
        if not cloud_records.handles(parts.path, parts.query):
            return False
        self.send(200, cloud_records.reply(parts.path, parts.query, ARGS.documents),
                  [('Content-Type', 'application/json')])
        return True

    def report(self, body):
        """A statistics or report request: a line in the report log (when
        one is given) and 200."""
        if ARGS.report_log:
            line = json.dumps({'time': int(time.time()), 'path': self.path,
                               'body': body.decode('utf-8', 'replace')}, ensure_ascii=False)
            with lock, open(ARGS.report_log, 'a', encoding='utf-8') as f:
                f.write(line + '\n')
        self.send(200, b'ok', [('Content-Type', 'text/plain')])

    def do_HEAD(self):
        self.head_only = True
        try:
            self.do_GET()
        finally:
            self.head_only = False

    def media(self, rel, rate=None):
        """A media file or picture of the build's demo media: HEAD, ranges
        (one at a time), Last-Modified and 304; with a rate (bytes a second)
        the body is paced to it."""
        base = real_path(ARGS.media) if ARGS.media else None
        full = real_path(os.path.join(base, rel)) if base else None
        if not full or os.path.commonpath([full, base]) != base or not os.path.isfile(full):
            self.send(404)
            return
        st = os.stat(full)
        size, mtime = st.st_size, int(st.st_mtime)
        modified = email.utils.formatdate(mtime, usegmt=True)
        ctype = TYPES.get(os.path.splitext(full)[1], 'application/octet-stream')
        headers = [('Last-Modified', modified), ('Content-Type', ctype), ('Accept-Ranges', 'bytes')]
        since = self.headers.get('If-Modified-Since')
        if since:
            try:
                if int(email.utils.parsedate_to_datetime(since).timestamp()) >= mtime:
                    self.send(304, headers=headers)
                    return
            except (TypeError, ValueError):
                pass
        start, end, status = 0, size - 1, 200
        m = RANGE.match(self.headers.get('Range') or '')
        if m and (m.group(1) or m.group(2)):
            if m.group(1):
                start = int(m.group(1))
                end = min(int(m.group(2)), size - 1) if m.group(2) else size - 1
            else:
                start, end = max(size - int(m.group(2)), 0), size - 1
            if start >= size or start > end:
                self.send(416, headers=[('Content-Range', 'bytes */%d' % size)])
                return
            status = 206
            headers.append(('Content-Range', 'bytes %d-%d/%d' % (start, end, size)))
        length = end - start + 1
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header('Content-Length', str(length))
        self.end_headers()
        if getattr(self, 'head_only', False):
            return
        with open(full, 'rb') as f:
            f.seek(start)
            left = length
            pace = paced_writer(self.wfile, rate)
            while left > 0:
                chunk = f.read(min(left, 1 << 16))
                if not chunk:
                    break
                pace(chunk)
                left -= len(chunk)

    def huge_media(self):
        """HEAD and one range of a medium of HUGE_SIZE zero bytes."""
        size = HUGE_SIZE
        start, end, status = 0, size - 1, 200
        headers = [('Content-Type', 'video/mp4'), ('Accept-Ranges', 'bytes')]
        m = RANGE.match(self.headers.get('Range') or '')
        if m and (m.group(1) or m.group(2)):
            if m.group(1):
                start = int(m.group(1))
                end = min(int(m.group(2)), size - 1) if m.group(2) else size - 1
            else:
                start, end = max(size - int(m.group(2)), 0), size - 1
            if start >= size or start > end:
                self.send(416, headers=[('Content-Range', 'bytes */%d' % size)])
                return
            status = 206
            headers.append(('Content-Range', 'bytes %d-%d/%d' % (start, end, size)))
        length = end - start + 1
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header('Content-Length', str(length))
        self.end_headers()
        if getattr(self, 'head_only', False):
            return
        chunk = bytes(1 << 16)
        left = length
        try:
            while left > 0:
                n = min(left, len(chunk))
                self.wfile.write(chunk[:n])
                left -= n
        except (BrokenPipeError, ConnectionResetError):
            pass

    def do_GET(self):
        if self.path.startswith('/_ctl/'):
            self.control(self.path[len('/_ctl/'):].split('?')[0], b'{}')
            return
        self.note()
        host = host_of(self.headers.get('Host'))
        parts = urlsplit(self.path)
        _, knob = knob_for(host, self.path)
        if self.weibo(knob, b''):
            return
        if knob is None and self.cloud_record(parts):
            return
        if knob is not None and parts.path.startswith('/media/') and media_rate_knob(knob):
            # A paced medium: the knob's delay or hold first, then the file.
            if knob.get('delay'):
                time.sleep(float(knob['delay']))
            if knob.get('event') is not None and not holds[knob['event']].wait(60):
                self.send(503)
                return
            rel = parts.path[len('/media/'):]
            m = EPISODE_MEDIA.match(rel)
            if m:
                level = min(max(int(m.group(2)), 1), 3)
                rel = 'titles/%s_%d.mp4' % (m.group(1), level)
                if ARGS.media and not os.path.isfile(os.path.join(ARGS.media, rel)):
                    rel = 'titles/1001_%d.mp4' % level
            self.media(rel, float(knob['rate']))
            return
        if knob is None and self.member_get(parts):
            return
        if knob is None and self.cloud_media(parts):
            return
        if knob is None and parts.path.startswith('/media/huge/'):
            self.huge_media()
            return
        if knob is None and parts.path.startswith('/media/'):
            rel = parts.path[len('/media/'):]
            m = EPISODE_MEDIA.match(rel)
            if m:
                level = min(max(int(m.group(2)), 1), 3)
                rel = 'titles/%s_%d.mp4' % (m.group(1), level)
                if ARGS.media and not os.path.isfile(os.path.join(ARGS.media, rel)):
                    rel = 'titles/1001_%d.mp4' % level  # a title made without media of its own
            self.media(rel)
            return
        if knob is None and AD_MEDIA.match(parts.path):
            self.media('ads/%s.mp4' % AD_MEDIA.match(parts.path).group(1))
            return
        if knob is None and parts.path.rstrip('/') == '/search/result':
            # Percent-decoded UTF-8, as the request line carries it.
            kw = dict(parse_qsl(parts.query.encode('latin-1').decode('utf-8', 'replace'))).get('kw', '')
            found = search_result(kw)
            if found is not None:
                body = MARK.sub(mark, found).encode('utf-8')
                self.send(200, body, [('Content-Type', TYPES['.xml'])])
                return
        if knob is None and parts.path.rstrip('/') in ('/search/associate', '/ac4pad.php'):
            k = dict(parse_qsl(parts.query.encode('latin-1').decode('utf-8', 'replace'))).get('k', '')
            self.send(200, search_demo_suggestions(k).encode('utf-8'), [('Content-Type', TYPES['.xml'])])
            return
        if knob is None and parts.path.rstrip('/') == '/mobile/getUserInfo':
            # Each member's own movie VIP information: an account without a
            # movie VIP is told it has none (the cookie names the account).
            uid = re.search(r'(?:^|[;&\s])userid=(\d+)(?!\d)', self.headers.get('Cookie') or '')
            if uid and without_movie_vip(int(uid.group(1))):
                self.answer_with({}, 'member/vip_info_none.xml')
                return
        if knob is None and parts.path.startswith('/list/vip/'):
            # The VIP channel lists nothing for an account without a movie VIP.
            uid = re.search(r'/uid,(\d+)', parts.path)
            if uid and without_movie_vip(int(uid.group(1))):
                self.answer_with({}, 'list/vip_empty.xml')
                return
        if knob is None and (parts.path.startswith(REPORT_GET_PREFIXES) or (parts.path == '/' and parts.query)):
            self.report(b'')
            return
        name = None
        if knob and knob.get('file'):
            name = knob['file']
        elif not (knob and 'reply' in knob):
            name = route(host, parts.path, parts.query)
        if knob is None and name and name.startswith(REDIRECT_PREFIX):
            # A route with a "redirect" field answers 302 to that path of
            # this service (on the host the request named).
            target = name[len(REDIRECT_PREFIX):]
            self.send(302, headers=[('Location', 'http://%s%s' % (self.headers.get('Host') or
                                                                   '127.0.0.1:%d' % PORT, target))])
            return
        self.answer_with(knob or {}, name)

    def member_get(self, parts):
        """The member servers' and the account web site's GETs: the VIP
        cache, the paid-movie answer, the partner list, the partners' pages
        and the login site's token hand-over; the member's avatar."""
        host = self.headers.get('Host', '127.0.0.1:%d' % PORT)
        text = lambda body, ctype: self.send(200, body.encode('utf-8'), [('Content-Type', ctype)])
        if parts.path == '/cache':
            text(member_accounts.vip_cache(parts.query), 'text/plain')
        elif parts.path == '/fufei_gate/getUserMovieInfoById':
            text(member_accounts.paid_movie(parts.query), 'application/json')
        elif parts.path == '/cv_login.xml':
            text(member_accounts.partner_list(host), TYPES['.xml'])
        elif parts.path == '/union/login':
            # The partner's site keeps a cookie of its own.
            self.send(200, member_accounts.partner_page(parts.query).encode('utf-8'),
                      [('Content-Type', TYPES['.html']), ('Set-Cookie', 'partner_visit=1; Path=/')])
        elif parts.path in ('/union/choose', '/thirdtokenlogin'):
            where = member_accounts.partner_choice(host, parts.query) if parts.path == '/union/choose' \
                else member_accounts.token_hand_over(host, parts.query)
            if where is None:
                self.send(404, b'unknown account or token')
            else:
                self.send(302, b'', [('Location', where)])
        elif parts.path.startswith('/media/avatars/'):
            self.media('avatar.jpg')
        else:
            return False
        return True

    def answer_with(self, knob, name):
        if knob.get('delay'):
            time.sleep(float(knob['delay']))
        if knob.get('event') is not None:
            if not holds[knob['event']].wait(60):
                self.send(503)
                return
        if knob.get('status') and knob['status'] != 200:
            self.send(int(knob['status']), knob.get('reply', '').encode())
            return
        if 'reply' in knob:
            self.send(200, knob['reply'].encode())
            return
        if name is None:
            self.send(404)
            return
        if name.startswith('scenarios/'):
            base, rest = os.path.join(HERE, 'scenarios'), name[len('scenarios/'):]
        elif ARGS.media and not name.endswith(MARKED) and \
                os.path.isfile(os.path.join(ARGS.media, 'pictures', name)):
            # A picture made by make_media.sh replaces the tree's stand-in.
            base, rest = os.path.join(ARGS.media, 'pictures'), name
        else:
            base, rest = ARGS.documents, name
        full = real_path(os.path.join(base, rest))
        # A request path or a knob's file never leaves its tree.
        if os.path.commonpath([full, real_path(base)]) != real_path(base):
            self.send(404)
            return
        try:
            st = os.stat(full)
            body, names_host = read_document(full, st)
            mtime = int(st.st_mtime)
            if names_host:
                # Its bytes changed when this run chose its port.
                mtime = max(mtime, STARTED)
            if knob.get('file'):
                # A document put in place by a knob is new from the moment the
                # knob was set, whatever the age of its file: a conditional
                # request for the document it replaces must not get 304.
                mtime = max(mtime, knob.get('set_at', 0))
        except OSError:
            self.send(404)
            return
        since = self.headers.get('If-Modified-Since')
        # A movie-list page is answered whole every time: the client keeps
        # the pages of one channel's filter choices under one file name, so
        # a 304 for one choice would show it the list of another.
        if since and not name.startswith('list/'):
            try:
                if int(email.utils.parsedate_to_datetime(since).timestamp()) >= mtime:
                    self.send(304, headers=[('Last-Modified', email.utils.formatdate(mtime, usegmt=True))])
                    return
            except (TypeError, ValueError):
                pass
        headers = [('Last-Modified', email.utils.formatdate(mtime, usegmt=True))]
        if os.path.splitext(name)[1] in TYPES:
            headers.append(('Content-Type', TYPES[os.path.splitext(name)[1]]))
        if knob.get('gzip') and 'gzip' in (self.headers.get('Accept-Encoding') or ''):
            body = gzip.compress(body)
            headers.append(('Content-Encoding', 'gzip'))
        if knob.get('cut') is not None:
            # Announce the whole body, send only its first bytes.
            self.send_response(200)
            for k, v in headers:
                self.send_header(k, v)
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body[:int(knob['cut'])])
            self.wfile.flush()
            self.close_connection = True
            return
        self.send(200, body, headers)



class Server(ThreadingHTTPServer):
    daemon_threads = True
    # The standard queue of 5 connections waiting to be accepted overflows
    # when the application's launch asks for its documents and pictures at
    # once on a loaded machine: the kernel then drops the connection
    # requests, the client asks again 1, 3, 7, 15 s later, and a document
    # can outlast the application's 30 s limit (the home page then failed
    # to load).
    request_queue_size = 128

def main():
    global ARGS, PORT, ROUTES
    parser = argparse.ArgumentParser(description='The catalogue service on 127.0.0.1.')
    parser.add_argument('--port', type=int, default=0, help='port (default: one the system picks)')
    parser.add_argument('--names', default='', help='host-name suffix of the documents\' addresses, e.g. .test')
    parser.add_argument('--documents', default=os.path.join(HERE, 'documents'), help='document tree')
    parser.add_argument('--media', default=None,
                        help='the demo media made by make_media.sh, served under /media/ '
                             '(default: $LUMO_DEMO_MEDIA, or none)')
    parser.add_argument('--report-log', default='', help='file the statistics and report requests are logged to')
    parser.add_argument('--accounts', default='',
                        help='JSON file of the demo\'s accounts (without it every login answers "no such account")')
    ARGS = parser.parse_args()
    if ARGS.media is None:
        ARGS.media = os.environ.get('LUMO_DEMO_MEDIA', '')
    elif not os.path.isdir(ARGS.media):
        # A named folder that is not there would answer 404 to every medium.
        print('serve.py: no media folder at "%s"' % ARGS.media, file=sys.stderr)
        sys.exit(2)
    ROUTES = load_routes()
    if ARGS.accounts:
        try:
            member_accounts.load(ARGS.accounts)
        except (OSError, ValueError) as err:
            print('serve.py: cannot read the accounts file: %s' % err, file=sys.stderr)
            sys.exit(2)
    # The microblog services' application keys, when the accounts file names them.
    weibo_accounts = None
    if ARGS.accounts:
        with open(ARGS.accounts, encoding='utf-8') as f:
            weibo_accounts = json.load(f)
    weibo_services.load(weibo_accounts, member_accounts.token_login)
    server = Server(('127.0.0.1', ARGS.port), Handler)
    PORT = server.server_address[1]
    print(PORT, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == '__main__':
    main()
