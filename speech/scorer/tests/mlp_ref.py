#!/usr/bin/python3
"""numpy reference for the toolkit MLP scorer: an nnet1 network in the
binary token form (float affine layers, a sigmoid, the engine's SIMD
softmax), class counts with a zero count, global mean and variance
statistics of 4 features for a network input of 2 x 4 (spliced by the
front end), frames, and the scores numpy gives: max(ln posterior, -99)
- ln prior, the zero count's prior term the largest finite one.
Usage: mlp_ref.py OUTDIR"""
import os
import struct
import sys

import numpy as np

out = sys.argv[1]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "kaldi", "tests"))
import kaldi_ref  # noqa: E402

rng = np.random.default_rng(63)
D, S, HIDDEN, OUT, FRAMES = 4, 2, 6, 4, 9


def token(t):
    return t.encode() + b" "


def i32(v):
    return struct.pack("<bi", 4, v)


def fmat(m):
    m = np.asarray(m, dtype="<f4")
    return token("FM") + i32(m.shape[0]) + i32(m.shape[1]) + m.tobytes()


def fvec(v):
    v = np.asarray(v, dtype="<f4")
    return token("FV") + i32(len(v)) + v.tobytes()


def layer(marker, dout, din, payload=b""):
    return token(marker) + i32(dout) + i32(din) + payload


w1 = (rng.standard_normal((HIDDEN, D * S)) * 0.6).astype(np.float32)
b1 = (rng.standard_normal(HIDDEN) * 0.2).astype(np.float32)
w2 = (rng.standard_normal((OUT, HIDDEN)) * 1.5).astype(np.float32)
b2 = (rng.standard_normal(OUT) * 0.2).astype(np.float32)
with open(os.path.join(out, "mlp.nnet"), "wb") as f:
    f.write(b"\0B" + layer("<affinetransform>", HIDDEN, D * S, fmat(w1) + fvec(b1)) +
            layer("<sigmoid>", HIDDEN, HIDDEN) + layer("<affinetransform>", OUT, HIDDEN, fmat(w2) + fvec(b2)) +
            layer("<fastsoftmax>", OUT, OUT))

counts = np.array([10.0, 0.0, 30.0, 60.0])
with open(os.path.join(out, "counts.vec"), "w") as f:
    f.write(" [ " + " ".join("%g" % c for c in counts) + " ]\n")
with open(os.path.join(out, "zero_counts.vec"), "w") as f:
    f.write(" [ 0 0 0 0 ]\n")

# Statistics of 50 frames of 4 features: sums and sums of squares.
sample = rng.standard_normal((50, D)) * np.array([1.0, 2.0, 0.5, 3.0]) + np.array([0.5, -1.0, 2.0, 0.0])
stats = np.zeros((2, D + 1))
stats[0, :D], stats[1, :D], stats[0, D] = sample.sum(0), (sample ** 2).sum(0), len(sample)
kaldi_ref.write(out, "meanvar", stats)
wide = np.zeros((2, 10))
wide[0, 9] = 5
kaldi_ref.write(out, "meanvar_wide", wide)  # 9 features: wider than the network input

frames = (rng.standard_normal((FRAMES, D * S)) * 2).astype(np.float32)
mean = np.tile(stats[0, :D] / stats[0, D], S)
std = np.sqrt(np.tile(stats[1, :D] / stats[0, D], S) - mean ** 2)
x = (frames.astype(np.float64) - mean) / std
h = 1 / (1 + np.exp(-(x @ w1.T + b1)))
z = h @ w2.T + b2
post = np.exp(z - z.max(1, keepdims=True))
post /= post.sum(1, keepdims=True)
with np.errstate(divide="ignore"):
    prior = -np.log(counts / counts.sum())
prior[np.isinf(prior)] = prior[np.isfinite(prior)].max()
kaldi_ref.write(out, "mlp_frames", frames)
kaldi_ref.write(out, "mlp_scores", np.maximum(np.log(post), -99) + prior)
