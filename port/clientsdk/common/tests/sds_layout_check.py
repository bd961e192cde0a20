#!/usr/bin/python3
"""Independent reader of a shared data stream's block: maps the region by its
descriptor path and checks the header, the reader arrays and the data words
against an expectation given as JSON:
  {"size": bytes, "wordSize": 2, "maxReaders": 10, "maxEphemeralReaders": 9,
   "writeStart": n, "users": n, "enabled": [0/1 per slot],
   "cursors": [position per slot], "closeIndices": [position per slot],
   "offsets": [96, 176, 256], "words": [the words at positions 0..]}
Prints "ok", or every mismatch and exits 1."""
import json
import mmap
import struct
import sys


def main():
    path, expectation = sys.argv[1], json.loads(sys.argv[2])
    with open(path, "r+b") as region:
        block = mmap.mmap(region.fileno(), expectation["size"], mmap.MAP_SHARED, mmap.PROT_READ)
    wrong = []

    def expect(what, got, want):
        if got != want:
            wrong.append(f"{what}: {got!r} != {want!r}")

    readers = expectation["maxReaders"]
    expect("magic bytes", bytes(block[0:4]), bytes([0x48, 0x53, 0x44, 0x53]))
    expect("version", block[4], 2)
    expect("traits hash", struct.unpack_from("<I", block, 8)[0], 0x2C565C14)
    expect("word size", struct.unpack_from("<H", block, 12)[0], expectation["wordSize"])
    expect("reader slots", block[14], readers)
    expect("ephemeral slots", block[15], expectation["maxEphemeralReaders"])
    write_start, write_end = struct.unpack_from("<QQ", block, 40)
    expect("write start cursor", write_start, expectation["writeStart"])
    expect("write end cursor", write_end, expectation["writeStart"])
    expect("reference count", struct.unpack_from("<I", block, 64)[0], expectation["users"])
    expect("enabled flags at 80", list(block[80:80 + readers]), expectation["enabled"])
    cursors_at = (80 + readers + 7) // 8 * 8
    expect("cursors", list(struct.unpack_from(f"<{readers}Q", block, cursors_at)), expectation["cursors"])
    close_at = cursors_at + 8 * readers
    expect("close indices", list(struct.unpack_from(f"<{readers}Q", block, close_at)), expectation["closeIndices"])
    word_size = expectation["wordSize"]
    data_at = -(-(close_at + 8 * readers) // word_size) * word_size
    expect("offsets of cursors, close indices, data", [cursors_at, close_at, data_at],
           expectation["offsets"])
    words = expectation["words"]
    expect("words", list(struct.unpack_from(f"<{len(words)}H", block, data_at)), words)
    block.close()
    if wrong:
        print("\n".join(wrong))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
