"""Peer timings for afe_bench: scipy.signal.sosfilt, scipy.signal.lfilter and
batched numpy.fft.rfft on the same sizes, timed inside Python after start-up.
Prints one 'name seconds' line per measurement (seconds per unit stated)."""
import time

import numpy as np
from scipy import signal

RATE, SECONDS = 48000, 10
rng = np.random.default_rng(1)


def best(fn, repeats=3):
    t = 1e30
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        t = min(t, time.perf_counter() - start)
    return t


sos = signal.butter(16, 0.3, output="sos")  # 8 sections
x2 = rng.standard_normal((2, RATE * SECONDS)).astype(np.float32)
print("sosfilt", best(lambda: signal.sosfilt(sos, x2, axis=1)) / SECONDS)  # per second of audio
taps = rng.standard_normal(512).astype(np.float32)
x1 = rng.standard_normal(16000 * SECONDS).astype(np.float32)
print("lfilter", best(lambda: signal.lfilter(taps, [1.0], x1)) / SECONDS)
for n in (256, 512):
    frames = rng.standard_normal((4000, n)).astype(np.float32)
    print("rfft%d" % n, best(lambda: np.fft.rfft(frames, axis=1)) / len(frames))  # per transform
