#!/usr/bin/env python3
"""The back-off n-gram model of a model text file (as ngram_lm_tool.py
--model writes it) as an OpenFST text acceptor without back-off arcs: every
state reachable from state 0 gets one arc per label 1..MAX_LABEL, found by
an independent back-off walk; impossible labels get no arc.

  expand_ngram_lm.py MODEL MAX_LABEL
"""
import sys

INF = float("inf")


def read_model(path):
    arcs, backoff, bweight, finals = {}, {}, {}, {}
    with open(path) as lines:
        for line in lines:
            f = line.split()
            if f[0] == "s":
                s = int(f[1])
                arcs.setdefault(s, {})
                backoff[s] = None if int(f[2]) < 0 else int(f[2])
                bweight[s] = float(f[3])
            elif f[0] == "a":
                arcs[int(f[1])][int(f[2])] = (int(f[3]), float(f[4]))
            else:
                finals[int(f[1])] = INF if f[2] == "inf" else float(f[2])
    return arcs, backoff, bweight, finals


def walk(arcs, backoff, bweight, state, label):
    total = 0.0
    for _ in range(len(arcs) + 1):
        if label in arcs[state]:
            nxt, weight = arcs[state][label]
            return total + weight, nxt
        b = backoff[state]
        if b is None:
            return INF, -1
        total += bweight[state]
        if b == state:
            return total, state
        state = b
    return INF, -1


def main():
    arcs, backoff, bweight, finals = read_model(sys.argv[1])
    labels = range(1, int(sys.argv[2]) + 1)
    seen, todo, out = {0}, [0], []
    while todo:
        s = todo.pop()
        for label in labels:
            cost, nxt = walk(arcs, backoff, bweight, s, label)
            if nxt < 0:
                continue
            out.append("%d %d %d %d %r" % (s, nxt, label, label, cost))
            if nxt not in seen:
                seen.add(nxt)
                todo.append(nxt)
        if finals[s] != INF:
            out.append("%d %r" % (s, finals[s]))
    # The start state's lines first, as fstcompile takes the first state
    # named as the start.
    out.sort(key=lambda line: int(line.split()[0]) != 0)
    print("\n".join(out))


if __name__ == "__main__":
    main()
