"""References of the voice activity detector's features: band energy,
weighted band sum and periodicity ratio of 128-sample frames (256-point
transform) in float64 numpy."""
import sys

import numpy as np

sys.dont_write_bytecode = True  # keep the source tree clean
from dsp_ref import F32, RNG, noise, save

A = 128
N = 2 * A
FS = 16000.0
t = np.arange(A) / FS
frames = [noise(A, 3000.0),
          (8000.0 * np.sin(2 * np.pi * 1500.0 * t)).astype(F32),
          sum((3000.0 / h) * np.sin(2 * np.pi * 150.0 * h * t + h) for h in range(1, 20)).astype(F32),
          np.zeros(A, dtype=F32),
          (noise(A, 500.0) + 4000.0 * np.sin(2 * np.pi * 440.0 * t)).astype(F32)]
energy, weighted, periodicity, autocorr = [], [], [], []
for x in frames:
    X = np.fft.fft(x.astype(np.float64), N)
    P = np.abs(X) ** 2
    k = np.arange(20, 81, 2)
    energy.append(P[k].sum())
    weighted.append(2.0 / N * (k * P[k]).sum())
    R = np.real(np.fft.fft(P))[:A] / N
    autocorr.append(R)
    hi, lo = -R[0], R[0]
    for i in range(32, 128):
        d = 0.8 * np.sqrt(max(0.0, 2 * (R[0] - R[i])))
        if d > hi:
            hi = d
        elif d < lo:
            lo = d
    periodicity.append(lo / hi if hi != 0 else 0.0)
save("frames", np.concatenate(frames))
save("energy", np.array(energy))
save("weighted", np.array(weighted))
save("periodicity", np.array(periodicity))
save("autocorr", np.concatenate(autocorr))
