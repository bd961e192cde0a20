#!/usr/bin/python3
"""The peer side of adaptation_bench: random i-vector problems and online
UBM statistics, timed in numpy (BLAS on one thread, CPU time after
start-up, best of three).

Usage: adaptation_bench.py FOLDER HELPERS - writes, per rank R in 100, 200,
400, FOLDER/solve_R_P.mat, _b.mat, _w.mat and _seconds.mat (one solve); and
for the online statistics (256 Gaussians, D 40, R 100, 10 s of frames) the
UBM, T, frames and posteriors, the i-vectors of both accumulators and their
seconds."""
import os
import sys
import time

os.environ["OPENBLAS_NUM_THREADS"] = "1"
import numpy as np  # noqa: E402

folder = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from kaldi_ref import write  # noqa: E402

rng = np.random.default_rng(20261220)
REPEAT = 20


def best(fn):
    times = []
    for _ in range(3):
        start = time.process_time()
        for _ in range(REPEAT):
            result = fn()
        times.append((time.process_time() - start) / REPEAT)
    return result, min(times)


for R in (100, 200, 400):
    A = rng.normal(size=(R, 3 * R)) / np.sqrt(3 * R)
    P = (A @ A.T).astype(np.float32)
    b = rng.normal(size=R).astype(np.float32)
    eye = np.eye(R, dtype=np.float32)
    w, seconds = best(lambda: np.linalg.solve(eye + P, b))
    write(folder, "solve_%d_P" % R, P)
    write(folder, "solve_%d_b" % R, b)
    write(folder, "solve_%d_w" % R, w)
    write(folder, "solve_%d_seconds" % R, seconds)

G, D, R, FRAMES, TOP = 256, 40, 100, 1000, 5
means = rng.normal(size=(G, D)).astype(np.float32)
inv_vars = rng.uniform(0.5, 2.0, size=(G, D)).astype(np.float32)
T = (rng.normal(size=(G * D, R)) * 0.05).astype(np.float32)
X = rng.normal(size=(FRAMES, D)).astype(np.float32)
logits = rng.normal(size=(FRAMES, G)) * 3
post = np.exp(logits - logits.max(axis=1, keepdims=True))
post = (post / post.sum(axis=1, keepdims=True)).astype(np.float32)
for name, a in [("ubm_means", means), ("ubm_inv_vars", inv_vars), ("ubm_T", T), ("frames", X), ("post", post)]:
    write(folder, name, a)
Tk = T.reshape(G, D, R)
tt_inv_cov = np.einsum("gdr,gd->grd", Tk, inv_vars)
tt_inv_cov_t = np.einsum("grd,gds->grs", tt_inv_cov, Tk)


def online_ivector(weights):
    """The i-vector of Gaussian posteriors `weights` (frames x G) in batched
    products: counts, centred first-order sums, both projections, solve."""
    N = weights.sum(axis=0)
    F = weights.T @ X - N[:, None] * means
    Pm = np.einsum("g,grs->rs", N, tt_inv_cov_t)
    lin = np.einsum("grd,gd->r", tt_inv_cov, F)
    w = np.linalg.solve(np.eye(R, dtype=np.float32) + Pm, lin)
    return w / np.linalg.norm(w)


# The partial accumulator keeps each frame's top posteriors only.
top = np.argpartition(-post, TOP - 1, axis=1)[:, :TOP]
masked = np.zeros_like(post)
np.put_along_axis(masked, top, np.take_along_axis(post, top, axis=1), axis=1)
sufficient = lambda: online_ivector(post)  # noqa: E731
partial = lambda: online_ivector(masked)  # noqa: E731

REPEAT = 3
w, seconds = best(sufficient)
write(folder, "sufficient_w", w)
write(folder, "sufficient_seconds", seconds)
w, seconds = best(partial)
write(folder, "partial_w", w)
write(folder, "partial_seconds", seconds)
