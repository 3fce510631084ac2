#!/usr/bin/env python3
"""json_lines.py FILE: reads the --json output of plinsorc as a script would.

Every line must end in CR LF, be plain ASCII and hold one JSON object (as
python's json reads it, strictly: no raw control characters in a string)
whose first two fields are "kind" and "device". Prints one line per object:
its kind, the repr of its device, and key=repr(value) for the other fields,
in their order. Exits 1, after the lines read so far and the reason, on the
first line that breaks a rule.
"""
import json
import sys


def read(path):
    """The objects of the file, in order; ValueError with the reason at the
    first line that breaks a rule, after the lines before it were kept in
    its second argument."""
    data = open(path, 'rb').read()
    objects = []
    if data and not data.endswith(b'\r\n'):
        raise ValueError('the output does not end in CR LF', objects)
    for number, raw in enumerate(data.split(b'\r\n')[:-1], 1):
        try:
            text = raw.decode('ascii')
            obj = json.loads(text)
        except (UnicodeDecodeError, ValueError) as e:
            raise ValueError(f'line {number}: {e}: {raw!r}', objects)
        keys = list(obj) if isinstance(obj, dict) else []
        if keys[:2] != ['kind', 'device']:
            raise ValueError(f'line {number}: no kind and device first: {text}', objects)
        objects.append(obj)
    return objects


def show(obj):
    rest = ' '.join(f'{k}={obj[k]!r}' for k in list(obj)[2:])
    print(f"{obj['kind']} {obj['device']!r} {rest}".rstrip())


def main(path):
    try:
        for obj in read(path):
            show(obj)
    except ValueError as e:
        for obj in e.args[1]:
            show(obj)
        print(e.args[0])
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1]))
