#!/usr/bin/python3
"""Writes the GBK and BIG5 mapping tables of the character-set module.

Run from the repository root:

    /usr/bin/python3 tools/gen_charset_tables.py

It asks the system's iconv command for the code page 936 and code page 950
mappings and writes src/common/common/charset_tables_gbk.cpp and
src/common/common/charset_tables_big5.cpp. The layout of the tables (which
double-byte codes own an index position, and in what order) is fixed by the
runtime; this script only fills the positions in.

Each file holds plain uint16_t arrays:
  *_unicode   index position -> Unicode code point (0: the code page assigns
              no character to that code)
  *_by_unicode index positions sorted by code point, for the reverse lookup;
              when a code point appears at several positions only the first
              one is listed, so the reverse lookup returns the first position
  gbk_symbol_codes the sorted list of valid codes of the GBK symbol area
"""

import os
import subprocess
import sys

GBK_SIZE = 21796
GBK_SYMBOL_COUNT = 868
BIG5_SIZE = 13712


def trails(low, high):
    """Trail bytes low..high, without 0x7F."""
    return [t for t in range(low, high + 1) if t != 0x7F]


def iconv_decode_pairs(encoding, codes):
    """Decodes each double-byte code alone; returns {code: code point}.

    All codes go through one iconv run, each on its own line. With -c an
    invalid pair is dropped, but iconv may drop only its lead byte and keep
    the trail as a single-byte character, so a line counts only when it is
    one non-ASCII character that the trail byte alone does not give.
    """
    data = bytearray()
    for code in codes:
        data += bytes([code >> 8, code & 0xFF, 0x0A])
    lines = run_iconv(encoding, bytes(data))
    singles = single_byte_chars(encoding)
    result = {}
    for code, line in zip(codes, lines):
        if len(line) != 1 or ord(line) < 0x80:
            continue
        if singles.get(code & 0xFF) == line:
            continue
        result[code] = ord(line)
    return result


def single_byte_chars(encoding):
    data = bytearray()
    for b in range(0x80, 0x100):
        data += bytes([b, 0x0A])
    lines = run_iconv(encoding, bytes(data))
    return {b: line for b, line in zip(range(0x80, 0x100), lines) if len(line) == 1}


def run_iconv(encoding, data):
    proc = subprocess.run(['iconv', '-c', '-f', encoding, '-t', 'UTF-8'],
                          input=data, stdout=subprocess.PIPE, check=False)
    lines = proc.stdout.decode('utf-8').split('\n')
    expected = data.count(b'\n')
    if len(lines) - 1 != expected:
        sys.exit('iconv %s: %d lines for %d codes' % (encoding, len(lines) - 1, expected))
    return lines[:-1]


def gbk_layout():
    """Codes in index order: regions A, B (symbol list), C, D, E."""
    all_codes = [lead << 8 | t for lead in range(0x81, 0xFF) for t in range(0x40, 0xFF)]
    mapping = iconv_decode_pairs('CP936', all_codes)

    symbols = sorted(c for c in mapping if 0xA1A1 <= c <= 0xA9EF)
    if len(symbols) != GBK_SYMBOL_COUNT:
        sys.exit('CP936 symbol area has %d codes, expected %d' % (len(symbols), GBK_SYMBOL_COUNT))

    layout = []
    layout += [lead << 8 | t for lead in range(0x81, 0xA1) for t in trails(0x40, 0xFE)]   # A
    layout += symbols                                                                # B
    layout += [lead << 8 | t for lead in range(0xAA, 0xB0) for t in trails(0x40, 0xA0)]  # C
    layout += [lead << 8 | t for lead in range(0xB0, 0xF8) for t in trails(0x40, 0xFE)]  # D
    layout += [c for c in (lead << 8 | t for lead in range(0xF8, 0xFF) for t in trails(0x40, 0xA0))
               if c <= 0xFE4F]                                                       # E
    if len(layout) != GBK_SIZE:
        sys.exit('GBK layout has %d positions' % len(layout))
    return layout, symbols, mapping


def big5_layout():
    all_codes = [lead << 8 | t for lead in range(0xA1, 0xFA) for t in range(0x40, 0xFF)]
    mapping = iconv_decode_pairs('CP950', all_codes)
    layout = []
    for lead in range(0xA1, 0xFA):
        if lead == 0xC8:
            continue
        for t in list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF)):
            code = lead << 8 | t
            if 0xA3C0 <= code <= 0xA3FE or code > 0xF9D5:
                continue
            layout.append(code)
    if len(layout) != BIG5_SIZE:
        sys.exit('BIG5 layout has %d positions' % len(layout))
    return layout, mapping


def reverse_order(values):
    """Index positions sorted by code point, first position of each code point only."""
    order = sorted((cp, i) for i, cp in enumerate(values) if cp != 0)
    result = []
    last = None
    for cp, i in order:
        if cp != last:
            result.append(i)
            last = cp
    return result


def array(name, values, hex_values):
    fmt = '0x%04X' if hex_values else '%d'
    per_line = 12 if hex_values else 16
    lines = []
    for start in range(0, len(values), per_line):
        lines.append(','.join(fmt % v for v in values[start:start + per_line]) + ',')
    return 'extern const uint16_t %s[%d] = {\n%s\n};\n' % (name, len(values), '\n'.join(lines))


HEADER = """// Generated by tools/gen_charset_tables.py from the system iconv's code page {cp}
// mapping; do not edit. Regenerate with:
//     /usr/bin/python3 tools/gen_charset_tables.py
#include <cstdint>

namespace charset_tables {{

"""


def write(path, cp, body):
    with open(path, 'w', encoding='ascii') as f:
        f.write(HEADER.format(cp=cp))
        f.write(body)
        f.write('\n}  // namespace charset_tables\n')


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out_dir = os.path.join(root, 'src', 'common', 'common')

    layout, symbols, mapping = gbk_layout()
    values = [mapping.get(c, 0) for c in layout]
    rev = reverse_order(values)
    body = ('// Unicode code point of each GBK index position.\n' + array('gbk_unicode', values, True) +
            '\n// Valid codes of the symbol area 0xA1A1..0xA9EF, ascending.\n' +
            array('gbk_symbol_codes', symbols, True) +
            '\n// GBK index positions in ascending order of their code points.\n' +
            array('gbk_by_unicode', rev, False) +
            'extern const uint32_t gbk_by_unicode_count = %d;\n' % len(rev))
    write(os.path.join(out_dir, 'charset_tables_gbk.cpp'), 936, body)

    layout, mapping = big5_layout()
    values = [mapping.get(c, 0) for c in layout]
    rev = reverse_order(values)
    body = ('// Unicode code point of each BIG5 index position.\n' + array('big5_unicode', values, True) +
            '\n// BIG5 index positions in ascending order of their code points.\n' +
            array('big5_by_unicode', rev, False) +
            'extern const uint32_t big5_by_unicode_count = %d;\n' % len(rev))
    write(os.path.join(out_dir, 'charset_tables_big5.cpp'), 950, body)


if __name__ == '__main__':
    main()
