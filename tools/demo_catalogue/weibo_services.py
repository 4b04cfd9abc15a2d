"""The two microblog services of the share panel, as the demo serves them:
Sina Weibo (OAuth 2 authorisation code, posting through /2/statuses/) and
Tencent Weibo (OAuth 1.0 with HMAC-SHA1 signatures, posting through
/api/t/). Both answer on every host name of the demo.

When the accounts file names the application's keys and secrets
({"weibo": {"sina": {"key", "secret"}, "tencent": {"key", "secret"}}}) the
client id and secret (Sina) and every signature (Tencent) are verified;
without them any client is accepted. Tokens this run issued, the partner
login's Sina tokens among them, are accepted; anything else is 401.
"""
import base64
import hashlib
import hmac
import json
import secrets
import threading
from urllib.parse import parse_qsl, quote, urlencode

_lock = threading.Lock()
_apps = {}            # 'sina' / 'tencent' -> {'key', 'secret'}
_sina_codes = {}      # code -> state
_sina_tokens = set()
_request_tokens = {}  # request token -> {'secret', 'verifier'}
_access_tokens = {}   # access token -> secret
_posts = []           # one summary per accepted post, in arrival order
_token_check = None   # the partner login's token lookup (member_accounts.token_login)

PATHS = ('/oauth2/authorize', '/oauth2/grant', '/oauth2/access_token', '/2/statuses/update.json',
         '/2/statuses/upload.json', '/cgi-bin/request_token', '/cgi-bin/authorize', '/cgi-bin/grant',
         '/cgi-bin/authorized', '/cgi-bin/access_token', '/api/t/add', '/api/t/add_pic')


def load(data, token_check):
    """The "weibo" object of the accounts file (or None) and the partner
    login's token lookup."""
    global _token_check
    _token_check = token_check
    apps = {}
    weibo = data.get('weibo') if isinstance(data, dict) else None
    if isinstance(weibo, dict):
        for name in ('sina', 'tencent'):
            app = weibo.get(name)
            if isinstance(app, dict) and isinstance(app.get('key'), str) and isinstance(app.get('secret'), str):
                apps[name] = {'key': app['key'], 'secret': app['secret']}
    with _lock:
        _apps.clear()
        _apps.update(apps)


def reset():
    with _lock:
        _sina_codes.clear()
        _sina_tokens.clear()
        _request_tokens.clear()
        _access_tokens.clear()
        del _posts[:]


def posts():
    with _lock:
        return list(_posts)


def serves(path):
    return path in PATHS


def _enc(text):
    return quote(text, safe='-._~')


def signature(method, url, params, consumer_secret, token_secret):
    """RFC 5849 section 3.4: HMAC-SHA1 over the normalised parameters."""
    pairs = sorted((_enc(k), _enc(v)) for k, v in params if k != 'oauth_signature')
    normal = '&'.join('%s=%s' % p for p in pairs)
    base = '&'.join((method.upper(), _enc(url), _enc(normal)))
    key = '%s&%s' % (_enc(consumer_secret), _enc(token_secret))
    return base64.b64encode(hmac.new(key.encode(), base.encode(), hashlib.sha1).digest()).decode()


def multipart(body, content_type):
    """(fields, files) of a multipart body; a body without its closing
    delimiter is read as far as it goes. files: name -> (filename, type,
    bytes)."""
    boundary = None
    for piece in (content_type or '').split(';'):
        piece = piece.strip()
        if piece.startswith('boundary='):
            boundary = piece[len('boundary='):].strip('"')
    fields, files = {}, {}
    if not boundary:
        return fields, files
    for part in body.split(b'--' + boundary.encode()):
        if part.startswith(b'\r\n'):
            part = part[2:]
        if part.endswith(b'\r\n'):
            part = part[:-2]
        if b'\r\n\r\n' not in part:
            continue
        head, data = part.split(b'\r\n\r\n', 1)
        headers = {}
        for line in head.decode('utf-8', 'replace').split('\r\n'):
            if ':' in line:
                k, v = line.split(':', 1)
                headers[k.strip().lower()] = v.strip()
        disposition = headers.get('content-disposition', '')
        attrs = {}
        for item in disposition.split(';')[1:]:
            if '=' in item:
                k, v = item.strip().split('=', 1)
                attrs[k] = v.strip('"')
        if 'name' not in attrs:
            continue
        if 'filename' in attrs:
            files[attrs['name']] = (attrs['filename'], headers.get('content-type', ''), data)
        else:
            fields[attrs['name']] = data.decode('utf-8', 'replace')
    return fields, files


