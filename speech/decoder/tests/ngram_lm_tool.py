#!/usr/bin/env python3
"""Random back-off n-gram models written as engine files, with the answers
of an independent back-off walk over the same model.

  ngram_lm_tool.py ngram SEED FILE [--root self|none] [SIZE]
  ngram_lm_tool.py hash SEED FILE [--root self|none] [--hashed P] [--record-width W] [SIZE]

SIZE: --states N --labels L --max-arcs A make larger models; --quiet
prints no answers, --model OUT writes the model as text lines
"s STATE BACKOFF BWEIGHT" (BACKOFF -1 for none), "a STATE LABEL NEXT
WEIGHT" and "f STATE COST".

--record-width only changes the header's record width.

Writes FILE (an n-gram FST, or a hash-quantised table) and prints one line
per query: "t STATE LABEL COST NEXT" for a transition, "f STATE COST" for a
final cost; COST is "inf" for an impossible step.
"""
import argparse
import os
import random
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fstext", "tests"))
import ngram_tool  # noqa: E402  (the n-gram FST file writer)

INF = float("inf")


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def fmt(x):
    return "inf" if x == INF else repr(x)


def backoff_of(rng, s, root, rows_below):
    if s == 0:
        return 0 if root == "self" else None
    if rng.random() < 0.2 or not rows_below:
        return None
    return rng.choice(rows_below)


def walk(arcs, backoff, bweight, state, label):
    """Back-off walk: (cost, next). arcs[s] maps label -> (next, weight)."""
    total = 0.0
    for _ in range(len(arcs) + 1):
        if label in arcs[state]:
            nxt, weight = arcs[state][label]
            return f32(total + weight), nxt
        b = backoff[state]
        if b is None:
            return INF, -1
        total = f32(total + bweight[state])
        if b == state:
            return total, state
        state = b
    return INF, -1


# --- n-gram FST ---------------------------------------------------------

def ngram(a):
    rng = random.Random(a.seed)
    labels = list(range(1, (a.labels or 12) + 1))
    if a.states:
        sorted_count, hashed_count = a.states // 2, a.states - a.states // 2
    else:
        sorted_count, hashed_count = rng.randint(3, 7), rng.randint(2, 6)
    h = sorted_count + 1  # the block's closing state
    s_total = h + hashed_count + 1
    sentinels = {h - 1, s_total - 1}
    real = [s for s in range(s_total) if s not in sentinels]
    arcs, backoff, bweight = [], [], []
    for s in range(s_total):
        if s in sentinels:
            arcs.append({})
            backoff.append(None)
            bweight.append(0.0)
            continue
        chosen = rng.sample(labels, rng.randint(0, min(len(labels), a.max_arcs or len(labels))))
        arcs.append({lab: (rng.choice(real), rng.randint(0, 12) * 0.25) for lab in chosen})
        backoff.append(backoff_of(rng, s, a.root, [r for r in real if r < s]))
        bweight.append(rng.randint(0, 8) * 0.25)
    final_sorted, final_hashed = rng.randint(0, h), rng.randint(h, s_total)

    def row(s):
        b = -1 if backoff[s] is None else backoff[s]
        return [b, bweight[s], [[lab, nxt, w] for lab, (nxt, w) in sorted(arcs[s].items())]]

    hashed_rows = []
    for s in range(h, s_total):
        r = row(s)
        buckets = 1
        while buckets <= len(r[2]):
            buckets *= 2
        buckets *= rng.choice([1, 2]) if r[2] else 0
        hashed_rows.append([r[0], r[1], buckets, r[2]])
    model = {"backoff_label": 0, "start": 0, "F": final_sorted, "H": h, "G": final_hashed,
             "sorted": [row(s) for s in range(h)], "hashed": hashed_rows}
    ngram_tool.encode(model, a.file, 0xC6, 1)
    finals = [0.0 if final_sorted <= s < h or final_hashed <= s < s_total else INF for s in range(s_total)]
    write_model(a, arcs, backoff, bweight, finals)
    if a.quiet:
        return
    for s in range(s_total):
        for label in range(-1, len(labels) + 3):
            cost, nxt = walk(arcs, backoff, bweight, s, label)
            print("t %d %d %s %d" % (s, label, fmt(cost), nxt))
        print("f %d %s" % (s, fmt(finals[s])))


# --- hash-quantised table -------------------------------------------------

