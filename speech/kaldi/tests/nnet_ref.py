#!/usr/bin/python3
"""numpy reference for the nnet1 tests: a network written in Kaldi's binary
nnet1 form (lower-case markers, output and input dimension, payload) from
numpy weights, input frames, and the output numpy computes.
Usage: nnet_ref.py OUTDIR"""
import os
import struct
import sys

import numpy as np

sys.path.insert(0, sys.path[0])
import kaldi_ref  # noqa: E402

out = sys.argv[1]
rng = np.random.default_rng(20261219)


def token(t):
    return t.encode() + b" "


def i32(v):
    return struct.pack("<bi", 4, v)


def fvec(v):
    v = np.asarray(v, dtype="<f4")
    return token("FV") + i32(len(v)) + v.tobytes()


def fmat(m):
    m = np.asarray(m, dtype="<f4")
    return token("FM") + i32(m.shape[0]) + i32(m.shape[1]) + m.tobytes()


def ivec(v):
    return struct.pack("<bi", 4, len(v)) + struct.pack("<%di" % len(v), *v)


def layer(marker, dout, din, payload=b""):
    return token(marker) + i32(dout) + i32(din) + payload


def sigmoid(x):
    return 1.0 / (1.0 + np.exp(-x))


frames = rng.standard_normal((7, 3)).astype(np.float32)
offsets = [-2, 0, 1]
shift = rng.standard_normal(9).astype(np.float32)
scale = rng.uniform(0.5, 2.0, 9).astype(np.float32)
w1 = (rng.standard_normal((6, 9)) * 0.5).astype(np.float32)
b1 = rng.standard_normal(6).astype(np.float32)
w2 = (rng.standard_normal((5, 6)) * 0.5).astype(np.float32)
b2 = rng.standard_normal(5).astype(np.float32)
rbm_w = (rng.standard_normal((4, 5)) * 0.5).astype(np.float32)
rbm_vb = rng.standard_normal(5).astype(np.float32)
rbm_hb = rng.standard_normal(4).astype(np.float32)
copy_idx = [3, 1, 4, 2]  # 1-based
w3 = (rng.standard_normal((3, 4)) * 0.5).astype(np.float32)
b3 = rng.standard_normal(3).astype(np.float32)

net = b"\0B"
net += layer("<splice>", 9, 3, ivec(offsets))
net += layer("<addshift>", 9, 9, fvec(shift))
net += layer("<rescale>", 9, 9, fvec(scale))
net += layer("<affinetransform>", 6, 9, fmat(w1) + fvec(b1))
net += layer("<sigmoid>", 6, 6)
net += layer("<affinetransform>", 5, 6, fmat(w2) + fvec(b2))
net += layer("<tanh>", 5, 5)
net += layer("<rbm>", 4, 5, token("gauss") + token("bern") + fmat(rbm_w) + fvec(rbm_vb) + fvec(rbm_hb))
net += layer("<copy>", 4, 4, ivec(copy_idx))
net += layer("<dropout>", 4, 4)
net += layer("<affinetransform>", 3, 4, fmat(w3) + fvec(b3))
net += layer("<softmax>", 3, 3)
with open(os.path.join(out, "network.nnet"), "wb") as f:
    f.write(net)

x = frames.astype(np.float64)
rows = x.shape[0]
x = np.hstack([x[np.clip(np.arange(rows) + o, 0, rows - 1)] for o in offsets])
x = (x + shift) * scale
x = sigmoid(x @ w1.T + b1)
x = np.tanh(x @ w2.T + b2)
x = sigmoid(x @ rbm_w.T + rbm_hb)
x = x[:, [i - 1 for i in copy_idx]]
x = x @ w3.T + b3
x = np.exp(x - x.max(axis=1, keepdims=True))
x /= x.sum(axis=1, keepdims=True)
kaldi_ref.write(out, "frames", frames)
kaldi_ref.write(out, "output", x)
