"""Transcriptions of the activity trackers: the envelope follower (rise and
fall hold), the sliding minimum and the feature tracker, on signals made
with numpy; float64 for the first two, numpy float32 for the third."""
import os
import sys

import numpy as np

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../afe/blocks/tests"))
from dsp_ref import F32, RNG, save

# Envelope of a bursty signal.
x = np.abs(RNG.standard_normal(600)) * np.where((np.arange(600) // 100) % 2 == 0, 1.0, 0.1)
save("env_in", x)


def follow(x, rise, fall, hold, count, rising_hold):
    y, r, out = 0.0, 0.0, []
    for v in x:
        moving = v > y if rising_hold else v < y
        r = r + 1 if moving else 0
        if rising_hold:
            c = rise
            if r >= count:
                c, r = hold, 0
            y = c * v + (1 - c) * y if v > y else fall * v + (1 - fall) * y
        else:
            c = fall
            if r >= count:
                c, r = hold, 0
            y = rise * v + (1 - rise) * y if v > y else c * v + (1 - c) * y
        out.append(y)
    return np.array(out)


save("env_rise", follow(x, 0.3, 0.01, 0.8, 3, True))
save("env_fall", follow(x, 0.3, 0.01, 0.2, 5, False))

# Sliding minimum, L = 60, U = 4.
L, U = 60, 4
V = L // U
m = 1e308
age, c, p = 0, 0, 0
sub = [0.0] * U
pos = [0] * U
mins = []
y = 1.0 + 0.5 * np.sin(np.arange(800) / 37.0) + 0.1 * RNG.standard_normal(800)
save("min_in", y)
for v in y:
    if age > L:
        best = 0
        m = sub[0]
        for j in range(1, U):
            if m > sub[j]:
                m, best = sub[j], j
        if c < best:
            age = V * (U - best + c) - pos[best]
        elif c > best:
            age = V * (c - best) - pos[best]
        else:
            age = age + V + 1 - pos[best]
        age = age + pos[c] + 1
    if v < m:
        m, age = v, 0
        sub, pos = [0.0] * U, [0] * U
        c = p = 0
    else:
        age += 1
    if p > V:
        c = 0 if c == U - 1 else c + 1
        sub[c], pos[c], p = v, 0, 0
    if age == 1:
        sub[c], pos[c] = v, 0
    elif v < sub[c]:
        sub[c], pos[c] = v, p
    p += 1
    mins.append(m)
save("min_out", np.array(mins))

# Feature tracker over 600 frames: quiet, then bursts.
f32 = np.float32
feature = (np.abs(RNG.standard_normal(600)) * np.where(np.arange(600) > 300, 5.0, 1.0) * np.where(
    (np.arange(600) // 40) % 2 == 0, 1.0, 0.3)).astype(F32)
votes = RNG.uniform(0, 1, 600).astype(F32)
save("ft_in", feature)
save("ft_votes", votes)
s = dict(bits=0, hist=[f32(0)] * 16, delayed=f32(0), minimum=f32(0), slow=f32(0), fast=f32(0), inp=f32(0),
         act=f32(0), inact=f32(0), ratio=f32(0), held=f32(0), thr=f32(1.5), warm=f32(0), level=f32(0), wc=1, mc=0,
         dec=0, first=1)
decisions, levels, ratios = [], [], []
for xv, vote in zip(feature, votes):
    s["inp"] = xv
    if s["first"] == 1:
        s["slow"] = s["minimum"] = s["fast"] = xv
        s["first"] = 0
    else:
        s["fast"] = f32(0.88255394) * s["fast"] + f32(0.117446065) * xv
        s["slow"] = (f32(0.36) * s["slow"] + f32(0.64) * xv) if xv > s["slow"] else (
            f32(0.996) * s["slow"] + f32(0.004000008) * xv)
        if s["fast"] < s["minimum"]:
            s["minimum"] = f32(0.6671289) * s["fast"] + f32(0.33287108) * s["minimum"]
            s["held"], s["mc"] = s["fast"], 0
        else:
            if s["mc"] > 124:
                s["mc"] = 0
                s["level"] = f32(0.6671289) * s["held"] + f32(0.33287108) * s["level"]
            else:
                s["mc"] += 1
            s["minimum"] = f32(0.9964862) * s["minimum"] + f32(0.003513813) * s["fast"]
        if s["wc"] > 124:
            s["dec"] = int(s["fast"] > s["thr"] * s["level"])
        else:
            if s["fast"] > xv:
                s["wc"] += 1
            s["warm"] = f32(0.995) * s["warm"] + f32(0.004999995) * xv
            s["level"] = s["warm"]
            s["dec"] = 0
    s["hist"] = s["hist"][1:] + [xv]
    total = f32(0)
    for v in s["hist"][4:12]:
        total = total + v
    s["delayed"] = total / f32(8)
    s["bits"] = ((s["bits"] | s["dec"]) << 1) & 0xFFFF
    if s["bits"] == 0:
        s["level"] = f32(0.995) * s["level"] + f32(0.004999995) * s["delayed"]
    u = s["inp"]
    if vote >= f32(0.6):
        s["act"] = f32(0.8) * s["act"] + f32(0.19999999) * u
    elif vote >= f32(0.3):
        s["act"] = f32(0.99) * s["act"] + f32(0.00999999) * u
        s["inact"] = f32(0.99) * s["inact"] + f32(0.00999999) * u
    else:
        s["inact"] = f32(0.8) * s["inact"] + f32(0.19999999) * u
    s["ratio"] = s["act"] / s["inact"] if s["inact"] > 0 else f32(1e-6)
    decisions.append(s["dec"])
    levels.append(s["level"])
    ratios.append(s["ratio"])
save("ft_decisions", np.array(decisions))
save("ft_levels", np.array(levels, np.float64))
save("ft_ratios", np.array(ratios, np.float64))

# Level tracker over 60 blocks of 128 powers (float64 transcription).
powers = (np.abs(RNG.standard_normal((60, 128))) ** 2 * np.linspace(0.001, 1, 128)).astype(F32)
save("lt_in", powers)
q = np.array([[-50.833332] * 128, [-32.5] * 128, [-14.166667] * 128])
snrs, frames = [], []
for p in powers.astype(np.float64):
    x = 10 * np.log10(p + 1e-9)
    s = np.sign(x[None, :] - q)
    d = np.diff(s, axis=0)
    gap = np.diff(q, axis=0)
    dropped = (d < 0).any(axis=0)
    newq = q.copy()
    for j in range(2):
        m = d[j] < 0
        newq[j, m] += 0.3 * gap[j, m]
        newq[j + 1, m] -= 0.3 * gap[j, m]
    below = ~dropped & (x < q[0])
    above = ~dropped & ~below & (x > q[2])
    newq[0, below] -= 0.3 * gap[0, below]
    newq[2, above] += 0.3 * gap[1, above]
    q = newq
    noise = 10 ** (q[2] / 10)
    v = np.maximum(p - noise, 1e-7) / noise
    snrs.append(10 * np.log10(v))
    frames.append(10 * np.log10(np.sum(v * p) / np.sum(p)))
save("lt_snr", np.array(snrs))
save("lt_frame", np.array(frames))
save("lt_high", q[2])
