#!/usr/bin/python3
"""Networks and expected posteriors for the domain classifier tests, made
in torch (one thread) and exported to ONNX (checked with onnx), in the
operators the runtime runs.

- classifier.onnx: input "ids" [n, 1] (classifier input ids as floats) ->
  "posteriors" [1, 3] = sigmoid(O p + c), where p pools the rows of
  h = tanh(E ids + b) with softmax(A h) weights over the n rows.
- two_outputs.onnx: the same shape of network with two outputs only.
- cases.json: "inputs" (lists of ids) and "posteriors" (torch's rows).

Usage: domain_classifier_ref.py OUTDIR"""
import json
import os
import sys

import onnx
import torch

out = sys.argv[1]
torch.set_num_threads(1)
torch.manual_seed(17)

HIDDEN = 6


class Classifier(torch.nn.Module):
    def __init__(self, classes):
        super().__init__()
        self.embed = torch.nn.Linear(1, HIDDEN)
        self.attend = torch.nn.Linear(HIDDEN, 1)
        self.out = torch.nn.Linear(HIDDEN, classes)

    def forward(self, ids):
        hidden = torch.tanh(self.embed(ids * 0.25))
        weights = torch.softmax(self.attend(hidden).reshape(1, -1), dim=1)
        return torch.sigmoid(self.out(torch.matmul(weights, hidden)) * 4.0)


def export(module, name):
    path = os.path.join(out, name)
    torch.onnx.export(module, (torch.ones(2, 1),), path, input_names=["ids"], output_names=["posteriors"],
                      dynamic_axes={"ids": {0: "n"}}, opset_version=13)
    onnx.checker.check_model(onnx.load(path))


classifier = Classifier(3)
export(classifier, "classifier.onnx")
export(Classifier(2), "two_outputs.onnx")

inputs = [[2], [3, 4], [5, 1, 2], [4, 4, 3, 6], [1]]
with torch.no_grad():
    posteriors = [classifier(torch.tensor([[float(i)] for i in ids]))[0].tolist() for ids in inputs]
with open(os.path.join(out, "cases.json"), "w") as f:
    json.dump({"inputs": inputs, "posteriors": posteriors}, f)
