"""References of the dereverberator: two-microphone scenes (an ideal
diffuse field for 5 cm spacing, and a point source reaching the second
microphone 3 samples late), their STFT frames as the block's sub-band input
(scipy.signal.stft, Hann, 256 points, half overlap) and the magnitude-squared
coherence of the same signals from scipy.signal.coherence."""
import sys

import numpy as np
from scipy import signal

sys.dont_write_bytecode = True  # keep the source tree clean
from dsp_ref import F32, RNG, save

FS = 16000
SECONDS = 16
SPACING = 0.05
SPEED = 342.0
NPERSEG = 256
BANDS = 128
n = FS * SECONDS


def frames(x1, x2):
    out = []
    for x in (x1, x2):
        _, _, z = signal.stft(x, FS, window="hann", nperseg=NPERSEG, noverlap=NPERSEG // 2,
                              boundary=None, padded=False)
        out.append(z[:BANDS].T)  # frames × bands
    z = np.stack(out, axis=1)  # frames × mic × bands
    return np.stack([z.real, z.imag], axis=-1).astype(F32)  # frames × mic × bands × (re, im)


def scene(name, x1, x2):
    save(name + "_frames", frames(x1, x2))
    _, c = signal.coherence(x1, x2, FS, window="hann", nperseg=NPERSEG)
    save(name + "_msc", c[:BANDS])


# Diffuse field: the second microphone shares sinc(2πfd/c) of the first's
# spectrum and is otherwise independent.
f = np.fft.rfftfreq(n, 1.0 / FS)
gamma = np.sinc(2 * f * SPACING / SPEED)  # numpy's sinc is sin(πx)/(πx)
n1 = np.fft.rfft(RNG.standard_normal(n))
n2 = np.fft.rfft(RNG.standard_normal(n))
d1 = np.fft.irfft(n1, n) * 0.1
d2 = np.fft.irfft(gamma * n1 + np.sqrt(1 - gamma ** 2) * n2, n) * 0.1
scene("diffuse", d1, d2)

s = RNG.standard_normal(n + 3) * 0.1
p1 = s[3:] + 0.01 * RNG.standard_normal(n)
p2 = s[:-3] + 0.01 * RNG.standard_normal(n)
scene("point", p1, p2)
