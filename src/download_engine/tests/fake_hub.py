#!/usr/bin/python3
"""A scripted index server for the hub query tests, written independently of
the engine's code: its own packing (struct), encryption (AES-128-ECB from
python3-cryptography, key = MD5 of the packet's first 8 bytes) and parsing.

  fake_hub.py golden            JSON list of commands/answers on stdin; one
                                line of hex per item on stdout
  fake_hub.py serve PORTFILE SCRIPT LOG
                                serves on 127.0.0.1 (port written to PORTFILE);
                                SCRIPT is a JSON object: kind -> list of
                                actions, taken one per request ("shub",
                                "phub", "tracker", "cdn", "lumo_cdn");
                                "default" -> an action for exhausted lists.
                                Every request is logged to LOG as a JSON line.
"""
import hashlib
import json
import os
import socket
import struct
import sys
import threading

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def aes(head8):
    return Cipher(algorithms.AES(hashlib.md5(head8).digest()), modes.ECB())


def seal(head8, body):
    n = 16 - len(body) % 16
    body = body + bytes([n]) * n
    enc = aes(head8).encryptor()
    return enc.update(body) + enc.finalize()


def unseal(head8, data):
    dec = aes(head8).decryptor()
    plain = dec.update(data) + dec.finalize()
    n = plain[-1]
    if n < 1 or n > 16:
        raise ValueError("bad padding")
    return plain[:-n]


def text(b):
    if isinstance(b, str):
        b = b.encode("latin-1")
    return struct.pack("<I", len(b)) + b


def hx(s):
    return bytes.fromhex(s) if s else b""


def ip_bytes(dotted):
    return socket.inet_aton(dotted)


# ---- Commands (what the engine must send) ----

def shub_query(c):
    flags = c["flags"]
    b = struct.pack("<IHHB", 0, 0, 2001, flags)
    b += text(hx(c["first_hex"]) if "first_hex" in c else c["first"])
    b += text(hx(c["tcid"])) if flags & 1 else struct.pack("<I", 0)
    b += struct.pack("<Q", c["size"])
    b += text(c["origin"])
    b += struct.pack("<IB", c["wanted"], c["bonus"])
    b += text(c["peer_id"]) + ip_bytes(c["ip"]) + struct.pack("<BIB", c["cap"], c["query_seq"], 0)
    b += text(c["ref"]) + text(c["partner"].encode().ljust(8, b"\0")) + struct.pack("<I", c["product"])
    return b


def phub_query(c):
    b = struct.pack("<B", 59) + text(c["peer_id"]) + text(hx(c["tcid"])) + struct.pack("<Q", c["size"])
    b += text(hx(c["gcid"])) + struct.pack("<I", c["cap"]) + ip_bytes(c["ip"])
    b += struct.pack("<IBBIII", 0, c["bonus"], c["peer_type"], 0, 0, c["p2p_cap"])
    b += b"\0\0\0\0" + struct.pack("<HB", 0, 1)
    b += text(c["partner"].encode().ljust(8, b"\0")) + struct.pack("<I", c["product"])
    return b


def tracker_query(c):
    b = struct.pack("<BIB", 22, c["tracker_value"], 1) + text(hx(c["gcid"])) + struct.pack("<Q", c["size"])
    b += text(c["peer_id"]) + ip_bytes(c["ip"]) + struct.pack("<HB", c["tcp_port"], c["wanted"])
    b += struct.pack("<IBQII", 0, 0, 0, c["cap"], 0) + b"\0\0\0\0" + struct.pack("<H", 0)
    b += struct.pack("<IHB", c["p2p_cap"], c["udp_port"], 1)
    b += text(c["partner"].encode().ljust(8, b"\0")) + struct.pack("<I", c["product"])
    return b


def post(c, version, body):
    head8 = struct.pack("<II", version, c["seq"])
    sealed = seal(head8, body)
    packet = head8 + struct.pack("<I", len(sealed)) + sealed
    http = ("POST http://%s:%u/ HTTP/1.1\r\nHost: %s:%u\r\nContent-Length: %u\r\n"
            "Content-Type: application/octet-stream\r\nConnection: Close\r\nUser-Agent: Mozilla/4.0\r\n"
            "Accept: */*\r\n\r\n" % (c["host"], c["port"], c["host"], c["port"], len(packet)))
    return http.encode() + packet


# ---- Answers (what the servers send back) ----

def server_entry(e):
    b = text(e["url"]) + text(e.get("ref", ""))
    b += struct.pack("<IBI", 0, 0, 0) + b"\0\0\0" + struct.pack("<IBIB", 0, 0, 0, 0)
    b += struct.pack("<B", e.get("type", 0)) + hx(e.get("extra", ""))
    return b


