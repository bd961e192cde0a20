#!/usr/bin/python3
"""A frame-sized network for the evaluator tests, made in torch and
exported to ONNX (checked with onnx), torch on one thread: input "feats"
[batch, 40], Linear(40, 64), ReLU, Linear(64, 12), outputs "posteriors"
(softmax) and "logposteriors" (log-softmax). References: the outputs for a
batch of 8 random frames (ff_x, ff_post, ff_logpost), a prior with one zero
entry (ff_prior) and numpy's scores 0.7 x (log p - max(log(prior / sum),
-99)) (ff_scores). A second network (ffiv.onnx) also takes a 4-dimensional
"ivector" input, the same vector on every row: softmax(A feats + B ivector)
for the first 5 frames (ffiv_ivec, ffiv_post). A third (ffbias.onnx) adds a
rank-3 "bias" [1, 2, 6], flattened, to A feats before the softmax (ffbias_bias
as one row, ffbias_post).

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


class WithIVector(torch.nn.Module):
    """A network with an extra per-utterance input: softmax(A feats + B ivec)."""

    def __init__(self):
        super().__init__()
        self.a = torch.nn.Linear(40, 12)
        self.b = torch.nn.Linear(4, 12, bias=False)

    def forward(self, feats, ivec):
        return torch.softmax(self.a(feats) + self.b(ivec), dim=1)


ivnet = WithIVector().eval()
ivec = torch.from_numpy(rng.uniform(-1, 1, (1, 4)).astype(np.float32))
ivpath = os.path.join(out, "ffiv.onnx")
torch.onnx.export(ivnet, (x, ivec.repeat(8, 1)), ivpath, input_names=["feats", "ivector"], output_names=["posteriors"],
                  dynamic_axes={"feats": {0: "batch"}, "ivector": {0: "batch"}, "posteriors": {0: "batch"}},
                  opset_version=13)
onnx.checker.check_model(onnx.load(ivpath))
with torch.no_grad():
    ivpost = ivnet(x[:5], ivec.repeat(5, 1))
kaldi_ref.write(out, "ffiv_ivec", ivec.numpy())
kaldi_ref.write(out, "ffiv_post", ivpost.numpy())


class WithStoredBias(torch.nn.Module):
    """A network with a rank-3 input from the tensor store: softmax(A feats + flatten(bias))."""

    def __init__(self):
        super().__init__()
        self.a = torch.nn.Linear(40, 12)

    def forward(self, feats, bias):
        return torch.softmax(self.a(feats) + torch.flatten(bias, 1), dim=1)


biasnet = WithStoredBias().eval()
bias = torch.from_numpy(rng.uniform(-2, 2, (1, 2, 6)).astype(np.float32))
biaspath = os.path.join(out, "ffbias.onnx")
torch.onnx.export(biasnet, (x, bias), biaspath, input_names=["feats", "bias"], output_names=["posteriors"],
                  dynamic_axes={"feats": {0: "batch"}, "posteriors": {0: "batch"}}, opset_version=13)
onnx.checker.check_model(onnx.load(biaspath))
with torch.no_grad():
    biaspost = biasnet(x, bias)
kaldi_ref.write(out, "ffbias_bias", bias.numpy().reshape(1, 12))
kaldi_ref.write(out, "ffbias_post", biaspost.numpy())
