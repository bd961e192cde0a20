#!/usr/bin/python3
"""Reference data and checks of the end-to-end tests (numpy).

make-loopback SPK ASR OFFSET FRAMES: a 48 kHz stereo speaker stream and a
  16 kHz six-channel 32-bit capture whose last two channels carry the
  speaker stream (upper 16 bits), decimated by 3, starting OFFSET frames in.
make-scene SPK ASR FRAMES: as make-loopback (offset 0), but the four
  microphones hear the speaker through short echo paths (lfilter) beside a
  500 Hz near-end tone, as the device's microphones would.
first-channel IN FMT CHANNELS OUT: the ASR passthrough output (channel 0 of
  the raw or WAV IN,
  reduced to 16 bits) compared with OUT, bit for bit.
delayed IN OUT CHANNELS: OUT (float32) is IN delayed by some whole number
  of frames, silence first, every sample equal.
to-824 IN32 OUT: the 8.24 words (sign-extended 24-bit) of a 32-bit file.
speaker IN INFMT OUT OUTFMT [...]: each OUT is its stereo IN taken to float
  and written in OUTFMT as the service's speaker pipeline does (the front
  end passes the audio through), bit for bit.
calibrated IN OUT [GAIN...]: OUT is the 32-bit six-channel IN with its four
  microphones calibrated by the files' GAINs (default: unity, 16384) and its
  two loopback channels zeroed.
beams OUT: the fixed beam former's coefficient text for the device's
  microphones (four on a 4.5 cm circle, 16 kHz, 256-point bank): six
  delay-and-sum beams, per group of four bands, beam and microphone four
  real then four imaginary parts.
gains IN OUT DB...: the 16-bit OUT is the 16-bit IN (raw or WAV) with each channel's
  level changed by its DB (within 0.1 dB), measured over OUT's second half
  (after the gains' ramps); a DB of -120 or less means silence.
"""
import sys

import numpy as np


def sample_bytes(path):
    """A raw file's bytes, or a WAV file's data chunk."""
    raw = np.fromfile(path, dtype=np.uint8)
    if not path.endswith(".wav"):
        return raw
    data = raw.tobytes()
    at = 12  # after "RIFF", the size and "WAVE"
    while at + 8 <= len(data):
        size = int.from_bytes(data[at + 4:at + 8], "little")
        if data[at:at + 4] == b"data":
            return raw[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    raise ValueError("no data chunk in " + path)


def read(path, fmt, channels):
    raw = sample_bytes(path)
    if fmt == 4:
        w = raw.view(np.int32).astype(np.int64)
        return (((w & 0xFFFFFF) ^ 0x800000) - 0x800000).reshape(-1, channels), 24
    if fmt == 6:
        b = raw.reshape(-1, 3).astype(np.int32)
        v = b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)
        v = np.where(v & 0x800000, v - (1 << 24), v)
        return v.reshape(-1, channels), 24
    dtype = {1: np.int16, 3: np.int32}[fmt]
    return raw.view(dtype).reshape(-1, channels), {1: 16, 3: 32}[fmt]


def first_channel(inp, fmt, channels, out):
    x, bits = read(inp, int(fmt), int(channels))
    expected = (x[:, 0].astype(np.int64) >> (bits - 16)).astype(np.int16)
    got = np.fromfile(out, dtype=np.int16)
    n = len(got)
    if n == 0 or n > len(expected) or not np.array_equal(expected[:n], got):
        print("mismatch", n, len(expected))
        return 1
    print("equal", n)
    return 0


def make_loopback(spk, asr, offset, frames):
    offset, frames = int(offset), int(frames)
    rng = np.random.default_rng(5)
    speaker = rng.integers(-20000, 20000, size=(3 * frames + 3 * offset + 3000, 2), dtype=np.int16)
    speaker.tofile(spk)
    capture = rng.integers(-(1 << 30), 1 << 30, size=(frames, 6), dtype=np.int64)
    loop = speaker[3 * offset::3][:frames].astype(np.int64)
    capture[:, 4:6] = (loop << 16) | 0x1234
    capture.astype(np.int32).tofile(asr)
    return 0


def make_scene(spk, asr, frames):
    from scipy import signal
    frames = int(frames)
    rng = np.random.default_rng(7)
    speaker = (rng.standard_normal((3 * frames + 3000, 2)) * 6000).clip(-32767, 32767).astype(np.int16)
    speaker.tofile(spk)
    loop = speaker[::3][:frames].astype(np.int64)
    far = loop.mean(axis=1) / 32768.0
    t = np.arange(frames) / 16000.0
    near = 0.05 * np.sin(2 * np.pi * 500 * t)
    capture = np.zeros((frames, 6), dtype=np.int64)
    for m in range(4):
        path = np.zeros(12 + m)
        path[2 + m], path[8 + m] = 0.3, -0.1
        mic = signal.lfilter(path, [1.0], far) + near
        capture[:, m] = np.round(mic * (1 << 31)).astype(np.int64)
    capture[:, 4:6] = (loop << 16) | 0x1234
    capture.astype(np.int32).tofile(asr)
    return 0


def delayed(inp, out, channels):
    channels = int(channels)
    x = np.fromfile(inp, dtype=np.float32).reshape(-1, channels)
    y = np.fromfile(out, dtype=np.float32).reshape(-1, channels)
    if len(y) == 0 or len(y) > len(x) or not np.any(x):
        print("lengths", len(x), len(y))
        return 1
    lag = int(np.argmax(np.any(y, axis=1))) - int(np.argmax(np.any(x, axis=1)))
    if lag >= 0 and np.array_equal(y[lag:], x[:len(y) - lag]) and not np.any(y[:lag]):
        print("delay", lag)
        return 0
    print("mismatch at lag", lag)
    return 1


