#!/usr/bin/python3
"""References for the front end's feature makers and transforms, in one run.

- DCT-II of windows of 400 and 512 samples of sox-made audio:
  scipy.fft.dct(type=2), unnormalised.
- Upsampling of sox-made 8 kHz audio: scipy.signal.upfirdn with a half-band
  filter (L = 2) and a 3-phase filter (L = 3); the coefficients as Kaldi
  text vectors.
- Deltas of a random 13-dimensional stream: torchaudio's compute_deltas
  (window 2) applied once and twice.
- LDA over stacked frames, a 13 x 40 matrix transform and an affine one:
  numpy products; the matrices as Kaldi text and the features as arrays.
- CMVN in its three modes over random features: numpy means and variances
  as the normaliser defines them (running, whole stream, fixed statistics).
- An MLP made in torch and exported to ONNX (checked with onnx), its outputs
  for random frames; a network with two inputs.

Usage: features_ref.py OUTDIR"""
import os
import sys

import subprocess

import numpy as np
import onnx
import scipy.io.wavfile
import scipy.fft
import scipy.signal
import torch
import torchaudio.functional as F

out = sys.argv[1]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "kaldi", "tests"))
import kaldi_ref  # noqa: E402

torch.set_num_threads(1)
rng = np.random.default_rng(20240611)


def kaldi_text(name, array):
    """A Kaldi text matrix (2-D) or vector (1-D)."""
    a = np.asarray(array, dtype=np.float64)
    with open(os.path.join(out, name), "w") as f:
        if a.ndim == 1:
            f.write(" [ " + " ".join(repr(float(v)) for v in a) + " ]\n")
            return
        f.write(" [\n")
        for i, row in enumerate(a):
            f.write("  " + " ".join(repr(float(v)) for v in row) + (" ]\n" if i == len(a) - 1 else "\n"))




def sox(name, rate, effect):
    path = os.path.join(out, name + ".wav")
    subprocess.run(["sox", "-R", "-D", "-V1", "-n", "-r", str(rate), "-b", "16", "-c", "1", path] + effect, check=True)
    got, samples = scipy.io.wavfile.read(path)
    assert got == rate and samples.dtype == np.int16
    return samples


# ---- DCT-II ----
tone = sox("tone", 16000, ["synth", "0.2", "sine", "700", "whitenoise", "mix", "vol", "0.4"]).astype(np.float32)
for n in (400, 512):
    windows = np.stack([tone[i * 160:i * 160 + n] for i in range(6)])
    kaldi_ref.write(out, "dct_windows_%d" % n, windows)
    kaldi_ref.write(out, "dct_%d" % n, scipy.fft.dct(windows.astype(np.float64), type=2, axis=1))

# ---- upsampling ----
audio = sox("narrow", 8000, ["synth", "0.125", "sine", "300", "pinknoise", "mix", "vol", "0.5"])
kaldi_ref.write(out, "up_audio", audio)
half = np.zeros(24)
half[0] = 1.0
half[1::2] = scipy.signal.firwin(12, 0.5) * 2.0
half[2::2] = 0.0
kaldi_text("half_band.vec", half)
kaldi_ref.write(out, "up_half", scipy.signal.upfirdn(half, audio.astype(np.float64), up=2)[:2 * len(audio)])
three = scipy.signal.firwin(18, 1.0 / 3.0) * 3.0
kaldi_text("three_phase.vec", three)
kaldi_ref.write(out, "up_three", scipy.signal.upfirdn(three, audio.astype(np.float64), up=3)[:3 * len(audio)])

# ---- deltas ----
mfcc = rng.normal(0.0, 5.0, size=(40, 13)).astype(np.float32)
kaldi_ref.write(out, "delta_input", mfcc)
x = torch.from_numpy(mfcc.astype(np.float64)).T.unsqueeze(0)
d1 = F.compute_deltas(x, win_length=5)
d2 = F.compute_deltas(d1, win_length=5)
kaldi_ref.write(out, "delta_1", d1[0].T.numpy())
kaldi_ref.write(out, "delta_2", d2[0].T.numpy())

