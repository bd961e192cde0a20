#!/usr/bin/python3
"""Audio whose least significant bits carry front-end metadata frames, for
the decoder's tests: sox-made noise (16 kHz), its LSBs cleared, then frames
written oldest bit first into the LSBs, each field most significant bit
first: sync 0xA5, version (major << 5 | minor), the payload (its first 7
bits the payload length) and the count of 1 bits as checksum.

"lsb_audio": frames of versions 2.0 to 2.4 spaced 200 samples apart, one
2.1 frame with its checksum one off, then frames of 2.3 after a 2.1 frame
(the version change), written to "lsb_frames" as rows (start sample,
major, minor, playback volume, timestamp, valid).

Usage: lsb_ref.py OUTDIR"""
import os
import subprocess
import sys

import numpy as np

out = sys.argv[1]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "kaldi", "tests"))
import kaldi_ref  # noqa: E402


def bits(value, n):
    return [(value >> (n - 1 - i)) & 1 for i in range(n)]


LENGTHS = {0: 73, 1: 86, 2: 103, 3: 104, 4: 104}


def payload(minor, volume, timestamp, level=None):
    p = bits(LENGTHS[minor], 7) + bits(0x3C, 8) + [1] + bits(0b1010, 4) + bits(5, 7) + bits(volume, 7)
    if minor == 4:
        p += bits(level + 256, 8) + [1] + bits(2, 3)
    else:
        p += bits(9, 6) + bits(17, 6)
    p += bits(512, 10) + bits(timestamp, 16) + [timestamp % 2]
    if minor >= 1:
        p += [1, 0, 1] + bits(256, 10)
    if minor == 2:
        p += bits(0x1ABCD, 17)
    if minor >= 3:
        p += [1] + bits(128, 8) + bits(64, 8) + [0]
    assert len(p) == LENGTHS[minor], (minor, len(p))
    return p


def frame(major, minor, volume, timestamp, level=None, checksum_delta=0):
    head = bits(0xA5, 8) + bits((major << 5) | minor, 8)
    body = head + payload(minor, volume, timestamp, level)
    return body + bits((sum(body) + checksum_delta) % 256, 8)


path = os.path.join(out, "lsb_noise.raw")
subprocess.run(["sox", "-R", "-D", "-V1", "-n", "-r", "16000", "-b", "16", "-c", "1", "-t", "raw", "-e", "signed",
                path, "synth", "1.2", "whitenoise", "vol", "0.3"], check=True)
audio = np.fromfile(path, dtype="<i2").astype(np.int32) & ~1
rows = []
at = 300
plan = [(0, 10, 100, None, 0), (0, 11, 101, None, 0), (1, 12, 102, None, 1), (1, 13, 103, None, 0),
        (3, 14, 104, None, 0), (3, 15, 105, None, 0)]
for minor, volume, timestamp, level, delta in plan:
    f = frame(2, minor, volume, timestamp, level, delta)
    audio[at:at + len(f)] |= np.array(f)
    rows.append([at, 2, minor, volume, timestamp, 1 if delta == 0 else 0])
    at += 200
kaldi_ref.write(out, "lsb_audio", audio.astype(np.float64))
kaldi_ref.write(out, "lsb_frames", np.array(rows, dtype=np.float64))
# Every version on its own stream, each frame valid, for the field checks.
for minor in range(5):
    a = np.zeros(400, dtype=np.int32)
    f = frame(2, minor, 40 + minor, 1000 + minor, level=-90 if minor == 4 else None)
    a[100:100 + len(f)] = np.array(f)
    kaldi_ref.write(out, "lsb_v2_%d" % minor, a.astype(np.float64))
