"""Frames for the fMLLR tests, drawn with numpy: a GMM of four pdfs of one
Gaussian each (dimension 3), frames drawn from it by a random alignment and
then passed through a known affine map y = M x + c. The speaker transform
that undoes the map is [M^-1, -M^-1 c]. Also the fMLLR statistics of the
first 50 frames (every posterior 1) from their definitions:
K = sum (mu / var) [y; 1]^T and G_d = sum (1 / var_d) [y; 1][y; 1]^T."""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "kaldi", "tests"))
from kaldi_ref import write  # noqa: E402

out = sys.argv[1]
rng = np.random.default_rng(150)
P, D, N = 4, 3, 3000
means = rng.normal(0.0, 2.0, size=(P, D))
variances = rng.uniform(0.3, 1.0, size=(P, D))
pdfs = rng.integers(0, P, size=N)
x = means[pdfs] + rng.normal(size=(N, D)) * np.sqrt(variances[pdfs])
M = np.array([[1.2, 0.1, 0.0], [0.0, 0.9, 0.2], [0.1, 0.0, 1.1]])
c = np.array([0.5, -0.3, 0.2])
y = x @ M.T + c
inverse = np.hstack([np.linalg.inv(M), (-np.linalg.inv(M) @ c)[:, None]])

ext = np.hstack([y[:50], np.ones((50, 1))])
K = np.zeros((D, D + 1))
G = np.zeros((D, (D + 1) * (D + 1)))
for t in range(50):
    p = pdfs[t]
    K += np.outer(means[p] / variances[p], ext[t])
    for d in range(D):
        G[d] += (np.outer(ext[t], ext[t]) / variances[p, d]).ravel()

for name, a in [("fmllr_means", means), ("fmllr_vars", variances), ("fmllr_pdfs", pdfs), ("fmllr_frames", y),
                ("fmllr_inverse", inverse), ("fmllr_K50", K), ("fmllr_G50", G)]:
    write(out, name, a)
