#!/usr/bin/python3
"""The peer side of scorer_bench: writes a random flat Gaussian-mixture
model (2,000 pdfs x 16 Gaussians x 40 dimensions) in the model file layout,
features of 20 s of frames and the half of the pdfs asked every frame, then
times, as CPU time after start-up (BLAS on one thread, best of three), numpy
computing the log-likelihoods of those pdfs for every frame in one batched
product and a log-sum-exp per pdf.

Usage: scorer_bench.py FOLDER HELPERS - writes FOLDER/flat.gmm,
FOLDER/features.mat, FOLDER/asked.mat, FOLDER/scores.mat (the floor's
results) and FOLDER/seconds.mat (CPU seconds of the floor)."""
import os
import struct
import sys
import time

os.environ["OPENBLAS_NUM_THREADS"] = "1"
import numpy as np  # noqa: E402

folder = sys.argv[1]
sys.path.insert(0, sys.argv[2])
import kaldi_ref  # noqa: E402

PDFS, GAUSS, DIM, FRAMES = 2000, 16, 40, 2000
rng = np.random.default_rng(20261219)
w = rng.uniform(0.2, 1.0, (PDFS, GAUSS))
w /= w.sum(axis=1, keepdims=True)
means = rng.uniform(-0.4, 0.4, (PDFS * GAUSS, DIM))
var = rng.uniform(0.8, 1.6, (PDFS * GAUSS, DIM))
gconst = (np.log(w).reshape(-1) - 0.5 * np.sum(np.log(2 * np.pi * var) + means * means / var, axis=1)).astype(
    np.float32)
miv = (means / var).astype(np.float32)
iv = (1.0 / var).astype(np.float32)
x = rng.uniform(-1.0, 1.0, (FRAMES, DIM)).astype(np.float32)
asked = np.sort(rng.choice(PDFS, PDFS // 2, replace=False))

data = bytearray(b"flat-diag-gmm-model\0")
data += bytes(128 - len(data))


def i32(*values):
    for v in values:
        data.extend(struct.pack("<i", v))


def pad():
    data.extend(bytes((-len(data)) % 16))


def array(values, dtype):
    values = np.asarray(values, dtype=dtype)
    i32(0x10, len(values), 0)
    pad()
    data.extend(values.tobytes())


def matrix(m):
    i32(0x10, m.shape[0], 0, m.shape[1], 0, m.shape[1], 0)
    pad()
    data.extend(np.ascontiguousarray(m, dtype="<f4").tobytes())


i32(1)
array(gconst, "<f4")
matrix(miv)
i32(1)
matrix(iv)
i32(1)
array(np.arange(PDFS + 1) * GAUSS, "<i4")
array(np.zeros(PDFS * GAUSS), "<f4")
with open(os.path.join(folder, "flat.gmm"), "wb") as f:
    f.write(data)

# The floor: the asked pdfs' Gaussians for every frame in one product.
rows = (asked[:, None] * GAUSS + np.arange(GAUSS)[None, :]).reshape(-1)
g, m, v = gconst[rows], miv[rows].T.copy(), (-0.5 * iv[rows]).T.copy()


def floor():
    ll = g[None, :] + x @ m + (x * x) @ v
    ll = ll.reshape(FRAMES, len(asked), GAUSS)
    top = ll.max(axis=2, keepdims=True)
    return (top + np.log(np.exp(ll - top).sum(axis=2, keepdims=True)))[:, :, 0]


best = float("inf")
for _ in range(3):
    start = time.process_time()
    scores = floor()
    best = min(best, time.process_time() - start)
kaldi_ref.write(folder, "features", x)
kaldi_ref.write(folder, "asked", asked)
kaldi_ref.write(folder, "scores", scores)
kaldi_ref.write(folder, "seconds", np.array([best]))
