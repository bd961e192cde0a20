"""References of the biquad designer (a float64 transcription of its
formulas, and scipy.signal.freqz of the designs), of biquad cascades
(scipy.signal.sosfilt) and of the factor-3 resamplers."""
import sys

import numpy as np
from scipy import signal

sys.dont_write_bytecode = True  # keep the source tree clean
from dsp_ref import F32, noise, save, stable_sections

PI = float(np.float32(3.1415927))
SLOPE = 1.4142

# type, Fc, Fs, Q, gain dB: every type, boost and cut forms.
DESIGNS = [
    (0, 1000.0, 48000.0, 0.7071, 0.0), (1, 150.0, 16000.0, 0.7071, 0.0), (2, 2000.0, 48000.0, 2.0, 0.0),
    (3, 60.0, 48000.0, 4.0, 0.0), (4, 1000.0, 48000.0, 1.5, 6.0), (4, 3000.0, 48000.0, 0.8, -9.0),
    (5, 200.0, 48000.0, 0.7, 4.0), (5, 200.0, 48000.0, 0.7, -4.0), (6, 6000.0, 48000.0, 0.7, 3.0),
    (6, 6000.0, 48000.0, 0.7, -5.0), (7, 1000.0, 48000.0, 1.0, 0.0), (8, 500.0, 16000.0, 2.5, 8.0),
    (8, 500.0, 16000.0, 2.5, -8.0), (9, 300.0, 48000.0, 0.7071, 5.0), (9, 300.0, 48000.0, 0.7071, -5.0),
    (10, 5000.0, 48000.0, 0.7071, 6.0), (10, 5000.0, 48000.0, 0.7071, -6.0), (11, 2000.0, 48000.0, 0.9, 0.0),
    (4, 700.0, 44100.0, 3.0, 0.0), (1, 1000.0, 48000.0, 0.7071067811865476, 0.0),
    (0, 4000.0, 16000.0, 0.7071067811865476, 0.0),
]


def design(t, fc, fs, q, g):
    k = np.tan(PI * fc / fs)
    v0 = 10 ** (abs(g) / 20)
    a = 10 ** (g / 40)
    w0 = 2 * PI * fc / fs
    alpha = np.sin(w0) / (2 * q)
    c = np.cos(w0)
    r = SLOPE * np.sqrt(v0)
    k2 = k * k
    s = SLOPE
    if t in (0, 1, 2, 3):
        n = 1 / (1 + k / q + k2)
        a1, a2 = 2 * (k2 - 1) * n, (1 - k / q + k2) * n
        b = {0: (k2 * n, 2 * k2 * n, k2 * n), 1: (n, -2 * n, n), 2: (k / q * n, 0.0, -k / q * n),
             3: ((1 + k2) * n, a1, (1 + k2) * n)}[t]
        return b + (a1, a2)
    if t == 4:
        if g >= 0:
            n = 1 / (1 + k / q + k2)
            return ((1 + v0 * k / q + k2) * n, 2 * (k2 - 1) * n, (1 - v0 * k / q + k2) * n, 2 * (k2 - 1) * n,
                    (1 - k / q + k2) * n)
        n = 1 / (1 + v0 * k / q + k2)
        return ((1 + k / q + k2) * n, 2 * (k2 - 1) * n, (1 - k / q + k2) * n, 2 * (k2 - 1) * n,
                (1 - v0 * k / q + k2) * n)
    if t == 5:
        if g >= 0:
            n = 1 / (1 + s * k + k2)
            return ((1 + r * k + v0 * k2) * n, 2 * (v0 * k2 - 1) * n, (1 - r * k + v0 * k2) * n, 2 * (k2 - 1) * n,
                    (1 - s * k + k2) * n)
        n = 1 / (1 + r * k + v0 * k2)
        return ((1 + s * k + k2) * n, 2 * (k2 - 1) * n, (1 - s * k + k2) * n, 2 * (v0 * k2 - 1) * n,
                (1 - r * k + v0 * k2) * n)
    if t == 6:
        if g >= 0:
            n = 1 / (1 + s * k + k2)
            return ((v0 + r * k + k2) * n, 2 * (k2 - v0) * n, (v0 - r * k + k2) * n, 2 * (k2 - 1) * n,
                    (1 - s * k + k2) * n)
        n = 1 / (v0 + r * k + k2)
        return ((1 + s * k + k2) * n, 2 * (k2 - 1) * n, (1 - s * k + k2) * n, 2 * (k2 - v0) * n,
                (v0 - r * k + k2) * n)
    if t == 7:
        return (1.0, 0.0, 0.0, 0.0, 0.0)
    if t == 8:
        n = 1 / (1 + alpha / a)
        return ((1 + alpha * a) * n, -2 * c * n, (1 - alpha * a) * n, -2 * c * n, (1 - alpha / a) * n)
    sa = 2 * np.sqrt(a) * alpha
    if t == 9:
        n = 1 / ((a + 1) + (a - 1) * c + sa)
        return (a * ((a + 1) - (a - 1) * c + sa) * n, 2 * a * ((a - 1) - (a + 1) * c) * n,
                a * ((a + 1) - (a - 1) * c - sa) * n, -2 * ((a - 1) + (a + 1) * c) * n,
                ((a + 1) + (a - 1) * c - sa) * n)
    if t == 10:
        n = 1 / ((a + 1) - (a - 1) * c + sa)
        return (a * ((a + 1) + (a - 1) * c + sa) * n, -2 * a * ((a - 1) + (a + 1) * c) * n,
                a * ((a + 1) + (a - 1) * c - sa) * n, 2 * ((a - 1) - (a + 1) * c) * n,
                ((a + 1) - (a - 1) * c - sa) * n)
    n = 1 / (1 + alpha)
    return ((1 - alpha) * n, -2 * c * n, 1.0, -2 * c * n, (1 - alpha) * n)


