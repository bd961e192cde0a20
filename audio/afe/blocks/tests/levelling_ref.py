"""References of the loudness leveller's weighting chain: noise through
scipy.signal.sosfilt of the float32 sections (two Butterworth high-passes
made with scipy.signal.butter at 48 kHz, then the BS.1770 B-curve)."""
import sys

import numpy as np
from scipy import signal

sys.dont_write_bytecode = True  # keep the source tree clean
from dsp_ref import F32, noise, save

FS = 48000.0
BS1770 = [1.0, -2.0, 1.0, 1.0, -1.99004745483398, 0.99007225036621]


def high_pass(fc):
    return signal.butter(2, fc, "highpass", fs=FS, output="sos")[0]


def chain(first, second):
    rows = [high_pass(first), high_pass(second), high_pass(second), np.array(BS1770)]
    return np.array([r.astype(F32).astype(np.float64) for r in rows])


x = noise(480 * 6, 0.5)
save("weight_in", x)
for first, second in ((50, 60), (50, 150), (50, 550)):
    save("weight_out_%d_%d" % (first, second), signal.sosfilt(chain(first, second), x.astype(np.float64)))
# The table's sections themselves (a1 a2 b0 b1 b2) for the listed cutoffs.
codes = [50, 60, 70] + list(range(75, 116, 5)) + list(range(150, 226, 5)) + list(range(250, 551, 25))
save("hp_codes", np.array(codes, dtype=np.int32))
save("hp_sections", np.array([[s[4], s[5], s[0], s[1], s[2]] for s in (high_pass(c) for c in codes)]))
