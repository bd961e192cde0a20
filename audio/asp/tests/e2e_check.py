#!/usr/bin/python3
"""Reference data and checks of the end-to-end tests (numpy).

make-loopback SPK ASR OFFSET FRAMES: a 48 kHz stereo speaker stream and a
  16 kHz six-channel 32-bit capture whose last two channels carry the
  speaker stream (upper 16 bits), decimated by 3, starting OFFSET frames in.
first-channel IN FMT CHANNELS OUT: the ASR passthrough output (channel 0,
  reduced to 16 bits) compared with OUT, bit for bit.
calibrated IN OUT: OUT is the 32-bit six-channel IN with its two loopback
  channels zeroed (unity calibration of four microphones).
"""
import sys

import numpy as np


def read(path, fmt, channels):
    raw = np.fromfile(path, dtype=np.uint8)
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


def calibrated(inp, out):
    """The capture's microphone stream: the calibrator's output, the four
    microphones unchanged at unity gain and the loopback channels zero."""
    x = np.fromfile(inp, dtype=np.int32).reshape(-1, 6).copy()
    x[:, 4:6] = 0
    got = np.fromfile(out, dtype=np.int32).reshape(-1, 6)
    same = got.shape == x.shape and np.array_equal(got, x)
    print("equal" if same else "mismatch")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit({"first-channel": first_channel, "make-loopback": make_loopback,
              "calibrated": calibrated}[sys.argv[1]](*sys.argv[2:]))
