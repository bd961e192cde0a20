"""numpy float32 transcriptions of the four-lane kernels, each in its own
order of operations, plus float64 scipy checks of what they compute."""
import sys

import numpy as np
from scipy import signal

sys.dont_write_bytecode = True  # keep the source tree clean
from dsp_ref import F32, RNG, noise, save, stable_sections

N_SAMPLES = 37  # odd: no whole blocks of anything


def biquad_block(sos):
    """sos rows (b0 b1 b2 1 a1 a2) for lanes 0..3 -> 20 floats a1 a2 b0 b1 b2."""
    return np.concatenate([sos[:, 4], sos[:, 5], sos[:, 0], sos[:, 1], sos[:, 2]]).astype(F32)


def biquad_lanes(x, coeffs, feed):
    a1, a2, b0, b1, b2 = (coeffs[4 * i:4 * i + 4] for i in range(5))
    pipe = np.zeros(4, F32)
    s1 = np.zeros(4, F32)
    s2 = np.zeros(4, F32)
    outs = []
    for v in x:
        feed(pipe, v)
        y = s1 + b0 * pipe
        s1 = (s2 + b1 * pipe) - a1 * y
        s2 = b2 * pipe - a2 * y
        outs.append(y.copy())
        pipe = np.array([y[3], y[0], y[1], y[2]], F32)
    return np.array(outs), np.concatenate([pipe, s1, s2])


def feed_first(pipe, v):
    pipe[0] = v


def feed_both(pipe, v):
    pipe[0] = v
    pipe[2] = v


def biquads():
    x = noise(N_SAMPLES)
    sos = stable_sections(4)
    c = biquad_block(sos)
    y, state = biquad_lanes(x, c, feed_first)
    save("bq4_in", x)
    save("bq4_coeffs", c)
    save("bq4_out", y[:, 3].astype(F32))
    save("bq4_state", state)
    # What it computes: the cascade (float64) three samples late.
    ref = signal.sosfilt(c_sos(c), x.astype(np.float64))
    save("bq4_sosfilt_late", np.concatenate([np.zeros(3), ref[:-3]]))

    sos2 = stable_sections(4)
    c2 = biquad_block(sos2)
    y2, state2 = biquad_lanes(x, c2, feed_both)
    save("bq2_coeffs", c2)
    save("bq2_out1", y2[:, 1].astype(F32))
    save("bq2_out2", y2[:, 3].astype(F32))
    save("bq2_state", state2)


def c_sos(c):
    """The float32 coefficient block back to sos rows in float64."""
    a1, a2, b0, b1, b2 = (c[4 * i:4 * i + 4].astype(np.float64) for i in range(5))
    return np.stack([b0, b1, b2, np.ones(4), a1, a2], axis=1)


def allpass():
    x1 = noise(N_SAMPLES)
    x2 = noise(N_SAMPLES)
    a2 = RNG.uniform(-0.8, 0.8, 4).astype(F32)
    a1 = RNG.uniform(-0.9, 0.9, 4).astype(F32)
    bypass = np.array([1, 0, 1, 1], np.int32)
    delay = np.array([0, 1, 0, 0], np.int32)
    pipe = np.zeros(4, F32)
    s1 = np.zeros(4, F32)
    s2 = np.zeros(4, F32)
    prev = np.zeros(4, F32)
    o1, o2 = [], []
    for v1, v2 in zip(x1, x2):
        pipe[0] = v1
        pipe[2] = v2
        x = pipe.copy()
        y = s1 + a2 * x
        s2n = x.copy()
        s1n = s2 + a1 * x
        y = np.where(bypass == 0, x, y)
        shown = np.where(delay > 0, prev, y)
        s2 = s2n - a2 * y
        s1 = s1n - a1 * y
        o1.append(shown[1])
        o2.append(shown[3])
        pipe = np.array([y[3], y[0], y[1], y[2]], F32)
        prev = y
    save("ap_in1", x1)
    save("ap_in2", x2)
    save("ap_a2", a2)
    save("ap_a1", a1)
    save("ap_bypass", bypass)
    save("ap_delay", delay)
    save("ap_out1", np.array(o1, F32))
    save("ap_out2", np.array(o2, F32))
    save("ap_state", np.concatenate([pipe, s1, s2, prev]))


