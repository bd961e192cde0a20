#!/usr/bin/python3
"""numpy references for the matrix tests: FFTs, Cholesky, inverses,
products and log-sum-exp. Usage: matrix_ref.py OUTDIR"""
import sys

import numpy as np

sys.path.insert(0, sys.path[0])
import kaldi_ref  # noqa: E402

out = sys.argv[1]
rng = np.random.default_rng(20261217)

REAL_FFT_SIZES = [2, 4, 8, 16, 64, 256, 512, 1024, 6, 10, 12, 18, 30, 100, 154, 400, 800, 802]
for n in REAL_FFT_SIZES:
    x = rng.standard_normal(n) * 1000.0
    spec = np.fft.rfft(x)
    packed = np.empty(n)
    packed[0] = spec[0].real
    packed[1] = spec[n // 2].real
    packed[2::2] = spec[1:n // 2].real
    packed[3::2] = spec[1:n // 2].imag
    kaldi_ref.write(out, "rfft_in_%d" % n, x)
    kaldi_ref.write(out, "rfft_out_%d" % n, packed)

for n in [1, 2, 4, 16, 256, 3, 5, 6, 7, 15, 49, 200, 400]:
    z = rng.standard_normal(n) + 1j * rng.standard_normal(n)
    kaldi_ref.write(out, "cfft_in_%d" % n, np.column_stack([z.real, z.imag]).ravel())
    kaldi_ref.write(out, "cfft_fwd_%d" % n, np.column_stack([np.fft.fft(z).real, np.fft.fft(z).imag]).ravel())
    inv = np.fft.ifft(z) * n
    kaldi_ref.write(out, "cfft_bwd_%d" % n, np.column_stack([inv.real, inv.imag]).ravel())

for n in [1, 3, 8, 25]:
    a = rng.standard_normal((n, n + 2))
    spd = a @ a.T + 0.1 * np.eye(n)
    kaldi_ref.write(out, "spd_%d" % n, spd)
    kaldi_ref.write(out, "chol_%d" % n, np.linalg.cholesky(spd))
    kaldi_ref.write(out, "chol_inv_%d" % n, np.linalg.inv(np.linalg.cholesky(spd)))
    kaldi_ref.write(out, "spd_inv_%d" % n, np.linalg.inv(spd))
    g = rng.standard_normal((n, n))
    sign, logdet = np.linalg.slogdet(g)
    kaldi_ref.write(out, "gen_%d" % n, g)
    kaldi_ref.write(out, "gen_inv_%d" % n, np.linalg.inv(g))
    kaldi_ref.write(out, "gen_logdet_%d" % n, [logdet, sign])

a = rng.standard_normal((5, 7))
b = rng.standard_normal((7, 4))
c = rng.standard_normal((5, 4))
v = rng.standard_normal(7)
kaldi_ref.write(out, "mm_a", a)
kaldi_ref.write(out, "mm_b", b)
kaldi_ref.write(out, "mm_c", c)
kaldi_ref.write(out, "mm_v", v)
kaldi_ref.write(out, "mm_abc", 0.5 * c + 2.0 * a @ b)
kaldi_ref.write(out, "mm_btat", b.T @ a.T)
kaldi_ref.write(out, "mm_av", 3.0 * a @ v)

lse = rng.standard_normal(50) * 20.0
kaldi_ref.write(out, "lse_in", lse)
m = lse.max()
kaldi_ref.write(out, "lse_out", m + np.log(np.sum(np.exp(lse - m))))
pruned = lse[lse >= m - 5.0]
kaldi_ref.write(out, "lse_pruned_5", m + np.log(np.sum(np.exp(pruned - m))))
