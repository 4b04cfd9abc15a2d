"""The member servers' binary protocol, as the demo and the task manager's
member tests speak it: a head of five little-endian fields (version 100,
sequence, body length, two zeros) and the command's 16-bit number, then the
command's fields; texts are a 32-bit length and their bytes.

Written from the protocol's description, apart from the task manager's own
code: the tests that compare the two rely on that.
"""
import struct

HEAD = struct.Struct("<IIIIH")
VERSION = 100


def text(v):
    if isinstance(v, str):
        v = v.encode("utf-8")
    return struct.pack("<I", len(v)) + v


def packet(seq, cmd, body):
    return HEAD.pack(VERSION, seq, 8 + len(body), 0, 0) + struct.pack("<H", cmd) + body


class Cursor:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, fmt):
        v = struct.unpack_from(fmt, self.data, self.at)
        self.at += struct.calcsize(fmt)
        return v[0] if len(v) == 1 else v

    def text(self):
        n = self.take("<I")
        v = self.data[self.at:self.at + n]
        if len(v) != n:
            raise ValueError("short text")
        self.at += n
        return v.decode("latin-1")


def parse_command(body):
    """(command, sequence, fields, well formed) of a command the client
    sent; struct.error or ValueError for one cut short."""
    c = Cursor(body)
    version, seq, length, zero1, zero2 = c.take("<IIIIH")
    cmd = c.take("<H")
    f = {}
    if cmd == 1:
        f["name"] = c.text()
        f["kind"], f["zero"], f["client"] = c.take("<BIB")
        f["version"] = c.text()
        f["rsa"] = c.text()
        f["peerid"] = c.text()
        f["hash"] = c.text()
    elif cmd == 49:
        f["session"] = c.text()
        f["word"], f["client"] = c.take("<HB")
        f["version"] = c.text()
        f["peerid"] = c.text()
        f["user_id"], f["last"] = c.take("<QB")
    elif cmd in (3, 17, 9):
        f["user_id"] = c.take("<Q")
        f["session"] = c.text()
        f["byte"] = c.take("<B")
        f["version"] = c.text()
    elif cmd == 23:
        f["byte"] = c.take("<B")
        f["version"] = c.text()
        f["host"] = c.text()
        f["ip"] = c.text()
        f["port"], f["service"] = c.take("<HI")
    whole = c.at == len(body)
    head_ok = version == VERSION and length == len(body) - 12 and zero1 == 0 and zero2 == 0
    return cmd, seq, f, head_ok and whole


def reply_head(seq, cmd):
    return HEAD.pack(VERSION, seq, 0, 0, 0) + struct.pack("<H", cmd)


def server_list_reply(seq, servers):
    """Command 23's answer: [(ip, port), ...]."""
    body = struct.pack("<I", len(servers))
    for ip, port in servers:
        body += text(ip) + struct.pack("<H", port)
    return reply_head(seq, 23) + body


def result_reply(seq, cmd, result):
    """An answer that carries only its result byte (a refusal, a logout)."""
    return reply_head(seq, cmd) + struct.pack("<B", result)


def login_reply(seq, cmd, user_id, name, number, name_kind, session, jump, avatar):
    """The answer of a login (1) or a session login (49) that succeeded."""
    return reply_head(seq, cmd) + struct.pack("<B", 0) + struct.pack("<Q", user_id) + text(name) + \
        struct.pack("<QB", number, name_kind) + text(session) + text(jump) + text(avatar)


def user_info_reply(seq, nickname, growth, level, value, texts=("", "", ""), text4=""):
    """The answer of the user-information command (3)."""
    return reply_head(seq, 3) + struct.pack("<B", 0) + text(nickname) + \
        struct.pack("<IBIB", growth, level, value, 1) + b"".join(text(t) for t in texts) + \
        struct.pack("<BBII", 0, 0, 0, 0) + text(text4)


def ping_reply(seq, user_id, message="pong", kick=0):
    return reply_head(seq, 17) + struct.pack("<B", 0) + struct.pack("<QB", user_id, 0) + text(message) + \
        struct.pack("<B", kick)
