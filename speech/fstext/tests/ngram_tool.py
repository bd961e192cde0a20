#!/usr/bin/env python3
"""Independent writer of ravix-const-ngram-fst files, from their layout.

  ngram_tool.py encode MODEL.json FILE [--magic N] [--version N]

MODEL.json: {"backoff_label": L, "start": s, "F": f, "H": h, "G": g,
"opaque": w, "sorted": [[backoff, bweight, [[label, next, weight], ...]], ...]
(states 0 .. H-1, the last one closing the block), "hashed": [[backoff,
bweight, buckets, [[label, next, weight], ...]], ...] (states H .. S-1)}.
Hashed arcs are placed on their probe sequences in a table of `buckets`
buckets.

  ngram_tool.py walk MODEL.json STATE LABEL

prints "next weight" of the back-off walk from STATE, or "none".
"""
import json
import struct
import sys

FST_MAGIC = 2125659606


def ostr(text):
    data = text.encode()
    return struct.pack("<i", len(data)) + data


def place(buckets, arcs):
    table = [(-1, 0, 0.0)] * buckets
    mask = buckets - 1
    for label, nxt, weight in arcs:
        i, k = label & mask, 0
        while table[i][0] != -1:
            k += 1
            i = (i + k) & mask
        table[i] = (label, nxt, weight)
    return table


def align(n):
    return (n + 15) // 16 * 16


def encode(model, path, magic, version):
    sorted_states, hashed_states = model["sorted"], model["hashed"]
    states, ngrams, buckets = [], [], []
    for backoff, bweight, arcs in sorted_states:
        states.append((backoff, bweight, len(ngrams)))
        ngrams.extend(sorted(map(tuple, arcs)))
    for backoff, bweight, size, arcs in hashed_states:
        states.append((backoff, bweight, len(buckets)))
        buckets.extend(place(size, arcs))
    s = len(states)
    head = struct.pack("<i", FST_MAGIC) + ostr("ravix-const-ngram-fst") + ostr("standard")
    props = model.get("properties", 0x1)  # kExpanded
    head += struct.pack("<iiQqqq", 1, 0, props, model["start"], s, 0)
    out = bytearray(head)
    out += struct.pack("<i", model["backoff_label"])
    out += struct.pack("<BBIIQQIII", magic, version, model.get("opaque", 0), s, len(ngrams), len(buckets),
                       model["F"], model["H"], model["G"])
    so = align(len(out) + 24)
    no = align(so + 12 * s)
    bo = align(no + 12 * len(ngrams))
    out += struct.pack("<QQQ", so, no, bo)
    for offset, records, fmt in ((so, states, "<ifI"), (no, ngrams, "<iif"), (bo, buckets, "<iif")):
        out += b"\0" * (offset - len(out))
        for record in records:
            out += struct.pack(fmt, *record)
    with open(path, "wb") as f:
        f.write(out)


def walk(model, state, label):
    rows = [(b, w, a) for b, w, a in model["sorted"]] + [(b, w, a) for b, w, _, a in model["hashed"]]
    acc = 0.0
    h, s = model["H"], len(rows)
    while True:
        if state in (h - 1, s - 1):
            return None
        if True:
            for lab, nxt, weight in rows[state][2]:
                if lab == label:
                    return nxt, struct.unpack("<f", struct.pack("<f", weight))[0] + acc
        backoff = rows[state][0]
        if backoff == -1:
            return None
        acc = struct.unpack("<f", struct.pack("<f", rows[state][1]))[0] + acc
        state = backoff


def main():
    command, model_path = sys.argv[1], sys.argv[2]
    with open(model_path) as f:
        model = json.load(f)
    if command == "encode":
        args = sys.argv[4:]
        opts = {args[i]: int(args[i + 1]) for i in range(0, len(args), 2)}
        encode(model, sys.argv[3], opts.get("--magic", 0xC6), opts.get("--version", 1))
    else:
        found = walk(model, int(sys.argv[3]), int(sys.argv[4]))
        print("none" if found is None else "%d %.6f" % found)


if __name__ == "__main__":
    main()
