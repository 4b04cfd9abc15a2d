"""The demo's accounts and the member servers' answers: password and
session logins, the user information, the VIP cache and the paid-movie
answer, and the partner logins of the account web site.

Accounts come from a JSON file given with `serve.py --accounts FILE`
(never from this file: the demo has no built-in password):

    {"accounts": [{"name": "demo@lumo.test", "password": "...", "userid": 10001,
                   "nickname": "演示会员", "rank_level": 5,
                   "vip": {"isvip": 1, "level": 3, "isyear": 1, "expire": "20271231"},
                   "beryltype": 0}]}

Without the file every login answers "no such account".
"""
import hashlib
import json
import secrets
import struct
import threading
from urllib.parse import parse_qsl, quote

import cloud_records
import member_packing as mp

RESULT_NO_ACCOUNT = 2
RESULT_WRONG_PASSWORD = 3
# A session the demo did not issue (or has forgotten): an error the member
# logic has no text of its own for.
RESULT_BAD_SESSION = 4

_lock = threading.Lock()
_accounts = {}   # name -> account
_sessions = {}   # session id -> user id
_tokens = {}     # microblog token -> (session id, user id)


def double_hash(text):
    return hashlib.md5(hashlib.md5(text.encode('utf-8')).hexdigest().encode()).hexdigest()


def load(path):
    """Reads the accounts file; raises ValueError for one that is not an
    object with a list of accounts each naming a name, password and id."""
    with open(path, encoding='utf-8') as f:
        data = json.load(f)
    accounts = data.get('accounts') if isinstance(data, dict) else None
    if not isinstance(accounts, list):
        raise ValueError('%s: an object with a list "accounts" is expected' % path)
    loaded = {}
    for a in accounts:
        if not isinstance(a, dict) or not isinstance(a.get('name'), str) or \
                not isinstance(a.get('password'), str) or not isinstance(a.get('userid'), int):
            raise ValueError('%s: every account needs "name", "password" and an integer "userid"' % path)
        loaded[a['name']] = a
    with _lock:
        _accounts.clear()
        _accounts.update(loaded)


def accounts():
    with _lock:
        return list(_accounts.values())


def by_id(userid):
    with _lock:
        for a in _accounts.values():
            if a['userid'] == userid:
                return a
    return None


def issue_session(userid):
    session = secrets.token_hex(16).upper()
    with _lock:
        _sessions[session] = userid
    cloud_records.issue_session(userid, session)
    return session


def adopt_session(userid, session):
    """Makes session one the demo issued to userid (the control address's
    "session", for tests)."""
    with _lock:
        _sessions[session] = userid


def session_user(session):
    with _lock:
        return _sessions.get(session)


def forget_session(session):
    with _lock:
        _sessions.pop(session, None)


def issue_token(session, userid):
    token = secrets.token_hex(16)
    with _lock:
        _tokens[token] = (session, userid)
    return token


def token_login(token):
    with _lock:
        return _tokens.get(token)


def reset():
    with _lock:
        _sessions.clear()
        _tokens.clear()


def is_member_command(body):
    return len(body) >= 18 and struct.unpack_from('<I', body, 0)[0] == mp.VERSION


def command_of(body):
    """The command number of a member command's body."""
    return struct.unpack_from('<H', body, mp.HEAD.size)[0]


def _login_answer(seq, cmd, account, session, host):
    avatar = 'http://%s/media/avatars/%d.jpg' % (host, account['userid'])
    return mp.login_reply(seq, cmd, account['userid'], account['name'], account['userid'], 1, session,
                          secrets.token_hex(8), avatar)


def answer(body, host, port):
    """The answer to a member command POSTed to "/" (bytes), or None for a
    body that is no command."""
    try:
        cmd, seq, f, _ = mp.parse_command(body)
    except (struct.error, ValueError):
        return None
    if cmd == 23:
        return mp.server_list_reply(seq, [('127.0.0.1', port)])
    if cmd == 1:
        with _lock:
            account = _accounts.get(f['name'].encode('latin-1').decode('utf-8', 'replace'))
        if account is None:
            return mp.result_reply(seq, cmd, RESULT_NO_ACCOUNT)
        if f['hash'].lower() != double_hash(account['password']):
            return mp.result_reply(seq, cmd, RESULT_WRONG_PASSWORD)
        return _login_answer(seq, cmd, account, issue_session(account['userid']), host)
    if cmd == 49:
        userid = session_user(f['session'])
        account = by_id(userid) if userid is not None and userid == f['user_id'] else None
        if account is None:
            return mp.result_reply(seq, cmd, RESULT_BAD_SESSION)
        return _login_answer(seq, cmd, account, f['session'], host)
    if cmd == 3:
        account = by_id(session_user(f['session']))
        if account is None:
            return mp.result_reply(seq, cmd, RESULT_BAD_SESSION)
        return mp.user_info_reply(seq, account.get('nickname', account['name']), account.get('growth', 0),
                                  account.get('rank_level', 1), 0)
    if cmd == 17:
        return mp.ping_reply(seq, f['user_id'])
    if cmd == 9:
        forget_session(f['session'])
        return mp.result_reply(seq, cmd, 0)
    return mp.result_reply(seq, cmd, RESULT_BAD_SESSION)


