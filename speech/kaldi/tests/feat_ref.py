#!/usr/bin/python3
"""References for the feature tests, in one run (torch starts slowly).

Audio: 16 kHz 16-bit mono made with sox (noise, two tones, digital silence,
a clipped burst), written as "wave". Filter banks and MFCCs come from
torchaudio.compliance.kaldi fed the same samples as 64-bit floats, dither 0,
every option given explicitly (torchaudio's own defaults differ from
Kaldi's: energy_floor 1.0, use_energy False for MFCC). The case table goes
to cases.txt for the C++ side. PLP, windows, deltas and CMVN are computed
here with numpy and scipy from their textbook definitions.

Usage: feat_ref.py OUTDIR"""
import os
import subprocess
import sys

import numpy as np
import scipy.io.wavfile
import scipy.linalg
import torch
import torchaudio
import torchaudio.compliance.kaldi as tk

sys.path.insert(0, sys.path[0])
import kaldi_ref  # noqa: E402

out = sys.argv[1]
torch.set_num_threads(1)
# torchaudio makes its mel weights and DCT in the default dtype: double here,
# so that the reference is 64-bit throughout (in float32 its weights are off
# by up to 3e-5, which the lifter magnifies in the higher cepstra).
torch.set_default_dtype(torch.float64)

SOX_PIECES = [
    ["synth", "0.6", "whitenoise", "vol", "0.3"],
    ["synth", "0.5", "sine", "440", "vol", "0.4"],
    ["synth", "0.3", "sine", "3000", "vol", "0.2"],
    ["trim", "0", "0.3"],  # digital silence
    ["synth", "0.3", "sine", "300", "gain", "12"],  # clipped burst
]


def make_audio():
    names = []
    for i, effect in enumerate(SOX_PIECES):
        name = os.path.join(out, "piece%d.wav" % i)
        subprocess.run(["sox", "-R", "-D", "-V1", "-n", "-r", "16000", "-b", "16", "-c", "1", name] + effect,
                       check=True)
        names.append(name)
    whole = os.path.join(out, "audio.wav")
    subprocess.run(["sox", "-D", "-V1"] + names + [whole], check=True)
    rate, samples = scipy.io.wavfile.read(whole)
    assert rate == 16000 and samples.dtype == np.int16
    return samples.astype(np.float64)


wave = make_audio()
kaldi_ref.write(out, "wave", wave)
wave_t = torch.from_numpy(wave).reshape(1, -1)

COMMON = dict(dither=0.0, sample_frequency=16000.0, frame_length=25.0, frame_shift=10.0, preemphasis_coefficient=0.97,
              remove_dc_offset=True, round_to_power_of_two=True, snip_edges=True, window_type="povey",
              blackman_coeff=0.42, num_mel_bins=23, low_freq=20.0, high_freq=0.0, vtln_low=100.0, vtln_high=-500.0,
              vtln_warp=1.0, use_energy=False, energy_floor=0.0, raw_energy=True, htk_compat=False)
FBANK = dict(COMMON, use_log_fbank=True, use_power=True)
MFCC = dict(COMMON, num_ceps=13, cepstral_lifter=22.0, use_energy=True)

