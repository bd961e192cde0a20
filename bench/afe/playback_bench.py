"""The peer of afe_bench's playback kernels: scipy.signal.sosfilt on the
crossover's 4 and the EQ cascade's 16 sections, and the four
scipy.signal.oaconvolve calls of the 2x2 ipsi/contra filter matrix, on the
benchmark's own inputs and filters (FOLDER, 32-bit floats written by
afe_bench), served as bench/peer.h asks.

usage: playback_bench.py FOLDER"""
import os
import sys

import numpy as np
from scipy import signal

import peer

folder = sys.argv[1]


def load(name, shape):
    return np.fromfile(os.path.join(folder, name + ".f32"), dtype=np.float32).reshape(shape)


x = load("music", (2, -1))
sos4 = load("sos4", (-1, 6)).astype(np.float64)
sos16 = load("sos16", (-1, 6)).astype(np.float64)
hi = load("ipsi", (-1,))
hc = load("contra", (-1,))
n = x.shape[1]


def matrix():
    left = signal.oaconvolve(x[0], hi)[:n] + signal.oaconvolve(x[1], hc)[:n]
    right = signal.oaconvolve(x[0], hc)[:n] + signal.oaconvolve(x[1], hi)[:n]
    return np.stack([left, right])


peer.serve({
    "sosfilt4": lambda: signal.sosfilt(sos4, x, axis=1),
    "sosfilt16": lambda: signal.sosfilt(sos16, x, axis=1),
    "oaconvolve4": matrix,
})
