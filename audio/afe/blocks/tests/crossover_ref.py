"""References of the four-band crossover: scipy.signal.butter sections of
every listed frequency at 16 and 48 kHz, and the four bands of noise through
scipy.signal.sosfilt of the float32 sections, three samples late."""
import sys

import numpy as np
from scipy import signal

sys.dont_write_bytecode = True  # keep the source tree clean
from dsp_ref import F32, noise, save

LISTS = [
    [70, 75, 80, 85, 90, 95, 100, 105, 110, 115],
    [150, 155, 160, 165, 170, 175, 180, 185, 190, 195, 200, 205, 210, 215, 220, 225, 250, 275, 300, 325, 350,
     375, 400, 425, 450, 475, 500, 525, 550, 750, 875, 1000, 1250, 1500, 1750],
    [750, 875, 1000, 1250, 1500, 1750, 2000, 2250, 2500, 2750, 3000, 3250, 3500, 3750, 4000, 4250, 4500, 4750,
     5000, 7500],
]
RATES = [16000, 48000]
DELAY = 3


def sections(fc, fs):
    """(low-pass, high-pass, all-pass) as sos rows b0 b1 b2 1 a1 a2."""
    lp = signal.butter(2, fc, "lowpass", fs=fs, output="sos")[0]
    hp = signal.butter(2, fc, "highpass", fs=fs, output="sos")[0]
    a = lp[3:]
    ap = np.array([a[2], a[1], a[0], 1.0, a[1], a[2]])
    return lp, hp, ap


def table():
    rows = []
    for fs in RATES:
        for which, freqs in enumerate(LISTS):
            for fc in freqs:
                lp, hp, ap = sections(fc, fs)
                # a1 a2 b0 b1 b2 of each section, as the block reports them.
                rows.append([fs, which, fc] + [v for s in (lp, hp, ap) for v in (s[4], s[5], s[0], s[1], s[2])])
    save("table", np.array(rows, dtype=np.float64))


def f32(row):
    return row.astype(F32).astype(np.float64)


def bands(x, fs, low, mid, high):
    lo, mi, hi = (sections(f, fs) for f in (low, mid, high))
    chains = [
        [lo[0], lo[0], mi[2], hi[2]],
        [lo[1], lo[1], mi[0], mi[0], hi[2]],
        [lo[1], lo[1], mi[1], mi[1], hi[0], hi[0]],
        [lo[1], lo[1], mi[1], mi[1], hi[1], hi[1]],
    ]
    out = []
    for chain in chains:
        y = signal.sosfilt(np.array([f32(s) for s in chain]), x.astype(np.float64))
        out.append(np.concatenate([np.zeros(DELAY), y[:-DELAY]]))
    return out


def filtering():
    frame, frames, channels = 480, 4, 2
    for name, fs, freqs in (("default", 48000, (75, 165, 2250)), ("tuned", 48000, (100, 500, 4000)),
                            ("wide", 16000, (115, 1750, 7500))):
        x = np.stack([noise(frame * frames, 0.3) for _ in range(channels)])
        save(name + "_in", x)
        for c in range(channels):
            for b, y in enumerate(bands(x[c], fs, *freqs)):
                save("%s_band%d_ch%d" % (name, b, c), y)


table()
filtering()
