#!/usr/bin/python3
"""Makes the demo's accounts file when it does not exist yet:

    make_accounts.py FILE

Two accounts, each with a random password of its own (read them in the
file, mode 0600):
  demo@lumo.test   a movie VIP and a VIP member at level 3
  basic@lumo.test  no membership
An existing file is left as it is. Prints nothing but errors.
"""
import json
import os
import secrets
import sys


def accounts():
    return {"accounts": [
        {"name": "demo@lumo.test", "password": secrets.token_urlsafe(9), "userid": 10001,
         "nickname": "演示会员", "rank_level": 5, "growth": 1250,
         "vip": {"isvip": 1, "level": 3, "isyear": 1, "grow": 1250, "daily": 100, "expire": "20271231"},
         "beryltype": 0, "movie_vip": True},
        {"name": "basic@lumo.test", "password": secrets.token_urlsafe(9), "userid": 10002,
         "nickname": "普通用户", "rank_level": 1, "growth": 20,
         "vip": {"isvip": 0, "level": 0}, "beryltype": 0, "movie_vip": False},
    ]}


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    path = sys.argv[1]
    if os.path.exists(path):
        return 0
    tmp = path + ".tmp"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        json.dump(accounts(), f, ensure_ascii=False, indent=1)
        f.write("\n")
    os.rename(tmp, path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
