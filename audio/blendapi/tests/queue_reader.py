#!/usr/bin/python3
"""Independent reader of a mixer stream queue: maps the region given as
descriptor 3 and checks every header word and every block trailer at its
byte offset against an expectation given as JSON:
  {"numBlk": n, "userBlkSize": bytes, "writeIndex": i, "readIndex": i,
   "numBlkFree": n, "numBlkReady": n, "count": bytes, "underflowMs": ms,
   "rate": hz, "numCh": n, "sampleSize": bytes, "hangUp": 0/1, "cmd": c,
   "statusCode": s, "firstFrame": t, "ioState": s, "asyncFlags": f,
   "asyncThread": 0/1,
   "blocks": [{"state": s, "size": bytes, "timestamp": t, "fill": byte or null}],
   "write": {"ioState": s, "statusCode": s}   (optional: written afterwards)}
Prints "ok", or every mismatch and exits 1."""
import json
import mmap
import os
import struct
import sys

HEADER = 136
TRAILER = 24


def main():
    want = json.loads(sys.argv[1])
    mem_size = struct.unpack("<I", os.pread(3, 4, 52))[0]
    region = mmap.mmap(3, mem_size, mmap.MAP_SHARED, mmap.PROT_READ | mmap.PROT_WRITE)
    wrong = []

    def expect(what, got, expected):
        if got != expected:
            wrong.append(f"{what}: {got!r} != {expected!r}")

    def u32(offset):
        return struct.unpack_from("<I", region, offset)[0]

    def i32(offset):
        return struct.unpack_from("<i", region, offset)[0]

    num_blk = want["numBlk"]
    user = want["userBlkSize"]
    stride = user + TRAILER
    expect("memSize", mem_size, HEADER + num_blk * stride)
    expect("asyncThread", u32(16), want.get("asyncThread", 0))
    expect("callbacks", bytes(region[20:48]), bytes(28))
    expect("asyncFlags", u32(48), want.get("asyncFlags", 0))
    expect("writeIndex", u32(56), want["writeIndex"])
    expect("readIndex", u32(60), want["readIndex"])
    expect("numBlk", u32(64), num_blk)
    expect("blkSize", u32(68), stride)
    expect("userBlkSize", u32(72), user)
    expect("numBlkFree", u32(76), want["numBlkFree"])
    expect("numBlkReady", u32(80), want["numBlkReady"])
    expect("count", u32(84), want["count"])
    expect("underflowMs", u32(88), want.get("underflowMs", 0))
    expect("rate", i32(92), want["rate"])
    expect("numCh", i32(96), want["numCh"])
    expect("sampleSize", i32(100), want["sampleSize"])
    expect("hangUp", region[104], want.get("hangUp", 0))
    expect("padding 105", bytes(region[105:108]), bytes(3))
    expect("cmd", u32(108), want.get("cmd", 0))
    expect("statusCode", i32(112), want.get("statusCode", -0x80000000))
    expect("ring marks below the flush count", u32(116) & 0xff, 0)
    expect("firstFrame", struct.unpack_from("<Q", region, 120)[0], want.get("firstFrame", 0))
    expect("ioState", u32(128), want.get("ioState", 0))
    expect("reserved 132", u32(132), 0)
    for i in range(num_blk):
        block = want["blocks"][i] if i < len(want["blocks"]) else {"state": 0, "size": 0, "timestamp": 0}
        start = HEADER + i * stride
        tail = start + user
        check, state, size, unused, timestamp = struct.unpack_from("<IIIIQ", region, tail)
        expect(f"block {i} check", check, 0xBABABEEF)
        expect(f"block {i} state", state, block["state"])
        expect(f"block {i} size", size, block["size"])
        expect(f"block {i} unused", unused, 0)
        expect(f"block {i} timestamp", timestamp, block["timestamp"])
        fill = block.get("fill")
        if fill is not None:
            expect(f"block {i} audio", bytes(region[start:start + size]), bytes([fill]) * size)
    written = want.get("write")
    if written and not wrong:
        struct.pack_into("<I", region, 128, written["ioState"])
        struct.pack_into("<i", region, 112, written["statusCode"])
    region.close()
    if wrong:
        print("\n".join(wrong))
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
