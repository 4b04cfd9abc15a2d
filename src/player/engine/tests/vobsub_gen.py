#!/usr/bin/python3
"""Writes VobSub pairs (stem.idx + stem.sub) and raw sub-picture units for
the subtitle tests. Standard library only.

    vobsub_gen.py OUT_DIR

The picture of every unit is 20 x 10 pixels at (100, 400): two transparent
rows, then eight rows of 4 transparent pixels followed by colour 1.
"""
import os
import struct
import sys

WIDTH, HEIGHT, X, Y = 20, 10, 100, 400


class Nibbles:
    def __init__(self):
        self.n = []

    def put(self, code):
        if code < 0x4:
            digits = 4
        elif code < 0x10:
            digits = 1
        elif code < 0x40:
            digits = 2
        elif code < 0x100:
            digits = 3
        else:
            digits = 4
        for i in reversed(range(digits)):
            self.n.append((code >> (4 * i)) & 0xF)

    def align(self):
        if len(self.n) % 2:
            self.n.append(0)

    def bytes(self):
        self.align()
        return bytes((self.n[i] << 4) | self.n[i + 1] for i in range(0, len(self.n), 2))


def rle_line(row):
    """A row: (run, colour) pairs; the last run fills to the line end."""
    nib = Nibbles()
    if row < 2:
        nib.put(0 << 2 | (3 - 0))          # whole line colour 0
    else:
        nib.put(4 << 2 | (3 - 0))          # 4 pixels colour 0
        nib.put(0 << 2 | (3 - 1))          # rest colour 1
    nib.align()
    return nib.bytes()


def spu_unit(sequences, rle_override=None, ctrl_override=None):
    """sequences: list of (date, [commands as bytes]); each sequence points
    to the next, the last to itself."""
    field0 = b"".join(rle_line(r) for r in range(0, HEIGHT, 2))
    field1 = b"".join(rle_line(r) for r in range(1, HEIGHT, 2))
    rle = field0 + field1
    off0, off1 = 4, 4 + len(field0)
    ctrl = 4 + len(rle)
    body = b""
    positions = []
    at = ctrl
    encoded = []
    for date, cmds in sequences:
        payload = b""
        for c in cmds:
            if c == "pos":
                x2, y2 = X + WIDTH - 1, Y + HEIGHT
                payload += bytes([0x05, X >> 4, ((X & 0xF) << 4) | (x2 >> 8), x2 & 0xFF,
                                  Y >> 4, ((Y & 0xF) << 4) | (y2 >> 8), y2 & 0xFF])
            elif c == "offsets":
                payload += bytes([0x06]) + struct.pack(">HH", off0, off1)
            else:
                payload += c
        payload += b"\xff"
        positions.append(at)
        encoded.append((date, payload))
        at += 4 + len(payload)
    for i, (date, payload) in enumerate(encoded):
        nxt = positions[i + 1] if i + 1 < len(positions) else positions[i]
        body += struct.pack(">HH", date, nxt) + payload
    if rle_override is not None:
        rle = rle_override
    unit = rle + body
    size = 4 + len(unit)
    return struct.pack(">HH", size, ctrl if ctrl_override is None else ctrl_override) + unit


DISPLAY = [b"\x03\x01\x23", b"\x04\x0f\x00", "pos", "offsets", b"\x01"]


def standard_unit():
    return spu_unit([(0, DISPLAY), (50, [b"\x02"])])


def pts_bytes(pts):
    return bytes([0x21 | ((pts >> 29) & 0x0E), (pts >> 22) & 0xFF, ((pts >> 14) & 0xFE) | 1,
                  (pts >> 7) & 0xFF, ((pts << 1) & 0xFE) | 1])


def pack(substream, payload, pts):
    head = b"\x00\x00\x01\xba" + bytes([0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xc3, 0xf8])
    pes_head = bytes([0x81, 0x80, 5]) + pts_bytes(pts)
    body = pes_head + bytes([substream]) + payload
    pes = b"\x00\x00\x01\xbd" + struct.pack(">H", len(body)) + body
    data = head + pes
    pad = 2048 - len(data)
    if pad >= 6:
        data += b"\x00\x00\x01\xbe" + struct.pack(">H", pad - 6) + b"\xff" * (pad - 6)
    return data


