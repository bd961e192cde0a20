"""Reference of the FlexBF spatial core: a float64 transcription of the
target-bin mask, the RTF update, the blocking matrix, the canceller solve,
its adaptation decision and the output, over a few blocks of a scene with a
talker in bins 10-69, a coupled reference channel and diffuse noise."""
import os
import sys

import numpy as np

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../afe/blocks/tests"))
from dsp_ref import F32, save

RNG = np.random.default_rng(4210)
BINS, FRAMES, BLOCKS = 128, 16, 16
k = np.arange(BINS)


class Tracker:
    def __init__(self, up, down, start):
        self.up, self.down, self.est = up, down, np.full(BINS, start, np.float64)

    def step(self, x):
        self.est = np.where(x > self.est, self.est + self.up, np.where(x < self.est, self.est + self.down, self.est))
        return self.est.copy()


def cdiv(a, b):
    return a / b


def target_mask(st, S, snr, frame_snr):
    mag = np.abs(S[:, 0, 0])
    mask = snr > -3
    if frame_snr < -30:
        mask[:] = False
    with np.errstate(divide="ignore"):
        level = 10 * np.log10(mag)
    mask &= level > st["floor"].step(level) - 3
    cross = np.mean([np.abs(S[:, 0, m]) for m in range(1, 4)], axis=0)
    auto = np.mean([S[:, m, m].real for m in range(1, 4)], axis=0)
    coh = 10 * np.log10(cross) - 5 * np.log10(np.maximum(S[:, 0, 0].real * auto, 1e-9))
    mask &= coh > st["coherence"].step(coh) - 3
    if mag[mask].sum() < 0.001 * mag[~mask].sum() or mask.sum() <= 3:
        mask[:] = False
    return mask


def floored_log(z):
    l = np.log(z)
    return np.maximum(l.real, np.log(1e-9)) + 1j * l.imag


def step(st, X, S, p1, snr, frame_snr, mu):
    presence = 1 - 1 / (1 + np.exp(snr / 10 * 2.3025851))
    cand = np.zeros((4, BINS), complex)
    for m in range(1, 4):
        cand[m] = S[:, 0, m] / (S[:, 0, 0] + 1e-9)
    tmask = target_mask(st, S, snr, frame_snr)
    rtf = st["rtf"]
    L = floored_log(rtf[1:4])
    z = np.nonzero(tmask)[0]
    L[:, z] += presence[z] * (floored_log(cand[1:4, z]) - L[:, z])
    newc = rtf.copy()
    newc[1:4] = np.exp(L) + 1e-9
    rtf += mu * (newc - rtf)
    gsc = st["gsc"]
    W = np.zeros((BINS, 5, 5), complex)
    newP, oldP, newg = np.zeros(BINS), np.zeros(BINS), np.zeros((5, BINS), complex)
    for b in range(BINS):
        B = np.eye(5, dtype=complex)
        B[1:4, 0] = -rtf[1:4, b]
        W[b] = np.conj(B) @ S[b] @ B.T
        M = W[b] + 0.366098404 * np.diag(np.diag(W[b]))
        g = np.concatenate([[-1], np.linalg.solve(M[1:, 1:] + 1e-9 * np.eye(4), M[1:, 0])])
        newg[:, b] = g
        gsc[0, b] = -1
        newP[b] = np.real(np.conj(g) @ M @ g)
        oldP[b] = np.real(np.conj(gsc[:, b]) @ M @ gsc[:, b])
    red = 10 * np.log10(np.maximum(newP, 1e-9) / (p1 + 1e-9))
    t1, t2 = st["red"][0].step(red), st["red"][1].step(red)
    st["red"][2].step(red)
    adapt = ((snr < 0) & ~(red >= t2)) | (red < t1) | (oldP > 4 * p1)
    gsc[1:5, adapt] = newg[1:5, adapt]
    gsc[1:4, ~adapt] *= 0.8500275611877441
    for b in np.nonzero(~tmask)[0]:
        M = W[b] + 1e-9
        M[4, 4] += 1e-6
        g4 = (M[4, 0] - sum(M[4, m] * gsc[m, b] for m in range(1, 4))) / (M[4, 4] + 1e-9)
        gsc[0, b] = -1
        gsc[4, b] = g4 - mu[b] * (g4 - gsc[4, b])
    a = 1 + np.sum(gsc[1:4] * rtf[1:4], axis=0)
    Y = a * X[0] - np.einsum("mb,mfb->fb", gsc[1:5], X[1:5])
    return Y, tmask, adapt, newP, oldP


