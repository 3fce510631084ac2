#!/usr/bin/env python3
"""terminal.py screen|rewritten FILE: what a terminal made of the bytes in
FILE (a program's output on it, as script(1) records it).

screen: the terminal's lines as it shows them at the end, one a line.
rewritten: every text a line showed before it was rewritten in place (by a
carriage return and what was written over it, or erased to its end), in the
order they went.

The terminal knows what a console program's output holds: printable bytes,
carriage return, line feed, and the escape sequences of Wine's console on a
terminal, of which only "erase to the end of the line" (ESC [ K, ESC [ 0 K)
changes the text; the others (the cursor shown and hidden, a title) are
passed over. Lines do not wrap.
"""
import re
import sys

ESCAPE = re.compile(rb'\x1b\[([0-9;?]*)([A-Za-z])|\x1b\][^\x07]*\x07')


def play(data):
    """The lines at the end and the texts rewritten, as lists of str."""
    lines, rewritten = [''], []
    row = col = 0
    overwriting = False  # a carriage return came: the first byte written over the line rewrites it

    def note(text):
        if text.strip():
            rewritten.append(text)

    i = 0
    while i < len(data):
        m = ESCAPE.match(data, i)
        if m:
            if m.group(2) == b'K' and m.group(1) in (b'', b'0'):
                note(lines[row])
                lines[row] = lines[row][:col]
                overwriting = False
            i = m.end()
            continue
        b = data[i]
        i += 1
        if b == 0x0D:
            col = 0
            overwriting = True
        elif b == 0x0A:
            row += 1
            col = 0
            overwriting = False
            if row == len(lines):
                lines.append('')
        elif b >= 0x20 or b == 0x09:
            ch = chr(b)
            line = lines[row]
            if col < len(line):
                if overwriting:
                    note(line)
                    overwriting = False
                lines[row] = line[:col] + ch + line[col + 1:]
            else:
                lines[row] = line + ' ' * (col - len(line)) + ch
            col += 1
    while lines and lines[-1] == '':
        lines.pop()
    return lines, rewritten


def main(what, path):
    lines, rewritten = play(open(path, 'rb').read())
    for text in lines if what == 'screen' else rewritten:
        print(text)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1], sys.argv[2]))
