"""The demo's cloud offline-download servers: the task manager's cloud
client posts gzip-compressed "NimboProtocol" documents to "/" (where the
member protocol's binary commands land too) and takes gzip-compressed
"..._resp" documents back. The cloud table is documents/nimbo/cloud.json:
file tasks and a BitTorrent task (restype 5) whose files are listed apart;
screenshots are demo posters; play addresses are /media/cloud/<id>/normal.mp4
and high.mp4, which answer only a request carrying the member's cookie
"userid=<id>".

A request is the member's when its session cookie ("sessionid=") is one the
member login issued to the user the document names; any other is refused
with result 4 (the cloud's "not logged in").
"""
import gzip
import hashlib
import json
import os
import re
from urllib.parse import quote
from xml.sax.saxutils import escape

import member_accounts

COMMANDS = ('nbtasklist_req', 'getbtlist_req', 'screenshot_req', 'getplayurl_req')
RESULT_NOT_READY = 107
RESULT_NOT_MEMBER = 4
FILETYPE_MP4 = 8
COMMAND = re.compile(r'<Command id="([a-z_]+)"')
USER = re.compile(r'<user id="(\d+)"')
MEDIA = re.compile(r'^/media/cloud/(\d+)/(normal|high)\.mp4$')


def esc(text):
    return escape(str(text), {'"': '&quot;'})


def command_of(body):
    """(command id, document text) of a cloud request body, else None."""
    if body[:2] != b'\x1f\x8b':
        return None
    try:
        text = gzip.decompress(body).decode('utf-8')
    except (OSError, EOFError, UnicodeDecodeError):
        return None
    if '<NimboProtocol' not in text:
        return None
    m = COMMAND.search(text)
    if not m or m.group(1) not in COMMANDS:
        return None
    return m.group(1), text


def hex_id(kind, task_id):
    return hashlib.sha1(('%s:%d' % (kind, task_id)).encode()).hexdigest().upper()


def load(documents):
    with open(os.path.join(documents, 'nimbo', 'cloud.json'), encoding='utf-8') as f:
        return json.load(f)['tasks']


def every_file(tasks):
    for t in tasks:
        if t.get('restype', 1) == 5:
            for f in t.get('files', []):
                yield f
        else:
            yield t


def size_of(media_dir, rel):
    try:
        return os.path.getsize(os.path.join(media_dir, rel)) if media_dir and rel else 0
    except OSError:
        return 0


def record(item, media_dir, extra='', size=None):
    if size is None:
        size = size_of(media_dir, item.get('media'))
    return ('<task id="%d" restype="%d" filesize="%d" filetype="%d" download_status="2" progress="100" vod="1" '
            'flag_killed_in_a_second="0" cid="%s" gcid="%s" taskname="%s"%s/>'
            % (item['id'], item.get('restype', 1), size, FILETYPE_MP4,
               hex_id('cid', item['id']), hex_id('gcid', item['id']), esc(quote(item['name'])), extra))


def document(cmd, children, result=0):
    return ('<?xml version="1.0" encoding="utf-8"?><NimboProtocol Version="1.0"><Command id="%s" result="%d" '
            'message="%s">%s</Command></NimboProtocol>'
            % (cmd.replace('_req', '_resp'), result, 'ok' if result == 0 else 'failed', children))


def member_of(text, cookie):
    """The account the request speaks for, or None."""
    m = USER.search(text)
    at = (cookie or '').find('sessionid=')
    if not m or at < 0:
        return None
    session = cookie[at + len('sessionid='):].split(';')[0].strip()
    userid = member_accounts.session_user(session)
    if userid is None or userid != int(m.group(1)):
        return None
    return member_accounts.by_id(userid)


def answer(cmd, text, cookie, host, documents, media_dir):
    """The gzip-compressed answer document of one cloud command."""
    return gzip.compress(answer_text(cmd, text, cookie, host, documents, media_dir).encode('utf-8'))


