#!/usr/bin/env python3
"""Writes session/name_tables.inc: the Unicode data the player-name rule
(session/player_name.cpp) reads, from Python's unicodedata: which code
points are letters, digits and marks, the canonical combining classes, and
the canonical decompositions and compositions that NFC uses.

    python3 tools/gen_name_tables.py > session/name_tables.inc
"""
import sys
import unicodedata as ud

# Letters that show nothing (Hangul fillers): a name of them looks empty.
INVISIBLE_LETTERS = {0x115F, 0x1160, 0x3164, 0xFFA0}
# Marks that change nothing visible: variation selectors, the combining
# grapheme joiner, the Mongolian free variation selectors, Khmer's
# inherent vowels.
INVISIBLE_MARKS = set(range(0xFE00, 0xFE10)) | set(range(0xE0100, 0xE01F0)) | \
    set(range(0x180B, 0x1810)) | {0x034F, 0x17B4, 0x17B5}

LETTER, MARK = 1, 2


def kind(cp):
    cat = ud.category(chr(cp))
    if cat[0] == 'L' or cat == 'Nd':
        return 0 if cp in INVISIBLE_LETTERS else LETTER
    if cat[0] == 'M':
        return 0 if cp in INVISIBLE_MARKS else MARK
    return 0


def ranges(value):
    """[(first, last, v)] of the code points where value(cp) is not 0."""
    out = []
    for cp in range(0x110000):
        v = value(cp)
        if not v:
            continue
        if out and out[-1][1] == cp - 1 and out[-1][2] == v:
            out[-1][1] = cp
        else:
            out.append([cp, cp, v])
    return out


def main():
    w = sys.stdout.write
    w('// Made by tools/gen_name_tables.py from Unicode %s (Python\'s unicodedata).\n'
      '// Do not edit: run the script again.\n\n' % ud.unidata_version)
    w('// Letters and digits (1) and marks (2): first, last, kind.\n')
    w('constexpr CodeRange kKinds[] = {\n')
    for a, b, v in ranges(kind):
        w('    {0x%X, 0x%X, %d},\n' % (a, b, v))
    w('};\n\n')
    w('// Canonical combining classes other than 0: first, last, class.\n')
    w('constexpr CodeRange kCombining[] = {\n')
    for a, b, v in ranges(lambda cp: ud.combining(chr(cp))):
        w('    {0x%X, 0x%X, %d},\n' % (a, b, v))
    w('};\n\n')
    decomp = []
    compose = []
    for cp in range(0x110000):
        if 0xAC00 <= cp <= 0xD7A3:
            continue  # Hangul syllables: by arithmetic
        d = ud.decomposition(chr(cp))
        if not d or d.startswith('<'):
            continue
        parts = [int(x, 16) for x in d.split()]
        decomp.append((cp, parts))
        if len(parts) == 2 and ud.normalize('NFC', chr(cp)) == chr(cp):
            compose.append((parts[0], parts[1], cp))
    w('// Canonical decompositions, one level (the second is 0 for a singleton),\n'
      '// by code point.\n')
    w('constexpr Decomposition kDecompositions[] = {\n')
    for cp, parts in decomp:
        w('    {0x%X, 0x%X, 0x%X},\n' % (cp, parts[0], parts[1] if len(parts) > 1 else 0))
    w('};\n\n')
    compose.sort()
    w('// Pairs that compose (the primary composites), by first and second.\n')
    w('constexpr Composition kCompositions[] = {\n')
    for a, b, c in compose:
        w('    {0x%X, 0x%X, 0x%X},\n' % (a, b, c))
    w('};\n')


if __name__ == '__main__':
    main()
