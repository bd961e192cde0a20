#!/usr/bin/python3
"""References for the front-end main road, in one run.

Audio: 16 kHz 16-bit made with sox (noise bursts, a tone in noise, digital
silence, a clipped burst). torchaudio.compliance.kaldi gives the 40-bin
filter banks (dither 0, energy off, every option set), floored at 1.0 like
the engine's mel banks, the log power spectra at 400 and 512 points and
the MFCCs of the first 16,000 samples; numpy normalises the filter banks
with fixed statistics and stacks them with the edges repeated.

Usage: frontend_ref.py OUTDIR"""
import os
import subprocess
import sys

import numpy as np
import scipy.io.wavfile
import torch
import torchaudio.compliance.kaldi as tk

out = sys.argv[1]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "kaldi", "tests"))
import kaldi_ref  # noqa: E402

torch.set_num_threads(1)
torch.set_default_dtype(torch.float64)
PIECES = [
    ["synth", "0.4", "whitenoise", "vol", "0.3"],
    ["trim", "0", "0.2"],
    ["synth", "0.5", "sine", "440", "whitenoise", "mix", "vol", "0.3"],
    ["synth", "0.3", "whitenoise", "vol", "0.1"],
    ["synth", "0.3", "sine", "300", "whitenoise", "mix", "gain", "14"],
]
paths = []
for i, effect in enumerate(PIECES):
    path = os.path.join(out, "piece%d.wav" % i)
    subprocess.run(["sox", "-R", "-D", "-V1", "-n", "-r", "16000", "-b", "16", "-c", "1", path] + effect, check=True)
    paths.append(path)
whole = os.path.join(out, "audio.wav")
subprocess.run(["sox", "-D", "-V1"] + paths + [whole], check=True)
rate, samples = scipy.io.wavfile.read(whole)
assert rate == 16000 and samples.dtype == np.int16
wave = samples.astype(np.float64)
kaldi_ref.write(out, "wave", wave)
w = torch.from_numpy(wave).reshape(1, -1)
COMMON = dict(dither=0.0, frame_length=25.0, frame_shift=10.0, preemphasis_coefficient=0.97, remove_dc_offset=True,
              window_type="povey", sample_frequency=16000.0, snip_edges=True, raw_energy=True, energy_floor=0.0)

fbank = tk.fbank(w, num_mel_bins=40, low_freq=20.0, high_freq=0.0, round_to_power_of_two=True, use_energy=False,
                 use_log_fbank=False, use_power=True, htk_compat=False, vtln_low=400.0, vtln_high=-400.0,
                 vtln_warp=1.0, **COMMON).numpy()
features = np.log(np.maximum(fbank, 1.0))
kaldi_ref.write(out, "lfbe", features)

# Fixed statistics of the first 100 frames, in Kaldi text form.
part = features[:100]
stats = np.vstack([np.append(part.sum(axis=0), len(part)), np.append((part ** 2).sum(axis=0), 0.0)])
with open(os.path.join(out, "stats.txt"), "w") as text:
    text.write(" [\n")
    for i, row in enumerate(stats):
        text.write("  " + " ".join(repr(float(v)) for v in row) + (" ]\n" if i == 1 else "\n"))
n = len(part)
variances = (n * stats[1, :-1] - stats[0, :-1] ** 2) / (n * (n - 1))
normalised = (features - stats[0, :-1] / n) / np.sqrt(np.clip(variances, 0.01, 100.0))
padded = np.vstack([normalised[:1], normalised[:1], normalised, normalised[-1:], normalised[-1:]])
stacked = np.hstack([padded[i:i + len(normalised)] for i in range(5)])
kaldi_ref.write(out, "stacked", stacked)

for n_fft, pow2 in ((512, True), (400, False)):
    spec = tk.spectrogram(w, round_to_power_of_two=pow2, min_duration=0.0, subtract_mean=False, **COMMON).numpy()
    kaldi_ref.write(out, "spectrogram_%d" % n_fft, spec)

# An energy floor of 1.0: the silent frames' log energy is 0 on both sides.
mfcc = tk.mfcc(w[:, :16000], num_ceps=13, num_mel_bins=23, cepstral_lifter=22.0, use_energy=True, low_freq=20.0,
               high_freq=0.0, round_to_power_of_two=True, htk_compat=False, vtln_low=400.0, vtln_high=-400.0,
               vtln_warp=1.0, **dict(COMMON, energy_floor=1.0)).numpy()
kaldi_ref.write(out, "mfcc", mfcc)
