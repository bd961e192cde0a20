#!/usr/bin/python3
"""numpy references for the GMM tests: random diagonal GMMs, frames and
their per-component log-likelihoods, mixture log-likelihoods and
posteriors. Usage: gmm_ref.py OUTDIR"""
import sys

import numpy as np

sys.path.insert(0, sys.path[0])
import kaldi_ref  # noqa: E402

out = sys.argv[1]
rng = np.random.default_rng(20261218)

# (components, dimension, frames)
for case, (comps, dim, frames) in enumerate([(1, 1, 3), (4, 13, 10), (32, 40, 20), (7, 3, 5)]):
    w = rng.uniform(0.1, 1.0, comps)
    w /= w.sum()
    means = rng.standard_normal((comps, dim)) * 2.0
    var = rng.uniform(0.2, 3.0, (comps, dim))
    x = rng.standard_normal((frames, dim)) * 2.0
    diff = x[:, None, :] - means[None, :, :]
    comp = (np.log(w)[None, :] - 0.5 * np.sum(np.log(2 * np.pi * var), axis=1)[None, :]
            - 0.5 * np.sum(diff * diff / var[None, :, :], axis=2))
    m = comp.max(axis=1, keepdims=True)
    total = (m + np.log(np.exp(comp - m).sum(axis=1, keepdims=True)))[:, 0]
    for name, value in [("weights", w), ("means", means), ("vars", var), ("frames", x),
                        ("comp_loglikes", comp), ("loglikes", total), ("posteriors", np.exp(comp - total[:, None]))]:
        kaldi_ref.write(out, "gmm%d_%s" % (case, name), value)