# ---- transforms ----
lfbe = rng.normal(0.0, 3.0, size=(30, 20)).astype(np.float32)
kaldi_ref.write(out, "lda_input", lfbe)
lda = rng.normal(0.0, 0.2, size=(24, 60))
kaldi_text("lda.mat", lda)
# Positions stacker-left - 1 ... stacker-left + 1 around each inner frame.
stacked = np.hstack([lfbe[:-2], lfbe[1:-1], lfbe[2:]])
kaldi_ref.write(out, "lda_output", stacked.astype(np.float64) @ lda.T)

features40 = rng.normal(0.0, 2.0, size=(10, 40)).astype(np.float32)
kaldi_ref.write(out, "transform_input", features40)
matrix = rng.normal(0.0, 0.3, size=(13, 40))
kaldi_text("lfbe_to_mfcc.mat", matrix)
kaldi_ref.write(out, "matrix_output", features40.astype(np.float64) @ matrix.T)
affine = rng.normal(0.0, 0.3, size=(40, 41))
kaldi_text("affine.mat", affine)
kaldi_ref.write(out, "affine_output", features40.astype(np.float64) @ affine[:, :40].T + affine[:, 40])

# ---- CMVN ----
cmvn = rng.normal(2.0, 3.0, size=(25, 6)).astype(np.float32)
kaldi_ref.write(out, "cmvn_input", cmvn)
MIN_FRAMES, MIN_VAR, MAX_VAR = 4, 0.01, 100.0


def normalised(frames, sums, squares, count):
    mean = sums / count
    var = np.clip((count * squares - sums ** 2) / (count * (count - 1)), MIN_VAR, MAX_VAR)
    return (frames - mean) / np.sqrt(var)


c = cmvn.astype(np.float64)
running = []
for t in range(len(c)):
    n = max(t + 1, MIN_FRAMES)
    if t + 1 < MIN_FRAMES:
        continue
    part = c[:n]
    rows = c[:MIN_FRAMES] if t + 1 == MIN_FRAMES else c[t:t + 1]
    running.append(normalised(rows, part.sum(0), (part ** 2).sum(0), n))
kaldi_ref.write(out, "cmvn_running", np.vstack(running))
kaldi_ref.write(out, "cmvn_stream", normalised(c, c.sum(0), (c ** 2).sum(0), len(c)))
prior = rng.normal(1.0, 2.0, size=(50, 6))
sums, squares = prior.sum(0), (prior ** 2).sum(0)
kaldi_text("cmvn_stats.mat", np.vstack([np.append(sums, len(prior)), np.append(squares, 0.0)]))
kaldi_ref.write(out, "cmvn_fixed", normalised(c, sums, squares, len(prior)))

# ---- MLP ----


class Mlp(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.hidden = torch.nn.Linear(400, 32)
        self.out = torch.nn.Linear(32, 16)

    def forward(self, frame):
        return self.out(torch.relu(self.hidden(frame)))


class TwoInputs(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.a = torch.nn.Linear(400, 8)
        self.b = torch.nn.Linear(400, 8)

    def forward(self, first, second):
        return self.a(first) + self.b(second)


torch.manual_seed(7)
mlp = Mlp().eval()
frames = torch.from_numpy(rng.uniform(-3000.0, 3000.0, size=(5, 400)).astype(np.float32))
path = os.path.join(out, "mlp.onnx")
torch.onnx.export(mlp, (frames[:1],), path, input_names=["frame"], output_names=["features"], opset_version=13)
onnx.checker.check_model(onnx.load(path))
with torch.no_grad():
    kaldi_ref.write(out, "mlp_frames", frames.numpy())
    kaldi_ref.write(out, "mlp_output", mlp(frames).numpy())
two = TwoInputs().eval()
path = os.path.join(out, "two_inputs.onnx")
torch.onnx.export(two, (frames[:1], frames[:1]), path, input_names=["first", "second"], output_names=["sum"],
                  opset_version=13)
onnx.checker.check_model(onnx.load(path))
