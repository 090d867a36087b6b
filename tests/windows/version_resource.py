#!/usr/bin/env python3
"""Prints the string tables of a Windows version resource (VS_VERSIONINFO), as wrestool
extracts it, one "table key=value" per line:
    wrestool -x --raw --type=16 program.exe | version_resource.py"""
import struct
import sys


def node(data, offset):
    """One node of the resource tree: (key, value bytes, value type, children, end offset)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    key_end = offset + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[offset + 6:key_end].decode("utf-16-le")
    position = (key_end + 2 + 3) & ~3
    # Text values count UTF-16 units, binary values bytes.
    size = value_length * 2 if value_type == 1 else value_length
    value = data[position:position + size]
    position = (position + size + 3) & ~3
    children = []
    while position < end:
        child = node(data, position)
        children.append(child)
        position = (child[4] + 3) & ~3
    return key, value, value_type, children, end


def main():
    data = sys.stdin.buffer.read()
    root = node(data, 0)
    if root[0] != "VS_VERSION_INFO":
        sys.exit("not a version resource")
    for key, _, _, tables, _ in root[3]:
        if key != "StringFileInfo":
            continue
        for table, _, _, strings, _ in tables:
            for name, value, _, _, _ in strings:
                print(f"{table} {name}={value.decode('utf-16-le').rstrip(chr(0))}")


main()
