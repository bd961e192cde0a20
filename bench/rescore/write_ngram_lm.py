#!/usr/bin/env python3
"""A random back-off n-gram model that takes every word from every state,
written as an engine n-gram FST by the tests' independent writer.

  write_ngram_lm.py WRITER_DIR SEED FILE STATES WORDS MAX_ARCS

Every state has 1 .. MAX_ARCS words to random states and backs off to a
lower state; the root backs off to itself; every state is final (cost 0).
"""
import random
import sys

sys.path.insert(0, sys.argv[1])
import ngram_tool  # noqa: E402


def main():
    seed, path = int(sys.argv[2]), sys.argv[3]
    states, words, max_arcs = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
    rng = random.Random(seed)
    rows = []
    for s in range(states):
        chosen = rng.sample(range(1, words + 1), rng.randint(1, max_arcs))
        arcs = [[label, rng.randrange(states), rng.randint(0, 16) * 0.25] for label in chosen]
        backoff = 0 if s == 0 else rng.randrange(s)
        rows.append([backoff, rng.randint(1, 8) * 0.25, arcs])
    rows.append([-1, 0.0, []])  # the block's closing state
    h = states + 1
    model = {"backoff_label": 0, "start": 0, "F": 0, "H": h, "G": h, "sorted": rows, "hashed": []}
    ngram_tool.encode(model, path, 0xC6, 1)


if __name__ == "__main__":
    main()
