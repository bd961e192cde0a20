"""The speech echo scene of the microphone path (4 microphones at 16 kHz on
a 4.5 cm circle, 2 loudspeaker references at 48 kHz): the far end is
espeak-ng speech, the same on both loudspeakers, reaching each microphone
through a room response of its own whose direct path arrives 8 ms late and
whose reverberation decays by 40 dB in the next 60 ms. A second espeak-ng
voice is the near-end talker, alone for the first second (the banks' gain
is taken there) and again in double talk from 13 to 16 s. The far end
plays from 1 s to the end (24 s). Written as raw little-endian floats:
speech_mic (channel-major), speech_ref (channel-major, 48 kHz),
speech_ref16 (the same at 16 kHz, for cancellers at the microphones'
rate), speech_near (the talker at microphone 0) and speech_echo (the echo
at microphone 0).

Usage: speech_echo_ref.py OUTDIR"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy import signal

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blocks", "tests"))
from dsp_ref import F32, RNG, save  # noqa: E402

FS, REF_FS = 16000, 48000
MICS, REFS = 4, 2
SECONDS, FAR_FROM = 24.0, 1.0
TALK = [(0.0, 1.0), (13.0, 16.0)]
RADIUS, SOUND = 0.045, 343.0
ECHO_DELAY = int(0.008 * FS)
DECAY = 200  # samples: the energy falls 40 dB in 60 ms
RESPONSE = int(0.1 * FS)

FAR_TEXT = ("The weather today is mostly sunny with a light breeze from the west. Tomorrow brings clouds in the "
            "morning and a chance of rain after lunch. Here is the latest news. The city council met last night "
            "and agreed to open the new library next spring. Traffic on the main road is moving slowly because of "
            "repairs near the bridge. In sports, the home team won their third game in a row. The weekend will be warm "
            "and dry, a good time for a long walk in the park.")
NEAR_TEXT = ("Stop the music and set a timer for ten minutes please. What time is it in Tokyo right now. "
             "Turn the lights off in the kitchen.")


def speak(text, voice, rate):
    """espeak-ng's speech resampled by sox to `rate`, as float64."""
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, "speech.wav")
        # espeak-ng sets up a sound-server client even when it only writes a
        # file: its runtime folder stays in this temporary one.
        env = dict(os.environ, PULSE_RUNTIME_PATH=os.path.join(tmp, "pulse"))
        subprocess.run(["espeak-ng", "-v", voice, "-s", "165", "-w", wav, text], check=True, env=env)
        raw = subprocess.run(["sox", "-V1", wav, "-t", "raw", "-r", str(rate), "-e", "floating-point", "-b", "32",
                              "-c", "1", "-"], check=True, capture_output=True).stdout
    return np.frombuffer(raw, "<f4").astype(np.float64)


def placed(speech, count, start):
    """speech from `start` samples on, cut or padded to `count` samples."""
    out = np.zeros(count)
    take = min(len(speech), count - start)
    out[start:start + take] = speech[:take]
    return out


n48, n = int(SECONDS * REF_FS), int(SECONDS * FS)
far = placed(speak(FAR_TEXT, "en-us", REF_FS), n48, int(FAR_FROM * REF_FS))
far *= 0.1 / np.sqrt(np.mean(far[far != 0] ** 2))  # -20 dBFS while it speaks
ref = np.stack([far, far])
ref16 = signal.resample_poly(ref, 1, 3, axis=1)[:, :n]
t = np.arange(n) / FS

# Room responses: the direct path 8 ms late, then a decaying reverberation.
echo = np.zeros((MICS, n))
for m in range(MICS):
    for r in range(REFS):
        h = np.zeros(ECHO_DELAY + RESPONSE)
        h[ECHO_DELAY] = 0.5
        h[ECHO_DELAY + 1:] = RNG.standard_normal(RESPONSE - 1) * np.exp(-np.arange(1, RESPONSE) / DECAY) * 0.15
        echo[m] += signal.lfilter(h, [1.0], ref16[r])

angles = np.arange(MICS) * 2 * np.pi / MICS
mic_xy = RADIUS * np.stack([np.cos(angles), np.sin(angles)], axis=1)


def from_direction(x, theta):
    """x as heard by each microphone (fractional delays in the frequency domain)."""
    spectrum = np.fft.rfft(x)
    f = np.fft.rfftfreq(len(x), 1.0 / FS)
    advance = mic_xy @ np.array([np.cos(theta), np.sin(theta)]) / SOUND
    return np.stack([np.fft.irfft(spectrum * np.exp(2j * np.pi * f * a), len(x)) for a in advance])


talker = speak(NEAR_TEXT, "en-gb+f3", FS)
near = np.zeros(n)
for start, stop in TALK:
    a, b = int(start * FS), int(stop * FS)
    near[a:b] = talker[:b - a]
# 0 dB against the echo while both speak.
echo_level = np.sqrt(np.mean(echo[0, (t >= FAR_FROM + 1) & (t < 13.0)] ** 2))
spoken = (t >= TALK[1][0]) & (t < TALK[1][1]) & (near != 0)
near *= echo_level / np.sqrt(np.mean(near[spoken] ** 2))
near_mics = from_direction(near, np.pi / 3)
floor = RNG.standard_normal((MICS, n)) * echo_level * 10 ** (-60 / 20)
mic = echo + near_mics + floor
save("speech_mic", mic.astype(F32).ravel())
save("speech_ref", ref.astype(F32).ravel())
save("speech_ref16", ref16.astype(F32).ravel())
save("speech_near", near_mics[0].astype(F32))
save("speech_echo", echo[0].astype(F32))
