"""Measures runs of the speech echo scene (tests/speech_echo_ref.py) with
scipy.signal.welch over 100 Hz - 7 kHz. Arguments: the folder holding
mic0.f32 (microphone 0 as fed) and near.f32 (the talker at microphone 0),
then the names of the outputs to measure (NAME.f32 in the folder, at
16 kHz, as long as the microphone). Each output's gain comes from the first
second (talker alone, no far end), and so does its latency: the output is
moved back by the lag at which it best matches the microphone there. Prints "NAME erle_A_B value" for every
one-second far-end-only stretch from 2 to 24 s (ERLE in dB) and
"NAME talker_db value", the talker's level in the output against its level
at the microphone during double talk (13-16 s)."""
import os
import sys

import numpy as np
from scipy import signal

FS = 16000
DOUBLE_TALK = (13, 16)
MAX_LATENCY = 2048
folder = sys.argv[1]


def load(name):
    return np.fromfile(os.path.join(folder, name + ".f32"), "<f4").astype(np.float64)


def power(x, start, stop):
    """Mean power density over 100 Hz - 7 kHz of x[start s, stop s)."""
    f, p = signal.welch(x[int(start * FS):int(stop * FS)], fs=FS, nperseg=512)
    band = (f >= 100) & (f <= 7000)
    return float(np.mean(p[band]))


def aligned(out, mic):
    """out moved back by its latency against mic over the first second."""
    a, b = out[int(0.2 * FS):FS], mic[int(0.2 * FS):FS]
    corr = signal.correlate(a, b, mode="full")[len(b) - 1:len(b) - 1 + MAX_LATENCY]
    lag = int(np.argmax(np.abs(corr)))
    return np.concatenate([out[lag:], np.zeros(lag)])


mic, near = load("mic0"), load("near")
for name in sys.argv[2:]:
    out = aligned(load(name), mic)
    gain = power(out, 0.2, 0.9) / power(mic, 0.2, 0.9)
    for start in range(2, 24):
        if DOUBLE_TALK[0] - 1 < start < DOUBLE_TALK[1]:
            continue
        erle = 10 * np.log10(power(mic, start, start + 1) * gain / power(out, start, start + 1))
        print(name, "erle_%d_%d" % (start, start + 1), "%.2f" % erle)
    talker = power(out, *DOUBLE_TALK) / (gain * power(near, *DOUBLE_TALK))
    print(name, "talker_db", "%.2f" % (10 * np.log10(talker)))
