#!/usr/bin/python3
"""A scripted member server for the member login tests, written apart from
the task manager's code: its own packing (struct), its own RSA key made at
start (Miller-Rabin primes, 128-bit modulus) and its own parsing.

  fake_member.py golden         JSON list of items on stdin, one line of
                                output per item: a command's bytes in hex,
                                an RSA text, or a big-integer result in hex
  fake_member.py serve PORTFILE SCRIPT LOG
                                serves on 127.0.0.1 on script["ports"] ports;
                                PORTFILE gets {"ports": [...], "modulus",
                                "exponent"} once all listen. Every request is
                                logged to LOG as one JSON line.

Script: {"ports": n,
         "answers": {"<port index>": {"<command id>": [answer, ...]}},
         "vip": [text, ...], "shop": [text, ...]}
Lists are taken one per request; the last entry stays. An answer is an
object: {"status": 503} answers that HTTP status; otherwise "result" (0 by
default) and the fields of the command's reply (defaults below); "servers"
is a list of port indices (or [ip, port] pairs) for a server-list reply.
"""
import hashlib
import json
import os
import random
import struct
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

# The protocol's packing is the demo catalogue's, shared with it.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools",
                                "demo_catalogue"))
from member_packing import HEAD, Cursor, packet, parse_command, text  # noqa: E402


# ---- RSA key ----

