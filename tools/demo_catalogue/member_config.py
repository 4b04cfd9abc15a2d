#!/usr/bin/python3
"""Points the task manager's member endpoints of an application home at the
demo service, before the application starts (the task manager reads them
once, when it starts):

    member_config.py HOME PORT

HOME is the application's root folder ($LUMO_HOME); the keys "member.*" of
HOME/Documents/.config/egm.cfg name 127.0.0.1:PORT, other lines stay. The
file is replaced whole (a temporary file renamed over it).
"""
import os
import sys


def main():
    if len(sys.argv) != 3 or not sys.argv[2].isdigit():
        print(__doc__.strip(), file=sys.stderr)
        return 2
    home, port = sys.argv[1], sys.argv[2]
    folder = os.path.join(home, "Documents", ".config")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "egm.cfg")
    keys = {
        "member.main_server_host": "127.0.0.1", "member.main_server_port": port,
        "member.portal_server_host": "127.0.0.1", "member.portal_server_port": port,
        "member.vip_main_server_host": "127.0.0.1", "member.vip_main_server_port": port,
        "member.vip_portal_server_host": "127.0.0.1", "member.vip_portal_server_port": port,
        "member.vip_cache_endpoint": "http://127.0.0.1", "member.vip_cache_port": port,
        "member.shop_endpoint": "http://127.0.0.1:" + port,
    }
    lines = []
    if os.path.exists(path):
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            for line in f.read().splitlines():
                if line.split("=", 1)[0].strip() not in keys:
                    lines.append(line)
    lines += ["%s=%s" % kv for kv in keys.items()]
    tmp = path + ".member.tmp"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write("\n".join(lines) + "\n")
    os.rename(tmp, path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
