#!/usr/bin/env python3
"""Independent writer of hash-quantized n-gram LM files, from their layout.

  hash_lm_tool.py FILE VERSION BITS0,BITS1,BITS2,BITS3[,BITS4] [--type N] [--entries E]

Bit i of array k is set when (i * 7 + k * 3) % 5 == 0. Each serialized
array puts its header `gap` bytes after its cursor and its data 8-byte
aligned in the file.
"""
import argparse
import struct


def array_bytes(bits, k):
    value = 0
    for i in range(bits):
        if (i * 7 + k * 3) % 5 == 0:
            value |= 1 << i
    return value.to_bytes((bits + 7) // 8, "little")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("file")
    p.add_argument("version", type=int)
    p.add_argument("bits")
    p.add_argument("--type", type=int, default=180)
    p.add_argument("--entries", type=int, default=10)
    a = p.parse_args()
    out = bytes([a.type, a.version])
    if a.version >= 2:
        out += struct.pack("<iiB", -5, 77, 3)
    out += bytes([9, 20, 24, 18, 16, 4, 5])
    out += struct.pack("<II", 1234, a.entries)
    out += struct.pack("<fff", -2.5, 0.125, 7.0)
    for k, bits in enumerate(int(b) for b in a.bits.split(",")):
        cursor = len(out)
        gap = 4 + k  # header a few bytes after the cursor
        header = cursor + gap
        data = header + 24
        skip = (-data) % 8
        out += struct.pack("<i", gap) + b"\0" * (gap - 4)
        out += b"\x11" * 8 + struct.pack("<Q", bits) + struct.pack("<i", skip) + b"\x22" * 4
        out += b"\x33" * skip + array_bytes(bits, k)
    open(a.file, "wb").write(out)


if __name__ == "__main__":
    main()
