#!/usr/bin/python3
"""Fingerprint database files for the reader's tests, written from the
file layout: "FPDB", the version, the search parameters (version 1 has
only the coarse pair), the reference count, the "REF_KWFP" records (uuid,
threshold x 10000, enable type from record version 2, a "KWFP" blob of
31-bit bitmasks), and for versions 3 and 4 the MD5 of all that as 32
lower-case hexadecimal characters. Also broken files, each with one fault, and a slowly drifting reference
(each bitmask the previous one with 4 other bits flipped, so alignments
2 frames off differ in 8 of 31 bits) for the fine search.

Usage: fpdb_ref.py OUTDIR"""
import hashlib
import os
import struct
import sys

import numpy as np

out = sys.argv[1]
rng = np.random.default_rng(20240620)


def kwfp(masks, bits=31, start=10, end=60, shift=10):
    head = b"KWFP" + struct.pack(">BBHhhH", 1, bits, len(masks), start, end, shift)
    bitstring = "".join(format(int(m), "0%db" % bits) for m in masks)
    bitstring += "0" * (-len(bitstring) % 8)
    return head + bytes(int(bitstring[i:i + 8], 2) for i in range(0, len(bitstring), 8))


def record(uuid, threshold, masks, version=2, enable=0):
    body = b"REF_KWFP" + bytes([version]) + uuid.encode() + b"\0" + struct.pack(">H", threshold)
    if version == 2:
        body += struct.pack(">H", enable)
    return body + kwfp(masks)


def database(version, records, coarse=(8, 4), fine=(3, 1), ber=-2000, checksum=None):
    head = b"FPDB" + bytes([version, coarse[0], coarse[1]])
    if version >= 2:
        head += bytes([fine[0], fine[1]]) + struct.pack(">h", ber)
    body = head + struct.pack(">H", len(records)) + b"".join(records)
    if version >= 3:
        body += (checksum if checksum is not None else hashlib.md5(body).hexdigest()).encode()
    return body


def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


masks = [rng.integers(0, 2 ** 31, size=100) for _ in range(3)]
np.savetxt(os.path.join(out, "masks.txt"), np.vstack(masks), fmt="%d")
refs_v1 = [record("ref-a", 2500, masks[0], version=1), record("ref-b", 3000, masks[1], version=1)]
refs_v2 = [record("ref-a", 2500, masks[0]), record("shadow-b", 3000, masks[1], enable=1), record("ref-c", 0, masks[2])]
write("v1.fpdb", database(1, refs_v1))
write("v2.fpdb", database(2, refs_v2))
write("v3.fpdb", database(3, refs_v2))
write("v4.fpdb", database(4, refs_v2))
v3 = database(3, refs_v2)
write("bad_upper_checksum.fpdb", v3[:-32] + v3[-32:].upper())
write("bad_one_off_checksum.fpdb", v3[:-1] + (b"0" if v3[-1:] != b"0" else b"1"))
write("bad_trailing_byte.fpdb", database(2, refs_v2) + b"\0")
write("bad_short_reference.fpdb", database(2, [record("short", 100, masks[0][:69])]))
write("bad_version.fpdb", b"FPDB" + bytes([5]) + b"\0" * 10)
write("bad_id.fpdb", b"FPDX" + bytes([2]) + b"\0" * 10)
write("bad_enable.fpdb", database(2, [record("ref-a", 2500, masks[0], enable=2)]))
write("bad_no_terminator.fpdb", b"FPDB" + bytes([2, 8, 4, 3, 1]) + struct.pack(">hH", -2000, 1) + b"REF_KWFP\2abc")
write("bad_fine.fpdb", database(2, refs_v2, fine=(9, 1)))

# Each step flips 4 random bits other than the previous step's 4, so
# alignments 2 frames apart differ in exactly 8 bits and farther ones in
# more (the walk has no period).
drift = [int(rng.integers(0, 2 ** 31))]
previous = []
for j in range(1, 100):
    bits = rng.choice([b for b in range(31) if b not in previous], size=4, replace=False)
    drift.append(drift[-1] ^ sum(1 << int(b) for b in bits))
    previous = list(bits)
np.savetxt(os.path.join(out, "drift.txt"), np.array([drift]), fmt="%d")
# The coarse grid's best alignment (2 frames off: BER 8/31 against the
# threshold 0.25) is within a search threshold of -0.2, not of -0.005.
write("fine_near.fpdb", database(2, [record("drift", 2500, drift)], ber=-2000))
write("fine_far.fpdb", database(2, [record("drift", 2500, drift)], ber=-50))

# The matcher's best match per frame by brute force on random bitmasks: 50
# references, coarse search only (every 4th frame, up to 8 frames off), a
# live stream of 400 bitmasks with two references cut in on the grid. Every
# alignment alive at a frame is counted afresh: one started at frame g
# (a multiple of 4, from the first frame with 92 bitmasks, at most 16
# frames back) puts the reference's first bitmask at frame g - 91 and covers
# 92 + min(f - g, 8) of them. BER and delta are float32; the first largest
# delta wins, in reference order, the alignment started at f first, then
# oldest to newest.
BRUTE_REFS, BRUTE_FRAMES, H, S = 50, 400, 8, 4
N = 100 - H
brute = rng.integers(0, 2 ** 31, size=(BRUTE_REFS, 100), dtype=np.uint32)
brute_thresholds = rng.permutation(np.arange(2000, 3000))[:BRUTE_REFS]
write("brute.fpdb", database(2, [record("b%d" % i, int(brute_thresholds[i]), brute[i]) for i in range(BRUTE_REFS)],
                             fine=(0, 0)))
brute_live = rng.integers(0, 2 ** 31, size=BRUTE_FRAMES, dtype=np.uint32)
brute_live[149:249] = brute[7]
brute_live[297:397] = brute[41]
np.savetxt(os.path.join(out, "brute_live.txt"), brute_live[None, :], fmt="%d")
eps = np.finfo(np.float32).eps
thr = (brute_thresholds.astype(np.float32) / np.float32(10000) + eps).astype(np.float32)
with open(os.path.join(out, "brute_best.txt"), "w") as best_file:
    for f in range(BRUTE_FRAMES):
        starts = ([f] if f % S == 0 else []) + [g for g in range(f - 16, f) if g % S == 0]
        starts = [g for g in starts if g >= N - 1]
        best = (-1.0, -1)
        for i in range(BRUTE_REFS):
            for g in starts:
                c = N + min(f - g, H)
                errors = sum(bin(int(a) ^ int(b)).count("1") for a, b in zip(brute[i, :c], brute_live[g - N + 1:g - N + 1 + c]))
                delta = np.float32(thr[i] - np.float32(np.float32(errors) / np.float32(31 * c)))
                if best[1] < 0 or delta > best[0]:
                    best = (delta, i)
        best_file.write("%.9g %d\n" % best)
