#!/usr/bin/python3
"""The peer side of scorer_bench's keyword share: a keyword-sized network
(a window of 30 frames of 40, two ReLU layers of 128, 4 softmax outputs)
made in torch and exported to ONNX, 2,000 frames of input, and torch's CPU
time (one thread, best of three, after start-up) scoring the window ending
at every frame from the 30th on.

Usage: keyword_bench.py FOLDER HELPERS - writes FOLDER/kws.onnx,
FOLDER/kws_x.mat, FOLDER/kws_scores.mat and FOLDER/kws_seconds.mat."""
import os
import sys
import time

os.environ["OPENBLAS_NUM_THREADS"] = "1"
import numpy as np  # noqa: E402
import onnx  # noqa: E402
import torch  # noqa: E402

folder = sys.argv[1]
sys.path.insert(0, sys.argv[2])
import kaldi_ref  # noqa: E402

torch.set_num_threads(1)
torch.manual_seed(120)
rng = np.random.default_rng(120)
FRAMES, WINDOW, DIM = 2000, 30, 40


class Keyword(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.net = torch.nn.Sequential(torch.nn.Linear(WINDOW * DIM, 128), torch.nn.ReLU(), torch.nn.Linear(128, 128),
                                       torch.nn.ReLU(), torch.nn.Linear(128, 4), torch.nn.Softmax(dim=1))

    def forward(self, feats):
        return self.net(torch.flatten(feats, 1))


net = Keyword().eval()
x = rng.uniform(-1, 1, (FRAMES, DIM)).astype(np.float32)
path = os.path.join(folder, "kws.onnx")
torch.onnx.export(net, (torch.zeros(1, WINDOW, DIM),), path, input_names=["feats"], output_names=["scores"],
                  opset_version=13)
onnx.checker.check_model(onnx.load(path))
xt = torch.from_numpy(x)


def score():
    out = []
    with torch.no_grad():
        for end in range(WINDOW, FRAMES + 1):
            out.append(net(xt[end - WINDOW:end].unsqueeze(0)))
    return torch.cat(out)


best = float("inf")
for _ in range(3):
    start = time.process_time()
    scores = score()
    best = min(best, time.process_time() - start)
kaldi_ref.write(folder, "kws_x", x)
kaldi_ref.write(folder, "kws_scores", scores.numpy())
kaldi_ref.write(folder, "kws_seconds", np.array([best]))
