#!/usr/bin/env python3
"""Independent writer of compact-hclg-fst files, from their layout.

  compact_hclg_tool.py encode TEXT FILE [--max-arcs N] [--big K] [--explicit SEED]

TEXT holds "src dst ilabel olabel weight" arc lines (in arc order) and
"state weight" final lines. Next states and labels are left implicit where
the layout allows; with --explicit, a seeded random choice also spells out
fields that could stay implicit, so that all eight codes occur. States with
at least K arcs are big (pre-decoded); --max-arcs is the stored limit
(default: the largest state that is not big).
"""
import argparse
import random
import struct

MAGIC = 2125659606
PAD = b"\xaa"


def bits_for(count):
    bits = 1
    while count > 1 and (count - 1) >> bits:
        bits += 1
    return bits


def f32(w):
    return struct.unpack("<f", struct.pack("<f", w))[0]


class Bits:
    """Fields packed low bit first into 64-bit words."""

    def __init__(self):
        self.words, self.size = [], 0

    def put(self, value, width):
        value &= (1 << width) - 1
        while width > 0:
            word, bit = divmod(self.size, 64)
            if word == len(self.words):
                self.words.append(0)
            take = min(width, 64 - bit)
            self.words[word] |= (value & ((1 << take) - 1)) << bit
            value >>= take
            width -= take
            self.size += take

    def blob(self):
        words = (self.size + 63) // 64
        return struct.pack("<%dQ" % words, *self.words[:words]), self.size


def encode(args):
    arcs, finals, nstates = {}, {}, 0
    for line in open(args.text):
        parts = line.split()
        if len(parts) == 5:
            s, d, i, o, w = int(parts[0]), int(parts[1]), int(parts[2]), int(parts[3]), float(parts[4])
            arcs.setdefault(s, []).append((i, o, f32(w), d))
            nstates = max(nstates, s + 1, d + 1)
        elif len(parts) == 2:
            finals[int(parts[0])] = f32(float(parts[1]))
            nstates = max(nstates, int(parts[0]) + 1)
    weights = sorted({f32(float("inf"))} | set(finals.values()) | {a[2] for v in arcs.values() for a in v})
    windex = {w: k for k, w in enumerate(weights)}
    all_arcs = [a for v in arcs.values() for a in v]
    W = bits_for(len(weights))
    S = bits_for(nstates)
    I = bits_for(max([a[0] for a in all_arcs] + [0]) + 1)
    O = bits_for(max([a[1] for a in all_arcs] + [0]) + 1)
    rng = random.Random(args.explicit) if args.explicit is not None else None
    stream = Bits()
    offsets, big = [], []
    for s in range(nstates):
        offsets.append(stream.size)
        state_arcs = arcs.get(s, [])
        if args.big is not None and len(state_arcs) >= args.big:
            big.append(s)
        implicit = s
        for i, o, w, d in state_arcs:
            code = 0
            if d != implicit or (rng and rng.random() < 0.5):
                code |= 1
            if i != 0 or (rng and rng.random() < 0.5):
                code |= 2
            if o != 0 or (rng and rng.random() < 0.5):
                code |= 4
            stream.put(code | (windex[w] << 3), W + 3)
            if code & 1:
                stream.put(d, S)
            if code & 2:
                stream.put(i, I)
            if code & 4:
                stream.put(o, O)
            implicit = d + 1
    offsets.append(stream.size)
    A = bits_for(stream.size + 1)
    table = Bits()
    for s in range(nstates + 1):
        final = windex[finals.get(s, f32(float("inf")))] if s < nstates else windex[f32(float("inf"))]
        table.put(final, W)
        table.put(1 if s in big else 0, 1)
        table.put(offsets[s], A)
    if args.max_arcs is not None:
        max_arcs = args.max_arcs
    else:
        max_arcs = max([len(arcs.get(s, [])) for s in range(nstates) if s not in big] + [0])

    header = struct.pack("<i", MAGIC)
    for name in ("compact-hclg-fst", "standard"):
        header += struct.pack("<i", len(name)) + name.encode()
    header += struct.pack("<iiQqqq", 2, 0, 1, 0 if nstates else -1, nstates, 0)
    body = header + bytes([W, S, I, O, A]) + struct.pack("<i", max_arcs)
    body += struct.pack("<Q", len(big)) + b"".join(struct.pack("<i", s) for s in big)
    weights_blob = struct.pack("<%df" % len(weights), *weights)
    table_blob, table_bits = table.blob()
    arc_blob, arc_bits = stream.blob()
    p = len(body)
    weights_at = (p + 48 + 15) // 16 * 16
    table_at = (weights_at + len(weights_blob) + 15) // 16 * 16
    arcs_at = (table_at + len(table_blob) + 15) // 16 * 16
    body += struct.pack("<6Q", weights_at, len(weights), table_at, table_bits, arcs_at, arc_bits)
    for blob, at in ((weights_blob, weights_at), (table_blob, table_at), (arc_blob, arcs_at)):
        body += PAD * (at - len(body)) + blob
    open(args.file, "wb").write(body)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("command", choices=["encode"])
    parser.add_argument("text")
    parser.add_argument("file")
    parser.add_argument("--max-arcs", type=int)
    parser.add_argument("--big", type=int)
    parser.add_argument("--explicit", type=int)
    encode(parser.parse_args())
