#!/usr/bin/env python3
"""Writes flat symbol table files, independently of the engine's reader.

  flat_table_tool.py FILE VERSION FIRST_LABEL SLOTS SYMBOL...

Prints, for each symbol in order, the slot it was placed in.
"""
import struct
import sys

MASK32 = 0xFFFFFFFF


def golden(data):
    h = 0
    for b in data:
        h ^= (b + 0x9E3779B9 + (h << 6) + (h >> 2)) & MASK32
    return h


def murmur3_x86_32(data, seed=0xC70F6907):
    c1, c2 = 0xCC9E2D51, 0x1B873593
    h = seed
    rotl = lambda x, r: ((x << r) | (x >> (32 - r))) & MASK32
    blocks = len(data) // 4
    for i in range(blocks):
        k = struct.unpack_from('<I', data, 4 * i)[0]
        k = rotl((k * c1) & MASK32, 15)
        h ^= (k * c2) & MASK32
        h = (rotl(h, 13) * 5 + 0xE6546B64) & MASK32
    tail = data[4 * blocks:]
    k = 0
    for i, b in enumerate(tail):
        k |= b << (8 * i)
    if tail:
        k = rotl((k * c1) & MASK32, 15)
        h ^= (k * c2) & MASK32
    h ^= len(data)
    h ^= h >> 16
    h = (h * 0x85EBCA6B) & MASK32
    h ^= h >> 13
    h = (h * 0xC2B2AE35) & MASK32
    h ^= h >> 16
    return h


def main():
    path, version, first, slots = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    symbols = [s.encode() for s in sys.argv[5:]]
    text, offsets = b'', []
    for s in symbols:
        offsets.append(len(text))
        text += s + b'\0'
    table = [-1] * slots
    placed = []
    for index, s in enumerate(symbols):
        slot = (golden(s) if version == 1 else murmur3_x86_32(s)) & (slots - 1)
        k = 0
        while table[slot] != -1:
            slot = (slot + k + 1) & (slots - 1)
            k += 1
        table[slot] = index
        placed.append(slot)
    with open(path, 'wb') as f:
        f.write(struct.pack('<BBiiq', 42, version, len(text), len(symbols), first))
        f.write(text)
        f.write(struct.pack('<%di' % len(offsets), *offsets))
        f.write(struct.pack('<i', slots - 1))
        f.write(struct.pack('<%di' % slots, *table))
    print(' '.join(str(p) for p in placed))


if __name__ == '__main__':
    main()
