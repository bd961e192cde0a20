"""Reference of the audio-feature bands: 400-sample windows (Hann to the
power 0.85) every 160 samples, 512-point spectra, 32 band magnitudes, and
the background-compensated average of the 60 newest frames against the 50
frames 60 to 109 frames old, in float64 numpy."""
import sys

import numpy as np

sys.dont_write_bytecode = True  # keep the source tree clean
from dsp_ref import F32, RNG, noise, save

FRAME, TOTAL = 128, 128 * 250
t = np.arange(TOTAL) / 16000.0
x = noise(TOTAL, 0.01)
x[TOTAL // 2:] += (0.2 * np.sin(2 * np.pi * 1000.0 * t[TOTAL // 2:])).astype(F32)  # 1 kHz: band 4
x = x.astype(F32)
save("signal", x)

w = (0.5 - 0.5 * np.cos(2 * np.pi * np.arange(400) / 399)) ** 0.85
s = x.astype(np.float64) * 32768.0
frames = []
start = 0
while start + 400 <= TOTAL:
    spectrum = np.fft.rfft(w * s[start:start + 400], 512)
    mag = np.abs(spectrum[:256])
    frames.append(mag.reshape(32, 8).sum(axis=1))
    start += 160
frames = np.array(frames)
n = len(frames)
hist = np.zeros((n + 110, 32))
hist[110:] = frames
background = hist[110 + n - 110:110 + n - 60].sum(axis=0) / 50.0  # ages 60 … 109
recent = hist[110 + n - 60:110 + n]
comp = np.where(recent < 1.5 * background, np.maximum(recent - 0.707 * background, 0), recent)
avg = comp.mean(axis=0)
save("features", 20 * np.log10(np.maximum(avg, 1.0)))
save("latest", frames[-1])
save("count", np.array([n]))
