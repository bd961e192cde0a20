#!/usr/bin/python3
"""Whole-sentence costs through a back-off FST as printed by fstprint: phi
or rho failure arcs and the final weight (backoff_walk.py gives per-word
n-gram costs of acceptors).

usage: fst_lm_walk.py FST_TEXT MODE LABEL SENTENCES
MODE "phi": a word missing at a state is looked up again at the target of
the state's LABEL arc, adding its weight, until found; "rho": the LABEL arc
takes any word the state has no arc for; "none": no failure arcs. A word
that nothing takes makes the sentence impossible ("inf"). The final weight
of the last state is added. SENTENCES holds one sentence a line, word
labels separated by spaces; one cost is printed a line.
"""
import math
import sys


def read_fst(path):
    arcs, finals, start = {}, {}, None
    with open(path) as text:
        for line in text:
            fields = line.split()
            if not fields:
                continue
            source = int(fields[0])
            if start is None:
                start = source
            if len(fields) >= 4:
                weight = float(fields[4]) if len(fields) > 4 else 0.0
                arcs.setdefault(source, {}).setdefault(int(fields[2]), (int(fields[1]), weight))
            else:
                finals[source] = float(fields[1]) if len(fields) > 1 else 0.0
    return start, arcs, finals


def walk(start, arcs, finals, mode, label, words):
    state, total = start, 0.0
    for word in words:
        while True:
            here = arcs.get(state, {})
            if word in here:
                state, weight = here[word]
                total += weight
                break
            if mode == "phi" and label in here:
                state, weight = here[label]
                total += weight
                continue
            if mode == "rho" and label in here:
                state, weight = here[label]
                total += weight
                break
            return math.inf
    return total + finals.get(state, math.inf)


def main():
    start, arcs, finals = read_fst(sys.argv[1])
    mode, label = sys.argv[2], int(sys.argv[3])
    with open(sys.argv[4]) as sentences:
        for line in sentences:
            words = [int(w) for w in line.split()]
            print(repr(walk(start, arcs, finals, mode, label, words)))


if __name__ == "__main__":
    main()
