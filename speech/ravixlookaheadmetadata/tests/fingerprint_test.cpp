/*
 * Pins the byte form of a Fingerprint: one blob is spelled out in full, several bit widths are
 * written and read back, and damaged blobs must fail with exact messages. The cases start from
 * sample() or from generated masks, and errorOf() turns a failed read into comparable text. Reads
 * take the cursor by reference and leave it just past the fingerprint.
 */
#include "ravix/lookaheadmetadata/fingerprint.h"

#include <gtest/gtest.h>

namespace ravix {
namespace lookaheadmetadata {
namespace {

using Bytes = std::vector<uint8_t>;

// Assertion messages are cut right after " failed" (seven characters, hence the + 7), so that what
// follows in the text does not matter to the comparison.
std::string errorOf(const Bytes& blob, size_t cursor = 0) {
  try {
    Fingerprint::deserialize(blob, cursor);
  } catch (const std::exception& e) {
    const std::string what = e.what();
    return what.rfind("assertion", 0) == 0 ? what.substr(0, what.find(" failed") + 7) : what;
  }
  return "no error";
}

Fingerprint sample() {
  Fingerprint fp;
  fp.bitmasks = {0x5, 0x3};
  fp.bitmaskBitLength = 3;
  fp.wwStartIdx = 0;
  fp.wwEndIdx = 2;
  fp.frameShiftMsec = 10;
  return fp;
}

TEST(FingerprintTest, KnownBlob) {
  Bytes blob;
  sample().serialize(blob);
  // Two-byte fields are big-endian: start at bytes 8-9, end at 10-11, frame shift at 12-13. The
  // 3-bit masks 101 and 011 are packed from the top bit and padded with zeros: 10101100 = 0xAC.
  EXPECT_EQ(blob, (Bytes{0x4B, 0x57, 0x46, 0x50, 0x01, 0x03, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x0A, 0xAC}));
  size_t cursor = 0;
  const auto back = Fingerprint::deserialize(blob, cursor);
  EXPECT_EQ(cursor, blob.size());
  EXPECT_EQ(back->bitmasks, sample().bitmasks);
  EXPECT_EQ(back->frameShiftMsec, 10u);
  Fingerprint empty;
  // The blob still holds 15 bytes here, so this also shows that serialize() replaces its target
  // instead of appending.
  empty.serialize(blob);
  EXPECT_TRUE(blob.empty());
}

TEST(FingerprintTest, RoundTripsAcrossWidthsAndInsideBuffers) {
  for (uint32_t width : {1u, 7u, 12u, 31u, 32u, 40u}) {
    Fingerprint fp;
    fp.bitmaskBitLength = width;
    // Shifting a 32-bit one by 32 or more is undefined, so widths from 32 up keep the whole value.
    for (uint32_t i = 0; i < 12; ++i) fp.bitmasks.push_back((0x9E3779B9u * (i + 1)) & (width >= 32 ? ~0u : (1u << width) - 1));
    fp.wwStartIdx = 3;
    fp.wwEndIdx = 12;
    fp.frameShiftMsec = 20;
    Bytes blob{0xEE};
    Bytes body;
    fp.serialize(body);
    if (width == 12) {
        // Twelve masks of 12 bits make 144 bits, or 18 bytes, after the 14-byte header.
        EXPECT_EQ(body.size(), 14u + 18u);
    }
    blob.insert(blob.end(), body.begin(), body.end());
    blob.push_back(0x77);
    size_t cursor = 1;
    const auto back = Fingerprint::deserialize(blob, cursor);
    EXPECT_EQ(back->bitmasks, fp.bitmasks) << width;
    EXPECT_EQ(cursor, blob.size() - 1);
  }
}

TEST(FingerprintTest, BadBlobs) {
  Bytes good;
  sample().serialize(good);
  Bytes shortOne(good.begin(), good.end() - 1);
  EXPECT_EQ(errorOf(shortOne), "Fingerprint size does not match header information. Expected: 15 Got: 14");
  Bytes wrongId = good;
  wrongId[2] = 'X';
  EXPECT_EQ(errorOf(wrongId), "Invalid fingerprint header id. Expected: KWFP Got: KWXP");
  Bytes version = good;
  version[4] = 2;
  EXPECT_EQ(errorOf(version), "Invalid fingerprint version: 2");
  EXPECT_EQ(errorOf(Bytes(good.begin(), good.begin() + 4)), "Invalid fingerprint size: 4");
  EXPECT_EQ(errorOf(Bytes(good.begin(), good.begin() + 9)), "Invalid fingerprint size for version >= 1. Must be at least 14");
  EXPECT_EQ(errorOf(good, good.size()), "assertion \"blobCursorIdx < fingerprintBlob.size()\" failed");
  Bytes backwards = good;
  backwards[9] = 3;
  EXPECT_EQ(errorOf(backwards), "assertion \"wwStartIdx <= wwEndIdx\" failed");
  Bytes noShift = good;
  noShift[13] = 0;
  EXPECT_EQ(errorOf(noShift), "assertion \"frameShiftMsec > 0\" failed");
  Bytes pastEnd = good;
  // End 3 exceeds the two masks, while start 0 still passes the order check.
  pastEnd[11] = 3;
  EXPECT_EQ(errorOf(pastEnd), "assertion \"wwEndIdx <= numBitmaskElements\" failed");
}

}  // namespace
}  // namespace lookaheadmetadata
}  // namespace ravix
