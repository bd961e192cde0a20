"""Peer timings for afe_bench's playback mode, timed inside Python after
start-up, per second of 48 kHz stereo audio: scipy.signal.sosfilt on 4 and
on 16 sections (the crossover's and the room EQ's cascades) and the four
scipy.signal.oaconvolve calls of a 2x2 ipsi/contra filter matrix."""
import time

import numpy as np
from scipy import signal

RATE, SECONDS, TAPS = 48000, 10, 1024
rng = np.random.default_rng(2)


def best(fn, repeats=3):
    t = 1e30
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        t = min(t, time.perf_counter() - start)
    return t


x = rng.standard_normal((2, RATE * SECONDS)).astype(np.float32)
for sections in (4, 16):
    sos = np.tile(signal.butter(2, 0.1, output="sos"), (sections, 1))
    print("sosfilt%d" % sections, best(lambda: signal.sosfilt(sos, x, axis=1)) / SECONDS)
hi = rng.standard_normal(TAPS).astype(np.float32)
hc = rng.standard_normal(TAPS).astype(np.float32)


def matrix():
    left = signal.oaconvolve(x[0], hi) + signal.oaconvolve(x[1], hc)
    right = signal.oaconvolve(x[0], hc) + signal.oaconvolve(x[1], hi)
    return left, right


print("oaconvolve4", best(matrix) / SECONDS)
