#!/usr/bin/python3
"""References for the node tests, in one run (torch starts slowly).

Audio: 16 kHz 16-bit made with sox: white noise, a tone in noise, exact
zeros, a pure tone and a clipped burst ("mono"); a second channel of pink
noise and other silences beside it ("stereo", interleaved). Windows, their
energies, digital silence and amplitudes are computed here with numpy from
their definitions; filter banks come from torchaudio.compliance.kaldi.fbank
(dither 0, energy off, every option given); STFT features from
numpy.fft.rfft of the numpy windows; CMVN in numpy over the filter banks,
floored at 1.0 like the engine's mel banks.

Usage: node_ref.py OUTDIR"""
import os
import subprocess
import sys

import numpy as np
import scipy.io.wavfile
import torch
import torchaudio.compliance.kaldi as tk

out = sys.argv[1]
# The Kaldi tests' writer of reference arrays.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "kaldi", "tests"))
import kaldi_ref  # noqa: E402

torch.set_num_threads(1)
torch.set_default_dtype(torch.float64)

RATE = 16000
LENGTH = 400
SHIFT = 160
MIN_SILENCE = 20


def sox(name, pieces, channels=1):
    paths = []
    for i, effect in enumerate(pieces):
        path = os.path.join(out, "%s%d.wav" % (name, i))
        subprocess.run(["sox", "-R", "-D", "-V1", "-n", "-r", str(RATE), "-b", "16", "-c", "1", path] + effect,
                       check=True)
        paths.append(path)
    whole = os.path.join(out, name + ".wav")
    subprocess.run(["sox", "-D", "-V1"] + paths + [whole], check=True)
    rate, samples = scipy.io.wavfile.read(whole)
    assert rate == RATE and samples.dtype == np.int16
    return samples.astype(np.float64)


mono = sox("mono", [
    ["synth", "0.5", "whitenoise", "vol", "0.3"],
    ["synth", "0.5", "sine", "440", "whitenoise", "mix", "vol", "0.3"],
    ["trim", "0", "0.3"],
    ["synth", "0.4", "sine", "1000", "vol", "0.2"],
    ["synth", "0.3", "sine", "300", "gain", "12"],
])
second = sox("second", [
    ["trim", "0", "0.2"],
    ["synth", "0.9", "pinknoise", "vol", "0.2"],
    ["trim", "0", "0.4"],
    ["synth", "0.5", "sine", "2000", "whitenoise", "mix", "vol", "0.2"],
])
assert len(second) == len(mono)
stereo = np.stack([mono, second], axis=1)
kaldi_ref.write(out, "mono", mono)
kaldi_ref.write(out, "stereo", stereo.reshape(-1))

# ---- windows ----

WINDOWS = {
    "hanning": lambda n: np.hanning(n),
    "hamming": lambda n: np.hamming(n),
    "povey": lambda n: np.hanning(n) ** 0.85,
    "rectangular": lambda n: np.ones(n),
}

# name, window, remove DC, pre-emphasis, round to a power of two
WINDOW_CASES = [
    ("povey_dc_pre_pow2", "povey", True, 0.97, True),
    ("hamming_plain", "hamming", False, 0.0, False),
    ("hanning_dc_half", "hanning", True, 0.5, False),
    ("rectangular_pow2", "rectangular", False, 0.0, True),
]


def frames_of(wave):
    count = 1 + (len(wave) - LENGTH) // SHIFT
    return np.stack([wave[i * SHIFT:i * SHIFT + LENGTH] for i in range(count)])


def windows(wave, window, dc, pre, pow2):
    frames = frames_of(wave).copy()
    if dc:
        frames -= frames.mean(axis=1, keepdims=True)
    with np.errstate(divide="ignore"):
        energy = np.log((frames ** 2).sum(axis=1))
    if pre:
        frames[:, 1:] -= pre * frames[:, :-1]
        frames[:, 0] -= pre * frames[:, 0]
    frames *= WINDOWS[window](LENGTH)
    if pow2:
        frames = np.pad(frames, ((0, 0), (0, 512 - LENGTH)))
    return frames, energy


