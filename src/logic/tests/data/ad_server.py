#!/usr/bin/python3
"""A scripted advertising server on 127.0.0.1:PORT. Prints "listening", then
"GET <target>" for each request as it arrives. A target starting with
"/hold" is answered only after a line "release" arrives on standard input;
one starting with "/fail" is closed without an answer; any other gets
"200 ok". Ends by itself after LIMIT seconds (default 60)."""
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


def serve(conn):
    conn.settimeout(limit)
    try:
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(4096)
            if not chunk:
                return
            data += chunk
        target = data.split(b"\r\n", 1)[0].split(b" ")[1].decode("latin-1")
        say("GET " + target)
        if target.startswith("/fail"):
            return
        if target.startswith("/hold"):
            released.wait(limit)
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
    except OSError:
        pass
    finally:
        conn.close()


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
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
