"""A simulated FlexBF scene: four microphones on a 3 cm x 1.79 cm rectangle,
a talker in front (microphones 3 and 4 0.835 samples later, the direction
the engine's stored transfer functions expect), a point interferer from the
side and loudspeaker echo through an FIR path whose strongest tap lies 100
ms late. 0-5 s: far end only; 5-12 s: the talker on and off every 0.5 s over
the continuous interferer, no far end."""
import os
import sys

import numpy as np
from scipy import signal

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../afe/blocks/tests"))
from dsp_ref import F32, save

RNG = np.random.default_rng(44210)
FS, SECONDS, FAR_END, TAP = 16000, 12, 5, 1600
N = FS * SECONDS
t = np.arange(N) / FS
C = 343.0
MICS = np.array([[0.0, 0.0], [0.03, 0.0], [0.0, -0.0179], [0.03, -0.0179]])


def delayed(x, seconds):
    """x delayed by a fractional number of seconds (frequency domain, zero padded)."""
    n = 1 << int(np.ceil(np.log2(len(x) + 64)))
    f = np.fft.rfftfreq(n, 1 / FS)
    return np.fft.irfft(np.fft.rfft(x, n) * np.exp(-2j * np.pi * f * seconds), n)[:len(x)]


def plane_wave(x, direction):
    """Arrival at each microphone of a far source in `direction` (unit vector towards it)."""
    lead = MICS @ direction / C
    return np.stack([delayed(x, lead.max() - lead[m]) for m in range(4)])


band = signal.butter(4, [150, 5000], btype="band", fs=FS, output="sos")

# Far end: bursts of band-limited noise of varying level, silent after 5 s.
bursts = np.repeat(RNG.uniform(0.1, 1.0, N // 800), 800)
far = signal.sosfilt(band, RNG.standard_normal(N)) * 0.3 * bursts * (t < FAR_END)
path = np.zeros(TAP + 400)
path[TAP - 200:TAP + 400] = RNG.standard_normal(600) * 0.03 * np.exp(-np.arange(600) / 150)
path[TAP] = 0.7
echo = signal.lfilter(path, [1.0], far)
# The loudspeaker is close: the microphones hear it with slightly different paths.
echoes = np.stack([echo, delayed(echo, 0.3 / FS), delayed(echo, 0.6 / FS) * 0.95, delayed(echo, 0.9 / FS) * 0.9])

gate = ((t >= FAR_END) & ((t * 2).astype(int) % 2 == 0)).astype(np.int32)
talker = signal.sosfilt(band, RNG.standard_normal(N)) * 0.2 * gate
interferer = signal.sosfilt(band, RNG.standard_normal(N)) * 0.1 * (t >= FAR_END)
mics = (plane_wave(talker, np.array([0.0, 1.0])) + plane_wave(interferer, np.array([-0.94, -0.34])) + echoes
        + RNG.standard_normal((4, N)) * 1e-3)

save("scene_mics", mics.astype(F32))
save("scene_ref", far.astype(F32))
save("scene_gate", gate)
save("scene_tap", np.array([TAP]))
