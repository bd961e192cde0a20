"""Measures the echo scene's run through the microphone path with
scipy.signal.welch. Arguments: the folder holding mic0.f32 (microphone 0 as
fed), aec0.f32 (the AEC output of microphone 0) and near.f32 (the near-end
talker at microphone 0), all at 16 kHz. The banks' gain comes from the first
second (talker alone, no far end). Prints one "name value" line per figure:
ERLE in dB over far-end-only stretches, and the talker's level in the AEC
output against its level at the microphone during double talk."""
import os
import sys

import numpy as np
from scipy import signal

FS = 16000
folder = sys.argv[1]
mic, aec, near = (np.fromfile(os.path.join(folder, name + ".f32"), "<f4").astype(np.float64)
                  for name in ("mic0", "aec0", "near"))


def power(x, start, stop):
    """Mean power density over 100 Hz - 7 kHz of x[start s, stop s)."""
    f, p = signal.welch(x[int(start * FS):int(stop * FS)], fs=FS, nperseg=512)
    band = (f >= 100) & (f <= 7000)
    return float(np.mean(p[band]))


gain = power(aec, 0.2, 0.9) / power(mic, 0.2, 0.9)
for name, (start, stop) in {"erle_10_13": (10, 13), "erle_14_15": (14, 15), "erle_17_18": (17, 18)}.items():
    print(name, 10 * np.log10(power(mic, start, stop) * gain / power(aec, start, stop)))
print("talker_db", 10 * np.log10(power(aec, 19, 21) / (gain * power(near, 19, 21))))