def is_prime(n):
    if n < 2:
        return False
    for p in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        if n % p == 0:
            return n == p
    d, s = n - 1, 0
    while d % 2 == 0:
        d //= 2
        s += 1
    for a in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        x = pow(a, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


def make_key():
    e = 0x10001
    rng = random.SystemRandom()
    while True:
        p = rng.getrandbits(64) | (1 << 63) | 1
        q = rng.getrandbits(64) | (1 << 63) | 1
        if p != q and is_prime(p) and is_prime(q) and (p - 1) % e and (q - 1) % e:
            n = p * q
            d = pow(e, -1, (p - 1) * (q - 1))
            return n, e, d


def rsa_text(hash32, tail16, n, e):
    out = ""
    for half, tail in ((hash32[:16], tail16[:8]), (hash32[16:], tail16[8:])):
        c = pow(int(half + tail, 16), e, n)
        out += ("%X" % c).ljust(32, "0")
    return out


def rsa_check(text, hash32, n, d):
    """Decrypts both blocks (the right padding is tried away) and checks that
    each holds its half of the double hash; gives the two 8-digit tails."""
    tails = []
    for i in range(2):
        block = text[32 * i:32 * i + 32]
        half = int(hash32[16 * i:16 * i + 16], 16)
        found = None
        for cut in range(0, 32):
            if cut and block[32 - cut] != "0":
                break
            c = int(block[:32 - cut], 16)
            m = pow(c, d, n)
            if m >> 32 == half and m < (1 << 96):
                found = "%08X" % (m & 0xFFFFFFFF)
                break
        if found is None:
            return False, tails
        tails.append(found)
    return True, tails


# ---- Commands as the client writes them ----

def command(c):
    cmd = c["cmd"]
    v = c["version"]
    if cmd == 1:
        body = text(c["name"]) + struct.pack("<BIB", 0, 0, 9) + text(v) + text(c["rsa"]) + text(c["peerid"])
        body += text(c["hash"])
    elif cmd == 49:
        body = text(c["session"]) + struct.pack("<HB", 0, 9) + text(v) + text(c["peerid"])
        body += struct.pack("<QB", c["user_id"], 0)
    elif cmd in (3, 17, 9):
        body = struct.pack("<Q", c["user_id"]) + text(c["session"]) + struct.pack("<B", 4 if cmd == 9 else 9)
        body += text(v)
    elif cmd == 23:
        body = struct.pack("<B", 4) + text(v) + text(c["host"]) + text(c["ip"]) + struct.pack("<HI", c["port"],
                                                                                             c["service"])
    else:
        raise ValueError(cmd)
    return packet(c["seq"], cmd, body)


def bigint(item):
    a = int(item["a"], 16) if item["a"] else 0
    b = int(item["b"], 16) if item.get("b") else 0
    op = item["op"]
    if op == "add":
        r = a + b
    elif op == "sub":
        r = a - b if a > b else 0
    elif op == "mul":
        r = a * b
    elif op == "div":
        r = a // b
    elif op == "mod":
        r = a % b
    elif op == "pow":
        r = pow(a, b, int(item["n"], 16))
    else:
        raise ValueError(op)
    return "%X" % r


def golden(items):
    for it in items:
        if "key" in it:
            n, e, _ = make_key()
            print("%032X %05X" % (n, e))
        elif "cmd" in it:
            print(command(it).hex())
        elif "rsa" in it:
            r = it["rsa"]
            print(rsa_text(r["hash"], r["tail"], int(r["n"], 16), int(r["e"], 16)))
        else:
            print(bigint(it))


# ---- Answers ----

LOGIN_DEFAULT = {"user_id": 1234567, "name": "alice", "number": 7654321, "name_kind": 1,
                 "session": "S3SS10N", "jump": "JUMPKEY", "avatar": ""}
INFO_DEFAULT = {"nickname": "Alice", "growth": 150, "level": 3, "value": 77}


def reply(seq, cmd, a, ports):
    r = a.get("result", 0)
    head = HEAD.pack(100, seq, 0, 0, 0) + struct.pack("<H", cmd)
    if cmd == 23:
        servers = []
        for s in a.get("servers", []):
            servers.append(("127.0.0.1", ports[s]) if isinstance(s, int) else (s[0], s[1]))
        body = struct.pack("<I", a.get("count", len(servers)))
        for ip, port in servers:
            body += text(ip) + struct.pack("<H", port)
        return head + body
    head += struct.pack("<B", r)
    if r != 0 or a.get("empty"):
        return head
    if cmd in (1, 49):
        v = dict(LOGIN_DEFAULT, **a)
        return head + struct.pack("<Q", v["user_id"]) + text(v["name"]) + struct.pack("<QB", v["number"],
                                                                                    v["name_kind"]) + \
            text(v["session"]) + text(v["jump"]) + text(v["avatar"])
    if cmd == 3:
        v = dict(INFO_DEFAULT, **a)
        return head + text(v["nickname"]) + struct.pack("<IBIB", v["growth"], v["level"], v["value"], 1) + \
            text("t1") + text("t2") + text("t3") + struct.pack("<BBII", 0, 0, 0, 0) + text("t4")
    if cmd == 17:
        return head + struct.pack("<QB", a.get("user_id", 1234567), 0) + text(a.get("text", "pong")) + \
            struct.pack("<B", a.get("kick", 0))
    return head


class Server:
    def __init__(self, script, log_path):
        self.script = script
        self.log = open(log_path, "a", buffering=1)
        self.lock = threading.Lock()
        self.used = {}
        self.ports = []
        self.last_seq = 0
        self.n, self.e, self.d = make_key()

    def next(self, key, items):
        with self.lock:
            i = self.used.get(key, 0)
            self.used[key] = i + 1
        if not items:
            return None
        return items[min(i, len(items) - 1)]

    def record(self, entry):
        with self.lock:
            self.log.write(json.dumps(entry, sort_keys=True) + "\n")


def make_handler(server, index):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def send(self, status, body, ctype="application/octet-stream"):
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            parts = urlsplit(self.path)
            query = {k: v[0] for k, v in parse_qs(parts.query, keep_blank_values=True).items()}
            kind = "vip" if parts.path == "/cache" else "shop" if parts.path.startswith("/fufei_gate/") else "other"
            server.record({"at": index, "get": parts.path, "query": query, "raw": self.path})
            answer = server.next(kind, server.script.get(kind, []))
            if answer is None:
                self.send(404, b"")
            elif isinstance(answer, dict):
                self.send(answer.get("status", 200), answer.get("body", "").encode())
            else:
                self.send(200, answer.encode(), "text/plain")

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            entry = {"at": index, "size": len(body)}
            try:
                cmd, seq, fields, ok = parse_command(body)
            except (struct.error, ValueError) as err:
                entry["error"] = str(err)
                server.record(entry)
                self.send(400, b"")
                return
            with server.lock:
                entry["seq_ok"] = seq == server.last_seq + 1
                server.last_seq = seq
            entry.update({"cmd": cmd, "seq": seq, "ok": ok, "fields": fields})
            if cmd == 1:
                entry["rsa_ok"], entry["tails"] = rsa_check(fields["rsa"], fields["hash"], server.n, server.d)
            server.record(entry)
            per_port = server.script.get("answers", {}).get(str(index), {})
            answer = server.next((index, cmd), per_port.get(str(cmd), [])) or {}
            if "status" in answer:
                self.send(answer["status"], b"")
                return
            self.send(200, reply(seq, cmd, answer, server.ports))

    return Handler


class QuietServer(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that closes early is no failure of the fake


def serve(port_file, script_path, log_path):
    with open(script_path) as f:
        script = json.load(f)
    server = Server(script, log_path)
    httpds = []
    for i in range(script.get("ports", 1)):
        httpd = QuietServer(("127.0.0.1", 0), make_handler(server, i))
        httpds.append(httpd)
        server.ports.append(httpd.server_address[1])
    for httpd in httpds:
        threading.Thread(target=httpd.serve_forever, daemon=True).start()
    with open(port_file + ".tmp", "w") as f:
        json.dump({"ports": server.ports, "modulus": "%032X" % server.n, "exponent": "%05X" % server.e}, f)
    os.rename(port_file + ".tmp", port_file)
    threading.Event().wait()


if __name__ == "__main__":
    if sys.argv[1] == "golden":
        golden(json.load(sys.stdin))
    elif sys.argv[1] == "serve":
        serve(sys.argv[2], sys.argv[3], sys.argv[4])
