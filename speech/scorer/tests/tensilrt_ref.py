#!/usr/bin/python3
"""Window networks for the runtime-scorer tests, made in torch and exported
to ONNX (checked with onnx), torch on one thread. Seven frames of 8 features
(trx) slide through a window of 5 frames, giving three full windows.

- kws.onnx: "feats" [1, 5, 8] -> "scores" [1, 4] = softmax(B relu(A flat)),
  and "frames" [1, 5, 3] = tanh(C feats) per frame; references kws_scores
  and kws_frames (one row per window, "frames" flattened row after row).
- dyn.onnx: "x" [-1, 8] -> "y" [-1, 3], a Linear layer with a free first
  dimension.
- crnn.onnx: "feats" [1, 5, 8] and the state "h_in" [3, 6] of three
  decoders -> "h_out" = tanh(D flat + h_in E) [3, 6] and "post" = h_out F
  [3, 5]. Reference crnn_post: per window, the rows of "post" starting at
  the decoder index after the advance (1, 2, 0, ...), flattened; the state
  fed to the next window is "h_out" with that decoder's row zeroed.

Usage: tensilrt_ref.py OUTDIR"""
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
rng = np.random.default_rng(11)
FRAMES, DIM, WINDOW = 7, 8, 5
trx = rng.uniform(-1, 1, (FRAMES, DIM)).astype(np.float32)
windows = [torch.from_numpy(trx[i:i + WINDOW][None]) for i in range(FRAMES - WINDOW + 1)]
kaldi_ref.write(out, "trx", trx)


def export(net, args, name, inputs, outputs, dynamic=None):
    path = os.path.join(out, name)
    torch.onnx.export(net, args, path, input_names=inputs, output_names=outputs, dynamic_axes=dynamic,
                      opset_version=13)
    onnx.checker.check_model(onnx.load(path))


class Kws(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.a = torch.nn.Linear(WINDOW * DIM, 16)
        self.b = torch.nn.Linear(16, 4)
        self.c = torch.nn.Linear(DIM, 3)

    def forward(self, feats):
        flat = feats.reshape(1, WINDOW * DIM)
        return torch.softmax(self.b(torch.relu(self.a(flat))), dim=1), torch.tanh(self.c(feats))


kws = Kws().eval()
export(kws, (windows[0],), "kws.onnx", ["feats"], ["scores", "frames"])
with torch.no_grad():
    outs = [kws(w) for w in windows]
kaldi_ref.write(out, "kws_scores", np.vstack([s.numpy().reshape(1, -1) for s, _ in outs]))
kaldi_ref.write(out, "kws_frames", np.vstack([f.numpy().reshape(1, -1) for _, f in outs]))

export(torch.nn.Linear(DIM, 3).eval(), (torch.zeros(2, DIM),), "dyn.onnx", ["x"], ["y"],
       {"x": {0: "n"}, "y": {0: "n"}})


class Crnn(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.d = torch.nn.Linear(WINDOW * DIM, 6)
        self.e = torch.nn.Linear(6, 6, bias=False)
        self.f = torch.nn.Linear(6, 5, bias=False)

    def forward(self, feats, h_in):
        h_out = torch.tanh(self.d(feats.reshape(1, WINDOW * DIM)) + self.e(h_in))
        return self.f(h_out), h_out


crnn = Crnn().eval()
export(crnn, (windows[0], torch.zeros(3, 6)), "crnn.onnx", ["feats", "h_in"], ["post", "h_out"])
state = torch.zeros(3, 6)
decoder = 0
rows = []
with torch.no_grad():
    for w in windows:
        post, h_out = crnn(w, state)
        decoder = (decoder + 1) % 3
        rows.append(np.vstack([post[(decoder + k) % 3].numpy() for k in range(3)]).reshape(1, -1))
        state = h_out.clone()
        state[decoder] = 0
kaldi_ref.write(out, "crnn_post", np.vstack(rows))
