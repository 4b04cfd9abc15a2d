#!/usr/bin/python3
"""A scripted cloud (Nimbo) server for the cloud client's tests, written
apart from the task manager's code: it builds the request documents it
expects on its own, gunzips and compares the bodies byte for byte, answers
gzip-compressed NimboProtocol documents, and speaks the binary user-info
exchange with AES-128 from python3-cryptography.

  fake_nimbo.py golden          JSON list on stdin, one hex line out per
                                item: {"aes": hex} encrypts a packet from
                                byte 12 on (key: MD5 of its first 8 bytes)
  fake_nimbo.py serve PORTFILE SCRIPT LOG
                                serves on 127.0.0.1 (PORTFILE gets
                                {"port": p}); every request is logged to LOG
                                as one JSON line.

Script: {"user": {"id", "name", "newno", "vip_level", "net", "ip", "from"},
         "<command id>": [answer, ...], "userinfo": [answer, ...]}
An XML answer: {"expect": {the command's parameters}, "status": 200,
"document": text (sent gzip-compressed), "raw": text (sent as it is),
"hold": path (the answer waits until that file exists, at most 60 s)}. A
user-info answer: {"expect": {"key", "user_id", "vip_level"}, "result",
"total", "available", "pad": "good" | "zero" | "big"}. Lists are taken one
per request; the last entry stays. GET /short.jpg answers 10 bytes of a
picture of 1000 (206, Content-Range) and closes.
"""
import gzip
import hashlib
import json
import os
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.sax.saxutils import escape

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def esc(text):
    return escape(text, {'"': "&quot;", "'": "&apos;"})


def document(cmd, user, p):
    lines = ['<?xml version="1.0" encoding="utf-8"?>', '<NimboProtocol Version="1.0">',
             '\t\t<Command id="%s">' % cmd,
             '\t\t<user id="%d" name="%s" newno="%s" vip_level="%d" net="%d" ip="%d" key="" from="%d"/>' % (
                 user["id"], esc(user.get("name", "")), esc(user.get("newno", "")), user.get("vip_level", 0),
                 user.get("net", 0), user.get("ip", 0), user.get("from", 2))]
    if cmd == "nbtasklist_req":
        lines.append('\t\t<info offset="%d" num="%d" type="%d" fileattribute ="%d"/>' % (
            p.get("offset", 0), p.get("num", 1500), p.get("type", 2), p.get("fileattribute", 1)))
    elif cmd == "getbtlist_req":
        lines += ['\t\t<bttask>',
                  '\t\t<maintask id="%d" filter="0" type="%d" offset="%d" num="%d" fileattribute ="%d"/>' % (
                      p["task_id"], p.get("type", 0), p.get("offset", 0), p.get("num", 100),
                      p.get("fileattribute", 1)),
                  '\t\t</bttask>']
    elif cmd == "screenshot_req":
        lines += ['\t\t<Content section_type="%d"/>' % p.get("section_type", 0), '\t\t<Gcidlist>']
        lines += ['<Gcid  g="%s" />' % g.upper() for g in p["gcids"]]
        lines.append('</Gcidlist>')
    elif cmd == "getplayurl_req":
        lines.append('\t\t<content gcid="%s" cid="%s" dev_width="%d" dev_hight="%d" section_type="%d" '
                     'filesize="%d" max_fpfile_num="%d" video_type="%d" />' % (
                         p["gcid"].upper(), p["cid"].upper(), p["width"], p["height"], p.get("section_type", 0),
                         p["filesize"], p["max"], p["video_type"]))
    lines += ['\t\t</Command>', '\t\t</NimboProtocol>']
    return "\r\n".join(lines) + "\r\n"


def cipher(head8):
    return Cipher(algorithms.AES(hashlib.md5(head8).digest()), modes.ECB())


def seal(packet, pad_kind="good"):
    """Encrypts from byte 12 on; byte 8 gets the ciphertext's length."""
    head, rest = packet[:12], packet[12:]
    n = 16 - len(rest) % 16
    rest += bytes([n]) * n
    if pad_kind == "zero":
        rest = rest[:-1] + b"\0"
    elif pad_kind == "big":
        rest = rest[:-1] + b"\x11"
    enc = cipher(head[:8]).encryptor()
    body = enc.update(rest) + enc.finalize()
    return head[:8] + struct.pack("<I", len(body)) + body


def unseal(packet):
    head, body = packet[:12], packet[12:]
    if len(body) == 0 or len(body) % 16 or struct.unpack_from("<I", head, 8)[0] != len(body):
        raise ValueError("length")
    dec = cipher(head[:8]).decryptor()
    plain = dec.update(body) + dec.finalize()
    n = plain[-1]
    if n < 1 or n > 16 or plain[-n:] != bytes([n]) * n:
        raise ValueError("padding")
    return head + plain[:-n]