def write_pair(out, stem, tracks, palette=True, langidx=None, delay=None, size="720x576"):
    """tracks: list of (language, [(ms, unit)])."""
    sub = b""
    lines = ["# VobSub index file, v7 (do not modify this line!)", "size: " + size, "org: 0, 0"]
    if palette:
        lines.append("palette: 000000, ffffff, 808080, ff0000, 00ff00, 0000ff, 000000, 000000, "
                     "000000, 000000, 000000, 000000, 000000, 000000, 000000, 000000")
    if langidx is not None:
        lines.append("langidx: %d" % langidx)
    if delay is not None:
        lines.append("delay: " + delay)
    for index, (lang, units) in enumerate(tracks):
        lines.append("id: %s, index: %d" % (lang, index))
        for ms, unit in units:
            pos = len(sub)
            sub += pack(0x20 + index, unit, ms * 90)
            h, rest = divmod(ms, 3600000)
            m, rest = divmod(rest, 60000)
            s, milli = divmod(rest, 1000)
            lines.append("timestamp: %02d:%02d:%02d:%03d, filepos: %09x" % (h, m, s, milli, pos))
    with open(os.path.join(out, stem + ".idx"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(out, stem + ".sub"), "wb") as f:
        f.write(sub)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    unit = standard_unit()
    write_pair(out, "two", [("en", [(2000, unit)]), ("de", [(3000, unit), (6000, unit)])], langidx=1)
    write_pair(out, "delay", [("en", [(500, unit), (2000, unit)])], langidx=0, delay="-00:00:01:000")
    write_pair(out, "nopal", [("en", [(1000, unit)])], langidx=0, palette=False)
    write_pair(out, "small", [("en", [(1000, unit)])], langidx=0, size="720x480")
    raw = {
        "standard.spu": unit,
        # a start and no stop, then a sequence 40 dates later
        "nostop.spu": spu_unit([(0, DISPLAY), (40, [b"\x03\x01\x23"])]),
        # forced start
        "forced.spu": spu_unit([(0, [b"\x03\x01\x23", b"\x04\x0f\x00", "pos", "offsets", b"\x00"]), (50, [b"\x02"])]),
        # broken: control table beyond the unit, a chain that never ends,
        # run-length offsets beyond the unit
        "badctrl.spu": spu_unit([(0, DISPLAY)], ctrl_override=0x7000),
        "loop.spu": None,
        "badrle.spu": spu_unit([(0, [b"\x03\x01\x23", b"\x04\x0f\x00", "pos", b"\x06\x7f\x00\x7f\x10", b"\x01"]),
                                (50, [b"\x02"])]),
    }
    # loop: two sequences pointing at each other
    good = spu_unit([(0, DISPLAY), (50, [b"\x02"])])
    ctrl = struct.unpack(">H", good[2:4])[0]
    first_next = struct.unpack(">H", good[ctrl + 2:ctrl + 4])[0]
    loop = bytearray(good)
    loop[first_next + 2:first_next + 4] = struct.pack(">H", ctrl)
    raw["loop.spu"] = bytes(loop)
    # A title-set file: PAL, 704 wide; the first program chain's palette has
    # entry 1 = (0, 0xEB, 0x80, 0x80) (white in YCrCb).
    ifo = bytearray(4096)
    ifo[0:12] = b"DVDVIDEO-VTS"
    ifo[0x200] = 0x10          # PAL
    ifo[0x201] = 0x08          # 704
    ifo[0xCC:0xD0] = struct.pack(">I", 1)      # program chain table in sector 1
    ifo[2048 + 0x0C:2048 + 0x10] = struct.pack(">I", 0x10)
    pgc = 2048 + 0x10
    ifo[pgc + 0xA4 + 4:pgc + 0xA4 + 8] = bytes([0, 0xEB, 0x80, 0x80])
    with open(os.path.join(out, "ifo.ifo"), "wb") as f:
        f.write(bytes(ifo))
    write_pair(out, "ifo", [("en", [(1000, unit)])], langidx=0, palette=False, size="704x576")
    for name, data in raw.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
