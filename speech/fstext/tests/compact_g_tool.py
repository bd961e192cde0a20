#!/usr/bin/env python3
"""Independent reader and writer of compact-g-fst files, from their layout.

  compact_g_tool.py decode FILE       prints "src dst ilabel olabel weight" per arc
                                      and "state weight" per final state
  compact_g_tool.py encode TEXT FILE  writes the FST given as such lines
"""
import struct
import sys

MAGIC = 2125659606
PAD = b"\xaa"


def read_string(data, pos):
    (n,) = struct.unpack_from("<i", data, pos)
    return data[pos + 4:pos + 4 + n].decode(), pos + 4 + n


def field(words, pos, width):
    value = 0
    for bit in range(width):
        p = pos + bit
        value |= ((words[p // 64] >> (p % 64)) & 1) << bit
    return value


def words_at(data, offset, bits):
    count = (bits + 63) // 64
    return list(struct.unpack_from("<%dQ" % count, data, offset))


def decode(path):
    data = open(path, "rb").read()
    (magic,) = struct.unpack_from("<i", data, 0)
    assert magic == MAGIC
    fst_type, pos = read_string(data, 4)
    arc_type, pos = read_string(data, pos)
    assert fst_type == "compact-g-fst" and arc_type == "standard"
    version, flags, props, start, nstates, narcs = struct.unpack_from("<iiQqqq", data, pos)
    pos += 4 + 4 + 8 + 8 + 8 + 8
    assert flags & 3 == 0, "symbol tables are not read here"
    W, I, S, _T, L, A = data[pos:pos + 6]
    pos += 6
    table = struct.unpack_from("<8Q", data, pos)
    T = W + A
    weights = struct.unpack_from("<%df" % table[1], data, table[0])
    io = words_at(data, table[2], table[3])
    states = words_at(data, table[4], table[5])
    arcs = words_at(data, table[6], table[7])
    B = S + W + I
    out = ["start %d" % start]
    for s in range(nstates):
        entry = field(states, s * T, T)
        following = field(states, (s + 1) * T, T)
        final = weights[entry & ((1 << W) - 1)]
        for i in range(entry >> W, following >> W):
            arc = field(arcs, i * B, B)
            nxt = arc & ((1 << S) - 1)
            w = weights[(arc >> S) & ((1 << W) - 1)]
            pair = field(io, (arc >> (S + W)) * 2 * L, 2 * L)
            olabel = pair & ((1 << L) - 1)
            if olabel >> (L - 1):
                olabel -= 1 << L
            out.append("%d %d %d %d %.6g" % (s, nxt, pair >> L, olabel, w))
        if final != float("inf"):
            out.append("%d %.6g" % (s, final))
    print("\n".join(out))


def bits_for(count):
    bits = 1
    while count > 1 and (count - 1) >> bits:
        bits += 1
    return bits


def signed_bits(lo, hi):
    bits = 1
    while lo < -(1 << (bits - 1)) or hi > (1 << (bits - 1)) - 1:
        bits += 1
    return bits


def pack(fields, width):
    total = len(fields) * width
    words = [0] * ((total + 63) // 64)
    for k, value in enumerate(fields):
        for bit in range(width):
            if (value >> bit) & 1:
                p = k * width + bit
                words[p // 64] |= 1 << (p % 64)
    return struct.pack("<%dQ" % len(words), *words), total


def encode(text_path, path):
    arcs, finals, nstates = {}, {}, 0
    for line in open(text_path):
        parts = line.split()
        if len(parts) == 5:
            s, d, i, o, w = int(parts[0]), int(parts[1]), int(parts[2]), int(parts[3]), float(parts[4])
            arcs.setdefault(s, []).append((i, o, w, d))
            nstates = max(nstates, s + 1, d + 1)
        elif len(parts) == 2:
            finals[int(parts[0])] = float(parts[1])
            nstates = max(nstates, int(parts[0]) + 1)
    weights = sorted({float("inf")} | set(finals.values()) | {a[2] for v in arcs.values() for a in v})
    weights = [struct.unpack("<f", struct.pack("<f", w))[0] for w in weights]
    pairs = sorted({(a[0], a[1]) for v in arcs.values() for a in v})
    narcs = sum(len(v) for v in arcs.values())
    W, I, S, A = bits_for(len(weights)), bits_for(len(pairs)), bits_for(nstates), bits_for(narcs + 1)
    labels = [p[0] for p in pairs] + [0]
    outs = [p[1] for p in pairs] + [0]
    L = max(bits_for(max(labels) + 1), signed_bits(min(outs), max(outs)))
    windex = {w: k for k, w in enumerate(weights)}
    f32 = lambda w: struct.unpack("<f", struct.pack("<f", w))[0]
    pair_fields = [((i & ((1 << L) - 1)) << L) | (o & ((1 << L) - 1)) for i, o in pairs]
    state_fields, arc_fields, first = [], [], 0
    for s in range(nstates + 1):
        final = windex[f32(finals.get(s, float("inf")))] if s < nstates else windex[float("inf")]
        state_fields.append(final | (first << W))
        for i, o, w, d in sorted(arcs.get(s, []), key=lambda a: a[0]):
            arc_fields.append(d | (windex[f32(w)] << S) | (pairs.index((i, o)) << (S + W)))
            first += 1
    header = struct.pack("<i", MAGIC)
    for name in ("compact-g-fst", "standard"):
        header += struct.pack("<i", len(name)) + name.encode()
    header += struct.pack("<iiQqqq", 2, 0, 1, 0 if nstates else -1, nstates, 0)
    body = header + bytes([W, I, S, W + A, L, A])
    sections = [(struct.pack("<%df" % len(weights), *weights), len(weights))]
    for fields, width in ((pair_fields, 2 * L), (state_fields, W + A), (arc_fields, S + W + I)):
        sections.append(pack(fields, width))
    offsets, nxt = [], len(body) + 64
    for blob, _ in sections:
        offsets.append((nxt + 15) // 16 * 16)
        nxt = offsets[-1] + len(blob)
    for (blob, count), offset in zip(sections, offsets):
        body += struct.pack("<QQ", offset, count)
    for (blob, _), offset in zip(sections, offsets):
        body += PAD * (offset - len(body)) + blob
    open(path, "wb").write(body)


if __name__ == "__main__":
    if sys.argv[1] == "decode":
        decode(sys.argv[2])
    else:
        encode(sys.argv[2], sys.argv[3])
