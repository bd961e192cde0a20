#!/usr/bin/python3
"""A frame-sized network for the evaluator tests, made in torch and
exported to ONNX (checked with onnx), torch on one thread: input "feats"
[batch, 40], Linear(40, 64), ReLU, Linear(64, 12), outputs "posteriors"
(softmax) and "logposteriors" (log-softmax). References: the outputs for a
batch of 8 random frames (ff_x, ff_post, ff_logpost), a prior with one zero
entry (ff_prior) and numpy's scores 0.7 x (log p - max(log(prior / sum),
-99)) (ff_scores).

Usage: network_ref.py OUTDIR"""
import os
import sys

import numpy as np
import onnx
import torch

out = sys.argv[1]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "kaldi", "tests"))
import kaldi_ref  # noqa: E402

torch.set_num_threads(1)
torch.manual_seed(5)
rng = np.random.default_rng(5)


class Net(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.a = torch.nn.Linear(40, 64)
        self.b = torch.nn.Linear(64, 12)

    def forward(self, x):
        logits = self.b(torch.relu(self.a(x)))
        return torch.softmax(logits, dim=1), torch.log_softmax(logits, dim=1)


net = Net().eval()
x = torch.from_numpy(rng.uniform(-1, 1, (8, 40)).astype(np.float32))
path = os.path.join(out, "ff.onnx")
torch.onnx.export(net, (x,), path, input_names=["feats"], output_names=["posteriors", "logposteriors"],
                  dynamic_axes={"feats": {0: "batch"}, "posteriors": {0: "batch"}, "logposteriors": {0: "batch"}},
                  opset_version=13)
onnx.checker.check_model(onnx.load(path))
with torch.no_grad():
    post, logpost = net(x)
prior = rng.uniform(0.1, 2.0, 12)
prior[4] = 0.0
with np.errstate(divide="ignore"):
    neg = -np.maximum(np.log(prior / prior.sum()), -99.0)
scores = 0.7 * (np.maximum(np.log(post.numpy().astype(np.float64)), -99.0) + neg[None, :])
kaldi_ref.write(out, "ff_x", x.numpy())
kaldi_ref.write(out, "ff_post", post.numpy())
kaldi_ref.write(out, "ff_logpost", logpost.numpy())
kaldi_ref.write(out, "ff_prior", prior)
kaldi_ref.write(out, "ff_scores", scores)
kaldi_ref.write(out, "ff_neg_log_prior", neg)
