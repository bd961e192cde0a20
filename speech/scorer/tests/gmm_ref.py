#!/usr/bin/python3
"""Gaussian-mixture models and references for the scorer tests, in numpy.

Writes, from the layout of the engine's model files (not from its code):
- flat.gmm: a "flat-diag-gmm-model" file of random diagonal mixtures
  (40 dimensions, pdfs of 1 to 5 Gaussians), with one matrix stored with a
  stride wider than its columns and one array stored unaligned;
- flat_version2.gmm: the same with the Gaussian block's version mark 2;
- hier.gmm: a "hierarchical-diag-gmm-scoring-model" file over the same
  Gaussians, grouped into clusters, with cluster and backoff blocks;
- kaldi.txt: the same mixtures as a toolkit text acoustic model;
- references: per-frame log-sum-exp and best-Gaussian scores of every pdf
  (float64), the fixed-point scores as the saturating int16 arithmetic
  defines them with their distance bound from the float scores, the
  hierarchical scores of a one-frame window with a one-cluster shortlist,
  and the cluster and backoff log-likelihoods.

Usage: gmm_ref.py OUTDIR"""
import os
import struct
import sys

import numpy as np

out = sys.argv[1]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "kaldi", "tests"))
import kaldi_ref  # noqa: E402

rng = np.random.default_rng(20261219)
DIM = 40
COUNTS = [1, 3, 2, 5, 4, 1, 2, 3, 5, 2, 4, 3]
FRAMES = 9
CLUSTERS = 4
SCALE = 16.0
LOG_FLOOR = -1.0e10


def gaussians(count):
    w = rng.uniform(0.2, 1.0, count)
    w /= w.sum()
    means = rng.uniform(-0.4, 0.4, (count, DIM))
    var = rng.uniform(0.8, 1.6, (count, DIM))
    gconst = np.log(w) - 0.5 * np.sum(np.log(2 * np.pi * var) + means * means / var, axis=1)
    return w, means, var, gconst


def loglikes(gconst, miv, iv, x):
    """Per frame and Gaussian: gconst + x . miv - 0.5 x^2 . iv."""
    return gconst[None, :] + x @ miv.T - 0.5 * (x * x) @ iv.T


def lse(a, axis=-1):
    m = a.max(axis=axis, keepdims=True)
    return (m + np.log(np.exp(a - m).sum(axis=axis, keepdims=True))).squeeze(axis)


class Writer:
    def __init__(self, magic):
        self.data = bytearray(magic.encode() + b"\0")
        self.data += bytes(128 - len(self.data))

    def i32(self, *values):
        for v in values:
            self.data += struct.pack("<i", v)

    def f32(self, v):
        self.data += struct.pack("<f", v)

    def pad(self):
        self.data += bytes((-len(self.data)) % 16)

    def array(self, values, dtype, aligned=True):
        values = np.asarray(values, dtype=dtype)
        self.i32(0x10 if aligned else 0, len(values), 0)
        if aligned:
            self.pad()
        self.data += values.tobytes()

    def matrix(self, m, stride=None, aligned=True):
        rows, cols = m.shape
        stride = stride or cols
        self.i32(0x10 if aligned else 0, rows, 0, cols, 0, stride, 0)
        if aligned:
            self.pad()
        padded = np.zeros((rows, stride), dtype="<f4")
        padded[:, :cols] = m
        self.data += padded.tobytes()

    def block(self, gconst, miv, iv, version=1, stride=None):
        self.i32(version)
        self.array(gconst, "<f4")
        self.matrix(miv, stride=stride)
        self.i32(version)
        self.matrix(iv)

    def save(self, name):
        with open(os.path.join(out, name), "wb") as f:
            f.write(self.data)


# The mixtures, stored in float32 as the files hold them.
pdf_of, parts = [], []
for p, count in enumerate(COUNTS):
    parts.append(gaussians(count))
    pdf_of += [p] * count