def user_info_answer(seq, a):
    text = b"ok"
    body = struct.pack("<IIIIHH", 10, seq, 0, 0x10000000, 0, 16) + struct.pack("<I", a.get("result", 0))
    body += struct.pack("<I", len(text)) + text + struct.pack("<I", 0)
    body += struct.pack("<QQQBBII", a.get("total", 0), 1, 2, 3, 4, 5, 6)
    body += struct.pack("<I", 4) + b"name" + struct.pack("<Q", a.get("available", 0))
    return seal(body, a.get("pad", "good"))


def golden(items):
    for it in items:
        print(seal(bytes.fromhex(it["aes"])).hex())


class Server:
    def __init__(self, script, log_path):
        self.script = script
        self.log = open(log_path, "a", buffering=1)
        self.lock = threading.Lock()
        self.used = {}

    def next(self, key):
        items = self.script.get(key, [])
        with self.lock:
            i = self.used.get(key, 0)
            self.used[key] = i + 1
        if not items:
            return {}
        return items[min(i, len(items) - 1)]

    def record(self, entry):
        with self.lock:
            self.log.write(json.dumps(entry, sort_keys=True) + "\n")


def make_handler(server):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def send(self, status, body):
            self.send_response(status)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def cookie_session(self):
            cookie = self.headers.get("Cookie", "")
            at = cookie.find("sessionid=")
            return cookie[at + len("sessionid="):] if at >= 0 else None

        def do_GET(self):
            server.record({"get": self.path, "cookie": self.headers.get("Cookie")})
            if self.path == "/short.jpg":
                # 10 bytes of a picture of 1000, as a part of it.
                self.send_response(206)
                self.send_header("Content-Range", "bytes 0-9/1000")
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(b"0123456789")
                self.wfile.flush()
                self.close_connection = True
                return
            self.send(404, b"")

        def do_POST(self):
            raw = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            entry = {"session": self.cookie_session(), "size": len(raw),
                     "encoding": self.headers.get("Content-Encoding")}
            if raw[:2] == b"\x1f\x8b":
                self.xml_request(raw, entry)
            else:
                self.user_info_request(raw, entry)

        def xml_request(self, raw, entry):
            try:
                text = gzip.decompress(raw).decode("utf-8")
            except (OSError, UnicodeDecodeError, EOFError) as err:
                entry["error"] = str(err)
                server.record(entry)
                self.send(400, b"")
                return
            at = text.find('<Command id="')
            cmd = text[at + 13:text.find('"', at + 13)] if at >= 0 else ""
            a = server.next(cmd)
            expected = document(cmd, server.script["user"], a.get("expect", {}))
            entry.update({"cmd": cmd, "body": text, "body_ok": text == expected})
            if text != expected:
                entry["expected"] = expected
            server.record(entry)
            if "hold" in a:
                for _ in range(6000):
                    if os.path.exists(a["hold"]):
                        break
                    time.sleep(0.01)
            status = a.get("status", 200)
            if "raw" in a:
                body = a["raw"].encode("utf-8")
            else:
                body = gzip.compress(a.get("document", "").encode("utf-8"))
            self.send(status, body)

        def user_info_request(self, raw, entry):
            entry["cmd"] = "userinfo"
            try:
                plain = unseal(raw)
                version, seq, length, flag, zero, sixteen, key_len = struct.unpack_from("<IIIIHHI", plain, 0)
                key = plain[24:24 + key_len]
                user_id, vip = struct.unpack_from("<QB", plain, 24 + key_len)
                whole = len(plain) == 24 + key_len + 9
            except (ValueError, struct.error) as err:
                entry["error"] = str(err)
                server.record(entry)
                self.send(400, b"")
                return
            a = server.next("userinfo")
            e = a.get("expect", {})
            entry.update({"seq": seq, "key": key.decode("latin-1"), "user_id": user_id, "vip": vip,
                          "body_ok": version == 10 and flag == 0x10000000 and zero == 0 and sixteen == 16 and whole
                          and key.decode("latin-1") == e.get("key") and user_id == e.get("user_id")
                          and vip == e.get("vip_level")})
            server.record(entry)
            self.send(a.get("status", 200), user_info_answer(seq, a))

    return Handler


class QuietServer(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that closes early is no failure of the fake


def serve(port_file, script_path, log_path):
    with open(script_path) as f:
        script = json.load(f)
    server = Server(script, log_path)
    httpd = QuietServer(("127.0.0.1", 0), make_handler(server))
    with open(port_file + ".tmp", "w") as f:
        json.dump({"port": httpd.server_address[1]}, f)
    os.rename(port_file + ".tmp", port_file)
    httpd.serve_forever()


if __name__ == "__main__":
    if sys.argv[1] == "golden":
        golden(json.load(sys.stdin))
    elif sys.argv[1] == "serve":
        serve(sys.argv[2], sys.argv[3], sys.argv[4])
