"""Builds a compact integer array record with Python's FlatBuffers module,
independently of the C++ writer: argv[1] holds flatc's Python code, argv[2]
is the file to write."""
import sys

sys.path.insert(0, sys.argv[1])

import flatbuffers  # noqa: E402
from compact.serialization import BitSetData, CompactIntegerArrayData  # noqa: E402

VALUES = [3, 1, 4, 1, 59]
WIDTH = 6

bits = 0
for i, v in enumerate(VALUES):
    bits |= v << (i * WIDTH)
num_bits = len(VALUES) * WIDTH
words = [(bits >> (64 * w)) & (2**64 - 1) for w in range(num_bits // 64 + 1)]

builder = flatbuffers.Builder(1024)
BitSetData.StartWordsVector(builder, len(words))
for w in reversed(words):
    builder.PrependUint64(w)
words_vec = builder.EndVector()
BitSetData.Start(builder)
BitSetData.AddWords(builder, words_vec)
BitSetData.AddNumBits(builder, num_bits)
BitSetData.AddNumOnes(builder, bin(bits).count("1"))
bitset = BitSetData.End(builder)
CompactIntegerArrayData.Start(builder)
CompactIntegerArrayData.AddSize(builder, len(VALUES))
CompactIntegerArrayData.AddBitset(builder, bitset)
CompactIntegerArrayData.AddBitsPerEntry(builder, WIDTH)
root = CompactIntegerArrayData.End(builder)
builder.FinishSizePrefixed(root, b"CPIN")
with open(sys.argv[2], "wb") as out:
    out.write(builder.Output())
