#include "ravix/fstext/bit_packer.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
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

}  // namespace
