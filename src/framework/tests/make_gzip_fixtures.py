#!/usr/bin/python3
"""Writes the gzip fixtures of the data pump's gzip reader (the tests and the
fuzz target's seed corpus) into fuzz/corpus/gale_gz_fuzz/. Run it again only
to change them: the tests compare against the contents below.

The small fixtures hold small_text() and the large one large_text(); the
tests build the same texts."""
import gzip
import os
import struct
import subprocess
import sys
import tempfile
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', 'fuzz', 'corpus', 'gale_gz_fuzz')


def small_text():
    return b'The quick brown fox jumps over the lazy dog.\n' * 20


def large_text():
    # "line 0000000\n" ... cut to exactly 1 MiB.
    text = b''.join(b'line %07d\n' % i for i in range(1048576 // 13 + 1))
    return text[:1048576]


def raw_deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def trailer(data):
    return struct.pack('<II', zlib.crc32(data) & 0xFFFFFFFF, len(data) & 0xFFFFFFFF)


def member(data, flags=0, extra=b'', name=b'', comment=b''):
    head = bytearray(b'\x1f\x8b\x08' + bytes([flags]) + b'\x00\x00\x00\x00\x00\x03')
    if flags & 4:
        head += struct.pack('<H', len(extra)) + extra
    if flags & 8:
        head += name + b'\x00'
    if flags & 16:
        head += comment + b'\x00'
    if flags & 2:
        head += struct.pack('<H', zlib.crc32(bytes(head)) & 0xFFFF)
    return bytes(head) + raw_deflate(data) + trailer(data)


def gzip_tool(data, name):
    # gzip(1) records the file's name (FNAME) when it compresses a file.
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, name)
        with open(path, 'wb') as f:
            f.write(data)
        return subprocess.run(['gzip', '-9', '-c', path], check=True, capture_output=True).stdout


def main():
    os.makedirs(OUT, exist_ok=True)
    small = small_text()
    good = member(small)
    files = {
        'fname.gz': gzip_tool(small, 'fox.txt'),
        'fextra200.gz': member(small, 4, extra=bytes(range(200))),
        'fcomment.gz': member(small, 16, comment=b'a comment'),
        'fhcrc.gz': member(small, 2),
        'all_flags.gz': member(small, 2 | 4 | 8 | 16, extra=b'\xffx' * 150, name=b'fox.txt', comment=b'c'),
        'two_members.gz': good + member(b'second member\n'),
        'damaged.gz': good[:14] + bytes(b ^ 0x5A for b in good[14:30]) + good[30:],
        'truncated.gz': good[:len(good) // 2],
        'bad_crc.gz': good[:-8] + struct.pack('<I', (zlib.crc32(small) ^ 1) & 0xFFFFFFFF) + good[-4:],
        'nine_bytes.gz': good[:9],
        'name_past_4096.gz': member(small, 8, name=b'n' * 5000),
        'large.gz': gzip_tool(large_text(), 'large.txt'),
    }
    for name, data in files.items():
        with open(os.path.join(OUT, name), 'wb') as f:
            f.write(data)
    # The gzip(1) fixtures are what the tool made: check them with Python's reader.
    assert gzip.decompress(files['fname.gz']) == small
    assert gzip.decompress(files['large.gz']) == large_text()
    return 0


if __name__ == '__main__':
    sys.exit(main())
