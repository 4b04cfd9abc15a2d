#!/usr/bin/python3
"""Accepts HTTP connections on 127.0.0.1:PORT and never answers, so that a
client's request stays running. Prints "accepted" when a connection comes
and "closed" when the client hangs up. Ends by itself after LIMIT seconds
(default 60)."""
import socket
import sys
import threading
import time

port = int(sys.argv[1])
limit = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
lock = threading.Lock()


def say(text):
    with lock:
        print(text, flush=True)


def hold(conn):
    conn.settimeout(limit)
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass
    conn.close()
    say("closed")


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
    threading.Thread(target=hold, args=(conn,), daemon=True).start()
