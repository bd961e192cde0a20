#!/usr/bin/python3
"""The peer of frontend_bench: makes 10 minutes of audio with sox, writes
the inputs and its references, then stays running beside the benchmark and
times, on its thread's CPU clock (torch on one thread), when asked:

- the keyword front end: torchaudio.compliance.kaldi.fbank (64 bins, floored
  at 1.0 like the engine's mel banks) with numpy CMVN from fixed statistics
  and numpy stacking of 5 frames (edges repeated);
- the MFCC front end: torchaudio.compliance.kaldi.mfcc (13 cepstra, 23 bins);
- the DCT front end: scipy.fft.dct(type=2) of every 400-sample window.

Usage: frontend_bench.py FOLDER HELPERS - writes FOLDER/wave.mat,
FOLDER/stats.mat (Kaldi CMVN statistics) and FOLDER/<name>.mat references,
then serves bench/peer.h's requests: "time keyword|mfcc|dct COUNT"."""
import os
import subprocess
import sys

import numpy as np
import scipy.fft
import scipy.io.wavfile
import torch
import torchaudio.compliance.kaldi as tk

import peer

folder = sys.argv[1]
sys.path.insert(0, sys.argv[2])
import kaldi_ref  # noqa: E402

torch.set_num_threads(1)
RATE = 16000
MIN_VAR, MAX_VAR = 0.01, 100.0
PIECES = [
    ["synth", "20", "whitenoise", "vol", "0.2"],
    ["synth", "20", "sine", "440", "whitenoise", "mix", "vol", "0.3"],
    ["trim", "0", "5"],
    ["synth", "15", "sine", "200-4000", "vol", "0.3"],
]
COMMON = dict(dither=0.0, frame_length=25.0, frame_shift=10.0, preemphasis_coefficient=0.97, remove_dc_offset=True,
              round_to_power_of_two=True, window_type="povey", low_freq=20.0, high_freq=0.0,
              sample_frequency=float(RATE), snip_edges=True, raw_energy=True, vtln_low=400.0, vtln_high=-400.0,
              vtln_warp=1.0)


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


def filter_banks(wave):
    fbank = tk.fbank(wave, num_mel_bins=64, energy_floor=0.0, use_energy=False, use_log_fbank=False, use_power=True,
                     **COMMON)
    return torch.log(torch.clamp(fbank, min=1.0)).numpy()


samples = make_audio()
seconds = len(samples) / RATE
kaldi_ref.write(folder, "wave", samples.astype(np.float64))
wave = torch.from_numpy(samples.astype(np.float32)).reshape(1, -1)

features = filter_banks(wave).astype(np.float64)
count = len(features)
stats = np.vstack([np.append(features.sum(axis=0), count), np.append((features ** 2).sum(axis=0), 0.0)])
kaldi_ref.write(folder, "stats", stats)
means = (stats[0, :-1] / count).astype(np.float32)
variances = (count * stats[1, :-1] - stats[0, :-1] ** 2) / (count * (count - 1))
scales = (1.0 / np.sqrt(np.clip(variances, MIN_VAR, MAX_VAR))).astype(np.float32)


def keyword():
    normalised = (filter_banks(wave) - means) * scales
    padded = np.vstack([normalised[:1], normalised[:1], normalised, normalised[-1:], normalised[-1:]])
    return np.hstack([padded[i:i + len(normalised)] for i in range(5)])


def mfcc():
    return tk.mfcc(wave, num_ceps=13, num_mel_bins=23, cepstral_lifter=22.0, use_energy=False, energy_floor=0.0,
                   **COMMON).numpy()


frames = np.lib.stride_tricks.sliding_window_view(samples.astype(np.float32), 400)[::160]


def dct():
    return scipy.fft.dct(frames, type=2, axis=1)


kaldi_ref.write(folder, "keyword", keyword())
kaldi_ref.write(folder, "mfcc", mfcc())
kaldi_ref.write(folder, "dct", dct())
peer.serve({"keyword": keyword, "mfcc": mfcc, "dct": dct})
