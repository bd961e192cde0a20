# Random word lattices whose word alignment is known by construction: words
# drawn from a small lexicon of word-position phones, each phone a run of
# transition ids of a one-state HMM (forward transition 2p, then self-loops
# 2p-1), the id string cut into arcs at random points that ignore word
# boundaries, each word label put on an arc that starts somewhere inside
# its word. A second, dearer path competes. Writes the phone table, the
# lexicon, the vocabulary and per case the lattice and the frames of the
# best path's words.
import os
import random
import sys

BASES = ["a", "b", "c"]
POSITIONS = ["B", "I", "E", "S"]
SIL, BLANK = 1, 14
UNK = 9


def phone_id(base, pos):
    return 2 + 4 * BASES.index(base) + POSITIONS.index(pos)


def pron_of(bases):
    if len(bases) == 1:
        return [phone_id(bases[0], "S")]
    return [phone_id(bases[0], "B")] + [phone_id(b, "I") for b in bases[1:-1]] + [phone_id(bases[-1], "E")]


def random_pron(rng):
    return pron_of([rng.choice(BASES) for _ in range(rng.randint(1, 4))])


def ids_of(phone, frames):
    return [2 * phone] + [2 * phone - 1] * (frames - 1)


def segments(rng, words, lexicon, unk_pron, with_blank):
    """(label, ids) per word or silence/blank run, in order."""
    out = []
    for w in words:
        if rng.random() < 0.4:
            out.append((0, ids_of(SIL, rng.randint(1, 3))))
        if with_blank and rng.random() < 0.5:
            out.append((0, ids_of(BLANK, rng.randint(1, 2))))
        pron = unk_pron if w == UNK else rng.choice(lexicon[w])
        ids = []
        for p in pron:
            ids += ids_of(p, rng.randint(1, 4))
        out.append((w, ids))
    out.append((0, ids_of(SIL, rng.randint(1, 2))))
    return out


def arcs_of(rng, segs):
    """Cuts the path's ids into arcs; a word's label goes on an arc that
    starts inside the word."""
    ids, labels = [], {}
    for label, seg in segs:
        if label != 0:
            labels[len(ids) + rng.randrange(len(seg))] = label
        ids += seg
    cuts = set(labels) | {0}
    for _ in range(len(ids) // 3):
        cuts.add(rng.randrange(len(ids)))
    cuts = sorted(cuts)
    arcs = []
    for i, start in enumerate(cuts):
        end = cuts[i + 1] if i + 1 < len(cuts) else len(ids)
        arcs.append((labels.get(start, 0), ids[start:end]))
    return arcs


def expected(segs):
    out, frame = [], 0
    for label, seg in segs:
        if label != 0:
            out.append((label, frame, frame + len(seg)))
        frame += len(seg)
    return out


def main():
    outdir = sys.argv[1]
    rng = random.Random(1151)
    lexicon = {}
    for w in range(1, 9):
        lexicon[w] = [random_pron(rng) for _ in range(rng.randint(1, 2))]
    with open(os.path.join(outdir, "phones.txt"), "w") as f:
        f.write("<eps> 0\nSIL 1\n")
        for b in BASES:
            for p in POSITIONS:
                f.write("%s_%s %d\n" % (b, p, phone_id(b, p)))
        f.write("BLK %d\n" % BLANK)
    with open(os.path.join(outdir, "classes.txt"), "w") as f:
        f.write("BLANK_CLASS BLK\n")
    with open(os.path.join(outdir, "words.txt"), "w") as f:
        f.write("<eps> 0\n")
        for w in range(1, 9):
            f.write("w%d %d\n" % (w, w))
        f.write("<unk> %d\n" % UNK)
    with open(os.path.join(outdir, "lexicon.txt"), "w") as f:
        f.write("0 %d\n" % SIL)
        for w in sorted(lexicon):
            for pron in lexicon[w]:
                f.write("%d %s\n" % (w, " ".join(map(str, pron))))
    with open(os.path.join(outdir, "cases.txt"), "w") as f:
        for case in range(8):
            with_unk = case >= 5
            with_blank = case % 2 == 1
            unk_pron = random_pron(rng)
            best_words = [rng.randint(1, 8) for _ in range(rng.randint(1, 5))]
            if with_unk:
                best_words.insert(rng.randrange(len(best_words) + 1), UNK)
            other_words = [rng.randint(1, 8) for _ in range(rng.randint(1, 5))]
            best = segments(rng, best_words, lexicon, unk_pron, with_blank)
            other = segments(rng, other_words, lexicon, unk_pron, with_blank)
            f.write("case %d\n" % case)
            # States: 0 start, 1 final, then the inner states of each path.
            state = 2
            for path, cost in ((best, 1.0), (other, 5.0)):
                arcs = arcs_of(rng, path)
                prev = 0
                for i, (label, ids) in enumerate(arcs):
                    nxt = 1 if i + 1 == len(arcs) else state
                    if nxt != 1:
                        state += 1
                    f.write("arc %d %d %d %g %g %s\n" % (prev, nxt, label, cost / len(arcs), 0.5,
                                                         " ".join(map(str, ids))))
                    prev = nxt
            f.write("states %d\n" % state)
            for label, start, end in expected(best):
                f.write("best %d %d %d\n" % (label, start, end))
            for label, start, end in expected(other):
                f.write("other %d %d %d\n" % (label, start, end))
            f.write("unk_pron %s\n" % " ".join(map(str, unk_pron)))
            f.write("end\n")


main()
