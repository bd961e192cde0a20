"""Measures a FlexBF scene run with scipy.signal.welch: the echo reduction
from microphone 1 to the output over 3-5 s (far end only) and the SNR gain
over 7-12 s from the talker-on and talker-off periods.
The talker's own level change tells suppression from cleaning.
Arguments: mic1.f32 out.f32 gate.i32; prints "echo_db snr_gain_db talker_db"."""
import sys

import numpy as np
from scipy import signal

FS = 16000
x = np.fromfile(sys.argv[1], "<f4").astype(np.float64)
y = np.fromfile(sys.argv[2], "<f4").astype(np.float64)
gate = np.fromfile(sys.argv[3], "<i4")


def band_power(v):
    f, p = signal.welch(v, FS, nperseg=512)
    return p[(f >= 200) & (f <= 5000)].sum()


def periods(on):
    """Samples 7-12 s in the talker state `on`, 0.1 s kept clear of each change."""
    keep = np.zeros(len(gate), bool)
    edges = np.flatnonzero(np.diff(gate)) + 1
    bounds = np.concatenate([[0], edges, [len(gate)]])
    for a, b in zip(bounds[:-1], bounds[1:]):
        if a >= 7 * FS and (gate[a] == 1) == on:
            keep[a + FS // 10:b - FS // 10] = True
    return keep


def talker_and_rest(v):
    on, off = band_power(v[periods(True)]), band_power(v[periods(False)])
    return on - off, off


echo = 10 * np.log10(band_power(x[3 * FS:5 * FS]) / band_power(y[3 * FS:5 * FS]))
(tx, nx), (ty, ny) = talker_and_rest(x), talker_and_rest(y)
gain = 10 * np.log10((ty / ny) / (tx / nx))
print(f"{echo:.2f} {gain:.2f} {10 * np.log10(ty / tx):.2f}")