pdf_of = np.array(pdf_of)
weights = np.concatenate([w for w, _, _, _ in parts])
means = np.concatenate([m for _, m, _, _ in parts])
var = np.concatenate([v for _, _, v, _ in parts])
gconst = np.concatenate([g for _, _, _, g in parts]).astype(np.float32)
miv = (means / var).astype(np.float32)
iv = (1.0 / var).astype(np.float32)
offsets = np.concatenate([[0], np.cumsum(COUNTS)]).astype(np.int32)
x = rng.uniform(-1.0, 1.0, (FRAMES, DIM)).astype(np.float32)
g64 = [a.astype(np.float64) for a in (gconst, miv, iv)]
ll = loglikes(*g64, x.astype(np.float64))


def flat_file(version):
    w = Writer("flat-diag-gmm-model")
    w.block(gconst, miv, iv, version=version, stride=44)
    w.i32(1)
    w.array(offsets, "<i4")
    w.array(np.arange(len(gconst), dtype=np.float32), "<f4", aligned=False)
    return w


flat_file(1).save("flat.gmm")
flat_file(2).save("flat_version2.gmm")

scores = np.stack([lse(ll[:, offsets[p]:offsets[p + 1]]) for p in range(len(COUNTS))], axis=1)
best = np.stack([ll[:, offsets[p]:offsets[p + 1]].max(axis=1) for p in range(len(COUNTS))], axis=1)
kaldi_ref.write(out, "features", x)
kaldi_ref.write(out, "flat_scores", scores)
kaldi_ref.write(out, "flat_best", best)
kaldi_ref.write(out, "gaussian_loglikes", ll)

# The fixed-point scores: Q8/Q16 truncate toward zero and clamp; the
# 40-value dot product adds in eight lanes over five groups, saturating
# after every addition, then folds 8 -> 4 -> 2 -> 1.


def sat(v):
    return max(-32768, min(32767, int(v)))


def q(v, lo, hi):
    return np.clip(np.trunc(v), lo, hi).astype(np.int64)


def dot40(f, w, acc):
    p = [int(f[k]) * int(w[k]) for k in range(40)]
    lanes = []
    for j in range(8):
        s = p[j]
        for g in range(1, 5):
            s = sat(s + p[8 * g + j])
        lanes.append(s)
    four = [sat(lanes[j] + lanes[j + 4]) for j in range(4)]
    u0, u1 = sat(four[0] + four[2]), sat(four[1] + four[3])
    return sat(u1 + sat(acc + u0))


s32 = np.float32(SCALE)
qg = q(gconst * s32 * s32, -32768, 32767)
qm = q(miv * s32, -128, 127)
qi = q(iv * s32, -128, 127)
qx = q(x * s32, -128, 127)
qx2 = q(s32 * ((x * x) * np.float32(-0.5)), -128, 127)
fixed = np.zeros((FRAMES, len(gconst)))
for t in range(FRAMES):
    for g in range(len(gconst)):
        fixed[t, g] = dot40(qx2[t], qi[g], dot40(qx[t], qm[g], int(qg[g])))
fixed_ll = fixed * np.float64(np.float32(1.0) / (s32 * s32))
qscores = np.stack([lse(fixed_ll[:, offsets[p]:offsets[p + 1]]) for p in range(len(COUNTS))], axis=1)
qbest = np.stack([fixed_ll[:, offsets[p]:offsets[p + 1]].max(axis=1) for p in range(len(COUNTS))], axis=1)
assert np.all(np.abs(fixed) < 32767), "the test model must not saturate"
# Each of the 80 products a*b is taken as Q(a s) Q(b s) / s^2 with both
# factors truncated by less than 1/s: an error below (|a| + |b|) / s + 1/s^2;
# the constant is off by less than 1/s^2. log-sum-exp moves no more than
# its largest input does.
xa = np.abs(x.astype(np.float64))
x2a = 0.5 * xa * xa
term = ((xa[:, None, :] + np.abs(g64[1])[None, :, :]) / SCALE + 1 / SCALE**2).sum(axis=2) + \
       ((x2a[:, None, :] + np.abs(g64[2])[None, :, :]) / SCALE + 1 / SCALE**2).sum(axis=2) + 1 / SCALE**2
bound = np.stack([term[:, offsets[p]:offsets[p + 1]].max(axis=1) for p in range(len(COUNTS))], axis=1)
kaldi_ref.write(out, "fixed_scores", qscores)
kaldi_ref.write(out, "fixed_best", qbest)
kaldi_ref.write(out, "fixed_bound", bound)
assert np.all(np.abs(qscores - scores) <= bound)

