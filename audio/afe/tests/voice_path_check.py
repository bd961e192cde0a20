"""Measures a call scene's run through the uplink with scipy.signal.welch.
Arguments: the folder holding mic.f32 (the microphone as fed) and sent.f32
(the uplink), both at 16 kHz, then pairs of "start stop" seconds. Prints one
line per pair: the reduction in dB from microphone to uplink of the mean
power density over 100 Hz - 7 kHz in that stretch."""
import os
import sys

import numpy as np
from scipy import signal

FS = 16000
folder = sys.argv[1]
mic, sent = (np.fromfile(os.path.join(folder, name + ".f32"), "<f4").astype(np.float64)
             for name in ("mic", "sent"))


def power(x, start, stop):
    f, p = signal.welch(x[int(start * FS):int(stop * FS)], fs=FS, nperseg=512)
    band = (f >= 100) & (f <= 7000)
    return float(np.mean(p[band]))


bounds = [float(v) for v in sys.argv[2:]]
for start, stop in zip(bounds[0::2], bounds[1::2]):
    print("%.6f" % (10 * np.log10(power(mic, start, stop) / max(power(sent, start, stop), 1e-30))))