class Bits:
    def __init__(self):
        self.words, self.size = [], 0

    def put(self, position, width, v):
        assert 0 <= v < (1 << width), (v, width)
        word, shift = divmod(position, 64)
        while len(self.words) <= (position + width) // 64:
            self.words.append(0)
        self.words[word] |= (v << shift) & ((1 << 64) - 1)
        if shift + width > 64:
            self.words[word + 1] |= v >> (64 - shift)
        self.size = max(self.size, position + width)

    def data(self):
        raw = b"".join(struct.pack("<Q", w) for w in self.words)
        return raw[:(self.size + 7) // 8].ljust((self.size + 7) // 8, b"\0")


def serialized(bits, cursor, k):
    gap = 4 + k
    header = cursor + gap
    skip = (-(header + 24)) % 8
    out = struct.pack("<i", gap) + b"\0" * (gap - 4)
    out += b"\x11" * 8 + struct.pack("<Q", bits.size) + struct.pack("<i", skip) + b"\x22" * 4
    return out + b"\x33" * skip + bits.data()


def width_of(v):
    return max(1, v.bit_length())


def hash_table(a):
    rng = random.Random(a.seed)
    first, weight_bits, step, minimum, load = 3, 4, 0.25, -1.0, 0.75
    label_count = a.labels or 14
    label_bits = width_of(label_count + 1)
    eos = first
    n = a.states or rng.randint(8, 14)
    no_backoff = n + 1
    state_bits = width_of(no_backoff)
    arcs, backoff, bcode, hashed = [], [], [], []
    for s in range(n):
        count = rng.randint(0, a.max_arcs) if a.max_arcs else rng.choice([0, 1, 2, 5, 9, 11, 13])
        chosen = rng.sample(range(1, label_count), min(count, label_count - 1))
        if rng.random() < 0.5:
            chosen.append(0)  # the end-of-sentence arc: a final cost
        arcs.append({d: (rng.randrange(n), rng.randrange(1 << weight_bits)) for d in chosen})
        backoff.append(backoff_of(rng, s, a.root, list(range(s))))
        bcode.append(rng.randrange(1 << weight_bits))
        hashed.append(rng.random() < a.hashed)
    total_arcs = sum(len(x) for x in arcs)
    arc_id_bits = width_of(total_arcs)
    labels, arc_bits, hashes, states = Bits(), Bits(), Bits(), Bits()
    starts, hash_ids, cursor = [], [], 0
    for s in range(n):
        start = len(starts) and starts[-1][1] or 0
        block = sorted(arcs[s].items())
        for i, (d, (nxt, code)) in enumerate(block):
            labels.put((start + i) * label_bits, label_bits, d)
            arc_bits.put((start + i) * (weight_bits + state_bits), weight_bits, code)
            arc_bits.put((start + i) * (weight_bits + state_bits) + weight_bits, state_bits, nxt)
        starts.append((start, start + len(block)))
        if not hashed[s]:
            hash_ids.append(None)
            continue
        count = len(block)
        buckets = max(1, int(f32(f32(count) / f32(load))))
        size = 1
        while size < buckets:
            size *= 2
        width = width_of(count + 1)
        h = (cursor + arc_id_bits + 7) // 8
        hashes.put(8 * h - arc_id_bits, arc_id_bits, start)
        table = [None] * size
        for i, (d, _) in enumerate(block):
            slot, k = d & (size - 1), 0
            while table[slot] is not None:
                k += 1
                slot = (slot + k) & (size - 1)
            table[slot] = i
        for slot, value in enumerate(table):
            hashes.put(8 * h + slot * width, width, (1 << width) - 1 if value is None else value)
        cursor = 8 * h + size * width
        hash_ids.append(h)
    hash_id_bits = width_of(max([x for x in hash_ids if x is not None] or [0]))
    record = weight_bits + state_bits + 1 + max(arc_id_bits, hash_id_bits) + 3
    for s in range(n + 1):
        at = s * record
        b = no_backoff if s == n or backoff[s] is None else backoff[s]
        states.put(at, weight_bits, 0 if s == n else bcode[s])
        states.put(at + weight_bits, state_bits, b)
        is_hashed = s < n and hashed[s]
        states.put(at + weight_bits + state_bits, 1, int(is_hashed))
        at += weight_bits + state_bits + 1
        if is_hashed:
            states.put(at, hash_id_bits, hash_ids[s])
        else:
            states.put(at, arc_id_bits, total_arcs if s == n else starts[s][0])
    states.size = (n + 1) * record
    out = bytes([180, 2]) + struct.pack("<iiB", first, eos, 1)
    out += bytes([weight_bits, label_bits, state_bits, arc_id_bits, hash_id_bits, a.record_width or record, 0])
    out += struct.pack("<II", 0, no_backoff) + struct.pack("<fff", minimum, step, load)
    for k, bits in enumerate([labels, arc_bits, hashes, states, Bits()]):
        out += serialized(bits, len(out), k)
    with open(a.file, "wb") as f:
        f.write(out + b"\0" * 16)

    weight = lambda code: f32(minimum + step * code)  # noqa: E731
    walk_arcs = [{first + d: (nxt, weight(code)) for d, (nxt, code) in arcs[s].items() if d != 0}
                 for s in range(n)]
    walk_bweight = [weight(c) for c in bcode]
    finals = [weight(arcs[s][0][1]) if 0 in arcs[s] else INF for s in range(n)]
    write_model(a, walk_arcs, backoff, walk_bweight, finals)
    if a.quiet:
        return
    for s in range(n):
        for label in range(first - 2, first + 20):
            # The end-of-sentence label only gives final costs.
            cost, nxt = (INF, -1) if label == eos else walk(walk_arcs, backoff, walk_bweight, s, label)
            print("t %d %d %s %d" % (s, label, fmt(cost), nxt))
        print("f %d %s" % (s, fmt(finals[s])))


def write_model(a, arcs, backoff, bweight, finals):
    if not a.model:
        return
    with open(a.model, "w") as out:
        for s, state_arcs in enumerate(arcs):
            out.write("s %d %d %s\n" % (s, -1 if backoff[s] is None else backoff[s], repr(bweight[s])))
            for label, (nxt, w) in sorted(state_arcs.items()):
                out.write("a %d %d %d %s\n" % (s, label, nxt, repr(f32(w))))
            out.write("f %d %s\n" % (s, fmt(finals[s])))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("kind", choices=["ngram", "hash"])
    p.add_argument("seed", type=int)
    p.add_argument("file")
    p.add_argument("--root", choices=["self", "none"], default="self")
    p.add_argument("--hashed", type=float, default=0.5)
    p.add_argument("--record-width", type=int, default=0)
    p.add_argument("--states", type=int, default=0)
    p.add_argument("--labels", type=int, default=0)
    p.add_argument("--max-arcs", type=int, default=0)
    p.add_argument("--quiet", action="store_true")
    p.add_argument("--model")
    a = p.parse_args()
    ngram(a) if a.kind == "ngram" else hash_table(a)


if __name__ == "__main__":
    main()
