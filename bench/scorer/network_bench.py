#!/usr/bin/python3
"""The peer of scorer_bench's network share: a frame-sized network (440
inputs: 11 stacked 40-dimensional frames, two ReLU layers of 256, 1,000
softmax outputs) made in torch and exported to ONNX, 2,000 frames of input,
a prior, and torch on one thread scoring them in batches of 8: 0.7 x (log
p - log prior).

Usage: network_bench.py FOLDER HELPERS - writes FOLDER/net.onnx,
FOLDER/net_x.mat, FOLDER/net_prior.mat and FOLDER/net_scores.mat (torch's
scores), then serves bench/peer.h's requests: "time score N" times N passes
over the 2,000 frames on this thread's CPU clock, in the benchmark's
alternated blocks."""
import os
import sys

os.environ["OPENBLAS_NUM_THREADS"] = "1"
import numpy as np  # noqa: E402
import onnx  # noqa: E402
import peer  # noqa: E402
import torch  # noqa: E402

folder = sys.argv[1]
sys.path.insert(0, sys.argv[2])
import kaldi_ref  # noqa: E402

torch.set_num_threads(1)
torch.manual_seed(3)
rng = np.random.default_rng(3)
FRAMES, BATCH, SCALE = 2000, 8, 0.7
net = torch.nn.Sequential(torch.nn.Linear(440, 256), torch.nn.ReLU(), torch.nn.Linear(256, 256), torch.nn.ReLU(),
                          torch.nn.Linear(256, 1000), torch.nn.Softmax(dim=1)).eval()
x = rng.uniform(-1, 1, (FRAMES, 440)).astype(np.float32)
path = os.path.join(folder, "net.onnx")
torch.onnx.export(net, (torch.from_numpy(x[:BATCH]),), path, input_names=["feats"], output_names=["posteriors"],
                  dynamic_axes={"feats": {0: "batch"}, "posteriors": {0: "batch"}}, opset_version=13)
onnx.checker.check_model(onnx.load(path))
prior = rng.uniform(0.1, 2.0, 1000)
neg = torch.from_numpy((-np.maximum(np.log(prior / prior.sum()), -99.0)).astype(np.float32))
xt = torch.from_numpy(x)


def score():
    out = []
    with torch.no_grad():
        for at in range(0, FRAMES, BATCH):
            p = net(xt[at:at + BATCH])
            out.append(SCALE * (torch.clamp(torch.log(p), min=-99.0) + neg))
    return torch.cat(out)


kaldi_ref.write(folder, "net_x", x)
kaldi_ref.write(folder, "net_prior", prior)
kaldi_ref.write(folder, "net_scores", score().numpy())
peer.serve({"score": score})
