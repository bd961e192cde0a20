"""Reads back the metadata that the front end embeds in the least significant
bits of its 16-bit output. Arguments: the PCM file (int16 frames of 128
samples) and the words file (five uint32 per frame, as the test filled them).
Each frame is decoded on its own: sync byte 0xA5, header byte naming the
frame type, the payload fields of that type most significant bit first, the
low byte of the count of ones, then cleared bits to the end. Prints one line
per frame, "type ok" or what differs, and exits 1 on any difference."""
import sys

import numpy as np

HEADERS = {0x00: 0, 0x20: 1, 0x40: 2, 0x41: 3, 0x42: 4, 0x43: 5, 0x44: 6}
COMMON = [(0, 22, 16), (0, 30, 23), (0, 31, 31), (1, 3, 0), (1, 10, 4), (1, 17, 11)]
FIELDS = {
    0: [(1, 31, 0)],
    1: [(0, 23, 16), (0, 24, 24)],
    2: COMMON + [(1, 23, 18), (1, 29, 24), (2, 9, 0), (2, 25, 10), (2, 26, 26)],
}
FIELDS[3] = FIELDS[2] + [(2, 27, 27), (2, 28, 28), (2, 29, 29), (3, 9, 0)]
FIELDS[4] = FIELDS[3] + [(3, 18, 18), (3, 26, 19), (4, 7, 0)]
FIELDS[5] = FIELDS[3] + [(3, 10, 10), (3, 18, 11), (3, 26, 19), (3, 27, 27)]
FIELDS[6] = COMMON + [(1, 25, 18), (1, 26, 26), (1, 29, 27)] + FIELDS[2][8:] + FIELDS[3][len(FIELDS[2]):] + \
    FIELDS[5][len(FIELDS[3]):]

pcm = np.fromfile(sys.argv[1], "<i2").reshape(-1, 128)
words = np.fromfile(sys.argv[2], "<u4").reshape(-1, 5)
failed = False
for frame, want in zip(pcm, words):
    bits = [int(s) & 1 for s in frame]
    pos = 0

    def take(n):
        global pos
        v = 0
        for b in bits[pos:pos + n]:
            v = (v << 1) | b
        pos += n
        return v

    problems = []
    if take(8) != 0xA5:
        problems.append("sync")
    header = take(8)
    kind = HEADERS.get(header)
    if kind is None:
        print(f"? unknown header {header:#x}")
        failed = True
        continue
    got = [0] * 5
    mask = [0] * 5
    for word, high, low in FIELDS[kind]:
        n = high - low + 1
        got[word] |= take(n) << low
        mask[word] |= ((1 << n) - 1) << low
    ones = sum(bits[:pos]) & 0xFF
    if take(8) != ones:
        problems.append("count")
    if any(bits[pos:]):
        problems.append("tail not cleared")
    for w in range(5):
        if got[w] != int(want[w]) & mask[w]:
            problems.append(f"W{w} {got[w]:#x} != {int(want[w]) & mask[w]:#x}")
    print(kind, "ok" if not problems else " ".join(problems), pos)
    failed = failed or bool(problems)
sys.exit(1 if failed else 0)
