#!/usr/bin/env python3
"""mkimage.py OUT BLOCKS [VERSION [NAME]] - a loader image of BLOCKS 512-byte
blocks: the 84-byte header, a counting payload, and the CRC-16/MCRF4XX."""
import struct
import sys


def crc16_mcrf4xx(data, crc=0xFFFF):
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc


def image(blocks, version=(1, 3, 0), name=b"Tavirelo Sonder+ firmware"):
    length = blocks * 512
    header = bytes(version) + name.ljust(76, b"\0")[:76] + b"\0" + struct.pack("<H", length) + b"\0\0"
    body = bytes((i * 7 + i // 512) & 0xFF for i in range(length - len(header)))
    data = header + body
    return data + struct.pack("<H", crc16_mcrf4xx(data))


if __name__ == "__main__":
    out, blocks = sys.argv[1], int(sys.argv[2])
    version = tuple(int(x) for x in sys.argv[3].split(".")) if len(sys.argv) > 3 else (1, 3, 0)
    name = sys.argv[4].encode() if len(sys.argv) > 4 else b"Tavirelo Sonder+ firmware"
    with open(out, "wb") as f:
        f.write(image(blocks, version, name))
