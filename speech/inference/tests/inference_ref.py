#!/usr/bin/python3
"""Networks and references for the inference-context tests, made in torch
and exported to ONNX (checked with onnx), torch on one thread:

- cell.onnx: a recurrent cell from Linear layers, tanh and sigmoid with an
  explicit state: inputs "x" [batch, 20] and "h_in" [batch, 64], outputs
  "y" [batch, 5] and "h_out" [batch, 64]:
  h_out = tanh(W x + U h_in + b) * sigmoid(G x + c), y = V h_out + d;
  torch's outputs over a whole sequence from a zero state (cell_x, cell_y,
  cell_h);
- single.onnx: one input "x" [1, 20], one output "y" = tanh(A x + a)
  (single_x, single_y);
- rank3.onnx: "t" [1, n, 4] -> "u" = 2 t; rank4.onnx: "q" [1, 2, n, 3] ->
  "r" = q + 1 (shaped inputs: the engine's matrices read row after row).

Usage: inference_ref.py OUTDIR"""
import os
import sys

import numpy as np
import onnx
import torch

out = sys.argv[1]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "kaldi", "tests"))
import kaldi_ref  # noqa: E402

torch.set_num_threads(1)
torch.manual_seed(11)
D, H, O, T = 20, 64, 5, 7


class Cell(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.inp = torch.nn.Linear(D, H)
        self.rec = torch.nn.Linear(H, H, bias=False)
        self.gate = torch.nn.Linear(D, H)
        self.out = torch.nn.Linear(H, O)

    def forward(self, x, h):
        h = torch.tanh(self.inp(x) + self.rec(h)) * torch.sigmoid(self.gate(x))
        return self.out(h), h


class Single(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.a = torch.nn.Linear(D, O)

    def forward(self, x):
        return torch.tanh(self.a(x))


cell = Cell().eval()
x = torch.randn(T, 1, D)
path = os.path.join(out, "cell.onnx")
torch.onnx.export(cell, (x[0], torch.zeros(1, H)), path, input_names=["x", "h_in"], output_names=["y", "h_out"],
                  dynamic_axes={"x": {0: "batch"}, "h_in": {0: "batch"}, "y": {0: "batch"}, "h_out": {0: "batch"}},
                  opset_version=13)
onnx.checker.check_model(onnx.load(path))
with torch.no_grad():
    h = torch.zeros(1, H)
    ys = []
    for t in range(T):
        y, h = cell(x[t], h)
        ys.append(y[0].numpy())
kaldi_ref.write(out, "cell_x", x[:, 0, :].numpy())
kaldi_ref.write(out, "cell_y", np.stack(ys))
kaldi_ref.write(out, "cell_h", h.numpy())

single = Single().eval()
sx = torch.randn(1, D)
path = os.path.join(out, "single.onnx")
torch.onnx.export(single, (sx,), path, input_names=["x"], output_names=["y"], opset_version=13)
onnx.checker.check_model(onnx.load(path))
with torch.no_grad():
    kaldi_ref.write(out, "single_x", sx.numpy())
    kaldi_ref.write(out, "single_y", single(sx).numpy())


class Twice(torch.nn.Module):
    def forward(self, t):
        return t * 2.0


class PlusOne(torch.nn.Module):
    def forward(self, q):
        return q + 1.0


path = os.path.join(out, "rank3.onnx")
torch.onnx.export(Twice(), (torch.zeros(1, 5, 4),), path, input_names=["t"], output_names=["u"],
                  dynamic_axes={"t": {1: "n"}, "u": {1: "n"}}, opset_version=13)
onnx.checker.check_model(onnx.load(path))
path = os.path.join(out, "rank4.onnx")
torch.onnx.export(PlusOne(), (torch.zeros(1, 2, 5, 3),), path, input_names=["q"], output_names=["r"],
                  dynamic_axes={"q": {2: "n"}, "r": {2: "n"}}, opset_version=13)
onnx.checker.check_model(onnx.load(path))