def to_824(inp, out):
    (np.fromfile(inp, dtype=np.int32) >> 8).astype(np.int32).tofile(out)
    return 0


def as_float(path, fmt):
    x, bits = read(path, fmt, 2)
    return (x.astype(np.float32) * np.float32(2.0 ** (1 - bits))).astype(np.float32)


def write_as(f, fmt):
    """The service's float to sample conversions: truncation toward zero,
    saturation, NaN as zero."""
    f = np.nan_to_num(f.astype(np.float32), nan=0.0)
    if fmt == 5:
        return f.tobytes()
    if fmt == 1:
        v = np.clip(np.trunc(f * np.float32(32768.0)), -32768, 32767)
        return v.astype(np.int16).tobytes()
    if fmt == 3:
        v = np.clip(np.trunc(f.astype(np.float64) * 2147483648.0), -2147483648, 2147483647)
        return v.astype(np.int32).tobytes()
    v = np.trunc(f * np.float32(8388608.0)).astype(np.int64)
    v = np.where(v > 8388607, 8388607, np.where(v < -8388608, 0x800000, v & 0xFFFFFF))
    if fmt == 4:
        return v.astype(np.int32).tobytes()
    b = v.astype(np.uint32)
    return np.stack([b & 255, (b >> 8) & 255, (b >> 16) & 255], axis=-1).astype(np.uint8).tobytes()


def speaker(*args):
    bad = 0
    for i in range(0, len(args), 4):
        inp, in_fmt, out, out_fmt = args[i], int(args[i + 1]), args[i + 2], int(args[i + 3])
        expected = write_as(as_float(inp, in_fmt), out_fmt)
        got = open(out, "rb").read()
        same = len(got) > 0 and expected[:len(got)] == got
        print("equal" if same else "mismatch", in_fmt, out_fmt, len(got), len(expected))
        bad += 0 if same else 1
    return 1 if bad else 0


def internal_gain(value):
    """A calibration file's value as the calibrator's Q31 gain: 16-bit values
    are scaled up, larger ones are taken as they are."""
    return (value << 16) & 0xFFFFFFFF if value & 0x7FFF0000 == 0 else value


def sat32(v):
    return np.clip(v, -(1 << 31), (1 << 31) - 1)


def calibrated(inp, out, *gains):
    """The capture's microphone stream: the calibrator's output, each of the
    four microphones scaled by its file's gain (16384 is unity and copies)
    and the loopback channels zero."""
    x = np.fromfile(inp, dtype=np.int32).reshape(-1, 6).astype(np.int64)
    values = [int(g) for g in gains] or [16384] * 4
    expected = np.zeros_like(x)
    for m, value in enumerate(values):
        g = internal_gain(value)
        g = g - (1 << 32) if g >= 1 << 31 else g
        if g == 1 << 30:
            expected[:, m] = x[:, m]
        else:
            expected[:, m] = sat32(sat32((x[:, m] * g) >> 31) * 2)
    got = np.fromfile(out, dtype=np.int32).reshape(-1, 6)
    same = got.shape == x.shape and np.array_equal(got, expected)
    print("equal" if same else "mismatch")
    return 0 if same else 1


def beams(out):
    fs, fft, mics, count, radius, sound = 16000, 256, 4, 6, 0.045, 343.0
    angles = np.arange(mics) * 2 * np.pi / mics
    xy = radius * np.stack([np.cos(angles), np.sin(angles)], axis=1)
    coefs = []
    for g in range(fft // 2 // 4):
        for b in range(count):
            theta = b * 2 * np.pi / count
            early = xy @ np.array([np.cos(theta), np.sin(theta)]) / sound
            for m in range(mics):
                w = [np.exp(-2j * np.pi * (4 * g + lane) * fs / fft * early[m]) / mics for lane in range(4)]
                coefs.extend([v.real for v in w] + [v.imag for v in w])
    with open(out, "w") as f:
        f.writelines("%.9g,\n" % v for v in np.array(coefs, dtype=np.float32))
    return 0


SILENT_DB = -120.0


def gains(inp, out, *expected_db):
    channels = len(expected_db)
    x = sample_bytes(inp).view(np.int16).reshape(-1, channels).astype(np.float64)
    y = np.fromfile(out, dtype=np.int16).reshape(-1, channels).astype(np.float64)
    half = len(y) // 2
    if half == 0 or len(y) > len(x):
        print("lengths", len(x), len(y))
        return 1
    rms = lambda v: np.sqrt(np.mean(v * v, axis=0))
    got = 20 * np.log10(np.maximum(rms(y[half:]), 1e-9) / rms(x[half:len(y)]))
    print("gains", " ".join("%.3f" % g for g in got))
    bad = 0
    for c, d in enumerate(float(d) for d in expected_db):
        if d <= SILENT_DB:  # a gain below 16 bits: every sample 0 or a last bit
            bad += int(np.max(np.abs(y[half:, c])) > 1)
        else:
            bad += int(abs(got[c] - d) >= 0.1)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit({"first-channel": first_channel, "make-loopback": make_loopback,
              "make-scene": make_scene, "delayed": delayed,
              "to-824": to_824, "speaker": speaker,
              "calibrated": calibrated, "gains": gains, "beams": beams}[sys.argv[1]](*sys.argv[2:]))