def vip_cache(query):
    """The VIP cache's answer ("/cache?userid=…&sessionid=…")."""
    q = dict(parse_qsl(query))
    userid = session_user(q.get('sessionid', ''))
    account = by_id(userid) if userid is not None and str(userid) == q.get('userid') else None
    if account is None:
        return 'ret=1'
    vip = account.get('vip', {})
    return 'ret=0&isvip=%d&isyear=%d&level=%d&grow=%d&expire=%s&vas_type=2&daily=%d' % (
        vip.get('isvip', 0), vip.get('isyear', 0), vip.get('level', 0), vip.get('grow', 0),
        vip.get('expire', ''), vip.get('daily', 0))


def paid_movie(query):
    """The paid-movie answer ("/fufei_gate/getUserMovieInfoById?userid=…")."""
    q = dict(parse_qsl(query))
    account = by_id(int(q['userid'])) if q.get('userid', '').isdigit() else None
    if account is None:
        return json.dumps({'rtn': '1'})
    return json.dumps({'rtn': '0', 'beryltype': str(account.get('beryltype', 0)),
                       'DidorExpireDate': account.get('beryl_expire', '')})


# ---- The account web site's partner logins ----

PARTNERS = [
    # id, title, mobile support
    ('1', '新浪微博', '1'),
    ('2', '人人网', '1'),
    ('5', '演示伙伴', '1'),
    ('9', '旧伙伴', '0'),
]
MORE_PARTNERS = [('6', '伙伴六', '1'), ('7', '伙伴七', '1')]


def partner_list(host, five=False):
    """"/cv_login.xml": the partners, their icons and login addresses on
    this host; with five, five partners a mobile client may show."""
    partners = PARTNERS + (MORE_PARTNERS if five else [])
    items = []
    for pid, title, mobile in partners:
        items.append(
            '  <obj id="%s">\n    <title>%s</title>\n    <image_ios>http://%s/media/union/%s.png</image_ios>\n'
            '    <mobile_support>%s</mobile_support>\n    <url>http://%s/union/login?partner=%s</url>\n'
            '    <redirect_key>redirect</redirect_key>\n    <redirect_url>http://%s/union/done</redirect_url>\n'
            '    <type>%s</type>\n    <version>1</version>\n    <peerid>0</peerid>\n    <mobile>%s</mobile>\n'
            '  </obj>\n' % (pid, title, host, pid, mobile, host, pid, host, pid, 'x' if pid == '5' else '1'))
    return '<?xml version="1.0" encoding="utf-8"?>\n<cvlogin>\n%s</cvlogin>\n' % ''.join(items)


def _escape(t):
    return t.replace('&', '&amp;').replace('<', '&lt;').replace('>', '&gt;').replace('"', '&quot;')


def partner_page(query):
    """A partner's login page: one link per demo account."""
    q = dict(parse_qsl(query))
    pid = q.get('partner', '')
    title = next((t for p, t, _ in PARTNERS + MORE_PARTNERS if p == pid), '伙伴')
    links = ''.join('<p><a href="/union/choose?partner=%s&amp;userid=%d">%s</a></p>\n'
                    % (quote(pid), a['userid'], _escape(a.get('nickname', a['name']) + ' (' + a['name'] + ')'))
                    for a in accounts())
    if not links:
        links = '<p>演示目录没有账号。</p>\n'
    return ('<html><head><title>%s 登录</title></head><body>\n<h1>%s 登录</h1>\n<p>选择一个演示账号：</p>\n%s'
            '</body></html>\n' % (_escape(title), _escape(title), links))


def partner_choice(host, query):
    """The partner's answer to a chosen account: where it sends the page
    (the login site's token hand-over for the microblog partner, else the
    account site's callback), or None for an unknown account."""
    q = dict(parse_qsl(query))
    userid = int(q['userid']) if q.get('userid', '').isdigit() else None
    if userid is None or by_id(userid) is None:
        return None
    session = issue_session(userid)
    if q.get('partner') == '1':
        token = issue_token(session, userid)
        return 'http://%s/thirdtokenlogin?third_type=1&third_token=%s' % (host, token)
    return 'http://%s/cv_login_callback?action=session_login&session_id=%s&userid=%d' % (host, session, userid)


def token_hand_over(host, query):
    """The login site's token hand-over: on to the account site's callback
    with the session the token stands for, or None for an unknown token."""
    q = dict(parse_qsl(query))
    found = token_login(q.get('third_token', ''))
    if found is None:
        return None
    session, userid = found
    return 'http://%s/cv_login_callback?action=session_login&session_id=%s&userid=%d' % (host, session, userid)
