#!/usr/bin/python3
"""The peer of uttdet_bench: writes a fingerprint database of 1,000 active
references (100 random 31-bit bitmasks each, distinct thresholds, coarse
search every 4th frame up to 8 frames off, no fine search) and a live
stream of 3,000 bitmasks with some references cut into it, then times, on
its thread's CPU clock, when asked:

- matcher: every frame, the same alignments as the engine's matcher with
  numpy's xor and a byte-table bit count: a new alignment of the newest 92
  bitmasks with each reference's first 92 every 4th frame, and each kept
  alignment (up to 16 frames old) extended by the newest bitmask until it
  covers the reference; the frame's best is the largest threshold less BER
  (float32, the first in reference order, newest alignment first, then
  oldest to newest).

- dnnvad: a recurrent VAD network made here in torch (64 features in, 128
  tanh units, a 2-way softmax posterior, 4- and 3-value embeddings),
  exported to ONNX as FOLDER/vad.onnx, run on one thread once per frame
  over FOLDER/vad_frames.f32 (2,000 frames) as the engine's VAD processor
  feeds it with a look-ahead of 2: every frame, then the last one twice
  more; the outputs of the calls that reach a delayed frame.

- the DNN-VAD chain's network, FOLDER/vad_chain.onnx: 40 filter-bank values
  in, the speech posterior high where their mean exceeds 18 (set by hand,
  not trained).

Usage: uttdet_bench.py FOLDER - writes FOLDER/refs.fpdb, FOLDER/live.txt,
FOLDER/vad.onnx, FOLDER/vad_chain.onnx and FOLDER/vad_frames.f32, then serves bench/peer.h's
requests: "time matcher COUNT", "save matcher PATH" (per frame: best delta
and reference index, -1 and -1 when none), "time dnnvad COUNT", "save
dnnvad PATH" (per frame: the two posteriors and the seven embedding
values)."""
import hashlib
import os
import struct
import sys

import numpy as np

import peer

folder = sys.argv[1]
rng = np.random.default_rng(61)
REFERENCES, LENGTH, BITS, FRAMES = 1000, 100, 31, 3000
H, S = 8, 4
N = LENGTH - H
SINK = 300  # bitmasks the engine's sink keeps (3 s)


def kwfp(masks):
    head = b"KWFP" + struct.pack(">BBHhhH", 1, BITS, len(masks), 10, 60, 10)
    bitstring = "".join(format(int(m), "0%db" % BITS) for m in masks)
    bitstring += "0" * (-len(bitstring) % 8)
    return head + bytes(int(bitstring[i:i + 8], 2) for i in range(0, len(bitstring), 8))


refs = rng.integers(0, 2 ** BITS, size=(REFERENCES, LENGTH), dtype=np.uint32)
thresholds = rng.permutation(np.arange(2000, 3000))[:REFERENCES]
records = b"".join(b"REF_KWFP" + bytes([2]) + ("ref-%d" % i).encode() + b"\0" +
                   struct.pack(">HH", int(thresholds[i]), 0) + kwfp(refs[i]) for i in range(REFERENCES))
body = b"FPDB" + bytes([2, H, S, 0, 0]) + struct.pack(">hH", -2000, REFERENCES) + records
with open(os.path.join(folder, "refs.fpdb"), "wb") as f:
    f.write(body)
live = rng.integers(0, 2 ** BITS, size=FRAMES, dtype=np.uint32)
for at, ref in ((401, 17), (1201, 500), (2501, 999)):  # on the coarse grid
    live[at:at + LENGTH] = refs[ref]
np.savetxt(os.path.join(folder, "live.txt"), live[None, :], fmt="%d")

TABLE = np.array([bin(i).count("1") for i in range(256)], dtype=np.uint32)
# A file's threshold, as the engine reads it: the fraction plus float32's
# epsilon, so that a BER equal to it is a strong match.
THRESHOLDS = (thresholds.astype(np.float32) / np.float32(10000) + np.finfo(np.float32).eps).astype(np.float32)


def bits(words):
    return TABLE[words.view(np.uint8)].reshape(words.shape + (4,)).sum(axis=-1, dtype=np.uint32)


