#!/usr/bin/env python3
"""Writes compact slot FST files from a tree description, independently of
the engine's reader.

  slot_tool.py encode TREE.json FILE [--tree-version N] [--width N]

TREE.json: {"olabel": L, "finals": [0 or 1 per state],
            "children": [[input labels of state s's arcs, increasing], ...]}
States are numbered breadth first: the children of state s follow those of
the states before it.
"""
import json
import struct
import sys

FST_MAGIC = 2125659606
EXPANDED = 0x1


def ostr(text):
    data = text.encode()
    return struct.pack('<i', len(data)) + data


def bitvector(bits):
    """64-bit count, then ceil(n / 64) + 1 words (none for 0 bits)."""
    out = struct.pack('<Q', len(bits))
    if not bits:
        return out
    words = [0] * ((len(bits) + 63) // 64 + 1)
    for i, bit in enumerate(bits):
        if bit:
            words[i // 64] |= 1 << (i % 64)
    return out + b''.join(struct.pack('<Q', w) for w in words)


def encode(tree, path, tree_version, width):
    children = tree['children']
    n = len(tree['finals'])
    structure = [1, 0]
    labels = [0]  # entry 0, the start state's, is never read
    for arcs in children:
        structure += [1] * len(arcs) + [0]
        labels += arcs
    if width is None:
        width = max(1, max(labels).bit_length())
    label_bits = [0] * (n * width)
    for k, label in enumerate(labels):
        for b in range(width):
            label_bits[k * width + b] = (label >> b) & 1
    header = (struct.pack('<i', FST_MAGIC) + ostr('compact_slot') + ostr('standard') +
              struct.pack('<iiQqqq', 1, 0, EXPANDED, 0, n, n))
    body = struct.pack('<i', tree_version) + bitvector(structure) + bitvector(tree['finals'])
    body += bitvector(label_bits) + struct.pack('<qQ', tree['olabel'], width)
    with open(path, 'wb') as out:
        out.write(header + body)


def main():
    command, tree_path, path = sys.argv[1:4]
    opts = dict(zip(sys.argv[4::2], (int(v) for v in sys.argv[5::2])))
    if command != 'encode':
        sys.exit('unknown command ' + command)
    with open(tree_path) as f:
        encode(json.load(f), path, opts.get('--tree-version', 1), opts.get('--width'))


if __name__ == '__main__':
    main()