# The hierarchical model: each Gaussian gets a cluster; members are stored
# grouped by cluster, then by pdf (an entry is one pdf's share of one
# cluster).
cluster_of = rng.integers(0, CLUSTERS, len(gconst))
order = sorted(range(len(gconst)), key=lambda g: (cluster_of[g], pdf_of[g], g))
member = np.array(order)
entries = []  # (cluster, pdf, first, end) in member order
for i, g in enumerate(member):
    key = (cluster_of[g], pdf_of[g])
    if entries and entries[-1][:2] == key:
        entries[-1][3] = i + 1
    else:
        entries.append([key[0], key[1], i, i + 1])
cluster_entry_offsets = [0]
cluster_gauss_offsets = [0]
for c in range(CLUSTERS):
    cluster_entry_offsets.append(sum(1 for e in entries if e[0] <= c))
    cluster_gauss_offsets.append(int(np.sum(cluster_of <= c)))
entry_pdf = [e[1] for e in entries]
entry_gauss = [e[2] for e in entries] + [len(member)]
pdf_clusters, pdf_cluster_offsets = [], [0]
for p in range(len(COUNTS)):
    pdf_clusters += sorted({e[0] for e in entries if e[1] == p})
    pdf_cluster_offsets.append(len(pdf_clusters))
_, cmeans, cvar, cgconst = gaussians(CLUSTERS)
c64 = [cgconst, cmeans / cvar, 1.0 / cvar]
c32 = [a.astype(np.float32) for a in c64]
_, bmeans, bvar, bgconst = gaussians(len(COUNTS))
b32 = [a.astype(np.float32) for a in (bgconst, bmeans / bvar, 1.0 / bvar)]

w = Writer("hierarchical-diag-gmm-scoring-model")
w.i32(2)
w.block(*c32)
w.block(gconst[member], miv[member], iv[member])
w.i32(2)
w.f32(LOG_FLOOR)
w.i32(len(entries), 0)
for table in (cluster_entry_offsets, entry_pdf, pdf_cluster_offsets, pdf_clusters, cluster_gauss_offsets,
              entry_gauss):
    w.array(table, "<i4")
w.block(*b32)
w.save("hier.gmm")

x64 = x.astype(np.float64)
cluster_ll = loglikes(*[a.astype(np.float64) for a in c32], x64)
backoff_ll = loglikes(*[a.astype(np.float64) for a in b32], x64)
top = cluster_ll.argmax(axis=1)
short = np.zeros((FRAMES, len(COUNTS)))
for t in range(FRAMES):
    for p in range(len(COUNTS)):
        mine = [g for g in range(len(gconst)) if pdf_of[g] == p and cluster_of[g] == top[t]]
        short[t, p] = lse(ll[t, mine]) if mine else backoff_ll[t, p]
kaldi_ref.write(out, "hier_top_cluster", top)
kaldi_ref.write(out, "hier_shortlist1", short)
kaldi_ref.write(out, "hier_backoff", backoff_ll)
kaldi_ref.write(out, "hier_pdf_has_top", np.array([[float(top[t] in pdf_clusters[pdf_cluster_offsets[p]:
                                                                                   pdf_cluster_offsets[p + 1]])
                                                     for p in range(len(COUNTS))] for t in range(FRAMES)]))

# The toolkit's text acoustic model of the same mixtures.


def text_vector(v):
    return " [ " + " ".join(repr(float(a)) for a in v) + " ]"


def text_matrix(m):
    return " [\n" + "\n".join("  " + " ".join(repr(float(a)) for a in row) for row in m) + " ]"


with open(os.path.join(out, "kaldi.txt"), "w") as f:
    f.write("<DIMENSION> %d\n<NUMPDFS> %d\n" % (DIM, len(COUNTS)))
    for p in range(len(COUNTS)):
        sl = slice(offsets[p], offsets[p + 1])
        f.write("<DiagGMM> <GCONSTS>" + text_vector(gconst[sl]) + " <WEIGHTS>" + text_vector(weights[sl]) +
                " <MEANS_INVVARS>" + text_matrix(miv[sl]) + " <INV_VARS>" + text_matrix(iv[sl]) +
                " </DiagGMM>\n")
