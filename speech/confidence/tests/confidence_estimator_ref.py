#!/usr/bin/python3
"""Networks and expected confidences for the estimator tests: a small MLP
made in torch (one thread) and exported to ONNX (checked with onnx), and the
linear model's scores from numpy.

- mlp.onnx: input "features" [n, 5] float, outputs "probs" = softmax of a
  two-layer tanh network [n, 3] and "raw" = 3 x its logits [n, 3] (values
  past both ends of [0, 1], for the clamp).
- cases.json: "features" (rows of 5), "probs" and "raw" as torch gives them;
  "dot": "features" (rows of 12), "weights", "offset" and numpy's clamped
  scores.

Usage: confidence_estimator_ref.py OUTDIR"""
import json
import os
import sys

import numpy
import onnx
import torch

out = sys.argv[1]
torch.set_num_threads(1)
torch.manual_seed(11)


class Mlp(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.hidden = torch.nn.Linear(5, 4)
        self.out = torch.nn.Linear(4, 3)

    def forward(self, features):
        logits = self.out(torch.tanh(self.hidden(features)))
        return torch.softmax(logits, dim=1), logits * 3.0


mlp = Mlp()
path = os.path.join(out, "mlp.onnx")
torch.onnx.export(mlp, (torch.randn(2, 5),), path, input_names=["features"], output_names=["probs", "raw"],
                  dynamic_axes={"features": {0: "n"}, "probs": {0: "n"}, "raw": {0: "n"}}, opset_version=13)
onnx.checker.check_model(onnx.load(path))

features = torch.randn(4, 5) * 2.0
with torch.no_grad():
    probs, raw = mlp(features)

rng = numpy.random.default_rng(3)
# Few decimals, so that the numbers read back from JSON are the ones numpy used.
dot_features = numpy.round(rng.normal(size=(6, 12)), 4)
weights = numpy.round(rng.normal(size=12) * 0.3, 4)
offset = 0.45
dot = numpy.clip(offset + dot_features @ weights, 0.0, 1.0)

cases = {
    "features": features.tolist(),
    "probs": probs.tolist(),
    "raw": raw.tolist(),
    "dot": {"features": dot_features.tolist(), "weights": weights.tolist(), "offset": offset, "scores": dot.tolist()},
}
with open(os.path.join(out, "cases.json"), "w") as f:
    json.dump(cases, f)
