#!/usr/bin/python3
"""The peer side of nodegraph_bench: makes 10 minutes of audio with sox,
writes it and the fixed CMVN statistics, then serves (bench/peer.py) the
kernel "frontend": torchaudio.compliance.kaldi.fbank (64 bins, one thread,
float32) with numpy CMVN from those statistics; the benchmark times it on
this thread's CPU clock in blocks alternated with its own, and reads its
output.

Usage: nodegraph_bench.py FOLDER HELPERS — writes FOLDER/wave.mat and
FOLDER/stats.mat (Kaldi CMVN statistics) before it answers "ready"."""
import os
import subprocess
import sys

import numpy as np
import scipy.io.wavfile
import torch
import torchaudio.compliance.kaldi as tk

folder = sys.argv[1]
sys.path.insert(0, sys.argv[2])
import kaldi_ref  # noqa: E402
from peer import serve  # noqa: E402

torch.set_num_threads(1)
RATE = 16000
MIN_VAR, MAX_VAR = 0.01, 100.0
PIECES = [
    ["synth", "20", "whitenoise", "vol", "0.2"],
    ["synth", "20", "sine", "440", "whitenoise", "mix", "vol", "0.3"],
    ["trim", "0", "5"],
    ["synth", "15", "sine", "200-4000", "vol", "0.3"],
]


def make_audio():
    paths = []
    for i, effect in enumerate(PIECES):
        path = os.path.join(folder, "piece%d.wav" % i)
        subprocess.run(["sox", "-R", "-D", "-V1", "-n", "-r", str(RATE), "-b", "16", "-c", "1", path] + effect,
                       check=True)
        paths.append(path)
    whole = os.path.join(folder, "audio.wav")
    # One minute, nine times more.
    subprocess.run(["sox", "-D", "-V1"] + paths + [whole, "repeat", "9"], check=True)
    rate, samples = scipy.io.wavfile.read(whole)
    assert rate == RATE and samples.dtype == np.int16
    return samples


def features_of(wave):
    fbank = tk.fbank(wave, num_mel_bins=64, dither=0.0, energy_floor=0.0, frame_length=25.0, frame_shift=10.0,
                     preemphasis_coefficient=0.97, remove_dc_offset=True, round_to_power_of_two=True,
                     window_type="povey", low_freq=20.0, high_freq=0.0, sample_frequency=float(RATE),
                     snip_edges=True, use_energy=False, raw_energy=True, use_log_fbank=False, use_power=True,
                     vtln_low=400.0, vtln_high=-400.0, vtln_warp=1.0)
    # The engine's mel banks floor at 1.0.
    return torch.log(torch.clamp(fbank, min=1.0)).numpy()


samples = make_audio()
kaldi_ref.write(folder, "wave", samples.astype(np.float64))
wave = torch.from_numpy(samples.astype(np.float32)).reshape(1, -1)

features = features_of(wave).astype(np.float64)
count = len(features)
stats = np.vstack([np.append(features.sum(axis=0), count), np.append((features ** 2).sum(axis=0), 0.0)])
kaldi_ref.write(folder, "stats", stats)
means = (stats[0, :-1] / count).astype(np.float32)
variances = (count * stats[1, :-1] - stats[0, :-1] ** 2) / (count * (count - 1))
scales = (1.0 / np.sqrt(np.clip(variances, MIN_VAR, MAX_VAR))).astype(np.float32)


def peer():
    return (features_of(wave) - means) * scales


serve({"frontend": peer})
