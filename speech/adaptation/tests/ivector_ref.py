"""I-vector statistics computed directly from their definitions: per frame
and Gaussian the projected precision and linear terms, the frame weights of
exponential forgetting, the UBM's zeroth- and first-order sums over delta
features, and the i-vector solve."""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "kaldi", "tests"))
from kaldi_ref import write  # noqa: E402

out = sys.argv[1]
rng = np.random.default_rng(11)
G, D, R, Q = 6, 3, 4, 4
discarded = G - Q
means = rng.normal(size=(G, D))
inv_vars = rng.uniform(0.5, 2.0, size=(G, D))
T = rng.normal(size=(Q * D, R)) * 0.5
frames = rng.normal(size=(9, D))
post = np.zeros((9, G))
for t in range(9):
    for c in rng.choice(G, size=2, replace=False):
        post[t, c] = rng.uniform(0.1, 1.0)
post[3] = 0
post[3, 0] = 0.7  # only discarded pdfs
post[3, 1] = 0.3
for name, a in [("means", means), ("inv_vars", inv_vars), ("T", T), ("frames", frames), ("post", post)]:
    write(out, name, a)

tt_inv_cov = [T[k * D:(k + 1) * D].T @ np.diag(inv_vars[discarded + k]) for k in range(Q)]
tt_inv_cov_t = [tt_inv_cov[k] @ T[k * D:(k + 1) * D] for k in range(Q)]
write(out, "tt_inv_cov_2", tt_inv_cov[2])
write(out, "tt_inv_cov_t_2", tt_inv_cov_t[2])


def call(P, b, n, rows, utt_decay, frame_decay):
    used = [t for t in rows if any(post[t, c] > 0 for c in range(discarded, G))]
    m = len(used)
    # The earlier statistics age by the utterance decay and by one frame
    # decay per used frame; the newest frame weighs 1.
    age = utt_decay * frame_decay ** m
    P, b, n = P * age, b * age, n * age
    for j, t in enumerate(used):
        w = frame_decay ** (m - 1 - j)
        for c in range(discarded, G):
            if post[t, c] == 0:
                continue
            k = c - discarded
            g = post[t, c] * w
            P = P + g * tt_inv_cov_t[k]
            b = b + tt_inv_cov[k] @ (g * (frames[t] - means[c]))
    return P, b, n + sum(frame_decay ** (m - 1 - j) for j in range(m))


cases = {"plain": (1.0, 1.0), "decaying": (0.9, 0.8), "last_frame": (1.0, 0.0)}
for name, (ud, fd) in cases.items():
    P, b, n = np.zeros((R, R)), np.zeros(R), 0.0
    # frames 0-4, then an empty utterance, then 5-8
    for rows in (range(0, 5), range(0, 0), range(5, 9)):
        Pn, bn, nn = call(P, b, n, list(rows), ud, fd)
        P, b, n = Pn, bn, nn
    write(out, name + "_P", P)
    write(out, name + "_b", b)
    write(out, name + "_n", n)
    write(out, name + "_w", np.linalg.solve(np.eye(R) + P, b))

# UBM sums over first-order deltas with a window of 2.
W = 2
clamp = lambda t: min(max(t, 0), len(frames) - 1)  # noqa: E731
norm = 2 * sum(k * k for k in range(1, W + 1))
deltas = np.array([sum(k * frames[clamp(t + k)] for k in range(-W, W + 1)) / norm for t in range(len(frames))])
Y = np.hstack([frames, deltas])
weights = np.array([1, 0, 0.5, 1, 1, 0, 2, 1, 1], dtype=float)
ubm_post = rng.dirichlet(np.ones(G), size=len(frames))
write(out, "ubm_post", ubm_post)
write(out, "ubm_weights", weights)
write(out, "ubm_N", (weights[:, None] * ubm_post).sum(axis=0))
write(out, "ubm_F", (weights[:, None] * ubm_post).T @ Y)

# Online statistics over the same UBM (the T covering its last Q Gaussians)
# with every frame of weight 1: all Gaussians, and the two largest only.
def online_ivector(top):
    P, b = np.zeros((R, R)), np.zeros(R)
    for t in range(len(frames)):
        chosen = np.argsort(-ubm_post[t])[:top]
        for g in chosen:
            if g < discarded:
                continue
            k = g - discarded
            P += ubm_post[t, g] * tt_inv_cov_t[k]
            b += tt_inv_cov[k] @ (ubm_post[t, g] * (frames[t] - means[g]))
    w = np.linalg.solve(np.eye(R) + P, b)
    return w / np.linalg.norm(w)


write(out, "online_all", online_ivector(G))
write(out, "online_top2", online_ivector(2))
