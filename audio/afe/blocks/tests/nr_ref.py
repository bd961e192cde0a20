"""References of the call path's noise reduction: the received-signal
reducer's transform against scipy.signal.stft (periodic Hamming, 256 points,
half-frame hop) with the block's own frame dither added, and the welch
spectrum of stationary coloured noise with the block's scaled window; and
the scenes of both reducers: stationary noise alone, then speech-like bursts
(a harmonic complex with formant-like peaks, 300 ms on and off) in it."""
import sys

import numpy as np
from scipy import signal

sys.dont_write_bytecode = True  # keep the source tree clean
from dsp_ref import F32, RNG, save

FS = 16000
NFFT = 256
HOP = NFFT // 2


def dither():
    r = 41235902
    out = []
    for _ in range(HOP):
        r ^= (r << 13) & 0xFFFFFFFF
        r ^= r >> 17
        r ^= (r << 5) & 0xFFFFFFFF
        out.append(F32(F32(r) * F32(2.0 ** -46) - F32(2.0 ** -16)))
    return np.array(out, dtype=F32)


def coloured(n, scale):
    b, a = signal.butter(2, [300, 3000], btype="bandpass", fs=FS)
    return (signal.lfilter(b, a, RNG.standard_normal(n)) * scale + RNG.standard_normal(n) * scale * 0.1).astype(F32)


def with_dither(x):
    return (x.reshape(-1, HOP) + dither()).reshape(-1).astype(F32)


# The transform: 40 frames of noise and a tone.
t = np.arange(40 * HOP) / FS
x = (coloured(len(t), 0.2) + 0.3 * np.sin(2 * np.pi * 1234.5 * t)).astype(F32)
save("stft_in", x)
_, _, z = signal.stft(with_dither(x).astype(np.float64), window="hamming", nperseg=NFFT, noverlap=HOP,
                      boundary=None, padded=False)
z = z.T * HOP  # segments × bins; the block's window sums to the hop
save("stft_out", np.stack([z.real, z.imag], axis=-1).reshape(-1))

# Noise estimate: 20 s of the stationary noise and its expected periodogram.
noise = coloured(20 * FS, 0.05)
save("noise_in", noise)
hamming = signal.get_window("hamming", NFFT)
w = hamming * HOP / hamming.sum()
_, pxx = signal.welch(with_dither(noise).astype(np.float64), window=w, nperseg=NFFT, noverlap=HOP,
                      detrend=False, return_onesided=False, scaling="density", fs=1.0)
save("noise_psd", pxx[:HOP + 1] * np.sum(w ** 2))

# Scene: 4 s of noise alone, then bursts of a 150 Hz harmonic complex.
n = 10 * FS
tt = np.arange(n) / FS
voice = np.zeros(n)
for h in range(1, 21):
    f = 150.0 * h
    envelope = np.exp(-((f - 500) / 300) ** 2) + 0.6 * np.exp(-((f - 1500) / 400) ** 2) + 0.1
    voice += envelope * np.sin(2 * np.pi * f * tt + RNG.uniform(0, 2 * np.pi))
voice *= 0.1 / np.sqrt(np.mean(voice ** 2))
gate = ((tt >= 4.0) & (np.floor((tt - 4.0) / 0.3) % 2 == 0)).astype(float)
save("scene_noise", coloured(n, 0.01))
save("scene_voice", (voice * gate).astype(F32))
save("scene_gate", gate.astype(F32))