with open(os.path.join(out, "window_cases.txt"), "w") as cases:
    for name, window, dc, pre, pow2 in WINDOW_CASES:
        cases.write("%s %s %d %r %d\n" % (name, window, dc, pre, pow2))
        w, e = windows(mono, window, dc, pre, pow2)
        kaldi_ref.write(out, "win_" + name, w)
        kaldi_ref.write(out, "energy_" + name, e)
for c in range(2):
    w, e = windows(stereo[:, c], "povey", True, 0.97, True)
    kaldi_ref.write(out, "stereo_win_%d" % c, w)
    kaldi_ref.write(out, "stereo_energy_%d" % c, e)


def silence(frames):
    """1 where MIN_SILENCE consecutive positions are zero in every channel."""
    flags = []
    for f in frames:
        run, silent = 0, 0
        for zero in f:
            run = run + 1 if zero else 0
            if run >= MIN_SILENCE:
                silent = 1
                break
        flags.append(silent)
    return np.array(flags, dtype=np.float64)


mono_frames = frames_of(mono)
kaldi_ref.write(out, "silent_mono", silence(mono_frames == 0))
kaldi_ref.write(out, "silent_stereo", silence((frames_of(stereo[:, 0]) == 0) & (frames_of(stereo[:, 1]) == 0)))
largest = np.abs(mono_frames).max(axis=1)
kaldi_ref.write(out, "amplitude_mono", largest)
with np.errstate(divide="ignore"):
    kaldi_ref.write(out, "amplitude_db_mono", 20 * np.log10(np.floor(largest)))

# ---- filter banks ----

# name, kind, bins, window, round, low, high
FBANK_CASES = [
    ("lfbe_povey_23", "lfbe", 23, "povey", True, 20, 0),
    ("lfbe_hamming_40_nopow2", "lfbe", 40, "hamming", False, 60, 7600),
    ("lfbe_povey_64", "lfbe", 64, "povey", True, 20, 0),
    ("fbe_povey_25", "fbe", 25, "povey", True, 20, 0),
]


def fbank(bins, window, pow2, low, high, log):
    return tk.fbank(torch.from_numpy(mono).reshape(1, -1), num_mel_bins=bins, window_type=window,
                    round_to_power_of_two=pow2, low_freq=low, high_freq=high, use_log_fbank=log,
                    dither=0.0, energy_floor=0.0, frame_length=25.0, frame_shift=10.0, preemphasis_coefficient=0.97,
                    remove_dc_offset=True, sample_frequency=float(RATE), snip_edges=True, use_energy=False,
                    raw_energy=True, htk_compat=False, use_power=True, vtln_low=400.0, vtln_high=-400.0,
                    vtln_warp=1.0, subtract_mean=False, min_duration=0.0).numpy()


with open(os.path.join(out, "fbank_cases.txt"), "w") as cases:
    for name, kind, bins, window, pow2, low, high in FBANK_CASES:
        cases.write("%s %s %d %s %d %d %d\n" % (name, kind, bins, window, pow2, low, high))
        kaldi_ref.write(out, "fbank_" + name, fbank(bins, window, pow2, low, high, kind == "lfbe"))

# ---- STFT ----

# name, kind, dc, nyquist, imaginary dc, imaginary nyquist, round, floor
STFT_CASES = [
    ("real_imag_all_512", "REAL_AND_IMAGINARY", 1, 1, 1, 1, 1, 0.01),
    ("power_inner_512", "POWER", 0, 0, 0, 0, 1, 0.01),
    ("log_power_edges_400", "LOG_POWER", 1, 1, 0, 0, 0, 0.5),
    ("magnitude_dc_400", "MAGNITUDE", 1, 0, 0, 0, 0, 0.01),
    ("magnitude_phase_nyquist_512", "MAGNITUDE_AND_PHASE", 0, 1, 0, 1, 1, 0.01),
]


