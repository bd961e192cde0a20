/*
 * Checks three small pieces: the log-sum-exp function, the batch score lookup of a shelf, and the
 * array that is either read into its own memory or mapped onto an image. The array tests write a
 * block with BinaryWriter, then load the same bytes through BinaryReader and MemoryMapper and
 * compare values, flags and final positions. Low flag bits describe the array at run time and
 * differ between the two loaders, while the other bits come from the stored block.
 */
#include "ravix/util/one_dim_array.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "ravix/scorer/score_shelf.h"
#include "ravix/util/log_sum_exp.h"

namespace ravix {
namespace {

// One stored block after `lead` bytes of other data.
std::string storedBlock(uint32_t flags, const std::vector<float>& values, uint32_t lead) {
  // The layout is a 4-byte flags word, an 8-byte count, then the floats, padded to a multiple of
  // 16 if flag 0x10 is set. With lead 5 the header ends at 17, so the elements start at 32.
  std::ostringstream out;
  BinaryWriter writer(&out);
  for (uint32_t i = 0; i < lead; ++i) writer.writeBytes("x", 1, false);
  writer.writeUInt32(flags);
  writer.writeUInt64(values.size());
  writer.writeBytes(values.data(), static_cast<uint32_t>(values.size() * 4), (flags & 0x10) != 0);
  return out.str();
}

TEST(LogSumExpTest, KnownValues) {
  const float one[] = {2.5f};
  EXPECT_FLOAT_EQ(logSumExp(one, one + 1), 2.5f);
  const float two[] = {1.0f, 1.0f};
  EXPECT_FLOAT_EQ(logSumExp(two, two + 2), 1.0f + std::log(2.0f));
  // A term of minus infinity contributes exp(-inf) = 0, so the result is the other term, not NaN.
  const float inf[] = {0.0f, -std::numeric_limits<float>::infinity()};
  EXPECT_FLOAT_EQ(logSumExp(inf, inf + 2), 0.0f);
  // An empty range gives 0, not the minus infinity that a sum of nothing would suggest.
  EXPECT_EQ(logSumExp(one, one), 0.0f);
  // exp(1000) overflows a float, so the sum has to be taken relative to the largest term: 1000 +
  // log(1 + e^-1), about 1000.313. The -5 is too small to matter.
  const float big[] = {1000.0f, 999.0f, -5.0f};
  EXPECT_NEAR(logSumExp(big, big + 3), 1000.0f + std::log1p(std::exp(-1.0f)), 1e-3);
  EXPECT_EQ(g2p::kSentenceEndSymbol, "</s>");
}

// A shelf whose score of index i is 10 i; the derived one replaces the
// single lookup, which the batch lookup must honour.
class TenfoldShelf : public ScoreShelfAbc {
 public:
  int numScores() override { return 8; }
  // With no raw data to copy from, the scores have to come through the virtual lookups.
  const float* data() override { return nullptr; }
  const float* posteriorsData() override { return nullptr; }
  int getUpsamplingMode() override { return 0; }
  float computeScore(int index) override { return 10.0f * index; }
};

class NegatedShelf : public TenfoldShelf {
 public:
  float getScore(int index) override { return -TenfoldShelf::getScore(index); }
};

TEST(ScoreShelfTest, BatchLookupAsksTheSingleLookupInOrder) {
  // Index 3 appears twice and out of order, so sorting or merging the indices would show in the
  // output.
  const int indices[] = {3, 0, 3, 7};
  TenfoldShelf tenfold;
  NegatedShelf negated;
  const struct {
    ScoreShelfAbc* shelf;
    std::vector<float> expected;
  } cases[] = {{&tenfold, {30, 0, 30, 70}}, {&negated, {-30, 0, -30, -70}}};
  for (const auto& c : cases) {
    // One slot more than needed, filled with a marker to expose a write past the fourth score.
    std::vector<float> out(5, 99.0f);
    c.shelf->getScores(indices, indices + 4, out.data());
    // Negating the score of index 0 gives -0.0f, which still compares equal to the expected 0.
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 4), c.expected);
    EXPECT_EQ(out[4], 99.0f) << "nothing past the range is written";
    c.shelf->getScores(indices, indices, out.data());
    EXPECT_EQ(out[0], c.expected[0]) << "an empty range writes nothing";
  }
}

