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

# An edge-graph training step of a small CNN beside torch on one thread:
# 8 NHWC images of 16 x 16 x 4, a 3 x 3 convolution to 8 channels (padding
# 1), ReLU, 2 x 2 max pooling, a 3 x 3 convolution to 16 channels (padding
# 1); the loss is sum(y * g) for a fixed g. Forward and backward timed; the
# parameter gradients written in the filter layout (out, row, col, in).
import torch  # noqa: E402

torch.set_num_threads(1)
N, H, W, C, C1, C2 = 8, 16, 16, 4, 8, 16
cx = rng.normal(size=(N, H, W, C)).astype(np.float32)
cw1 = (rng.normal(size=(C1, 3, 3, C)) * 0.3).astype(np.float32)
cb1 = (rng.normal(size=C1) * 0.1).astype(np.float32)
cw2 = (rng.normal(size=(C2, 3, 3, C1)) * 0.2).astype(np.float32)
cb2 = (rng.normal(size=C2) * 0.1).astype(np.float32)
cg = rng.normal(size=(N, H // 2, W // 2, C2)).astype(np.float32)
tx = torch.from_numpy(cx).permute(0, 3, 1, 2).contiguous()
tg = torch.from_numpy(cg).permute(0, 3, 1, 2).contiguous()
params = [torch.from_numpy(a).permute(0, 3, 1, 2).contiguous().requires_grad_() if a.ndim == 4
          else torch.from_numpy(a).clone().requires_grad_() for a in (cw1, cb1, cw2, cb2)]


def step():
    for p in params:
        p.grad = None
    h = torch.nn.functional.conv2d(tx, params[0], params[1], padding=1).relu()
    h = torch.nn.functional.max_pool2d(h, 2, 2)
    y = torch.nn.functional.conv2d(h, params[2], params[3], padding=1)
    (y * tg).sum().backward()
    return [p.grad for p in params]


grads, seconds = best(step)
for name, a in [("cnn_x", cx), ("cnn_w1", cw1), ("cnn_b1", cb1), ("cnn_w2", cw2), ("cnn_b2", cb2), ("cnn_g", cg)]:
    write(folder, name, a.reshape(-1))
write(folder, "cnn_dw1", grads[0].permute(0, 2, 3, 1).numpy().reshape(-1))
write(folder, "cnn_db1", grads[1].numpy())
write(folder, "cnn_dw2", grads[2].permute(0, 2, 3, 1).numpy().reshape(-1))
write(folder, "cnn_db2", grads[3].numpy())
write(folder, "cnn_seconds", seconds)
