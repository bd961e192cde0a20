"""Builds the test networks in torch, exports them to ONNX, checks them with
onnx, and saves inputs and torch's outputs as .npy files.

usage: make_networks.py OUTPUT_FOLDER
"""
import os
import sys

import numpy as np
import onnx
import torch

torch.manual_seed(7)
out = sys.argv[1]


def save(name, array):
    np.save(os.path.join(out, name), np.ascontiguousarray(array, dtype=np.float32))


class Frame(torch.nn.Module):
    """Feed-forward frame classifier: Gemm, Relu, Sigmoid, Tanh, Concat, Softmax."""

    def __init__(self):
        super().__init__()
        self.a = torch.nn.Linear(6, 8)
        self.b = torch.nn.Linear(6, 4)
        self.c = torch.nn.Linear(12, 5)

    def forward(self, feats):
        h = torch.cat([torch.relu(self.a(feats)), torch.tanh(self.b(feats))], dim=1)
        return torch.softmax(self.c(torch.sigmoid(h) * 2.0 - 0.5), dim=-1)


class Cell(torch.nn.Module):
    """Elman cell: state in, state out."""

    def __init__(self):
        super().__init__()
        self.x = torch.nn.Linear(3, 4)
        self.h = torch.nn.Linear(4, 4, bias=False)
        self.o = torch.nn.Linear(4, 2)

    def forward(self, x, h_in):
        h_out = torch.tanh(self.x(x) + self.h(h_in))
        return torch.log_softmax(self.o(h_out), dim=-1), h_out


def export(model, args, path, inputs, outputs, dynamic):
    torch.onnx.export(model, args, os.path.join(out, path), input_names=inputs, output_names=outputs,
                      dynamic_axes=dynamic, opset_version=13)
    onnx.checker.check_model(onnx.load(os.path.join(out, path)))


frame = Frame().eval()
feats = torch.randn(7, 6)
export(frame, (feats,), "frame.onnx", ["feats"], ["posteriors"], {"feats": {0: "frames"}, "posteriors": {0: "frames"}})
save("frame_in.npy", feats.numpy())
save("frame_out.npy", frame(feats).detach().numpy())

cell = Cell().eval()
export(cell, (torch.zeros(1, 3), torch.zeros(1, 4)), "cell.onnx", ["x", "h_in"], ["y", "h_out"], None)
xs = torch.randn(5, 3)
h = torch.zeros(1, 4)
ys = []
for t in range(5):
    y, h = cell(xs[t:t + 1], h)
    ys.append(y)
save("cell_in.npy", xs.numpy())
save("cell_out.npy", torch.cat(ys).detach().numpy())
save("cell_state.npy", h.detach().numpy())

class Wide(torch.nn.Module):
    """Layers wider than a dot product's partial sums, with a tail: Gemm
    (37 inputs) and MatMul (21 by 19)."""

    def __init__(self):
        super().__init__()
        self.a = torch.nn.Linear(37, 21)
        self.w = torch.nn.Parameter(torch.randn(21, 19))

    def forward(self, feats):
        return torch.matmul(torch.relu(self.a(feats)), self.w)


wide = Wide().eval()
wide_in = torch.randn(3, 37)
export(wide, (wide_in,), "wide.onnx", ["feats"], ["out"], None)
save("wide_in.npy", wide_in.numpy())
save("wide_out.npy", wide(wide_in).detach().numpy())
# The same layers over batches of one row to many: a few rows and many
# take different matrix-product paths.
export(wide, (wide_in,), "wide_rows.onnx", ["feats"], ["out"], {"feats": {0: "rows"}, "out": {0: "rows"}})
for rows in (1, 2, 5, 8, 9, 40):
    batch = torch.randn(rows, 37)
    save("wide_in_%d.npy" % rows, batch.numpy())
    save("wide_out_%d.npy" % rows, wide(batch).detach().numpy())

# A frame network whose second layer names an operator this runtime lacks.
bad = onnx.load(os.path.join(out, "frame.onnx"))
for node in bad.graph.node:
    if node.op_type == "Tanh":
        node.op_type = "Erf"
onnx.save(bad, os.path.join(out, "unknown_op.onnx"))
# A weight of the wrong size.
wrong = onnx.load(os.path.join(out, "frame.onnx"))
init = wrong.graph.initializer[0]
init.dims[0] = init.dims[0] + 1
onnx.save(wrong, os.path.join(out, "wrong_shape.onnx"))


class Stacked(torch.nn.Module):
    """Rank-3 and rank-4 tensors in and out, last dimensions of 5 and 7."""

    def forward(self, a, b):
        return torch.tanh(a) * 2.0, torch.sigmoid(b) - 0.25


stacked = Stacked().eval()
a = torch.randn(2, 3, 5)
b = torch.randn(2, 2, 3, 7)
export(stacked, (a, b), "stacked.onnx", ["a", "b"], ["a_out", "b_out"], None)
for name, value in zip(("stacked_a", "stacked_b", "stacked_a_out", "stacked_b_out"), (a, b) + stacked(a, b)):
    save(name + ".npy", value.detach().numpy())


class Trainable(torch.nn.Module):
    """Weights of the first layer are inputs, so they get gradients."""

    def __init__(self):
        super().__init__()
        self.out = torch.nn.Linear(5, 3)

    def forward(self, x, w, b):
        h = torch.matmul(x, w)
        return self.out(torch.sigmoid(h + b) * torch.relu(h * 0.5 + 0.5) + 0.1)


train = Trainable().eval()
x = torch.randn(4, 2)
w = torch.randn(2, 5, requires_grad=True)
b = torch.randn(5, requires_grad=True)
export(train, (x, w, b), "train.onnx", ["x", "w", "b"], ["scores"], None)
labels = torch.softmax(torch.randn(4, 3), dim=-1)
loss = torch.nn.functional.cross_entropy(train(x, w, b), labels)
loss.backward()
for name, value in (("train_x.npy", x), ("train_w.npy", w), ("train_b.npy", b), ("train_labels.npy", labels),
                    ("train_w_grad.npy", w.grad), ("train_b_grad.npy", b.grad)):
    save(name, value.detach().numpy())