def shub_answer(a):
    b = struct.pack("<IHHB", 0, 0, a.get("cmd", 2002), a.get("result", 1))
    if a.get("result", 1) == 0:
        return b + hx(a.get("tail", "00000000"))
    b += struct.pack("<Q", a.get("size", 0)) + text(hx(a.get("tcid", ""))) + struct.pack("<Q", 0)
    entries = a.get("servers", [])
    b += struct.pack("<I", len(entries))
    for e in entries:
        raw = hx(e["raw"]) if "raw" in e else server_entry(e)
        b += text(raw)
    b += b"\0" + text(hx(a.get("gcid", ""))) + struct.pack("<IIB", a.get("block_size", 0), a.get("level", 0), 0)
    b += text(hx(a.get("hashes", ""))) + b"\0\0\0\0" + struct.pack("<IIIIIBI", 0, 0, 0, 0, 0, 0, 0) + b"\0" * 5
    b += text(a.get("suffix", "")) + struct.pack("<I", 0) + b"\0\0"
    return b


def phub_peer(p):
    b = text(p["peer_id"]) + text(p.get("skip", "")) + ip_bytes(p["ip"]) + struct.pack("<H", p["tcp"])
    if "short_cap" in p:
        return b + struct.pack("<B", p["short_cap"])
    return b + struct.pack("<HBBI", p.get("udp", 0), p.get("value", 0), 0, p.get("cap", 0)) + hx(p.get("extra", ""))


def phub_answer(a):
    b = struct.pack("<BB", a.get("cmd", 60), a.get("result", 0))
    if a.get("result", 0) != 0:
        return b + hx(a.get("tail", ""))
    b += text(hx(a.get("tcid", ""))) + struct.pack("<Q", a.get("size", 0)) + text(hx(a["gcid"])) + b"\0"
    peers = a.get("peers", [])
    b += struct.pack("<I", len(peers))
    for p in peers:
        b += text(phub_peer(p))
    return b + struct.pack("<IH", 0, 0)


def tracker_answer(a):
    peers = a.get("peers", [])
    b = struct.pack("<BBI", a.get("cmd", 236), a.get("result", 0), len(peers))
    for p in peers:
        b += struct.pack("<I", p.get("id_len", 16)) + p["peer_id"].encode()[:16].ljust(16, b"\0")
        b += ip_bytes(p["ip"]) + struct.pack("<HHBBI", p["tcp"], p.get("udp", 0), p.get("value", 0), 0, p.get("cap", 0))
    return b + struct.pack("<IIH", 0, a.get("tracker_value", 0), 0)


def answer_packet(version, seq, body, mode="sealed"):
    head8 = struct.pack("<II", version, seq)
    if mode == "plain":
        return head8 + struct.pack("<I", len(body)) + body
    if mode == "bad_padding":
        # Whole blocks whose last plain byte is 0: no valid padding.
        body = body + b"\0" * (16 - len(body) % 16)
        enc = aes(head8).encryptor()
        sealed = enc.update(body) + enc.finalize()
        return head8 + struct.pack("<I", len(sealed)) + sealed
    sealed = seal(head8, body)
    return head8 + struct.pack("<I", len(sealed)) + sealed


BUILDERS = {"shub": (54, shub_answer), "phub": (65, phub_answer), "tracker": (65, tracker_answer)}


def golden(items):
    out = []
    for it in items:
        k = it["item"]
        if k == "shub_query":
            out.append(post(it, 54, shub_query(it)))
        elif k == "phub_query":
            out.append(post(it, 65, phub_query(it)))
        elif k == "tracker_query":
            out.append(post(it, 65, tracker_query(it)))
        elif k.endswith("_answer"):
            version, build = BUILDERS[k[:-7]]
            out.append(answer_packet(version, it.get("seq", 0), build(it), it.get("mode", "sealed")))
        elif k == "md5":
            out.append(hashlib.md5(it["text"].encode()).hexdigest().encode())
        else:
            raise ValueError(k)
    for b in out:
        print(b.hex())


# ---- Server ----

class Script:
    def __init__(self, path, log_path):
        with open(path) as f:
            self.actions = json.load(f)
        self.lock = threading.Lock()
        self.log = open(log_path, "a")

    def next(self, kind):
        with self.lock:
            lst = self.actions.get(kind, [])
            if lst:
                return lst.pop(0)
            return self.actions.get("default", {"do": "answer"})

    def record(self, entry):
        with self.lock:
            self.log.write(json.dumps(entry) + "\n")
            self.log.flush()