def stft_rows(spectrum, kind, dc, nyquist, im_dc, im_nyquist, floor):
    n2 = spectrum.shape[1] - 1
    rows = []
    for x in spectrum:
        inner = x[1:n2]
        edges = {"dc": x[0].real, "nyquist": x[n2].real}
        power = np.abs(inner) ** 2
        per_bin = {
            "REAL_AND_IMAGINARY": np.stack([inner.real, inner.imag], axis=1).reshape(-1),
            "POWER": power,
            "LOG_POWER": np.log(np.maximum(power, floor)),
            "MAGNITUDE": np.abs(inner),
            "MAGNITUDE_AND_PHASE": np.stack([np.abs(inner), np.angle(inner)], axis=1).reshape(-1),
        }[kind]

        def edge(v):
            return {"POWER": v * v, "LOG_POWER": np.log(max(v * v, floor))}.get(kind, v)

        row = []
        if dc:
            row += [edge(edges["dc"])] + ([0.0] if im_dc else [])
        row += list(per_bin)
        if nyquist:
            row += [edge(edges["nyquist"])] + ([0.0] if im_nyquist else [])
        rows.append(row)
    return np.array(rows)


with open(os.path.join(out, "stft_cases.txt"), "w") as cases:
    for name, kind, dc, nyquist, im_dc, im_nyquist, pow2, floor in STFT_CASES:
        cases.write("%s %s %d %d %d %d %d %r\n" % (name, kind, dc, nyquist, im_dc, im_nyquist, pow2, floor))
        w, _ = windows(mono, "povey", True, 0.97, pow2)
        kaldi_ref.write(out, "stft_" + name, stft_rows(np.fft.rfft(w, axis=1), kind, dc, nyquist, im_dc, im_nyquist,
                                                       floor))

# ---- CMVN over the 23-bin filter banks, floored at 1.0 ----

features = np.log(np.maximum(fbank(23, "povey", True, 20, 0, False), 1.0))
kaldi_ref.write(out, "cmvn_features", features)
silent = silence(mono_frames == 0).astype(bool)
MIN_VAR, MAX_VAR = 0.01, 100.0


def scales_of(count, sums, squares):
    var = (count * squares - sums ** 2) / (count * (count - 1))
    return 1.0 / np.sqrt(np.clip(var, MIN_VAR, MAX_VAR))


# Statistics of the first 150 frames, written as Kaldi text: the sums with
# the count, then the sums of squares with a zero.
stats = features[:150]
stats_matrix = np.vstack([np.append(stats.sum(axis=0), len(stats)), np.append((stats ** 2).sum(axis=0), 0.0)])
kaldi_ref.write(out, "cmvn_stats", stats_matrix)
with open(os.path.join(out, "cmvn_stats.txt"), "w") as text:
    text.write(" [\n")
    for i, row in enumerate(stats_matrix):
        text.write("  " + " ".join(repr(float(v)) for v in row) + (" ]\n" if i == 1 else "\n"))
fixed_means = stats_matrix[0, :-1] / len(stats)
fixed_scales = scales_of(len(stats), stats_matrix[0, :-1], stats_matrix[1, :-1])
kaldi_ref.write(out, "cmvn_fixed", (features - fixed_means) * fixed_scales)
kaldi_ref.write(out, "cmvn_fixed_scales", np.tile(fixed_scales, (len(features), 1)))

# Stream window: every frame at the end, with the statistics of the stream's
# frames that are not digitally silent.
voiced = features[~silent]
stream_means = voiced.mean(axis=0)
stream_scales = scales_of(len(voiced), voiced.sum(axis=0), (voiced ** 2).sum(axis=0))
kaldi_ref.write(out, "cmvn_stream", (features - stream_means) * stream_scales)
kaldi_ref.write(out, "cmvn_stream_scales", np.tile(stream_scales, (len(features), 1)))

# Infinite window, continuous estimation, 3 frames before the first release:
# held frames leave together, normalised with the statistics of the frame
# that releases them; a silent frame before that releases them as they are.
MIN_FRAMES = 3
count, sums, squares = 0, np.zeros(features.shape[1]), np.zeros(features.shape[1])
held, released, applied = [], np.zeros_like(features), np.ones_like(features)
for i, x in enumerate(features):
    if not silent[i]:
        count += 1
        sums += x
        squares += x * x
    held.append(i)
    if silent[i] and count < MIN_FRAMES:
        for j in held:
            released[j] = features[j]
        held = []
        continue
    if count >= MIN_FRAMES:
        means, scales = sums / count, scales_of(count, sums, squares)
        for j in held:
            released[j] = (features[j] - means) * scales
            applied[j] = scales
        held = []
kaldi_ref.write(out, "cmvn_infinite", released)
kaldi_ref.write(out, "cmvn_infinite_scales", applied)