CASES = [
    ("fbank_povey", "fbank", dict(FBANK)),
    ("fbank_hamming", "fbank", dict(FBANK, window_type="hamming")),
    ("fbank_hanning", "fbank", dict(FBANK, window_type="hanning")),
    ("fbank_rectangular", "fbank", dict(FBANK, window_type="rectangular")),
    ("fbank_blackman", "fbank", dict(FBANK, window_type="blackman", blackman_coeff=0.4)),
    ("fbank_no_pow2", "fbank", dict(FBANK, round_to_power_of_two=False)),
    ("fbank_no_pow2_hamming", "fbank", dict(FBANK, round_to_power_of_two=False, window_type="hamming")),
    ("fbank_vtln_09", "fbank", dict(FBANK, vtln_warp=0.9)),
    ("fbank_vtln_115", "fbank", dict(FBANK, vtln_warp=1.15, vtln_low=200.0, vtln_high=-800.0, num_mel_bins=40)),
    ("fbank_energy", "fbank", dict(FBANK, use_energy=True, energy_floor=1.0)),
    ("fbank_energy_unfloored", "fbank", dict(FBANK, use_energy=True)),
    ("fbank_energy_windowed", "fbank", dict(FBANK, use_energy=True, raw_energy=False, energy_floor=2.0)),
    ("fbank_plain", "fbank", dict(FBANK, use_log_fbank=False, use_power=False, preemphasis_coefficient=0.0,
                                  remove_dc_offset=False)),
    ("fbank_band", "fbank", dict(FBANK, low_freq=64.0, high_freq=-400.0, num_mel_bins=30, frame_length=20.0,
                                 frame_shift=12.5)),
    ("fbank_no_snip", "fbank", dict(FBANK, snip_edges=False)),
    ("fbank_htk", "fbank", dict(FBANK, use_energy=True, energy_floor=1.0, htk_compat=True)),
    ("mfcc_default", "mfcc", dict(MFCC)),
    ("mfcc_htk", "mfcc", dict(MFCC, energy_floor=1.0, htk_compat=True)),
    ("mfcc_htk_c0", "mfcc", dict(MFCC, use_energy=False, htk_compat=True)),
    ("mfcc_floor", "mfcc", dict(MFCC, energy_floor=1.0)),
    ("mfcc_hamming_c0", "mfcc", dict(MFCC, window_type="hamming", use_energy=False, cepstral_lifter=0.0)),
    ("mfcc_no_pow2", "mfcc", dict(MFCC, round_to_power_of_two=False, energy_floor=1.0)),
    ("mfcc_vtln", "mfcc", dict(MFCC, vtln_warp=1.1, energy_floor=1.0)),
    ("mfcc_wide", "mfcc", dict(MFCC, num_mel_bins=40, num_ceps=20, low_freq=40.0, high_freq=-200.0,
                               cepstral_lifter=30.0, use_energy=False)),
]


def option_text(value):
    if isinstance(value, bool):
        return "1" if value else "0"
    return str(value)


with open(os.path.join(out, "cases.txt"), "w") as f:
    for name, kind, opts in CASES:
        f.write(" ".join([name, kind] + ["%s=%s" % (k, option_text(v)) for k, v in sorted(opts.items())]) + "\n")
        compute = tk.fbank if kind == "fbank" else tk.mfcc
        kaldi_ref.write(out, name, compute(wave_t, **opts).numpy())

# Mel-bank weights and centre frequencies.
MEL_CASES = [
    ("mel_default", dict(num_bins=23, window_length_padded=512, sample_freq=16000.0, low_freq=20.0, high_freq=0.0,
                         vtln_low=100.0, vtln_high=-500.0, vtln_warp_factor=1.0)),
    ("mel_vtln", dict(num_bins=40, window_length_padded=400, sample_freq=16000.0, low_freq=64.0, high_freq=-400.0,
                      vtln_low=400.0, vtln_high=-600.0, vtln_warp_factor=0.88)),
    ("mel_vtln_up", dict(num_bins=25, window_length_padded=1024, sample_freq=16000.0, low_freq=20.0,
                         high_freq=7000.0, vtln_low=400.0, vtln_high=-1500.0, vtln_warp_factor=1.12)),
]
with open(os.path.join(out, "mel_cases.txt"), "w") as f:
    for name, opts in MEL_CASES:
        f.write(" ".join([name] + ["%s=%s" % (k, v) for k, v in sorted(opts.items())]) + "\n")
        bins, centers = tk.get_mel_banks(**opts)
        kaldi_ref.write(out, name + "_weights", bins.numpy())
        kaldi_ref.write(out, name + "_centers", centers.numpy().ravel())

# Windows of 400 samples.
L = 400
hann = np.hanning(L)
kaldi_ref.write(out, "window_hanning", hann)
kaldi_ref.write(out, "window_hamming", np.hamming(L))
kaldi_ref.write(out, "window_povey", hann ** 0.85)
kaldi_ref.write(out, "window_rectangular", np.ones(L))
kaldi_ref.write(out, "window_blackman", np.blackman(L))