TEST(OneDimArrayTest, ReadAndMapAgree) {
  const std::vector<float> values = {1.5f, -2.0f, 3.25f};
  struct Case {
    uint32_t flags;
    uint32_t lead;
    int32_t end;  // reader position after the block
  };
  const Case cases[] = {
      {0x0, 8, 8 + 12 + 12},        // no alignment: elements right after the count
      {0x10, 5, 32 + 12},           // aligned: padding to 32
      {0x10, 4, 16 + 12},           // aligned, already at a multiple of 16
      {0x13, 0, 12 + 4 + 12},       // stored runtime bits are not taken over by map
  };
  for (const auto& c : cases) {
    const std::string image = storedBlock(c.flags, values, c.lead);
    std::istringstream in(image);
    BinaryReader reader(&in, nullptr);
    std::vector<char> skip(c.lead);
    // The lead bytes must be consumed first, since padding is counted from the start of the
    // stream.
    if (c.lead) reader.readBytes(skip.data(), c.lead, false);
    OneDimArray<float> copied;
    copied.read(reader);
    // good() also rules out end-of-file, so the read did not try to go past the block.
    EXPECT_TRUE(in.good());
    // Reading sets both low bits, for example 0x10 becomes 0x13; mapping clears them below, so a
    // stored 0x13 becomes 0x10.
    EXPECT_EQ(copied.flags(), c.flags | 0x3);
    EXPECT_TRUE(copied.ownsStorage());

    MemoryMapper mapper(image.data(), image.size(), nullptr);
    for (uint32_t i = 0; i < c.lead; ++i) mapper.takeBlock(1, false);
    OneDimArray<float> mapped;
    mapped.map(mapper);
    EXPECT_EQ(mapped.flags(), c.flags & ~0x3u);
    EXPECT_FALSE(mapped.ownsStorage());
    // The mapped array points into the image itself, at the block's end less 12 bytes for three
    // floats: 44 - 12 = 32 in the second case.
    EXPECT_EQ(reinterpret_cast<const char*>(mapped.data()), image.data() + (c.end - 12));
    EXPECT_NE(copied.data(), mapped.data());
    EXPECT_EQ(reader.position(), c.end);
    EXPECT_EQ(mapper.position(), c.end);
    ASSERT_EQ(copied.size(), 3u);
    ASSERT_EQ(mapped.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(copied[i], mapped[i]);
    mapped.release();  // frees nothing of the image
    // Release leaves the same flags in each case, whatever the block had stored, so the array no
    // longer counts as mapped.
    EXPECT_EQ(mapped.flags(), 0x13u);
    EXPECT_EQ(mapped.data(), nullptr);
  }
}

TEST(OneDimArrayTest, AllocationAndOversizedBlocks) {
  OneDimArray<float> zeroed;
  // The two low bits are added to the requested flags, and 0x10 brings 16-byte alignment of the
  // storage.
  zeroed.allocate(5, 0x110);
  EXPECT_EQ(zeroed.flags(), 0x113u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(zeroed.data()) % 16, 0u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(zeroed[i], 0.0f);

  std::ostringstream out;
  BinaryWriter writer(&out);
  writer.writeUInt32(0);
  // A count of 2^31 with no elements behind it: both loaders refuse the count itself, with
  // bad_alloc.
  writer.writeUInt64(uint64_t(1) << 31);
  const std::string huge = out.str();
  std::istringstream in(huge);
  BinaryReader reader(&in, nullptr);
  OneDimArray<float> array;
  EXPECT_THROW(array.read(reader), std::bad_alloc);
  MemoryMapper mapper(huge.data(), huge.size(), nullptr);
  EXPECT_THROW(array.map(mapper), std::bad_alloc);

  // A block that runs past a sized image is refused before use.
  const std::string shortImage = storedBlock(0, {1, 2, 3}, 0).substr(0, 20);
  // The full block takes 12 + 12 = 24 bytes and the image keeps 20. The count of 3 is acceptable
  // here, so the failure is a runtime_error instead of bad_alloc.
  MemoryMapper bounded(shortImage.data(), shortImage.size(), nullptr);
  EXPECT_THROW(array.map(bounded), std::runtime_error);
}

}  // namespace
}  // namespace ravix
