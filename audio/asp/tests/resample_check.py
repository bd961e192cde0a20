#!/usr/bin/python3
"""Checks a 48 kHz stereo int16 file made from a 1 kHz tone written at
44.1 kHz: amplitude within 0.1 dB and frequency of what
scipy.signal.resample_poly(x, 160, 147) gives, everything else at least
50 dB down (welch).

usage: resample_check.py INPUT_44K1 OUTPUT_48K"""
import sys

import numpy as np
from scipy import signal


def tone(x, fs):
    f, p = signal.welch(x, fs=fs, window="blackmanharris", nperseg=8192)
    peak = np.argmax(p)
    band = (f > f[peak] - 100) & (f < f[peak] + 100)
    rest = p[~band].max()
    return f[peak], p[band].sum(), 10 * np.log10(p[peak] / rest)


def main():
    x = np.fromfile(sys.argv[1], dtype=np.int16).reshape(-1, 2)[:, 0].astype(np.float64)
    y = np.fromfile(sys.argv[2], dtype=np.int16).reshape(-1, 2)[:, 0].astype(np.float64)
    y = y[2000:]  # past the filter's start
    ref = signal.resample_poly(x, 160, 147)[2000:len(y) + 2000]
    f_ref, p_ref, _ = tone(ref, 48000)
    f_got, p_got, margin = tone(y, 48000)
    db = 10 * np.log10(p_got / p_ref)
    print(f"freq {f_got:.1f} ref {f_ref:.1f} level {db:+.3f} dB margin {margin:.1f} dB")
    ok = abs(f_got - f_ref) < 1e-6 and abs(db) <= 0.1 and margin >= 50
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
