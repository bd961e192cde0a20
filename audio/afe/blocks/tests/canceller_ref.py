"""References of the sub-band generic canceller: a float64 transcription of
its leaky normalised LMS over 50 frames of sub-band signals, and a time-domain
echo scene (reference noise through a known FIR path by lfilter, plus noise)
for the echo return loss enhancement."""
import sys

import numpy as np
from scipy import signal

sys.dont_write_bytecode = True  # keep the source tree clean
from dsp_ref import F32, RNG, noise, save

# --- transcription: one input, one reference, 16 bands, 4 taps.
BANDS, FRAMES, TAPS = 16, 50, 4
STEP, LEAK, REG = 0.5, 0.999, 1e-3 * TAPS * 16 / 16.0


def complex_noise(*shape):
    return (RNG.standard_normal(shape) + 1j * RNG.standard_normal(shape)).astype(np.complex64)


X = complex_noise(FRAMES, BANDS)
path = complex_noise(TAPS, BANDS) * 0.5
D = np.zeros((FRAMES, BANDS), np.complex64)
for n in range(FRAMES):
    for k in range(TAPS):
        if n - k >= 0:
            D[n] += path[k] * X[n - k]
D += complex_noise(FRAMES, BANDS) * np.float32(0.01)

alpha = 1 - 1 / TAPS
S = np.zeros(BANDS)
W = np.zeros((TAPS, BANDS), complex)
mu_e = np.zeros(BANDS, complex)
errors = []


def past(n, age):
    return X[n - age].astype(complex) if n - age >= 0 else np.zeros(BANDS, complex)


for n in range(FRAMES):
    x = X[n].astype(complex)
    p = np.abs(x) ** 2
    S = alpha * S + (p - alpha * p)
    norm = 1 / (TAPS * S + REG)
    for t in range(TAPS):
        W[t] = LEAK * W[t] + np.conj(past(n, TAPS - t)) * mu_e
    est = sum(past(n, TAPS - 1 - t) * W[t] for t in range(TAPS))
    e = D[n] - est
    errors.append(e)
    mu_e = STEP * norm * e


def split(z):
    return np.stack([z.real, z.imag], axis=-1)


save("tr_ref", split(X).astype(F32))
save("tr_mic", split(D).astype(F32))
save("tr_taps", split(W))
save("tr_errors", split(np.array(errors)))
save("tr_reg", np.array([REG]))

# --- echo scene at 16 kHz: 6 s of reference, a 25 ms FIR path 40 samples late.
FS, SECONDS = 16000, 6
ref = noise(FS * SECONDS, 0.3)
h = np.zeros(440)
h[40:] = RNG.standard_normal(400) * np.exp(-np.arange(400) / 80.0) * 0.3
echo = signal.lfilter(h, [1.0], ref.astype(np.float64))
mic = echo + RNG.standard_normal(len(echo)) * np.sqrt(np.mean(echo ** 2)) * 10 ** (-45 / 20)
save("echo_ref", ref)
save("echo_mic", mic.astype(F32))
save("echo_window", np.sqrt(signal.get_window("hann", 128)).astype(F32))
