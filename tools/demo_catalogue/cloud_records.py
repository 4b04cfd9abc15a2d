"""The demo's cloud play-record service: each account's play history, kept
in memory for the run, for the sessions the demo issued.

Requests ("/conf", "/report", "/query", "/delete", "/clear") carry the
member's "userid" and "sessionid" in their query, as the application's
play-record client sends them. A session the demo did not issue for that
user id gets the "not available" answer the service gives without
accounts; so does every request while no session was issued. Sessions are
issued by the demo's member login, or by a test through the control
address "/_ctl/session" ({"userid": N, "sessionid": TEXT}).

Records are keyed by the title's id (the query's "movieid", "videoid" or
"albumid" by the video kind) and kept newest first by their play time; the
title's name, poster and movie type come from the title's detail document
when the demo has one.
"""
import json
import os
import re
import threading
from urllib.parse import parse_qsl

PATHS = ('/conf', '/report', '/query', '/delete', '/clear')
NOT_AVAILABLE = {'code': 1, 'msg': 'The demo catalogue has no accounts: cloud play records are not available.'}
ID_KEYS = {'long': 'movieid', 'short': 'videoid', 'music': 'albumid'}

_lock = threading.Lock()
_sessions = {}  # session id -> user id (text)
_records = {}   # user id -> {title id (text): record}


def issue_session(userid, sessionid):
    """Makes sessionid a session of userid (the demo's login issued it)."""
    with _lock:
        _sessions[str(sessionid)] = str(userid)


def reset():
    with _lock:
        _sessions.clear()
        _records.clear()


def handles(path, query):
    """Whether a request is one of the service's: its path, and for
    "/report" (shared with the statistics reports) the member's query."""
    if path not in PATHS:
        return False
    if path == '/report':
        params = dict(parse_qsl(query))
        return 'sessionid' in params and 'action' in params
    return True


def _title_facts(documents, title_id):
    """Name, poster and movie type of a title from its detail document."""
    facts = {}
    if not title_id.isdigit():
        return facts
    full = os.path.join(documents, 'detail', title_id + '.xml')
    try:
        with open(full, encoding='utf-8') as f:
            text = f.read()
    except OSError:
        return facts
    m = re.search(r'<title>([^<]*)</title>', text)
    if m:
        facts['movietitle'] = m.group(1)
    m = re.search(r'movie_type="(\d+)"', text)
    if m:
        facts['movietype'] = {'1': 'movie', '2': 'teleplay', '3': 'tv', '4': 'anime'}.get(m.group(1), 'movie')
    return facts


def answer(path, query, documents):
    """The JSON answer (a dict) of one request of the service."""
    params = dict(parse_qsl(query.encode('latin-1').decode('utf-8', 'replace')))
    with _lock:
        user = _sessions.get(params.get('sessionid', ''))
        if not user or user != params.get('userid'):
            return NOT_AVAILABLE
        mine = _records.setdefault(user, {})
        if path == '/conf':
            return {'code': 0}
        if path == '/query':
            try:
                size = max(int(params.get('size', '30')), 0)
            except ValueError:
                size = 30
            listed = sorted(mine.values(), key=lambda r: -int(r.get('playtime', 0)))
            return {'code': 0, 'records': listed[:size]}
        if path == '/clear':
            mine.clear()
            return {'code': 0}
        kind = params.get('viewtype', 'long') if path == '/delete' else None
        if path == '/report':
            for k, key in ID_KEYS.items():
                if key in params:
                    kind = k
                    break
        key = ID_KEYS.get(kind or '')
        title_id = params.get(key, '') if key else ''
        if not title_id:
            return {'code': 2, 'msg': 'no title id'}
        if path == '/delete':
            mine.pop(title_id, None)
            return {'code': 0}
    # /report: the record the client reported, with the title's facts.
    record = {'viewtype': kind, key: title_id, 'devicetype': 'pad'}
    for name in ('movietiming', 'playtime', 'charge', 'subid'):
        if name in params:
            record[name] = int(params[name]) if re.fullmatch(r'-?\d+', params[name]) else params[name]
    record.update(_title_facts(documents, title_id))
    with _lock:
        _records.setdefault(user, {})[title_id] = record
    return {'code': 0}


def reply(path, query, documents):
    return json.dumps(answer(path, query, documents), ensure_ascii=False).encode('utf-8')
