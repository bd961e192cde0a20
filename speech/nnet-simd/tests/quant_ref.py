#!/usr/bin/python3
"""numpy reference for the quantised nnet1 layers: one-layer networks of
each quantised kind written from numpy weights, as a text payload (the
float matrix and bias) and as a binary payload quantised here ("v1":
per-row scales, offsets, corrections, the padded elements, the bias), a
legacy binary payload, input frames, numpy's float product and the bound
the quantisation of both sides allows on each output.
Usage: quant_ref.py OUTDIR"""
import os
import struct
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "kaldi", "tests"))
import kaldi_ref  # noqa: E402

out = sys.argv[1]
rng = np.random.default_rng(20261220)
DOUT, DIN, FRAMES = 5, 20, 6


def token(t):
    return t.encode() + b" "


def i32(v):
    return struct.pack("<bi", 4, v)


def f32(v):
    return struct.pack("<bf", 4, v)


def fvec(v):
    v = np.asarray(v, dtype="<f4")
    return token("FV") + i32(len(v)) + v.tobytes()


def text_mat(m):
    rows = ["  " + " ".join("%.9g" % v for v in row) for row in m]
    return "[\n" + "\n".join(rows) + " ]\n"


def text_vec(v):
    return " [ " + " ".join("%.9g" % x for x in v) + " ]\n"


def centre_and_scale(row, per_row, static_scale, span):
    if not per_row:
        return np.float32(0), np.float32(static_scale)
    hi, lo = row.max(), row.min()
    c = np.float32((hi + lo) / 2)
    if hi == lo:
        return c, np.float32(span)
    return c, np.float32(span / max(abs(hi - c), abs(lo - c)))


def wide_bound(cols):
    return np.float32(np.floor(np.sqrt(np.float32(2.0 ** 31) / np.float32(cols))))


def quantise_weights(w, b, bits, per_row):
    """Per-row centres, scales and rounded elements of a weight store."""
    if bits == 16:
        span = wide_bound(w.shape[1])
        static = 32767.0 / max(np.abs(w).max(), np.abs(b).max())
        lo, hi, dtype = -32768, 32767, "<i2"
    else:
        span, static, lo, hi, dtype = 127.0, 30.0, -128, 127, "<i1"
    cs = [centre_and_scale(row, per_row, static, span) for row in w]
    c = np.array([x[0] for x in cs], dtype=np.float32)
    s = np.array([x[1] for x in cs], dtype=np.float32)
    q = np.clip(np.rint((w - c[:, None]) * s[:, None]), lo, hi).astype(dtype)
    return c, s, q


def input_centres_and_scales(x, bits, per_row):
    if bits == 16:
        cs = [centre_and_scale(row, per_row, 2000.0, wide_bound(x.shape[1])) for row in x]
        return np.array([v[0] for v in cs]), np.array([v[1] for v in cs])
    if not per_row:
        return np.zeros(len(x)), np.full(len(x), 255.0)
    s = np.array([129.0 if r.max() == r.min() else 129.0 / (r.max() - r.min()) for r in x])
    return x.min(axis=1) + 1 / (2 * s), s


def binary_payload(w, b, bits, per_row, disk_padded):
    c, s, q = quantise_weights(w, b, bits, per_row)
    corrections = (w - c[:, None]).sum(axis=1)
    padded = np.zeros((w.shape[0], disk_padded), dtype=q.dtype)
    padded[:, : w.shape[1]] = q
    return (token("v1") + fvec(s) + fvec(c) + fvec(corrections) + i32(w.shape[0]) + i32(w.shape[1]) +
            i32(disk_padded) + padded.tobytes() + fvec(b)), c, s


KINDS = {
    "fast": ("<fastaffinetransform>", 16, False),
    "faster": ("<fasteraffinetransform>", 8, False),
    "dynamic16": ("<dynamic_quant_int_16_affine_transform>", 16, True),
    "dynamic8": ("<dynamic_quant_int_8_affine_transform>", 8, True),
}

w = (rng.standard_normal((DOUT, DIN)) * 0.3).astype(np.float32)
w[2] += 0.8  # a row far from zero: its centre matters
b = (rng.standard_normal(DOUT) * 0.1).astype(np.float32)
normal = (rng.standard_normal((FRAMES, DIN)) * 0.7).astype(np.float32)
normal[3] += 2.0
unit = rng.uniform(0.0, 1.0, (FRAMES, DIN)).astype(np.float32)

for name, (marker, bits, dynamic) in KINDS.items():
    x = unit if (bits == 8 and not dynamic) else normal
    # The binary form pads rows on disk only to the column count, unlike
    # the store (8 or 16): rows must be copied over one by one.
    payload, cw, sw = binary_payload(w, b, bits, dynamic, DIN)
    with open(os.path.join(out, name + "_binary.nnet"), "wb") as f:
        f.write(b"\0B" + token(marker) + i32(DOUT) + i32(DIN) + payload)
    with open(os.path.join(out, name + "_text.nnet"), "w") as f:
        f.write("%s %d %d\n" % (marker, DOUT, DIN) + text_mat(w) + text_vec(b))
    cx, sx = input_centres_and_scales(x.astype(np.float64), bits, dynamic)
    xd, wd = x.astype(np.float64), w.astype(np.float64)
    ex, ew = 0.5 / sx, 0.5 / sw.astype(np.float64)
    bound = (np.abs(xd - cx[:, None]).sum(axis=1)[:, None] * ew[None, :] +
             ex[:, None] * np.abs(wd - cw[:, None].astype(np.float64)).sum(axis=1)[None, :] +
             DIN * ex[:, None] * ew[None, :] + 1e-4 * (1 + np.abs(xd) @ np.abs(wd).T))
    kaldi_ref.write(out, name + "_input", x)
    kaldi_ref.write(out, name + "_want", xd @ wd.T + b)
    kaldi_ref.write(out, name + "_bound", bound)

# A legacy 16-bit payload: no "v1", two floats F1 and F2, integer
# elements and biases; the products are scaled by F2 alone.
ws = np.float32(32767.0 / np.abs(w).max())
q = np.rint(w * ws).astype("<i2")
f1, f2 = np.float32(2000.0), np.float32(1.0 / (2000.0 * ws))
bias_int = np.rint(b / f2).astype("<i4")
padded = np.zeros((DOUT, 24), dtype="<i2")
padded[:, :DIN] = q
legacy = (f32(f1) + f32(f2) + i32(DOUT) + i32(DIN) + i32(24) + i32(0) + i32(0) + padded.tobytes() +
          bias_int.tobytes())
with open(os.path.join(out, "legacy.nnet"), "wb") as f:
    f.write(b"\0B" + token("<fastaffinetransform>") + i32(DOUT) + i32(DIN) + legacy)
xq = np.clip(np.rint(normal.astype(np.float32) * np.float32(2000.0)), -32768, 32767).astype(np.int64)
kaldi_ref.write(out, "legacy_input", normal)
kaldi_ref.write(out, "legacy_want", (xq @ q.astype(np.int64).T) * np.float64(f2) + bias_int * np.float64(f2))

# The SIMD activations between two layers of 20.
with open(os.path.join(out, "activations.nnet"), "w") as f:
    f.write("<fastsigmoid> %d %d\n<fastsoftmax> %d %d\n" % (DIN, DIN, DIN, DIN))
y = 1 / (1 + np.exp(-normal.astype(np.float64)))
y = np.exp(y - y.max(axis=1, keepdims=True))
kaldi_ref.write(out, "activations_want", y / y.sum(axis=1, keepdims=True))
