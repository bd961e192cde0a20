"""Scenes of the microphone path (4 microphones at 16 kHz on a 4.5 cm
circle, 2 echo references at 48 kHz): far-end pink noise from sox, echo
paths per microphone and reference (scipy.signal.lfilter over synthetic
decaying room responses, 20 ms late), a near-end talker, a noise floor;
talkers from the directions of beams 1 and 4 of a six-beam delay-and-sum
design; the filter bank's prototype and the beam formers' coefficients."""
import os
import subprocess
import sys

import numpy as np
from scipy import signal

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blocks", "tests"))
from dsp_ref import F32, RNG, save  # noqa: E402

FS, REF_FS = 16000, 48000
MICS, REFS, BEAMS = 4, 2, 6
FFT, HOP = 256, 64
RADIUS, SOUND = 0.045, 343.0
QUIET, FAR_FROM, TALK_FROM, SECONDS = 1.0, 1.0, 18.0, 21.0
DELAY = int(0.020 * FS)
# The bank's prototype, scaled for unity gain through analysis and synthesis
# (the pair's gain is 2/N for a prototype of unit sum).
save("scene_prototype", (signal.firwin(1024, 1.0 / FFT) * np.sqrt(FFT / 2)).astype(F32))

# The far end: sox pink noise, two channels at 48 kHz, silent for the first second.
n48 = int(SECONDS * REF_FS)
raw = subprocess.run(["sox", "-R", "-n", "-t", "raw", "-r", str(REF_FS), "-e", "floating-point", "-b", "32", "-c", "2",
                      "-", "synth", str(SECONDS), "pinknoise", "vol", "0.3"], check=True, capture_output=True).stdout
ref = np.frombuffer(raw, "<f4").astype(np.float64).reshape(-1, 2).T[:, :n48].copy()
ref[:, : int(FAR_FROM * REF_FS)] = 0.0
ref16 = signal.resample_poly(ref, 1, 3, axis=1)
n = ref16.shape[1]
t = np.arange(n) / FS

# Echo paths: DELAY samples of silence, then a decaying random response.
LENGTH = 600
echo = np.zeros((MICS, n))
for m in range(MICS):
    for r in range(REFS):
        h = np.zeros(DELAY + LENGTH)
        h[DELAY:] = RNG.standard_normal(LENGTH) * np.exp(-np.arange(LENGTH) / 100.0) * 0.2
        echo[m] += signal.lfilter(h, [1.0], ref16[r])


def talker(count):
    speech = signal.lfilter(*signal.butter(4, [300, 3400], "bandpass", fs=FS), RNG.standard_normal(count))
    envelope = 0.3 + np.clip(np.sin(2 * np.pi * 3.0 * np.arange(count) / FS), 0, None) ** 2
    return speech * envelope


angles = np.arange(MICS) * 2 * np.pi / MICS
mic_xy = RADIUS * np.stack([np.cos(angles), np.sin(angles)], axis=1)
beam_angles = np.arange(BEAMS) * 2 * np.pi / BEAMS


def advance(theta):
    """Seconds by which each microphone hears a plane wave from theta early."""
    return mic_xy @ np.array([np.cos(theta), np.sin(theta)]) / SOUND


def from_direction(x, theta):
    """x as heard by each microphone (fractional delays in the frequency domain)."""
    spectrum = np.fft.rfft(x)
    f = np.fft.rfftfreq(len(x), 1.0 / FS)
    return np.stack([np.fft.irfft(spectrum * np.exp(2j * np.pi * f * a), len(x)) for a in advance(theta)])


near = talker(n) * (t >= TALK_FROM) + talker(n) * (t < QUIET)
near_level = np.sqrt(np.mean(echo[0, (t >= FAR_FROM + 2) & (t < TALK_FROM)] ** 2))
near *= near_level / np.sqrt(np.mean(near[t >= TALK_FROM] ** 2))  # 0 dB against the echo
near_mics = from_direction(near, beam_angles[1])
floor = RNG.standard_normal((MICS, n)) * near_level * 10 ** (-50 / 20)
mic = echo + near_mics + floor
save("scene_mic", mic.astype(F32).ravel())
save("scene_near", near_mics[0].astype(F32))
save("scene_ref", ref.astype(F32).ravel())
save("scene_delay", np.array([DELAY], dtype=np.int32))
# The lag scipy finds between the down-mixed reference and microphone 0 over 4 s of far end.
window = (t >= 3.0) & (t < 7.0)
x, y = mic[0, window], ref16.mean(axis=0)[window]
corr = signal.correlate(x, y, mode="full")
save("scene_lag", np.array([int(np.argmax(corr)) - (len(y) - 1)], dtype=np.int32))

# Talkers alone from the directions of beams 1 and 4, with a weak diffuse floor.
for beam in (1, 4):
    count = 3 * FS
    s = from_direction(talker(count) * 0.1, beam_angles[beam])
    s += RNG.standard_normal((MICS, count)) * 1e-4
    save("beam_scene_%d" % beam, s.astype(F32).ravel())

# Delay-and-sum coefficients: per band group, beam, (one tap,) microphone a
# block of 4 real then 4 imaginary parts, e^{jωτ}/M aligning the microphones.
coefs = []
for g in range(FFT // 2 // 4):
    for b in range(BEAMS):
        a = advance(beam_angles[b])
        for m in range(MICS):
            w = [np.exp(-2j * np.pi * (4 * g + lane) * FS / FFT * a[m]) / MICS for lane in range(4)]
            coefs.extend([v.real for v in w] + [v.imag for v in w])
save("scene_fbf", np.array(coefs, dtype=F32))

# Echo through the beams: a loudspeaker in the direction of beam 4 plays
# pink noise (the reference, at 48 kHz); a talker from beam 1's direction
# joins after 2 s.
ara_count = 4 * FS
speaker = ref16.mean(axis=0)[int(2 * FS):int(2 * FS) + ara_count] * 2.0
ara = from_direction(speaker, beam_angles[4])
ara_talk = talker(ara_count) * 0.1 * (np.arange(ara_count) >= 2 * FS)
ara += from_direction(ara_talk, beam_angles[1]) + RNG.standard_normal((MICS, ara_count)) * 1e-4
save("ara_scene_mic", ara.astype(F32).ravel())
save("ara_scene_ref", ref[:, int(2 * REF_FS):int(2 * REF_FS) + 3 * ara_count].astype(F32).ravel())

# The same delay-and-sum beams for the second-generation beam former: per
# beam, microphone and band one tap, as (re, im) pairs.
coefs_v2 = []
for b in range(BEAMS):
    a = advance(beam_angles[b])
    for m in range(MICS):
        for k in range(FFT // 2):
            w = np.exp(-2j * np.pi * k * FS / FFT * a[m]) / MICS
            coefs_v2.extend([w.real, w.imag])
save("scene_fbf_v2", np.array(coefs_v2, dtype=F32))