def fir():
    taps_count, out_count = 12, 20
    x = noise(out_count + taps_count)
    taps = noise(taps_count, 0.3)
    p = [np.zeros(out_count, F32) for _ in range(4)]
    for k in range(taps_count):
        p[k % 4] = p[k % 4] + taps[k] * x[k:k + out_count]
    save("fir_in", x)
    save("fir_taps", taps)
    save("fir_out", ((p[0] + p[1]) + (p[2] + p[3])).astype(F32))
    # Filtering with h = reversed taps: lfilter over the window, from the
    # sample taps_count - 1 on.
    full = signal.lfilter(taps[::-1].astype(np.float64), [1.0], x.astype(np.float64))
    save("fir_lfilter", full[taps_count - 1:taps_count - 1 + out_count])


def blocks(count):
    return noise(8 * count).reshape(count, 8)


def mac_step(re, im, a, b):
    ar, ai, br, bi = a[:4], a[4:], b[:4], b[4:]
    re = re + ar * br
    im = im + ai * br
    re = re - ai * bi
    im = im + ar * bi
    return re, im


def mac_plain(a, b):
    re, im = np.zeros(4, F32), np.zeros(4, F32)
    for x, y in zip(a, b):
        re, im = mac_step(re, im, x, y)
    return np.concatenate([re, im])


def mac_even_odd(a, b):
    acc = [[np.zeros(4, F32), np.zeros(4, F32)] for _ in range(2)]
    for k in range(len(b)):  # a last odd block lands in the even pair anyway
        pair = acc[k % 2]
        pair[0], pair[1] = mac_step(pair[0], pair[1], a[k], b[k])
    return np.concatenate([acc[0][0] + acc[1][0], acc[0][1] + acc[1][1]])


def ring_order(ring, current, count):
    return np.array([ring[(current + k) % len(ring)] for k in range(count)])


def macs():
    n = 7
    a = blocks(n)
    b = blocks(n)
    save("mac_a", a)
    save("mac_b", b)
    save("mac_plain", mac_plain(a, b))
    save("mac_opt", mac_even_odd(a, b))
    ring = blocks(9)
    current = 6
    save("mac_ring", ring)
    save("mac_ring_current", np.array([current]))
    save("mac_circ", mac_even_odd(ring_order(ring, current, n), b))
    # What it computes, in float64 complex.
    za = a[:, :4].astype(np.float64) + 1j * a[:, 4:]
    zb = b[:, :4].astype(np.float64) + 1j * b[:, 4:]
    s = (za * zb).sum(axis=0)
    save("mac_complex", np.concatenate([s.real, s.imag]))


def adapt(ref, taps, err, leak):
    taps = taps.copy()
    er, ei = err[:4], err[4:]
    re, im = np.zeros(4, F32), np.zeros(4, F32)
    for k in range(len(taps)):
        xr, xi = ref[k][:4], ref[k][4:]
        wr, wi = taps[k][:4], taps[k][4:]
        wr = (leak * wr + xr * er) + xi * ei
        wi = (leak * wi + xr * ei) - xi * er
        taps[k] = np.concatenate([wr, wi])
        nr, ni = ref[k + 1][:4], ref[k + 1][4:]
        re = (re + nr * wr) - ni * wi
        im = (im + nr * wi) + ni * wr
    return np.concatenate([re, im]), taps


def adaptive():
    n = 5
    leak = F32(0.995)
    ref = blocks(n + 1)
    taps = blocks(n)
    err = blocks(1)[0] * F32(0.1)
    est, new_taps = adapt(ref, taps, err, leak)
    save("ad_ref", ref)
    save("ad_taps", taps)
    save("ad_err", err)
    save("ad_leak", np.array([leak], F32))
    save("ad_est", est)
    save("ad_taps_out", new_taps)
    ring = blocks(8)
    current = 5
    est_c, taps_c = adapt(ring_order(ring, current, n + 1), taps, err, leak)
    save("ad_ring", ring)
    save("ad_ring_current", np.array([current]))
    save("ad_est_circ", est_c)
    save("ad_taps_circ", taps_c)


biquads()
allpass()
fir()
macs()
adaptive()
