#!/usr/bin/python3
"""The peer of kaldi_bench: torchaudio's fbank and MFCC on one thread, and
numpy's batched real FFT, on the benchmark's samples and frames.

Usage: kaldi_bench.py FOLDER HELPERS. Reads FOLDER/wave.mat and
FOLDER/frames_<N>.mat, writes torchaudio's results from 64-bit samples
(the accurate reference) as FOLDER/fbank.mat and FOLDER/mfcc.mat, then
serves bench/peer.h's requests: "time fbank|mfcc|rfft512|rfft800 COUNT",
and "save rfft512|rfft800 PATH" (the spectra as re, im pairs)."""
import os
import sys

# torch's thread count does not reach OpenBLAS's own threads, which its
# matrix products call: one for them too.
os.environ["OPENBLAS_NUM_THREADS"] = "1"
import numpy as np  # noqa: E402
import torch  # noqa: E402
import torchaudio.compliance.kaldi as tk  # noqa: E402

import peer  # noqa: E402

folder = sys.argv[1]
sys.path.insert(0, sys.argv[2])
import kaldi_ref  # noqa: E402

torch.set_num_threads(1)
OPTS = dict(dither=0.0, sample_frequency=16000.0, frame_length=25.0, frame_shift=10.0, window_type="povey",
            round_to_power_of_two=True, num_mel_bins=23, low_freq=20.0, high_freq=0.0, energy_floor=0.0,
            preemphasis_coefficient=0.97, remove_dc_offset=True, snip_edges=True)

wave = kaldi_ref.read(folder, "wave").ravel()
w32 = torch.from_numpy(wave.astype(np.float32)).reshape(1, -1)
w64 = torch.from_numpy(wave.copy()).reshape(1, -1)
fbank = lambda w: tk.fbank(w, use_energy=False, **OPTS)  # noqa: E731
mfcc = lambda w: tk.mfcc(w, num_ceps=13, cepstral_lifter=22.0, use_energy=True, **OPTS)  # noqa: E731
torch.set_default_dtype(torch.float64)
kaldi_ref.write(folder, "fbank", fbank(w64).numpy())
kaldi_ref.write(folder, "mfcc", mfcc(w64).numpy())
torch.set_default_dtype(torch.float32)

kernels = {"fbank": lambda: fbank(w32), "mfcc": lambda: mfcc(w32)}
for n in (512, 800):
    # In double, numpy's own precision (a 32-bit array is converted first).
    frames = kaldi_ref.read(folder, "frames_%d" % n)
    kernels["rfft%d" % n] = lambda frames=frames: np.fft.rfft(frames, axis=1)
peer.serve(kernels)
