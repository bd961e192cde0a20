"""The echo scene of the sub-band echo canceller at 16 kHz: a far-end signal
made by sox (pink noise), an echo path with a synthetic decaying room
response 10 ms late (scipy.signal.lfilter), a near-end talker (band-limited
noise with a syllable-rate envelope) from 9 s on, and a noise floor 60 dB
under the echo. Also the analysis and synthesis windows of the test's bank
(square-root Hann of 128 points, synthesis one sample later)."""
import subprocess
import sys

import numpy as np
from scipy import signal

sys.dont_write_bytecode = True  # keep the source tree clean
from dsp_ref import F32, RNG, save

FS, SECONDS, TALK_FROM = 16000, 12, 9
far = np.frombuffer(
    subprocess.run(["sox", "-R", "-n", "-t", "raw", "-r", str(FS), "-e", "floating-point", "-b", "32", "-c", "1",
                    "-", "synth", str(SECONDS), "pinknoise", "vol", "0.3"],
                   check=True, capture_output=True).stdout, "<f4").astype(np.float64)
DELAY, LENGTH = 160, 800
h = np.zeros(DELAY + LENGTH)
h[DELAY:] = RNG.standard_normal(LENGTH) * np.exp(-np.arange(LENGTH) / 120.0) * 0.25
echo = signal.lfilter(h, [1.0], far)
n = len(far)
t = np.arange(n) / FS
speech = signal.lfilter(*signal.butter(4, [300, 3400], "bandpass", fs=FS), RNG.standard_normal(n))
envelope = np.clip(np.sin(2 * np.pi * 3.0 * t), 0, None) ** 2
near = speech * envelope * (t >= TALK_FROM)
near *= np.sqrt(np.mean(echo ** 2) / np.mean(near[t >= TALK_FROM] ** 2))  # 0 dB against the echo
floor = RNG.standard_normal(n) * np.sqrt(np.mean(echo ** 2)) * 10 ** (-60 / 20)
mic = echo + near + floor
save("aec_far", far.astype(F32))
save("aec_mic", mic.astype(F32))
save("aec_near", near.astype(F32))
w = np.sqrt(signal.get_window("hann", 128))
save("aec_analysis_window", w.astype(F32))
save("aec_synthesis_window", np.concatenate([[0.0], w[:-1]]).astype(F32))
w256 = np.sqrt(signal.get_window("hann", 256))
save("aec_analysis_window_256", w256.astype(F32))
save("aec_synthesis_window_256", np.concatenate([[0.0], w256[:-1]]).astype(F32))
# A four-branch prototype for the 256-point bank with a 128-sample hop: its
# narrow bands keep the aliasing between sub-bands low.
save("aec_prototype_1024", signal.firwin(1024, 1.0 / 256).astype(F32))
