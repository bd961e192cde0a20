"""References of room position detection: the impulse-response windows
around the direct-path peaks, the standardised features, a small dense
network (weights written here) and the smoothed decision over four rounds."""
import sys

import numpy as np

sys.dont_write_bytecode = True  # keep the source tree clean
from dsp_ref import F32, RNG, noise, save

S, L, P, LEN = 3, 32, 4, 256
ROUNDS = 4
A, TH, TH_WALL, HYST = 0.6, 0.5, 0.6, 0.1
PEAKS = [10, 2, 150]


def responses():
    out = []
    for s in range(S):
        r = noise(LEN, 0.05) * np.exp(-np.arange(LEN) / 60.0).astype(F32)
        r[PEAKS[s]] = F32((-1) ** s * RNG.uniform(1.0, 2.0))
        out.append(r.astype(F32))
    return out


def window(r, peak):
    w = np.zeros(L, dtype=np.float64)
    for i in range(L):
        n = peak - P + i
        if 0 <= n < len(r):
            w[i] = r[n]
    return w


def search(r):
    return int(np.argmax(np.abs(r[:200])))


sizes = [S * L, 16, 3]
acts = [3, 2]
weights = [noise(sizes[i + 1] * sizes[i], 0.4) for i in range(2)]
biases = [noise(sizes[i + 1], 0.2) for i in range(2)]
mean = noise(S * L, 0.01)
scale = (1.0 + 0.5 * RNG.uniform(size=S * L)).astype(F32)


def net(x):
    v = x
    for i, act in enumerate(acts):
        y = biases[i].astype(np.float64) + weights[i].astype(np.float64).reshape(sizes[i + 1], sizes[i]) @ v
        if act == 3:
            y = np.maximum(y, 0)
        else:
            y = np.exp(y - y.max())
            y /= y.sum()
        v = y
    return v


all_resp, feats, outs, smooth_hist, positions = [], [], [], [], []
smoothed = np.zeros(3)
position = 1
for k in range(ROUNDS):
    rs = responses()
    all_resp.extend(rs)
    f = np.concatenate([window(r, search(r)) for r in rs])
    feats.append(f)
    o = net(scale.astype(np.float64) * (f - mean.astype(np.float64)))
    outs.append(o)
    smoothed = A * o + (1 - A) * smoothed
    best = int(np.argmax(smoothed))
    th = TH_WALL if best == 1 else TH
    if smoothed[best] > th and smoothed[best] - smoothed[position] > HYST:
        position = best
    smooth_hist.append(smoothed.copy())
    positions.append(position)

save("responses", np.concatenate(all_resp))
save("features", np.concatenate(feats))
save("outputs", np.concatenate(outs))
save("smoothed", np.concatenate(smooth_hist))
save("positions", np.array(positions))
save("fixed_windows", np.concatenate([window(r, 50) for r in all_resp[:S]]))
save("sizes", np.array(sizes))
save("activations", np.array(acts))
save("weights", np.concatenate(weights))
save("biases", np.concatenate(biases))
save("mean", mean)
save("scale", scale)