far = 0.24990645 * np.exp(1j * np.deg2rad(-1.17015) * k)
den = 0.25683866 + 1e-9
H = np.zeros((4, BINS), complex)
H[1], H[2], H[3] = 0.25683866 / den, far / den, far / den
st = {"rtf": H + 1e-9, "gsc": np.zeros((5, BINS), complex),
      "floor": Tracker(0.8068328, -0.0896481, -60.0), "coherence": Tracker(0.059483137, -0.0066092373, -0.5),
      "red": [Tracker(0.037712775, -0.33941498, -10.0), Tracker(0.18856388, -0.18856388, -5.0),
              Tracker(0.33941498, -0.037712775, 0.0)]}

# The talker reaches microphones 2-4 through transfer functions near the
# stored table; the loudspeaker couples into all four microphones.
talker_bins = (k >= 10) & (k < 70)
h = np.stack([np.ones(BINS), H[1] * 1.1 * np.exp(0.2j), H[2] * 0.9 * np.exp(-0.3j), H[3] * np.exp(0.1j)])
coupling = (RNG.standard_normal((4, BINS)) + 1j * RNG.standard_normal((4, BINS))) * 0.3


def cn(*shape):
    return (RNG.standard_normal(shape) + 1j * RNG.standard_normal(shape)) / np.sqrt(2)


names = ["spectra", "cov", "p1", "snr", "frame_snr", "mu", "out", "tmask", "adapt", "newp", "oldp", "gsc", "rtf"]
saved = {n: [] for n in names}
for blk in range(BLOCKS):
    s = cn(FRAMES, BINS) * np.where(talker_bins, 3.0, 0.0)
    ref = cn(FRAMES, BINS)
    X = np.zeros((5, FRAMES, BINS), complex)
    for m in range(4):
        X[m] = h[m] * s + coupling[m] * ref + 0.2 * cn(FRAMES, BINS)
    X[4] = ref
    X = X.astype(np.complex64)
    S32 = (np.einsum("itf,jtf->fij", np.conj(X.astype(complex)), X.astype(complex)) / FRAMES).astype(np.complex64)
    S = S32.astype(complex)
    p1 = S[:, 0, 0].real.astype(F32).astype(np.float64)
    snr = np.where(talker_bins, 10.0, RNG.uniform(-15, 5, BINS)).astype(F32).astype(np.float64)
    frame_snr = 5.0
    mu = RNG.uniform(0.2, 0.9, BINS).astype(F32).astype(np.float64)
    Y, tmask, adapt, newp, oldp = step(st, X.astype(complex), S, p1, snr, frame_snr, mu)
    layout = S32.transpose(2, 1, 0)  # [j][i][f]
    for n, v in [("spectra", np.stack([X.real, X.imag], -1).astype(F32)),
                 ("cov", np.stack([layout.real, layout.imag], -1).astype(F32)),
                 ("p1", p1.astype(F32)), ("snr", snr.astype(F32)), ("frame_snr", np.array([frame_snr], F32)),
                 ("mu", mu.astype(F32)), ("out", np.stack([Y.real, Y.imag], -1)), ("tmask", tmask.astype(int)),
                 ("adapt", adapt.astype(int)), ("newp", newp), ("oldp", oldp),
                 ("gsc", np.stack([st["gsc"].real, st["gsc"].imag], -1)),
                 ("rtf", np.stack([st["rtf"].real, st["rtf"].imag], -1))]:
        saved[n].append(v)
for n in names:
    save("core_" + n, np.array(saved[n]))