# PLP with numpy and scipy, on the non-silent start of the audio.
def plp_reference(signal, lpc_order=12, num_ceps=13, num_bins=23, compress=0.33333, lifter=22.0, use_energy=False):
    n, shift, padded = 400, 160, 512
    frames = 1 + (len(signal) - n) // shift
    weights, centers = tk.get_mel_banks(num_bins, padded, 16000.0, 20.0, 0.0, 100.0, -500.0, 1.0)
    weights = weights.numpy().astype(np.float64)
    f2 = centers.numpy().astype(np.float64).ravel() ** 2
    loudness = (f2 / (f2 + 1.6e5)) ** 2 * (f2 + 1.44e6) / (f2 + 9.61e6)
    dim = num_bins + 2
    i = np.arange(lpc_order + 1)[:, None]
    j = np.arange(dim)[None, :]
    scale = 1.0 / (2.0 * (dim - 1))
    idft = 2.0 * scale * np.cos(np.pi / (dim - 1) * i * j)
    idft[:, 0] = scale
    idft[:, -1] = scale * np.cos(np.pi / (dim - 1) * i[:, 0] * (dim - 1))
    win = np.hanning(n) ** 0.85
    rows, lpcs, autocorrs = [], [], []
    for t in range(frames):
        x = signal[t * shift:t * shift + n].copy()
        x -= x.mean()
        energy = np.log(np.sum(x * x))
        x = np.concatenate([[x[0] - 0.97 * x[0]], x[1:] - 0.97 * x[:-1]]) * win
        power = np.abs(np.fft.rfft(x, padded)) ** 2
        mel = (weights @ power[:padded // 2]) * loudness
        mel = mel ** compress
        extended = np.concatenate([[mel[0]], mel, [mel[-1]]])
        r = idft @ extended
        a = scipy.linalg.solve_toeplitz(r[:lpc_order], r[1:lpc_order + 1])
        err = r[0] - a @ r[1:lpc_order + 1]
        lpc = -a
        cep = np.zeros(lpc_order)
        for m in range(1, lpc_order + 1):
            acc = sum((k / m) * cep[k - 1] * lpc[m - k - 1] for k in range(1, m))
            cep[m - 1] = -lpc[m - 1] - acc
        row = np.concatenate([[np.log(err)], cep[:num_ceps - 1]])
        row *= 1.0 + 0.5 * lifter * np.sin(np.pi * np.arange(num_ceps) / lifter)
        if use_energy:
            row[0] = energy
        rows.append(row)
        lpcs.append(lpc)
        autocorrs.append(r)
    return np.array(rows), np.array(lpcs), np.array(autocorrs)


speech = wave[:int(1.4 * 16000)]
kaldi_ref.write(out, "plp_wave", speech)
plp, lpcs, autocorrs = plp_reference(speech)
kaldi_ref.write(out, "plp_no_energy", plp)
kaldi_ref.write(out, "plp_autocorr", autocorrs)
kaldi_ref.write(out, "plp_lpc", lpcs)
kaldi_ref.write(out, "plp_energy", plp_reference(speech, use_energy=True)[0])
kaldi_ref.write(out, "plp_order8", plp_reference(speech, lpc_order=8, num_ceps=9, lifter=0.0 + 15.0)[0])

# Deltas: regression over +-window frames, ends clamped, applied order by order.
rng = np.random.default_rng(7)
feats = rng.standard_normal((20, 5))
kaldi_ref.write(out, "delta_in", feats)


def regression(x, window):
    idx = np.arange(len(x))
    num = sum(k * (x[np.clip(idx + k, 0, len(x) - 1)]) for k in range(-window, window + 1))
    return num / sum(k * k for k in range(-window, window + 1))


def delta_reference(x, order, window):
    # Kaldi's higher orders filter the clamped input with the composed kernel.
    kernels = [np.array([1.0])]
    base = np.arange(-window, window + 1) / sum(k * k for k in range(-window, window + 1))
    for _ in range(order):
        kernels.append(np.convolve(kernels[-1], base))
    idx = np.arange(len(x))
    blocks = []
    for kern in kernels:
        half = (len(kern) - 1) // 2
        # kernel index j + half weights frame t + j (regression, not convolution)
        blocks.append(sum(kern[j + half] * x[np.clip(idx + j, 0, len(x) - 1)] for j in range(-half, half + 1)))
    return np.hstack(blocks)


kaldi_ref.write(out, "delta_2_2", delta_reference(feats, 2, 2))
kaldi_ref.write(out, "delta_1_3", delta_reference(feats, 1, 3))
# First order also from torchaudio (replicated ends are Kaldi's clamping).
kaldi_ref.write(out, "delta_1_2_torch",
                torchaudio.functional.compute_deltas(torch.from_numpy(feats.T.copy()), win_length=5,
                                                     mode="replicate").numpy().T)
assert np.allclose(regression(feats, 2), delta_reference(feats, 1, 2)[:, 5:])

# CMVN.
cm = rng.standard_normal((30, 4)) * [1.0, 5.0, 0.1, 20.0] + [0.0, -3.0, 7.0, 100.0]
kaldi_ref.write(out, "cmvn_in", cm)
kaldi_ref.write(out, "cmvn_stats", np.vstack([np.append(cm.sum(0), len(cm)), np.append((cm ** 2).sum(0), 0.0)]))
kaldi_ref.write(out, "cmvn_mean", cm - cm.mean(0))
kaldi_ref.write(out, "cmvn_mean_var", (cm - cm.mean(0)) / cm.std(0))
