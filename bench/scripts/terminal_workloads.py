#!/usr/bin/env python3
"""Writes the four terminal workloads into a folder: ascii.txt (50 MB of log lines),
colour256.txt (20 MB of dense 256-colour SGR text), utf8.txt (20 MB of CJK, emoji and box
drawing) and motion.txt (full-screen redraws by cursor motion, 20 MB), for any terminal to show
with `cat`."""
import os
import random
import sys

MB = 1000 * 1000


def write(path, size, line):
    with open(path, "w", encoding="utf-8", newline="") as out:
        written = 0
        i = 0
        while written < size:
            text = line(i)
            out.write(text)
            written += len(text.encode("utf-8"))
            i += 1


def ascii_line(i):
    return "2026-12-17 10:%02d:%02d.%03d INFO  [worker-%d] request %d served in %d ms from 10.0.%d.%d\r\n" % (
        i // 60 % 60, i % 60, i % 1000, i % 16, i, i % 997, i % 255, i * 7 % 255)


def colour_line(i):
    # A colour change every word, as `ls --color`, a coloured diff or a syntax-highlighted file.
    words = []
    for w in range(12):
        words.append("\x1b[38;5;%dm\x1b[48;5;%dmword%d" % ((i + w) % 256, (i * 3 + w) % 256, w))
    return " ".join(words) + "\x1b[0m\r\n"


UTF8_PIECES = ["漢字", "かな", "한국어", "😀", "👍🏽", "│", "─", "┼", "╔═╗", "█▌", "€", "é", "ß"]


def utf8_line(i):
    rnd = random.Random(i)
    return "┃ " + " ".join(rnd.choice(UTF8_PIECES) for _ in range(14)) + " ┃\r\n"


def motion_frame(i, rows=36, columns=120):
    # A full screen redrawn cell by cell with cursor addressing, as top or a curses program.
    parts = ["\x1b[H"]
    for row in range(1, rows + 1):
        parts.append("\x1b[%d;1H" % row)
        parts.append("\x1b[%dm%s\x1b[K" % (31 + (row + i) % 7, ("%06d " % (i * rows + row)) * (columns // 7)))
    return "".join(parts)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(folder, exist_ok=True)
    write(os.path.join(folder, "ascii.txt"), 50 * MB, ascii_line)
    write(os.path.join(folder, "colour256.txt"), 20 * MB, colour_line)
    write(os.path.join(folder, "utf8.txt"), 20 * MB, utf8_line)
    write(os.path.join(folder, "motion.txt"), 20 * MB, motion_frame)


if __name__ == "__main__":
    main()
