#!/usr/bin/python3
"""The numpy side of adaptation_bench: random i-vector problems and online
UBM statistics, solved and accumulated in numpy with BLAS on one thread.

Usage: adaptation_bench.py FOLDER HELPERS - writes, per rank R in 100, 200,
400, FOLDER/solve_R_P.mat and _b.mat; and for the online statistics (256
Gaussians, D 40, R 100, 10 s of frames) the UBM, T, frames and posteriors;
then serves bench/peer.h's requests: "time|save solve_R" (w of
(I + P) w = b by numpy.linalg.solve), "time|save sufficient|partial" (the
i-vector of either accumulator's statistics in batched products)."""
import ctypes
import os
import sys

os.environ["OPENBLAS_NUM_THREADS"] = "1"
import numpy as np  # noqa: E402
import peer  # noqa: E402

folder = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from kaldi_ref import write  # noqa: E402

# The benchmark times this thread alone: numpy's BLAS must not have helpers.
blas_threads = ctypes.CDLL("libopenblas.so.0").openblas_get_num_threads()
if blas_threads != 1:
    print("error: numpy's OpenBLAS runs %d threads" % blas_threads, flush=True)
    sys.exit(1)

rng = np.random.default_rng(20261220)
kernels = {}


def solver(P, b):
    eye = np.eye(len(b), dtype=np.float32)
    return lambda: np.linalg.solve(eye + P, b)


for R in (100, 200, 400):
    A = rng.normal(size=(R, 3 * R)) / np.sqrt(3 * R)
    P = (A @ A.T).astype(np.float32)
    b = rng.normal(size=R).astype(np.float32)
    write(folder, "solve_%d_P" % R, P)
    write(folder, "solve_%d_b" % R, b)
    kernels["solve_%d" % R] = solver(P, b)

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
kernels["sufficient"] = lambda: online_ivector(post)
kernels["partial"] = lambda: online_ivector(masked)
peer.serve(kernels)
