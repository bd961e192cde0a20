"""References of the FlexBF kernels: numpy.linalg solves of regularised 4x4
systems, and numpy.fft of the windowed STFT frames."""
import os
import sys

import numpy as np

sys.dont_write_bytecode = True  # keep the source tree clean
# The shared helpers live with the front end's other references.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../afe/blocks/tests"))
from dsp_ref import F32, RNG, noise, save

# Solves: 20 random systems, one ill-conditioned.
systems, rhs, solutions = [], [], []
for i in range(20):
    a = (RNG.standard_normal((4, 4)) + 1j * RNG.standard_normal((4, 4))).astype(np.complex64)
    if i == 0:
        a[:, 3] = a[:, 2] * 1.001 + 1e-3
    b = (RNG.standard_normal(4) + 1j * RNG.standard_normal(4)).astype(np.complex64)
    x = np.linalg.solve(a.astype(complex) + 1e-9 * np.eye(4), b.astype(complex))
    systems.append(a.T.ravel())  # column-major
    rhs.append(b)
    solutions.append(x)
save("solve_a", np.stack([np.array(systems).real, np.array(systems).imag], -1).astype(F32))
save("solve_b", np.stack([np.array(rhs).real, np.array(rhs).imag], -1).astype(F32))
save("solve_x", np.stack([np.array(solutions).real, np.array(solutions).imag], -1))

# STFT: three blocks of five channels; frames of the 736-sample buffers.
BLOCKS = 3
x = noise(5 * 512 * BLOCKS, 0.3).reshape(BLOCKS, 5, 512)
save("stft_in", x)
n = np.arange(256)
window = (0.25 * np.sin(np.pi * (n + 0.5) / 256) ** 2).astype(F32).astype(np.float64)
history = np.zeros((5, 224))
out = []
for blk in range(BLOCKS):
    buf = np.concatenate([history, x[blk].astype(np.float64)], axis=1)
    spectra = np.zeros((5, 16, 128), complex)
    for f in range(16):
        spectra[:, f, :] = np.fft.fft(buf[:, 32 * f:32 * f + 256] * window, axis=1)[:, :128]
    history = buf[:, 512:]
    out.append(spectra)
out = np.array(out)
save("stft_out", np.stack([out.real, out.imag], -1).ravel())

# Reconstruction: the Nyquist bin is not kept, so the signal is band-limited.
from scipy import signal  # noqa: E402

# Each channel is one continuous signal, cut into blocks of 512.
limited = signal.lfilter(signal.firwin(127, 0.8), [1.0], noise(5 * 512 * BLOCKS, 0.3).reshape(5, -1), axis=1)
save("stft_limited", limited.reshape(5, BLOCKS, 512).transpose(1, 0, 2).astype(F32))

# Covariance of one block of spectra against numpy.einsum.
X = (RNG.standard_normal((5, 16, 128)) + 1j * RNG.standard_normal((5, 16, 128))).astype(np.complex64)
X[3] = 0  # a silent channel
save("cov_in", np.stack([X.real, X.imag], -1).astype(F32))
R = np.einsum("itf,jtf->fij", np.conj(X.astype(complex)), X.astype(complex)) / 16  # R[f, i, j]
layout = R.transpose(2, 1, 0)  # [j][i][f]: f + 128 i + 640 j
save("cov_out", np.stack([layout.real, layout.imag], -1).ravel())

# Reference delay: 3 s of bursty reference noise through an echo path whose
# strongest tap is 2345 samples late (scipy.signal.lfilter), plus noise.
DELAY_TAP = 2345
seconds = 3
bursts = np.repeat(RNG.uniform(0.05, 1.0, seconds * 16000 // 800), 800)
far = (RNG.standard_normal(seconds * 16000) * 0.3 * bursts).astype(F32)
path = np.zeros(DELAY_TAP + 400)
path[DELAY_TAP - 200:DELAY_TAP - 200 + 600] = RNG.standard_normal(600) * 0.05
path[DELAY_TAP] = 0.8
near = signal.lfilter(path, [1.0], far.astype(np.float64)) + RNG.standard_normal(len(far)) * 1e-3
save("delay_ref", far)
save("delay_mic", near.astype(F32))
save("delay_tap", np.array([DELAY_TAP]))

# Echo coupling over 6 blocks: microphone 1 = coupled reference + speech-like
# noise; bin 7 of the reference silent. float64 transcription.
def covariance(X):
    return np.einsum("itf,jtf->fij", np.conj(X), X) / 16


coupling = np.where(np.arange(128) < 64, 0.3, 0.05)
offsets = np.where(np.arange(128) < 64, -6, np.where(np.arange(128) < 96, 15, 20))
est = np.full(128, -16.0)  # a converged coupling (the test presets it): masks between 0 and 1
clean = np.full(128, 1e-9)
masks, inputs = [], []
for blk in range(6):
    Xb = (RNG.standard_normal((5, 16, 128)) + 1j * RNG.standard_normal((5, 16, 128))) * 0.5
    Xb[4, :, 7] = 0
    Xb[0] = Xb[0] * (1.5 + blk * 0.1) + coupling * Xb[4]
    Xb = Xb.astype(np.complex64).astype(complex)
    R = covariance(Xb)  # [f, i, j]
    layout = R.transpose(2, 1, 0)
    inputs.append(np.stack([layout.real, layout.imag], -1).astype(F32))
    R = layout.astype(np.complex64).astype(complex).transpose(2, 1, 0)
    p0 = R[:, 0, 0].real
    H = R[:, 4, 0] / (R[:, 4, 4] + 1e-9)
    with np.errstate(divide="ignore"):
        c = 10 * np.log10(np.abs(H))
    est = np.where(c > est, est + 1.2132857, np.where(c < est, est - 0.012255412, est))
    e = est + offsets
    g = 10 ** (np.maximum(e, e.mean()) / 10)
    y = R[:, 4, 4].real * g
    base = np.minimum(p0, clean + 0.032517552 * np.maximum(p0 - y - clean, 1e-9)) / (p0 + 1e-9)
    G = np.where(p0 > 8 * y, 1.0, np.where(p0 > 4 * y, p0 / (p0 + y + 1e-9), base))
    clean = p0 * G ** 2
    G = np.where(R[:, 4, 4].real < 1e-8, 1.0, G)
    masks.append(G)
save("echo_cov", np.array(inputs))
save("echo_masks", np.array(masks))