def designs():
    table, coeffs, gain_at_fc, ripple = [], [], [], []
    for t, fc, fs, q, g in DESIGNS:
        b0, b1, b2, a1, a2 = design(t, fc, fs, q, g)
        table.append([t, fc, fs, q, g])
        coeffs.append([b0, b1, b2, a1, a2])
        _, h = signal.freqz([b0, b1, b2], [1, a1, a2], worN=[2 * np.pi * fc / fs])
        gain_at_fc.append(20 * np.log10(abs(h[0])))
        _, hs = signal.freqz([b0, b1, b2], [1, a1, a2], worN=256)
        ripple.append(np.max(np.abs(np.abs(hs) - 1)))
    save("design_table", np.array(table))
    save("design_coeffs", np.array(coeffs))
    save("design_gain_at_fc", np.array(gain_at_fc))
    save("design_unit_deviation", np.array(ripple))


def to_sets(sos, sets):
    """sos rows -> sets of four sections, 20 floats each (a1 a2 b0 b1 b2)."""
    out = np.zeros((sets, 20), F32)
    for n, row in enumerate(sos):
        s, lane = divmod(n, 4)
        out[s, lane::4] = [row[4], row[5], row[0], row[1], row[2]]
    return out.ravel()


def cascade():
    frame, frames, channels, sets = 64, 3, 2, 2
    sections = [stable_sections(4 * sets) for _ in range(channels)]
    x = np.stack([noise(frame * frames) for _ in range(channels)])
    save("cascade_in", x)
    save("cascade_coeffs", np.concatenate([to_sets(s, sets) for s in sections]))
    delay = 3 * sets
    for c in range(channels):
        y = signal.sosfilt(sections[c].astype(F32).astype(np.float64), x[c].astype(np.float64))
        save("cascade_out_%d" % c, np.concatenate([np.zeros(delay), y[:-delay]]))
        # The same input through channel 0's sections (common coefficients).
        y0 = signal.sosfilt(sections[0].astype(F32).astype(np.float64), x[c].astype(np.float64))
        save("cascade_common_out_%d" % c, np.concatenate([np.zeros(delay), y0[:-delay]]))


def resamplers():
    factor, low_frame, frames = 3, 32, 4
    sos = signal.butter(8, 0.9 / factor, output="sos")
    sos32 = sos.astype(F32).astype(np.float64)
    save("rs_coeffs", to_sets(sos, 1))
    high = noise(low_frame * factor * frames, 0.5)
    save("rs_down_in", high)
    y = signal.sosfilt(sos32, high.astype(np.float64))
    late = np.concatenate([np.zeros(3), y[:-3]])
    save("rs_down_out", late[::factor])
    low = noise(low_frame * frames, 0.5)
    save("rs_up_in", low)
    stuffed = np.zeros(len(low) * factor)
    stuffed[::factor] = low
    y = factor * signal.sosfilt(sos32, stuffed)
    save("rs_up_out", np.concatenate([np.zeros(3), y[:-3]]))


designs()
cascade()
resamplers()
