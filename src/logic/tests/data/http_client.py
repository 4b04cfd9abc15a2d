#!/usr/bin/python3
"""A client for the web server's tests, for what curl does not send: a
request in pieces with pauses between them, and a client that stops
sending in the middle of its body.

usage: http_client.py PORT PIECE_FILE... [--pause-ms N] [--reply FILE]

Each piece file is sent with its own send call, with a pause between the
pieces (default 200 ms). After the last piece the client prints "sent" and
reads until the server closes (at most 120 s); then it writes the reply to
--reply and prints "closed" (an orderly close) or "reset".
"""
import socket
import sys
import time


def main():
    args = sys.argv[1:]
    pause_ms = 200
    reply_path = None
    pieces = []
    port = int(args.pop(0))
    while args:
        a = args.pop(0)
        if a == "--pause-ms":
            pause_ms = int(args.pop(0))
        elif a == "--reply":
            reply_path = args.pop(0)
        else:
            with open(a, "rb") as f:
                pieces.append(f.read())
    sock = socket.create_connection(("127.0.0.1", port), timeout=120)
    for i, piece in enumerate(pieces):
        if i > 0:
            time.sleep(pause_ms / 1000.0)
        sock.sendall(piece)
    print("sent", flush=True)
    reply = b""
    ending = "closed"
    try:
        while True:
            data = sock.recv(65536)
            if not data:
                break
            reply += data
    except ConnectionResetError:
        ending = "reset"
    except socket.timeout:
        ending = "timeout"
    if reply_path:
        with open(reply_path, "wb") as f:
            f.write(reply)
    print(ending, flush=True)


if __name__ == "__main__":
    main()