def read_request(conn, buf):
    while b"\r\n\r\n" not in buf:
        data = conn.recv(65536)
        if not data:
            return None, b""
        buf += data
    head, _, rest = buf.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        data = conn.recv(65536)
        if not data:
            return None, b""
        rest += data
    return (head.decode("latin-1"), rest[:length]), rest[length:]


def parse_command(body):
    version, seq, n = struct.unpack_from("<III", body)
    plain = unseal(body[:8], body[12:12 + n])
    entry = {"version": version, "seq": seq, "sealed_len": n, "plain_len": len(plain), "plain": plain.hex()}
    if version == 54:
        entry["kind"] = "shub"
        entry["cmd"] = struct.unpack_from("<H", plain, 6)[0]
        flags = plain[8]
        (first_len,) = struct.unpack_from("<I", plain, 9)
        entry["flags"] = flags
        entry["first"] = plain[13:13 + first_len].decode("latin-1")
        pos = 13 + first_len
        (tlen,) = struct.unpack_from("<I", plain, pos)
        pos += 4 + tlen + 8
        (olen,) = struct.unpack_from("<I", plain, pos)
        pos += 4 + olen
        entry["wanted"], entry["bonus"] = struct.unpack_from("<IB", plain, pos)
        pos += 5
        (plen,) = struct.unpack_from("<I", plain, pos)
        pos += 4 + plen + 4 + 1
        (entry["query_seq"],) = struct.unpack_from("<I", plain, pos)
    else:
        entry["cmd"] = plain[0]
        entry["kind"] = {59: "phub", 22: "tracker"}.get(plain[0], "unknown")
    return entry


def cdn_body(kind, a):
    if a.get("do") == "no_script":
        return "<html>nothing here</html>"
    s = "<script>"
    if kind == "lumo_cdn" and "p1" in a:
        s += "{param1:%s,param2:%s}" % (a["p1"], a["p2"])
    for e in a.get("entries", []):
        if kind == "cdn":
            s += '{ip:"%s",port:%s}' % (e[0], e[1])
        else:
            s += '{ip:"%s",port:%s,path:"%s"}' % (e[0], e[1], e[2])
    return s + "</script>"


def serve_conn(conn, script, conn_id):
    buf = b""
    try:
        while True:
            req, buf = read_request(conn, buf)
            if req is None:
                return
            head, body = req
            line = head.split("\r\n")[0]
            if line.startswith("GET "):
                path = line.split(" ")[1]
                kind = "cdn" if path.startswith("/getCdnresource_common?ver=2000&gcid=") else "lumo_cdn"
                script.record({"kind": kind, "path": path, "head": head, "conn": conn_id})
                a = script.next(kind)
                if a.get("do") == "silent":
                    continue
                if a.get("do") == "close":
                    return
                text_body = cdn_body(kind, a).encode()
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n\r\n"
                             % len(text_body) + text_body)
                continue
            entry = parse_command(body)
            entry["head"] = head
            entry["conn"] = conn_id
            script.record(entry)
            kind = entry["kind"]
            a = script.next(kind)
            do = a.get("do", "answer")
            if do == "silent":
                continue
            if do == "close":
                return
            if do == "huge_head":
                conn.sendall(b"HTTP/1.1 200 OK\r\nX-Filler: " + b"a" * 2000 + b"\r\n\r\n")
                continue
            if do == "oversize":
                packet = struct.pack("<III", 54 if kind == "shub" else 65, entry["seq"], 2000000) + b"\0" * 64
            else:
                version, build = BUILDERS[kind]
                seq = entry["seq"] + a.get("seq_delta", 0)
                packet = answer_packet(version, seq, build(a), a.get("mode", "sealed"))
            trailer = hx(a.get("trailer", ""))
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: %d\r\n\r\n"
                         % len(packet) + packet + trailer)
    except (OSError, ValueError, struct.error):
        return
    finally:
        conn.close()


def serve(port_file, script_path, log_path):
    script = Script(script_path, log_path)
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(16)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(srv.getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    conn_id = 0
    while True:
        conn, _ = srv.accept()
        conn_id += 1
        threading.Thread(target=serve_conn, args=(conn, script, conn_id), daemon=True).start()


if __name__ == "__main__":
    if sys.argv[1] == "golden":
        golden(json.load(sys.stdin))
    elif sys.argv[1] == "serve":
        serve(sys.argv[2], sys.argv[3], sys.argv[4])
