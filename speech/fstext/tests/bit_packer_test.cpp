#include "ravix/fstext/bit_packer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(ReadPackedBits, FieldsWithinAndAcrossWords) {
  const uint64_t words[2] = {0xF0000000000000ABull, 0x0000000000000005ull};
  struct Case {
    uint64_t offset;
    uint32_t width;
    uint64_t expected;
  } cases[] = {
      {0, 8, 0xAB},
      {60, 8, 0x5F},  // top 4 bits of word 0, low 4 bits of word 1
      {60, 13, 0x5F},
      {64, 3, 0x5},
      {4, 0, 0},
      {63, 2, 0x3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ravix::readPackedBits(words, c.offset, c.width), c.expected) << c.offset << "/" << c.width;
  }
}

TEST(ReadPackedBits, WholeWordDoesNotTouchTheNext) {
  // A one-word heap block: ASan reports any read of a second word.
  auto word = std::make_unique<uint64_t>(0x0123456789ABCDEFull);
  EXPECT_EQ(ravix::readPackedBits(word.get(), 0, 64), 0x0123456789ABCDEFull);
  EXPECT_EQ(ravix::readPackedBits(word.get(), 8, 56), 0x0123456789ABCDull);
}

// Every field of every width within a three-word block (a heap block of its
// own: ASan reports any read of a word after it) reads as readPackedBits
// reads it.
TEST(ReadPackedBitsUnbranched, AgreesWithReadPackedBitsWithinTheWords) {
  std::mt19937_64 random(11);
  const auto words = std::make_unique<uint64_t[]>(3);
  for (int k = 0; k < 3; ++k) words[k] = random();
  for (uint32_t width = 1; width <= 64; ++width) {
    for (uint64_t offset = 0; offset + width <= 3 * 64; ++offset) {
      ASSERT_EQ(ravix::readPackedBitsUnbranched(words.get(), offset, width), ravix::readPackedBits(words.get(), offset, width))
          << offset << "/" << width;
    }
  }
  auto word = std::make_unique<uint64_t>(0x0123456789ABCDEFull);
  EXPECT_EQ(ravix::readPackedBitsUnbranched(word.get(), 0, 64), 0x0123456789ABCDEFull);
  EXPECT_EQ(ravix::readPackedBitsUnbranched(word.get(), 60, 4), 0x0ull);
}

TEST(BitWriter, RandomFieldsReadBackAtEveryWidth) {
  std::mt19937_64 random(7);
  for (uint32_t width = 1; width <= 64; ++width) {
    const uint64_t count = 100;
    ravix::BitWriter writer(count * width);
    std::vector<uint64_t> values;
    for (uint64_t k = 0; k < count; ++k) {
      values.push_back(random() & ravix::lowBits(width));
      writer.put(k * width, width, values.back());
    }
    const ravix::BitPacker view(writer.words().data(), writer.bitCount());
    EXPECT_EQ(view.wordCount(), writer.bitCount() / 64 + 1);
    for (uint64_t k = 0; k < count; ++k) ASSERT_EQ(view.get(k * width, width), values[k]) << width << " " << k;
  }
}

TEST(BitWriter, RefusesFieldsBeyondTheArray) {
  ravix::BitWriter writer(70);
  EXPECT_NO_THROW(writer.put(60, 10, 1023));
  EXPECT_THROW(writer.put(61, 10, 1), std::out_of_range);
  EXPECT_THROW(writer.put(0, 65, 1), std::out_of_range);
}

// A serialized array holds only the ceil(N / 8) bytes of its bits; where
// the whole last word or an aligned start is not there, reading must not
// run past the data (ASan watches the exact-size heap buffer).
TEST(BitPackerReadFrom, ReadsEveryBitWithoutRunningPastTheData) {
  struct Case {
    int32_t skip;       // data start past the header
    uint64_t bits;
    uint64_t padding;   // bytes after the data
    bool inPlace;       // viewed rather than copied
  } cases[] = {
      {0, 72, 0, false},   // last word cut short by the buffer's end
      {0, 1, 0, false},
      {1, 130, 0, false},  // unaligned start
      {3, 128, 8, false},
      {0, 72, 7, true},    // the whole last word lies within
      {8, 128, 0, true},
      {0, 0, 0, true},
  };
  for (const auto& c : cases) {
    constexpr int32_t kHeaderDistance = 8;
    const int64_t dataAt = kHeaderDistance + 24 + c.skip;
    const uint64_t dataBytes = (c.bits + 7) / 8;
    std::vector<char> file(static_cast<size_t>(dataAt) + dataBytes + c.padding);
    std::memcpy(file.data(), &kHeaderDistance, 4);
    std::memcpy(file.data() + kHeaderDistance + 8, &c.bits, 8);
    std::memcpy(file.data() + kHeaderDistance + 16, &c.skip, 4);
    std::mt19937 random(static_cast<uint32_t>(c.bits + c.skip));
    for (uint64_t k = 0; k < dataBytes + c.padding; ++k) file[dataAt + k] = static_cast<char>(random());
    const char* cursor = file.data();
    const ravix::BitPacker array = ravix::BitPacker::readFrom(&cursor, file.data(), file.data() + file.size());
    const std::string label = std::to_string(c.skip) + "/" + std::to_string(c.bits);
    EXPECT_EQ(cursor, file.data() + dataAt + dataBytes) << label;
    ASSERT_EQ(array.bitCount(), c.bits) << label;
    EXPECT_EQ(array.data() == reinterpret_cast<const uint64_t*>(file.data() + dataAt), c.inPlace) << label;
    for (uint64_t i = 0; i < c.bits; ++i) {
      const uint64_t expected = (static_cast<uint8_t>(file[dataAt + i / 8]) >> (i % 8)) & 1;
      ASSERT_EQ(array.get(i, 1), expected) << label << " bit " << i;
    }
    // The widest field ending at the last bit.
    const uint32_t width = static_cast<uint32_t>(std::min<uint64_t>(64, c.bits));
    uint64_t expected = 0;
    for (uint32_t b = 0; b < width; ++b) expected |= array.get(c.bits - width + b, 1) << b;
    EXPECT_EQ(array.get(c.bits - width, width), expected) << label;
  }
}

}  // namespace
