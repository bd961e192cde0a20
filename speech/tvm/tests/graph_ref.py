#!/usr/bin/python3
"""numpy references for the graph runtime tests, whose graph computes
y = a * b + c, then z = 2 * y, in float32. Each array is written as raw
little-endian float32 values in OUTDIR/<name>.f32.
Usage: graph_ref.py OUTDIR"""
import os
import sys

import numpy as np

out = sys.argv[1]
rng = np.random.default_rng(20261218)
SHAPE = (1, 4)
STATE_RUNS = 3


def write(name, array):
    np.ascontiguousarray(array, dtype="<f4").tofile(os.path.join(out, name + ".f32"))


def inputs(*names):
    arrays = [(rng.standard_normal(SHAPE) * 10.0).astype(np.float32) for _ in names]
    for name, array in zip(names, arrays):
        write(name, array)
    return arrays


# One run: both outputs.
a, b, c = inputs("run_a", "run_b", "run_c")
y = a * b + c
write("run_y", y)
write("run_z", np.float32(2) * y)

# State carried between runs: y of each run becomes c of the next.
a, b, c = inputs("state_a", "state_b", "state_c0")
for _ in range(STATE_RUNS):
    c = a * b + c
write("state_c", c)