def matcher():
    out = np.full((FRAMES, 2), -1, dtype=np.float32)
    kept = []  # (start frame, errors per reference, compared frames), oldest first
    for f in range(FRAMES):
        if min(f + 1, SINK) < N:
            continue
        x = live[f]
        kept = [c for c in kept if f - c[0] < 17]
        order = []
        if f % S == 0:
            errors = bits(refs[:, :N] ^ live[f - N + 1:f + 1]).sum(axis=1, dtype=np.uint32)
            order.append((errors, N))
        for c in kept:
            o = -H + (f - c[0] - 1)
            if o < 0:
                c[1] += bits(refs[:, LENGTH + o] ^ x)
                c[2] += 1
            order.append((c[1], c[2]))
        if f % S == 0:
            kept.append([f, order[0][0], N])
        if not order:
            continue
        ber = np.stack([(e.astype(np.float32) / np.float32(BITS * n)) for e, n in order], axis=1)
        delta = THRESHOLDS[:, None] - ber
        best = int(np.argmax(delta))
        out[f] = (delta.flat[best], best // len(order))
    return out


import torch  # noqa: E402

torch.set_num_threads(1)
torch.manual_seed(61)
VAD_D, VAD_H, VAD_FRAMES, VAD_DELAY = 64, 128, 2000, 2


class VadNet(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.x = torch.nn.Linear(VAD_D, VAD_H)
        self.a = torch.nn.Linear(VAD_D, VAD_H, bias=False)
        self.h = torch.nn.Linear(VAD_H, VAD_H, bias=False)
        self.post = torch.nn.Linear(VAD_H, 2)
        self.ep = torch.nn.Linear(VAD_H, 4)
        self.ac = torch.nn.Linear(VAD_H, 3)

    def forward(self, feats, aux, h):
        h = torch.tanh(self.x(feats) + self.a(aux) + self.h(h))
        return torch.softmax(self.post(h), dim=1), self.ep(h), self.ac(h), h


vad_net = VadNet().eval()
zero = torch.zeros(1, VAD_D)
torch.onnx.export(vad_net, (zero, zero, torch.zeros(1, VAD_H)), os.path.join(folder, "vad.onnx"),
                  input_names=["feats", "aux", "h_in"], output_names=["posterior", "ep", "ac", "h_out"],
                  opset_version=13)
vad_frames = rng.normal(0.0, 1.0, size=(VAD_FRAMES, VAD_D)).astype(np.float32)
vad_frames.tofile(os.path.join(folder, "vad_frames.f32"))
vad_inputs = [torch.from_numpy(vad_frames[f:f + 1]) for f in range(VAD_FRAMES)]
vad_feed = vad_inputs + [vad_inputs[-1]] * VAD_DELAY


# The DNN-VAD chain's network: 40 filter-bank values in; its first unit is
# tanh(mean - 18), between the log energies of the quiet stretches and the
# bursts, and the posterior leans on it; nothing recurs.
chain_net = VadNet().eval()
with torch.no_grad():
    for p_ in chain_net.parameters():
        p_.zero_()
    chain_net.x = torch.nn.Linear(40, VAD_H)
    chain_net.a = torch.nn.Linear(40, VAD_H, bias=False)
    for p_ in list(chain_net.x.parameters()) + list(chain_net.a.parameters()):
        p_.zero_()
    chain_net.x.weight[0].fill_(1.0 / 40)
    chain_net.x.bias[0] = -18.0
    chain_net.post.weight[0, 0] = -8.0
    chain_net.post.weight[1, 0] = 8.0
zero40 = torch.zeros(1, 40)
torch.onnx.export(chain_net, (zero40, zero40, torch.zeros(1, VAD_H)), os.path.join(folder, "vad_chain.onnx"),
                  input_names=["feats", "aux", "h_in"], output_names=["posterior", "ep", "ac", "h_out"],
                  opset_version=13)


def dnnvad():
    h = torch.zeros(1, VAD_H)
    rows = []
    with torch.no_grad():
        for x in vad_feed:
            p, e, a, h = vad_net(x, zero, h)
            rows.append(torch.cat([p, e, a], dim=1))
    return torch.cat(rows[VAD_DELAY:]).numpy()


peer.serve({"matcher": matcher, "dnnvad": dnnvad})
