"""numpy transcriptions of the DFT analysis and synthesis stages (a
scipy.signal.firwin prototype of four polyphase branches), and a
reconstructing pair for the round trip: analysis with a square-root Hann
window of N points, synthesis with the same window one sample later (the
bank's reversed-then-conjugated spectrum turns into a one-sample rotation),
scaled so that the round trip returns the input; its delay is found by
correlation."""
import sys

import numpy as np
from scipy import signal

sys.dont_write_bytecode = True  # keep the source tree clean
from dsp_ref import F32, noise, save

N, H = 64, 16
L = 4 * N
FRAMES = 120


def analyse(x, window, L=L):
    hist = np.zeros(L)
    out = []
    for f in range(len(x) // H):
        hist = np.concatenate([hist[H:], x[f * H:(f + 1) * H]])
        u = (hist * window).reshape(L // N, N).sum(axis=0)
        spec = np.fft.rfft(u[::-1])[: N // 2]
        out.append(np.conj(spec))
    return np.array(out)


def synthesise(frames, window, L=L):
    overlap = np.zeros(L - H)
    q = L // H
    out = []
    for bins in frames:
        y = np.fft.irfft(np.concatenate([bins, [0.0]]), N)
        z = np.array([y[t % N] * window[t] for t in range(L)]).reshape(q, H)
        samples = (z[0] + overlap[:H]) * 2 * H
        new = np.zeros(L - H)
        for i in range(1, q - 1):
            new[(i - 1) * H:i * H] = z[i] + overlap[i * H:(i + 1) * H]
        new[(q - 2) * H:] = z[q - 1]
        overlap = new
        out.append(samples)
    return np.concatenate(out)


# Transcriptions over a firwin prototype of L taps.
x = noise(FRAMES * H, 0.3)
proto = signal.firwin(L, 1.2 / N).astype(F32)
save("fb_in", x)
save("fb_window", proto)
spectra = analyse(x.astype(np.float64), proto.astype(np.float64))
save("fb_bins", np.stack([spectra.real, spectra.imag], axis=2).ravel())
save("fb_synth", synthesise(spectra, proto.astype(np.float64)))

# The round trip (P = 1) on a signal without content near the Nyquist band,
# which the bank does not carry.
band_limited = signal.lfilter(signal.firwin(63, 0.8), [1.0], x.astype(np.float64)).astype(F32)
w = np.sqrt(signal.get_window("hann", N))
ws = np.concatenate([[0.0], w[:-1]])
first = synthesise(analyse(band_limited.astype(np.float64), w, N), ws, N)
lags = np.arange(0, 2 * N)
corr = [np.dot(first[lag:], band_limited[: len(x) - lag]) for lag in lags]
delay = int(lags[np.argmax(np.abs(corr))])
gain = corr[delay] / np.dot(band_limited[: len(x) - delay], band_limited[: len(x) - delay])
save("rt_in", band_limited)
save("rt_analysis_window", (w / np.sqrt(gain)).astype(F32))
save("rt_synthesis_window", (ws / np.sqrt(gain)).astype(F32))
save("rt_delay", np.array([delay]))

# FBF_V2: 3 microphones, 2 beams, 3 taps, 8 bands, two coefficient sets in
# the order beam, microphone, band, tap; beams of 6 frames.
T, K, B, BANDS, F = 3, 3, 2, 8, 6
sets = []
for name in ("fbf_normal", "fbf_diffused"):
    c = noise(2 * T * BANDS * K * B, 0.5)
    save(name, c)
    sets.append((c[0::2] + 1j * c[1::2]).astype(np.complex128).reshape(B, K, BANDS, T))
mics = noise(2 * F * K * BANDS)
save("fbf_mics", mics)
m = (mics[0::2] + 1j * mics[1::2]).astype(np.complex128).reshape(F, K, BANDS)
for which, name in ((0, "fbf_beams_normal"), (1, "fbf_beams_diffused")):
    out = np.zeros((F, B, BANDS), complex)
    for f in range(F):
        for t in range(T):
            if f - t >= 0:
                out[f] += np.einsum("kn,bkn->bn", m[f - t], sets[which][:, :, :, t])
    save(name, np.stack([out.real, out.imag], axis=-1).ravel())
