"""Scenes of the reference delay estimator: a two-channel reference at 48 kHz
(noise with a speech-like envelope), and microphones at 16 kHz that hear its
down-mix through a decaying room response behind a known delay (20, 40 and
200 ms; one that moves from 40 to 120 ms at 16 s; one 100 ms ahead of the
reference), plus a 500 Hz tone as a periodic reference. For each scene the
lag of the microphone behind the reference, found with
scipy.signal.correlate at 16 kHz over the scene's first 16 s."""
import sys

import numpy as np
from scipy import signal

sys.dont_write_bytecode = True  # keep the source tree clean
from dsp_ref import F32, RNG, save

REF_RATE, MIC_RATE, SECONDS = 48000, 16000, 34
n48 = REF_RATE * SECONDS
t = np.arange(n48) / REF_RATE
envelope = 0.3 + np.clip(np.sin(2 * np.pi * 0.7 * t), 0, None)
left = RNG.standard_normal(n48) * envelope * 0.1
right = 0.5 * left + RNG.standard_normal(n48) * envelope * 0.05
save("rd_ref", np.concatenate([left, right]).astype(F32))
down16 = signal.resample_poly(left + right, 1, 3)


def room(delay_ms):
    d = int(delay_ms * MIC_RATE / 1000)
    h = np.zeros(d + 400)
    h[d] = 1.0
    h[d + 1:] = RNG.standard_normal(399) * np.exp(-np.arange(1, 400) / 60.0) * 0.3
    return h


def hear(x, delay_ms):
    y = signal.lfilter(room(delay_ms), [1.0], x)
    return y + RNG.standard_normal(len(y)) * np.std(y) * 0.03


def lag(mic, ref):
    m, r = mic[: 16 * MIC_RATE], ref[: 16 * MIC_RATE]
    c = signal.correlate(m, r, mode="full", method="fft")
    return int(np.argmax(np.abs(c)) - (len(r) - 1))


for ms in (20, 40, 200):
    mic = hear(down16, ms)
    save(f"rd_mic_{ms}", mic.astype(F32))
    save(f"rd_lag_{ms}", np.array([lag(mic, down16)]))
half = 16 * MIC_RATE
moving = np.concatenate([hear(down16, 40)[:half], hear(down16, 120)[half:]])
save("rd_mic_moving", moving.astype(F32))
save("rd_lag_moving", np.array([lag(moving[half:], down16[half:])]))
ahead = np.concatenate([down16[1600:], np.zeros(1600)])
save("rd_mic_ahead", ahead.astype(F32))
tone48 = 0.3 * np.sin(2 * np.pi * 500 * t[: 16 * REF_RATE])
save("rd_tone_ref", np.concatenate([tone48, tone48]).astype(F32))
save("rd_tone_mic", hear(signal.resample_poly(2 * tone48, 1, 3), 40).astype(F32))
