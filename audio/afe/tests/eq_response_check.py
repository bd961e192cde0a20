"""Measures equalisers' impulse responses with numpy.fft against
scipy.signal.freqz of the sections they were designed with. Arguments: a
folder, then case names; each case has NAME.ir (the impulse response, one
value a line) and NAME.sos (one section a line: b0 b1 b2 a1 a2). Prints one
line a case: "NAME worst_db span_db", the largest deviation in dB over 20 Hz
to 20 kHz and the designed response's range there (so a flat EQ shows)."""
import sys

import numpy as np
from scipy import signal

FS = 48000
folder = sys.argv[1]
for name in sys.argv[2:]:
    ir = np.loadtxt(f"{folder}/{name}.ir")
    sections = np.loadtxt(f"{folder}/{name}.sos", ndmin=2)
    f = np.fft.rfftfreq(len(ir), 1.0 / FS)
    band = (f >= 20) & (f <= 20000)
    measured = 20 * np.log10(np.abs(np.fft.rfft(ir))[band])
    h = np.ones(band.sum(), dtype=complex)
    for b0, b1, b2, a1, a2 in sections:
        _, hs = signal.freqz([b0, b1, b2], [1.0, a1, a2], worN=f[band], fs=FS)
        h *= hs
    designed = 20 * np.log10(np.abs(h))
    print(f"{name} {np.max(np.abs(measured - designed)):.6f} {designed.max() - designed.min():.6f}")
