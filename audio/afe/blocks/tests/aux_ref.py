"""References of the auxiliary blocks: the decimate-by-8 sections through
scipy.signal.sosfilt, and a small dense network in numpy."""
import sys

import numpy as np
from scipy import signal

sys.dont_write_bytecode = True  # keep the source tree clean
from dsp_ref import F32, RNG, noise, save

SECTIONS = [(1.8647634, -0.9820563, -1.8578877), (1.8512155, -0.95083034, -1.8304149),
            (1.8245784, -0.88725466, -1.7161082), (1.7934884, -0.81265473, -0.6685257),
            (1.8720137, -0.99562687, -1.8654882)]
sos = np.array([[1.0, z, 1.0, 1.0, -p1, -p2] for p1, p2, z in SECTIONS])
x = noise(1024, 0.2)
save("dec_in", x)
save("dec_out", signal.sosfilt(sos, x.astype(np.float64))[::8] * 0.0013367098)

sizes = [6, 9, 5, 3]
activations = [3, 1, 2]
weights, biases = [], []
v = noise(sizes[0]).astype(np.float64)
save("dnn_in", v.astype(F32))
for i, act in enumerate(activations):
    w = noise(sizes[i + 1] * sizes[i], 0.7)
    b = noise(sizes[i + 1], 0.3)
    weights.append(w)
    biases.append(b)
    y = b.astype(np.float64) + w.astype(np.float64).reshape(sizes[i + 1], sizes[i]) @ v
    if act == 3:
        y = np.maximum(y, 0)
    elif act == 1:
        y = 1 / (1 + np.exp(-y))
    elif act == 2:
        y = np.exp(y - y.max())
        y /= y.sum()
    v = y
save("dnn_sizes", np.array(sizes))
save("dnn_activations", np.array(activations))
save("dnn_weights", np.concatenate(weights))
save("dnn_biases", np.concatenate(biases))
save("dnn_out", v)
