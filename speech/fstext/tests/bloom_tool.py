#!/usr/bin/env python3
"""Bloom-filter FST files for tests, with MurmurHash3 (x64, 128-bit)
written out here, independently of the engine.

  bloom_tool.py encode SPEC.json CONST.fst OUT   the add-on file
  bloom_tool.py query SPEC.json                  stdin lines "theta<TAB>key":
                                                 1 when every probed bit is set
SPEC.json: {"version": 1, "second": true,
            "filters": [{"bits": M, "k": K, "phrase": 0, "version": 2,
                         "members": ["word", "a b c"]}, ...]}
"""
import json
import struct
import sys

MASK = (1 << 64) - 1
FST_MAGIC = 2125659606
ADDON_MAGIC = 446681434


def rotl(x, r):
    return ((x << r) | (x >> (64 - r))) & MASK


def fmix(k):
    k ^= k >> 33
    k = (k * 0xff51afd7ed558ccd) & MASK
    k ^= k >> 33
    k = (k * 0xc4ceb9fe1a85ec53) & MASK
    return k ^ (k >> 33)


def murmur3_x64_128(data, seed=0):
    c1, c2 = 0x87c37b91114253d5, 0x4cf5ad432745937f
    h1 = h2 = seed
    blocks = len(data) // 16
    for i in range(blocks):
        k1, k2 = struct.unpack_from('<QQ', data, 16 * i)
        k1 = (rotl((k1 * c1) & MASK, 31) * c2) & MASK
        h1 ^= k1
        h1 = (rotl(h1, 27) + h2) & MASK
        h1 = (h1 * 5 + 0x52dce729) & MASK
        k2 = (rotl((k2 * c2) & MASK, 33) * c1) & MASK
        h2 ^= k2
        h2 = (rotl(h2, 31) + h1) & MASK
        h2 = (h2 * 5 + 0x38495ab5) & MASK
    tail = data[16 * blocks:]
    k1 = k2 = 0
    for i in range(len(tail) - 1, 7, -1):
        k2 ^= tail[i] << (8 * (i - 8))
    if len(tail) > 8:
        h2 ^= (rotl((k2 * c2) & MASK, 33) * c1) & MASK
    for i in range(min(len(tail), 8) - 1, -1, -1):
        k1 ^= tail[i] << (8 * i)
    if tail:
        h1 ^= (rotl((k1 * c1) & MASK, 31) * c2) & MASK
    h1 ^= len(data)
    h2 ^= len(data)
    h1 = (h1 + h2) & MASK
    h2 = (h2 + h1) & MASK
    h1, h2 = fmix(h1), fmix(h2)
    h1 = (h1 + h2) & MASK
    h2 = (h2 + h1) & MASK
    return h1, h2


def positions(key, bits, k):
    h1, h2 = murmur3_x64_128(key.encode())
    return [((h1 + i * h2) & MASK) % bits for i in range(1, k + 1)]


def filter_bits(spec):
    bits = bytearray((spec['bits'] + 7) // 8 + 1)
    for member in spec.get('members', []):
        for p in positions(member, spec['bits'], spec['k']):
            bits[p // 8] |= 1 << (p % 8)
    return bits


def encode_data(spec):
    out = struct.pack('<ii', spec.get('version', 1), len(spec['filters']))
    for f in spec['filters']:
        version = f.get('version', 2)
        m = f['bits']
        stored = (m + 7) // 8 if version == 2 else m // 8 + 1
        # "no_bits": the bit bytes left out (for filters the reader must
        # refuse before it reads them).
        data = b'' if f.get('no_bits') else bytes(filter_bits(f))[:stored].ljust(stored, b'\0')
        out += struct.pack('<IQ', version, m) + data + struct.pack('<IB', f['k'], f.get('phrase', 0))
    return out


def ostr(text):
    return struct.pack('<i', len(text)) + text.encode()


def encode(spec, const_path, out_path):
    with open(const_path, 'rb') as f:
        const = f.read()
    # The add-on header repeats the constant FST's counts and properties.
    (magic,) = struct.unpack_from('<i', const, 0)
    assert magic == FST_MAGIC
    at = 4
    for _ in range(2):
        (n,) = struct.unpack_from('<i', const, at)
        at += 4 + n
    version, flags, props, start, states, arcs = struct.unpack_from('<iiQqqq', const, at)
    header = (struct.pack('<i', FST_MAGIC) + ostr('bloom_filter') + ostr('standard') +
              struct.pack('<iiQqqq', 1, 0, props, start, states, arcs))
    data = encode_data(spec)
    addon = b'\1' + b'\1' + data + (b'\1' + data if spec.get('second', True) else b'\0')
    with open(out_path, 'wb') as f:
        f.write(header + struct.pack('<i', ADDON_MAGIC) + const + addon)


def query(spec):
    for line in sys.stdin.read().split('\n'):
        if not line:
            continue
        theta, key = line.split('\t')
        f = spec['filters'][int(theta) - 1]
        bits = filter_bits(f)
        hit = all(bits[p // 8] >> (p % 8) & 1 for p in positions(key, f['bits'], f['k'])) if f['bits'] else f['k'] == 0
        print(1 if hit else 0)


def main():
    command, spec_path = sys.argv[1], sys.argv[2]
    with open(spec_path) as f:
        spec = json.load(f)
    if command == 'encode':
        encode(spec, sys.argv[3], sys.argv[4])
    elif command == 'query':
        query(spec)
    else:
        sys.exit('unknown command ' + command)


if __name__ == '__main__':
    main()
