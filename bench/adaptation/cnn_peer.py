#!/usr/bin/python3
"""The torch side of adaptation_bench's edge-graph training step: a small
CNN on 8 NHWC images of 16 x 16 x 4, a 3 x 3 convolution to 8 channels
(padding 1), ReLU, 2 x 2 max pooling, a 3 x 3 convolution to 16 channels
(padding 1); the loss is sum(y * g) for a fixed g. Torch on one thread.

Usage: cnn_peer.py FOLDER HELPERS - writes FOLDER/cnn_x, _w1, _b1, _w2, _b2
and _g.mat (the inputs, parameters and dL/dy) and cnn_dw1, _db1, _dw2 and
_db2.mat (torch's parameter gradients, the filters in the layout out, row,
column, in), then serves bench/peer.h's requests: "time step COUNT" times
COUNT forward and backward passes on this thread's CPU clock, in the
benchmark's alternated blocks."""
import os
import sys

os.environ["OPENBLAS_NUM_THREADS"] = "1"
import numpy as np  # noqa: E402
import peer  # noqa: E402
import torch  # noqa: E402

folder = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from kaldi_ref import write  # noqa: E402

torch.set_num_threads(1)
rng = np.random.default_rng(20261231)
N, H, W, C, C1, C2 = 8, 16, 16, 4, 8, 16
cx = rng.normal(size=(N, H, W, C)).astype(np.float32)
cw1 = (rng.normal(size=(C1, 3, 3, C)) * 0.3).astype(np.float32)
cb1 = (rng.normal(size=C1) * 0.1).astype(np.float32)
cw2 = (rng.normal(size=(C2, 3, 3, C1)) * 0.2).astype(np.float32)
cb2 = (rng.normal(size=C2) * 0.1).astype(np.float32)
cg = rng.normal(size=(N, H // 2, W // 2, C2)).astype(np.float32)
tx = torch.from_numpy(cx).permute(0, 3, 1, 2).contiguous()
tg = torch.from_numpy(cg).permute(0, 3, 1, 2).contiguous()
params = [torch.from_numpy(a).permute(0, 3, 1, 2).contiguous().requires_grad_() if a.ndim == 4
          else torch.from_numpy(a).clone().requires_grad_() for a in (cw1, cb1, cw2, cb2)]


def step():
    for p in params:
        p.grad = None
    h = torch.nn.functional.conv2d(tx, params[0], params[1], padding=1).relu()
    h = torch.nn.functional.max_pool2d(h, 2, 2)
    y = torch.nn.functional.conv2d(h, params[2], params[3], padding=1)
    (y * tg).sum().backward()
    return [p.grad for p in params]


grads = step()
for name, a in [("cnn_x", cx), ("cnn_w1", cw1), ("cnn_b1", cb1), ("cnn_w2", cw2), ("cnn_b2", cb2), ("cnn_g", cg)]:
    write(folder, name, a.reshape(-1))
write(folder, "cnn_dw1", grads[0].permute(0, 2, 3, 1).numpy().reshape(-1))
write(folder, "cnn_db1", grads[1].numpy())
write(folder, "cnn_dw2", grads[2].permute(0, 2, 3, 1).numpy().reshape(-1))
write(folder, "cnn_db2", grads[3].numpy())
peer.serve({"step": step})
