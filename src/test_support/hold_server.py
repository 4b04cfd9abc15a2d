#!/usr/bin/python3
"""A small HTTP server on 127.0.0.1:PORT that holds its answers.

  hold_server.py PORT [LIMIT]

Prints "listening" once it listens, then for each connection "accepted",
"<METHOD> <target>" when its request head has come, and "closed" when the
connection ends. A target starting with "/hold" is answered only after a
line "release" arrives on standard input (from then on every held request
is answered), or not at all when the client hangs up first; one starting
with "/fail" is closed without an answer; any other gets "200 ok". Ends by
itself after LIMIT seconds (default 60).
"""
import select
import socket
import sys
import threading
import time

port = int(sys.argv[1])
limit = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
lock = threading.Lock()
released = threading.Event()


def say(text):
    with lock:
        print(text, flush=True)


def read_commands():
    for line in sys.stdin:
        if line.strip() == "release":
            released.set()


def hung_up(conn):
    """True when the client closed its side (or the connection broke)."""
    readable, _, _ = select.select([conn], [], [], 0.05)
    if not readable:
        return False
    try:
        return conn.recv(4096) == b""
    except OSError:
        return True


def serve(conn):
    conn.settimeout(limit)
    try:
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(4096)
            if not chunk:
                return
            data += chunk
        method, target = data.split(b"\r\n", 1)[0].split(b" ")[:2]
        target = target.decode("latin-1")
        say(method.decode("latin-1") + " " + target)
        if target.startswith("/fail"):
            return
        if target.startswith("/hold"):
            deadline = time.monotonic() + limit
            while not released.is_set():
                if hung_up(conn) or time.monotonic() > deadline:
                    return
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
    except (OSError, ValueError):
        pass
    finally:
        conn.close()
        say("closed")


threading.Thread(target=read_commands, daemon=True).start()
server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", port))
server.listen(16)
server.settimeout(0.5)
say("listening")
deadline = time.monotonic() + limit
while time.monotonic() < deadline:
    try:
        conn, _ = server.accept()
    except socket.timeout:
        continue
    say("accepted")
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
