"""The peer of afe_bench's kernels: scipy.signal.sosfilt, scipy.signal.lfilter
and batched numpy.fft.rfft on the benchmark's own inputs (FOLDER, written
by afe_bench as 32-bit floats), served as bench/peer.h asks.

usage: afe_bench.py FOLDER
Kernels: sosfilt (the 8 sections on 2 channels of 10 s at 48 kHz, in double
precision, its faster form), lfilter (the 512 taps, reversed into a
convolution, on 10 s at 16 kHz, in single precision), rfft256 and rfft512
(4000 frames each)."""
import os
import sys

import numpy as np
from scipy import signal

import peer

folder = sys.argv[1]


def load(name, shape):
    return np.fromfile(os.path.join(folder, name + ".f32"), dtype=np.float32).reshape(shape)


sos = load("sos", (-1, 6)).astype(np.float64)
x2 = load("biquad_in", (2, -1))
taps = load("fir_taps", (-1,))
x1 = load("fir_in", (-1,))
kernels = {
    "sosfilt": lambda: signal.sosfilt(sos, x2, axis=1),
    # A single-precision denominator keeps lfilter in single precision, as
    # our FIR is (a Python float would make it filter in double precision,
    # half its speed).
    "lfilter": lambda: signal.lfilter(taps[::-1], np.ones(1, dtype=np.float32), x1),
}
for n in (256, 512):
    frames = load("frames%d" % n, (-1, n))
    kernels["rfft%d" % n] = lambda frames=frames: np.fft.rfft(frames, axis=1)
peer.serve(kernels)
