#!/usr/bin/python3
"""References for the utterance-detection tests, in one run.

- A recurrent VAD network made in torch and exported to ONNX (checked with
  onnx): inputs "feats" and "aux" (8 values each) and the state "h_in",
  outputs the softmax posterior (non-speech, speech), a 4-value endpointing
  embedding, a 3-value acoustic embedding and the state "h_out". Its
  outputs for random frames, fed as the VAD processor feeds them with a
  look-ahead of 2: frames 0-11 then frame 11 twice more; once straight
  through and once with the state reset before frame 7, frames 5 and 6
  fed again first. "aux" is always zeros.
- The same network with a 3-value posterior.
- Two DNN endpointers (see below).
- "bursts": 16 kHz audio made with sox: quiet noise 0.5 s, a loud noise
  burst 0.6 s, quiet 0.8 s, a burst 0.6 s, quiet 0.8 s.

Usage: uttdet_ref.py OUTDIR"""
import os
import subprocess
import sys

import numpy as np
import onnx
import torch

out = sys.argv[1]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "kaldi", "tests"))
import kaldi_ref  # noqa: E402

torch.set_num_threads(1)
torch.manual_seed(11)
rng = np.random.default_rng(20240617)
D, H = 8, 16


class VadNet(torch.nn.Module):
    def __init__(self, classes):
        super().__init__()
        self.x = torch.nn.Linear(D, H)
        self.a = torch.nn.Linear(D, H, bias=False)
        self.h = torch.nn.Linear(H, H, bias=False)
        self.post = torch.nn.Linear(H, classes)
        self.ep = torch.nn.Linear(H, 4)
        self.ac = torch.nn.Linear(H, 3)

    def forward(self, feats, aux, h):
        h = torch.tanh(self.x(feats) + self.a(aux) + self.h(h))
        return torch.softmax(self.post(h), dim=1), self.ep(h), self.ac(h), h


def export(net, name):
    z = torch.zeros(1, D)
    path = os.path.join(out, name)
    torch.onnx.export(net, (z, z, torch.zeros(1, H)), path, input_names=["feats", "aux", "h_in"],
                      output_names=["posterior", "ep", "ac", "h_out"], opset_version=13)
    onnx.checker.check_model(onnx.load(path))


net = VadNet(2).eval()
export(net, "vad.onnx")
export(VadNet(3).eval(), "vad3.onnx")

frames = rng.normal(0.0, 1.0, size=(12, D)).astype(np.float32)
kaldi_ref.write(out, "vad_frames", frames)
DELAY = 2


def run(feed):
    """feed: list of frame numbers, or None for a state reset."""
    h = torch.zeros(1, H)
    outs = []
    zeros = torch.zeros(1, D)
    with torch.no_grad():
        for f in feed:
            if f is None:
                h = torch.zeros(1, H)
                continue
            p, e, a, h = net(torch.from_numpy(frames[f:f + 1]), zeros, h)
            outs.append((f, p.numpy()[0], e.numpy()[0], a.numpy()[0]))
    return outs


def results(outs):
    """The outputs of the calls that reach a delayed frame, in frame order."""
    calls = outs[DELAY:]
    return (np.vstack([c[1] for c in calls]), np.vstack([c[2] for c in calls]), np.vstack([c[3] for c in calls]))


straight = list(range(12)) + [11] * DELAY
p, e, a = results(run(straight))
kaldi_ref.write(out, "vad_posterior", p)
kaldi_ref.write(out, "vad_ep", e)
kaldi_ref.write(out, "vad_ac", a)

# The reset replays the buffered frames 5 and 6; their outputs are
# discarded, so they are left out of the calls counted.
outs = run(list(range(7)) + [None, 5, 6] + list(range(7, 12)) + [11] * DELAY)
outs = outs[:7] + outs[9:]
p, e, a = results(outs)
kaldi_ref.write(out, "vad_reset_posterior", p)

# ---- DNN endpointers ----
# "ep_dnn.onnx": 4-value embedding and 4 features in, softmax (continue,
# end) out; "vad_assisted.onnx": the embedding alone. Their end
# posteriors for the rows of "ep_rows" (embedding, non-speech posterior,
# non-speech count, pause, final pause).


class EpNet(torch.nn.Module):
    def __init__(self, inputs):
        super().__init__()
        self.a = torch.nn.Linear(inputs, 6)
        self.b = torch.nn.Linear(6, 2)

    def forward(self, x):
        return torch.softmax(self.b(torch.tanh(self.a(x))), dim=1)


ep_rows = np.hstack([rng.normal(0.0, 1.0, size=(6, 4)), rng.uniform(0.0, 1.0, size=(6, 1)),
                     rng.integers(0, 30, size=(6, 1)), rng.uniform(0.0, 40.0, size=(6, 2))]).astype(np.float32)
kaldi_ref.write(out, "ep_rows", ep_rows)
for name, width in (("ep_dnn", 8), ("vad_assisted", 4)):
    ep = EpNet(width).eval()
    path = os.path.join(out, name + ".onnx")
    torch.onnx.export(ep, (torch.zeros(1, width),), path, input_names=["ep_in"], output_names=["ep_out"],
                      opset_version=13)
    onnx.checker.check_model(onnx.load(path))
    with torch.no_grad():
        kaldi_ref.write(out, name + "_end", ep(torch.from_numpy(ep_rows[:, :width])).numpy()[:, 1])

# ---- bursts between silences ----
parts = []
for i, (seconds, volume) in enumerate(((0.5, 0.002), (0.6, 0.5), (0.8, 0.002), (0.6, 0.5), (0.8, 0.002))):
    path = os.path.join(out, "part%d.wav" % i)
    subprocess.run(["sox", "-R", "-D", "-V1", "-n", "-r", "16000", "-b", "16", "-c", "1", path, "synth",
                    str(seconds), "whitenoise", "vol", str(volume)], check=True)
    parts.append(path)
whole = os.path.join(out, "bursts.raw")
subprocess.run(["sox", "-D", "-V1"] + parts + ["-t", "raw", "-e", "signed", "-b", "16", whole], check=True)
kaldi_ref.write(out, "bursts", np.fromfile(whole, dtype="<i2").astype(np.float64))
