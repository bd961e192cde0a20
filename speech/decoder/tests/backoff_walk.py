#!/usr/bin/env python3
"""Back-off walk over an fstprint'ed n-gram acceptor, the reference of the
n-gram language-model tests.

  backoff_walk.py FST_TEXT BACKOFF_LABEL START SEQUENCES

FST_TEXT holds fstprint --acceptor lines ("src dst label [weight]" arcs,
"state [weight]" finals); SEQUENCES one word sequence a line. Prints, per
sequence, the cost of each word from the state the previous word reached
("inf" for a word no back-off reaches; the sequence ends there).
"""
import sys

INF = float("inf")


def read(path, backoff_label):
    arcs, backoff = {}, {}
    for line in open(path):
        fields = line.split()
        if len(fields) >= 3:
            src, dst, label = int(fields[0]), int(fields[1]), int(fields[2])
            weight = float(fields[3]) if len(fields) > 3 else 0.0
            if label == backoff_label:
                backoff[src] = (dst, weight)
            else:
                arcs.setdefault(src, {})[label] = (dst, weight)
    return arcs, backoff


def step(arcs, backoff, state, word):
    total = 0.0
    for _ in range(len(arcs) + len(backoff) + 1):
        if word in arcs.get(state, {}):
            nxt, weight = arcs[state][word]
            return total + weight, nxt
        if state not in backoff:
            return INF, -1
        nxt, weight = backoff[state]
        total += weight
        state = nxt
    return INF, -1


def main():
    arcs, backoff = read(sys.argv[1], int(sys.argv[2]))
    start = int(sys.argv[3])
    for line in open(sys.argv[4]):
        state, costs = start, []
        for word in line.split():
            cost, state = step(arcs, backoff, state, int(word))
            costs.append("inf" if cost == INF else repr(cost))
            if state == -1:
                break
        print(" ".join(costs))


main()