def answer_text(cmd, text, cookie, host, documents, media_dir):
    if member_of(text, cookie) is None:
        return document(cmd, '', RESULT_NOT_MEMBER)
    tasks = load(documents)
    if cmd == 'nbtasklist_req':
        rows = []
        for t in tasks:
            extra, size = '', None
            if t.get('restype', 1) == 5:
                n = len(t.get('files', []))
                extra = ' finish_num="%d" total_num="%d"' % (n, n)
                size = sum(size_of(media_dir, f.get('media')) for f in t.get('files', []))
            rows.append(record(t, media_dir, extra, size))
        return document(cmd, '<userinfo max_store="10737418240" available_space="9663676416"/>'
                             '<tasklist list_num="%d" total_num="%d">%s</tasklist>'
                             % (len(rows), len(rows), ''.join(rows)))
    if cmd == 'getbtlist_req':
        m = re.search(r'<maintask id="(\d+)"', text)
        bt = next((t for t in tasks if m and t['id'] == int(m.group(1)) and t.get('restype', 1) == 5), None)
        if bt is None:
            return document(cmd, '', 1)
        rows = [record(f, media_dir) for f in bt.get('files', [])]
        return document(cmd, '<tasklist list_num="%d" total_num="%d">%s</tasklist>'
                             % (len(rows), len(rows), ''.join(rows)))
    files = {hex_id('gcid', f['id']): f for f in every_file(tasks)}
    if cmd == 'screenshot_req':
        rows = []
        for g in re.findall(r'<Gcid\s+g="([0-9A-Fa-f]+)"', text):
            f = files.get(g.upper())
            if f is None or not f.get('poster'):
                rows.append('<Gcid ret="1" gcid="%s"/>' % g.upper())
                continue
            url = 'http://%s/media/posters/%d.jpg' % (host, f['poster'])
            rows.append('<Gcid ret="0" gcid="%s" section_type="0" smallshot_url="%s" bigshot_url="%s"/>'
                        % (g.upper(), esc(url), esc(url)))
        return document(cmd, '<GcidInfoList list_num="%d">%s</GcidInfoList>' % (len(rows), ''.join(rows)))
    # getplayurl_req
    m = re.search(r'<content gcid="([0-9A-Fa-f]*)"', text)
    f = files.get(m.group(1).upper()) if m else None
    if f is None:
        return document(cmd, '', 1)
    if f.get('ready', True) is False:
        return document(cmd, '', RESULT_NOT_READY)
    vt = re.search(r'video_type="(\d+)"', text)
    element = {'2': 'ts_url', '4': 'mp4_url'}.get(vt.group(1) if vt else '1', 'play_url')
    base = 'http://%s/media/cloud/%d/' % (host, f['id'])
    attrs = 'normal_url="%snormal.mp4" normal_filesize="%d" normal_bit_rate="800" video_time="20"' % (
        esc(base), size_of(media_dir, f.get('media')))
    if f.get('high'):
        attrs += ' high_url="%shigh.mp4" high_filesize="%d" high_bit_rate="2000"' % (
            esc(base), size_of(media_dir, f['high']))
    return document(cmd, '<%s %s/>' % (element, attrs))


def media_for(path, cookie, documents):
    """For /media/cloud/<id>/<normal|high>.mp4: (status, media path): 403
    without the cookie "userid=" of a demo account, 404 for no such file."""
    m = MEDIA.match(path)
    if not m:
        return None
    ids = re.findall(r'(?:^|[;&\s])userid=(\d+)(?!\d)', cookie or '')
    if not any(member_accounts.by_id(int(i)) is not None for i in ids):
        return 403, None
    f = next((x for x in every_file(load(documents)) if x['id'] == int(m.group(1))), None)
    rel = f and (f.get('high') if m.group(2) == 'high' else f.get('media'))
    return (200, rel) if rel else (404, None)
