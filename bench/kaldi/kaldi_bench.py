#!/usr/bin/python3
"""The peer side of kaldi_bench: torchaudio's fbank and MFCC on one thread,
and numpy's batched real FFT, timed here after start-up.

Usage: kaldi_bench.py FOLDER HELPERS — reads FOLDER/wave.mat and
FOLDER/frames_<N>.mat, writes timings and results back."""
import sys
import time

import numpy as np
import torch
import torchaudio.compliance.kaldi as tk

folder = sys.argv[1]
sys.path.insert(0, sys.argv[2])
import kaldi_ref  # noqa: E402

torch.set_num_threads(1)
OPTS = dict(dither=0.0, sample_frequency=16000.0, frame_length=25.0, frame_shift=10.0, window_type="povey",
            round_to_power_of_two=True, num_mel_bins=23, low_freq=20.0, high_freq=0.0, energy_floor=0.0,
            preemphasis_coefficient=0.97, remove_dc_offset=True, snip_edges=True)


def best_of(fn, repeats):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


wave = kaldi_ref.read(folder, "wave").ravel()
seconds = len(wave) / 16000.0
w32 = torch.from_numpy(wave.astype(np.float32)).reshape(1, -1)
w64 = torch.from_numpy(wave.copy()).reshape(1, -1)
fbank = lambda w: tk.fbank(w, use_energy=False, **OPTS)  # noqa: E731
mfcc = lambda w: tk.mfcc(w, num_ceps=13, cepstral_lifter=22.0, use_energy=True, **OPTS)  # noqa: E731
kaldi_ref.write(folder, "fbank_seconds", best_of(lambda: fbank(w32), 5) / seconds)
kaldi_ref.write(folder, "mfcc_seconds", best_of(lambda: mfcc(w32), 5) / seconds)
# Results from 64-bit samples, as the accurate reference for the comparison.
torch.set_default_dtype(torch.float64)
kaldi_ref.write(folder, "fbank", fbank(w64).numpy())
kaldi_ref.write(folder, "mfcc", mfcc(w64).numpy())

for n in (512, 800):
    frames = kaldi_ref.read(folder, "frames_%d" % n).astype(np.float32)
    per_transform = best_of(lambda: np.fft.rfft(frames, axis=1), 20) / len(frames)
    kaldi_ref.write(folder, "rfft_seconds_%d" % n, per_transform)
