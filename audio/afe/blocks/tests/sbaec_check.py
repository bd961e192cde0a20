"""Measures an echo-canceller run with scipy.signal.welch. Arguments: the
microphone, the canceller's output and the near-end talker alone, each
through the same analysis and synthesis (raw float32), and the second where
the talker starts. Prints "erle_db near_db": the echo return loss
enhancement over 5 s up to one second before the talker, and the output's
level against the talker's alone while both talk."""
import sys

import numpy as np
from scipy import signal

FS = 16000
mic, out, near = (np.fromfile(p, "<f4").astype(np.float64) for p in sys.argv[1:4])
talk = int(float(sys.argv[4]) * FS)


def power(v):
    f, p = signal.welch(v, FS, nperseg=512)
    return p[(f >= 100) & (f <= 7000)].sum()


quiet = slice(talk - 6 * FS, talk - FS)
both = slice(talk + FS // 2, len(out))
erle = 10 * np.log10(power(mic[quiet]) / power(out[quiet]))
near_db = 10 * np.log10(power(out[both]) / power(near[both]))
print(f"{erle:.3f} {near_db:.3f}")