def _json(handler, status, obj):
    handler.send(status, json.dumps(obj, ensure_ascii=False).encode('utf-8'),
                 [('Content-Type', 'application/json; charset=utf-8')])


def _page(handler, title, links):
    items = ''.join('<p><a href="%s">%s</a></p>' % (href, text) for href, text in links)
    body = '<html><head><title>%s</title></head><body>%s</body></html>' % (title, items)
    handler.send(200, body.encode('utf-8'), [('Content-Type', 'text/html; charset=utf-8')])


def _sina_token_ok(token):
    with _lock:
        if token in _sina_tokens:
            return True
    return bool(token) and _token_check is not None and _token_check(token) is not None


def _record(entry):
    with _lock:
        _posts.append(entry)


def answer(handler, host, path, query, body):
    """Answers one request of the two services."""
    q = dict(parse_qsl(query, keep_blank_values=True))
    ctype = handler.headers.get('Content-Type', '')
    form = dict(parse_qsl(body.decode('utf-8', 'replace'), keep_blank_values=True)) \
        if ctype.startswith('application/x-www-form-urlencoded') or (body and 'multipart' not in ctype) else {}
    with _lock:
        sina, tencent = _apps.get('sina'), _apps.get('tencent')
    # ---- Sina Weibo ----
    if path == '/oauth2/authorize':
        if sina and q.get('client_id') != sina['key']:
            handler.send(400, b'unknown client')
            return
        grant = '/oauth2/grant?' + urlencode({'state': q.get('state', ''), 'redirect_uri': q.get('redirect_uri', '')})
        _page(handler, '新浪微博授权', [(grant, '授权'), ('/oauth2/authorize?' + query, '重新载入')])
    elif path == '/oauth2/grant':
        code = secrets.token_hex(8)
        with _lock:
            _sina_codes[code] = q.get('state', '')
        where = q.get('redirect_uri') or 'http://'
        handler.send(302, b'', [('Location', '%s?%s' % (where, urlencode({'code': code, 'state': q.get('state', '')})))])
    elif path == '/oauth2/access_token':
        with _lock:
            known = form.get('code', '') in _sina_codes
            _sina_codes.pop(form.get('code', ''), None)
        if sina and (form.get('client_id') != sina['key'] or form.get('client_secret') != sina['secret']):
            _json(handler, 401, {'error': 'invalid_client'})
        elif not known or form.get('grant_type') != 'authorization_code':
            _json(handler, 400, {'error': 'invalid_grant'})
        else:
            token = '2.00' + secrets.token_hex(12)
            with _lock:
                _sina_tokens.add(token)
            _json(handler, 200, {'access_token': token, 'expires_in': 157679999, 'uid': '1000001'})
    elif path in ('/2/statuses/update.json', '/2/statuses/upload.json'):
        if path.endswith('upload.json'):
            fields, files = multipart(body, ctype)
        else:
            fields, files = form, {}
        if not _sina_token_ok(fields.get('access_token', '')):
            _json(handler, 401, {'error': 'invalid_access_token'})
            return
        entry = {'service': 'sina', 'path': path, 'content_type': ctype, 'fields': fields}
        if path.endswith('upload.json'):
            name, ftype, data = files.get('pic', ('', '', b''))
            if not data.startswith(b'\x89PNG\r\n\x1a\n'):
                _json(handler, 400, {'error': 'pic is not a PNG'})
                return
            entry['file'] = {'name': 'pic', 'filename': name, 'type': ftype, 'size': len(data), 'png': True}
        _record(entry)
        _json(handler, 200, {'id': len(posts()), 'text': fields.get('status', '')})
    # ---- Tencent Weibo ----
    elif path in ('/cgi-bin/request_token', '/cgi-bin/access_token', '/api/t/add', '/api/t/add_pic'):
        post_pic = path == '/api/t/add_pic'
        if post_pic:
            fields, files = multipart(body, ctype)
            params = list(fields.items())
        elif handler.command == 'POST':
            params = parse_qsl(body.decode('utf-8', 'replace'), keep_blank_values=True)
        else:
            params = parse_qsl(query, keep_blank_values=True)
        p = dict(params)
        token = p.get('oauth_token', '')
        with _lock:
            if path == '/cgi-bin/access_token':
                token_secret = _request_tokens.get(token, {}).get('secret')
            elif path == '/cgi-bin/request_token':
                token_secret = ''
            else:
                token_secret = _access_tokens.get(token)
        if token_secret is None:
            handler.send(401, b'unknown token')
            return
        if tencent:
            url = 'http://%s%s' % (host, path)
            expect = signature(handler.command, url, params, tencent['secret'], token_secret)
            if p.get('oauth_consumer_key') != tencent['key'] or not hmac.compare_digest(
                    p.get('oauth_signature', ''), expect):
                handler.send(401, b'bad signature')
                return
        if path == '/cgi-bin/request_token':
            rt, rs = secrets.token_hex(8), secrets.token_hex(8)
            with _lock:
                _request_tokens[rt] = {'secret': rs, 'verifier': str(secrets.randbelow(900000) + 100000)}
            handler.send(200, ('oauth_token=%s&oauth_token_secret=%s&oauth_callback_confirmed=true' % (rt, rs))
                         .encode(), [('Content-Type', 'text/plain; charset=utf-8')])
        elif path == '/cgi-bin/access_token':
            with _lock:
                rt = _request_tokens.get(token, {})
                ok = rt.get('verifier') and rt.get('verifier') == p.get('oauth_verifier')
                if ok:
                    del _request_tokens[token]
                    at, secret = secrets.token_hex(16), secrets.token_hex(16)
                    _access_tokens[at] = secret
            if not ok:
                handler.send(400, b'bad verifier')
                return
            handler.send(200, ('oauth_token=%s&oauth_token_secret=%s&name=demo' % (at, secret)).encode(),
                         [('Content-Type', 'text/plain; charset=utf-8')])
        else:
            entry = {'service': 'tencent', 'path': path, 'content_type': ctype, 'fields': p,
                     'content_length': handler.headers.get('Content-Length')}
            if post_pic:
                name, ftype, data = files.get('pic', ('', '', b''))
                entry['file'] = {'name': 'pic', 'filename': name, 'type': ftype, 'size': len(data),
                                 'png': data.startswith(b'\x89PNG')}
                entry['closing_delimiter'] = body.rstrip(b'\r\n').endswith(b'--')
            _record(entry)
            _json(handler, 200, {'ret': 0, 'msg': 'ok', 'errcode': 0, 'data': {'id': str(len(posts()))}})
    elif path == '/cgi-bin/authorize':
        rt = q.get('oauth_token', '')
        with _lock:
            known = rt in _request_tokens
        if not known:
            _page(handler, '授权失败', [])
            return
        _page(handler, '腾讯微博授权', [('/cgi-bin/grant?' + urlencode({'oauth_token': rt}), '授权')])
    elif path == '/cgi-bin/grant':
        rt = q.get('oauth_token', '')
        with _lock:
            v = _request_tokens.get(rt, {}).get('verifier', '')
        handler.send(302, b'', [('Location', '/cgi-bin/authorized?oauth_token=%s&v=%s' % (rt, v))])
    elif path == '/cgi-bin/authorized':
        _page(handler, '授权成功', [])
    else:
        handler.send(404)
