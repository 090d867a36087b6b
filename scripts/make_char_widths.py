#!/usr/bin/env python3
"""Prints the character width tables of src/terminal/char_width.cpp from this Python's Unicode
database, the way the C library's wcwidth and xterm count columns: East Asian Wide and Fullwidth
characters take two columns; combining marks, enclosing marks, format characters and the Hangul
medial vowels and final consonants take none; everything else takes one.

    scripts/make_char_widths.py > table.txt   (then paste it between the markers)
"""
import sys
import unicodedata


def width(cp):
    ch = chr(cp)
    category = unicodedata.category(ch)
    if cp == 0x00AD:
        return 1  # soft hyphen: shown as a hyphen
    if category in ("Mn", "Me", "Cf") or 0x1160 <= cp <= 0x11FF or 0xD7B0 <= cp <= 0xD7FF:
        return 0
    if unicodedata.east_asian_width(ch) in ("W", "F"):
        return 2
    # Unassigned code points of the blocks that the standard reserves for wide characters.
    if category == "Cn" and (0x20000 <= cp <= 0x3FFFD or 0x3400 <= cp <= 0x4DBF or 0x4E00 <= cp <= 0x9FFF):
        return 2
    return 1


def ranges(wanted):
    found = []
    start = None
    for cp in range(0x110000):
        if 0xD800 <= cp <= 0xDFFF:
            inside = False
        else:
            inside = width(cp) == wanted
        if inside and start is None:
            start = cp
        elif not inside and start is not None:
            found.append((start, cp - 1))
            start = None
    if start is not None:
        found.append((start, 0x10FFFF))
    return found


def show(name, found):
    print("// %d ranges" % len(found))
    print("const Range %s[] = {" % name)
    line = "   "
    for first, last in found:
        item = " {0x%X, 0x%X}," % (first, last)
        if len(line) + len(item) > 100:
            print(line)
            line = "   "
        line += item
    print(line)
    print("};")


print("// Unicode %s" % unicodedata.unidata_version)
show("ZERO_WIDTH", ranges(0))
show("DOUBLE_WIDTH", ranges(2))
