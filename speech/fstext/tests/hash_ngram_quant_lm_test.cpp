/*
 * Checks the reader of hash-quantized LM files against files that a Python script writes on the
 * fly. The fixture runs the script in a temporary directory and returns the path, which the tests
 * hand to HashNgramQuantLmReader, directly or through the cache. A load gives a pair: the model,
 * whose header fields and bit arrays are compared with the script's arguments, and its memory cost
 * in bytes. Damaged files must end in a std::runtime_error with a known text. The last test needs
 * no file and exercises BitPacker's growing writes alone.
 */
#include "ravix/fstext/hash_ngram_quant_lm.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <fstream>
#include <string>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/models/expensive_data_cache.h"
#include "ravix/models/model_element_caches.h"
#include "ravix/util/logging.h"

namespace {

using ravix::BitPacker;
using ravix::HashNgramQuantLm;
using ravix::HashNgramQuantLmReader;

const std::string kTool = std::string(FSTEXT_TEST_DIR) + "/hash_lm_tool.py";

class LineRecorder : public ravix::util::Logger {
 public:
  void logMessage(int level, const std::string& text) const override { lines.emplace_back(level, text); }
  // Mutable because logMessage is const. Nothing locks it, so messages must arrive from one thread
  // at a time.
  mutable std::vector<std::pair<int, std::string>> lines;
};

class HashNgramQuantLmTest : public ::testing::Test {
 protected:
  // The path is returned even when the script fails. The check is an EXPECT because gtest's ASSERT
  // macros return without a value, which a function returning a string does not allow.
  std::string write(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> all{kTool, root_.path() + "/" + name};
    all.insert(all.end(), args.begin(), args.end());
    const auto result = port::testing::runProgram("/usr/bin/python3", all, "", true);
    EXPECT_EQ(result.code, 0) << result.output;
    return root_.path() + "/" + name;
  }
  port::testing::TempRoot root_{"hashlm"};
};

// Bit i of array k must be set exactly when i * 7 + k * 3 divides by 5: for k = 1 that is bits 1,
// 6, 11 and so on. The pattern differs for each k from 0 to 4, so swapped arrays show up. A failed
// ASSERT leaves only this helper, and the calling test goes on.
void expectPattern(const BitPacker& array, int k) {
  for (uint64_t i = 0; i < array.bitCount(); ++i) {
    ASSERT_EQ(array.get(i, 1), (i * 7 + k * 3) % 5 == 0 ? 1u : 0u) << "array " << k << " bit " << i;
  }
}

// Both versions: header fields by version, arrays in place (an empty one
// takes no bytes), old files' zero-filled fifth array, the memory cost and
// the INFO texts.
TEST_F(HashNgramQuantLmTest, BothVersionsReadTheirHeadersAndArrays) {
  struct Case {
    const char* version;
    const char* bits;
    // Old versions are written with four arrays; the 10 bits expected of their fifth equal
    // counts[1], checked below.
    std::vector<uint64_t> expectedBits;
    uint8_t nonterminalBits;
    int32_t first;
  };
  const std::vector<Case> cases = {
      {"2", "130,64,65,0,9", {130, 64, 65, 0, 9}, 3, -5},
      {"1", "3,0,200,77", {3, 0, 200, 77, 10}, 1, 0},
      {"0", "0,0,0,0", {0, 0, 0, 0, 10}, 1, 0},
  };
  for (const auto& c : cases) {
    auto recorder = boost::make_shared<LineRecorder>();
    // The recorder is registered only while the file loads, so the lines counted below come from
    // that load alone.
    ravix::util::registerLogger(recorder, "");
    const auto loaded = HashNgramQuantLmReader(write("lm", {c.version, c.bits}))();
    ravix::util::registerLogger(nullptr, "");
    const HashNgramQuantLm& lm = *loaded.first;
    EXPECT_EQ(lm.mNumNonterminalBits, c.nonterminalBits) << c.version;
    EXPECT_EQ(lm.versionFields[0], c.first);
    EXPECT_EQ(lm.mWeightBits, 9);
    EXPECT_EQ(lm.mLabelBits, 20);
    EXPECT_EQ(lm.mStateBits, 24);
    EXPECT_EQ(lm.arcIdBits, 18);
    EXPECT_EQ(lm.hashIdBits, 16);
    EXPECT_EQ(lm.counts[0], 1234u);
    EXPECT_EQ(lm.counts[1], 10u);
    EXPECT_FLOAT_EQ(lm.quant.minWeight, -2.5f);
    EXPECT_FLOAT_EQ(lm.quant.stepSize, 0.125f);
    uint64_t words = 0;
    for (int k = 0; k < 5; ++k) {
      ASSERT_EQ(lm.arrays[k]->bitCount(), c.expectedBits[k]) << c.version << " array " << k;
      if (k < 4 || c.version[0] == '2') expectPattern(*lm.arrays[k], k);
      words += (c.expectedBits[k] + 63) / 64;
    }
    if (c.version[0] != '2') {
      for (uint64_t i = 0; i < 10; ++i) EXPECT_EQ(lm.arrays[4]->get(i, 1), 0u);
      EXPECT_EQ(lm.arrays[4]->flags() & BitPacker::kAligned, BitPacker::kAligned);
    }
    // Arrays are charged in whole 64-bit words, plus a fixed 196 bytes. The first case takes 3 + 1
    // + 2 + 0 + 1 = 7 words, so 252 bytes.
    EXPECT_EQ(loaded.second, 8 * words + 196);
    ASSERT_EQ(recorder->lines.size(), 2u);
    const uint64_t hashBits = c.expectedBits[2];
    // Bits round up to bytes, then bytes to a multiple of 8: 65 bits give 9 bytes and then 16, 200
    // bits give 25 and then 32.
    const uint64_t hashBytes = ((hashBits + 7) / 8 + 7) / 8 * 8;
    EXPECT_NE(recorder->lines[0].second.find("HashNgramQuantLm mWeightBits: 9, mLabelBits: 20, mStateBits: 24, arcIdBits: 18, "
                                             "hashIdBits: 16, mNumNonterminalBits: " +
                                             std::to_string(c.nonterminalBits) + ", quant.minWeight: -2.5, "
                                             "quant.stepSize: 0.125 hash array size: " + std::to_string(hashBytes) + " bytes."),
              std::string::npos)
        << recorder->lines[0].second;
    EXPECT_NE(recorder->lines[1].second.find("Loaded HashNgramQuantLm "), std::string::npos);
  }
}

TEST_F(HashNgramQuantLmTest, RefusedFiles) {
  constexpr size_t kKeepHead = ~size_t{0};
  struct Case {
    std::vector<std::string> args;
    size_t cut;  // bytes cut from the end; kKeepHead: all but the first 20
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"2", "1,1,1,1,1", "--type", "181"}, 0, "HashNgramQuantLm: Error reading stream. Wrong file type, expected to get [180] as first byte."},
      {{"3", "1,1,1,1"}, 0, "HashNgramQuantLm: Error reading stream. This binary is only aware of version upto [2] but got version [3]."},
      {{"2", "64,64,64,64,640"}, 1, "bit array refused"},
      {{"2", "64,64,64,64,640"}, 150, "bit array refused"},
      {{"2", "1,1,1,1,1"}, kKeepHead, "Truncated header"},
      // An old file's zero-filled array would be made from this count.
      {{"1", "1,1,1,1", "--entries", "4000000000"}, 0, "HashNgramQuantLm: Error reading stream. Entry count beyond the file."},
  };
  for (const auto& c : cases) {
    const auto path = write("bad", c.args);
    if (c.cut > 0) {
      std::ifstream in(path, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      bytes.resize(c.cut == kKeepHead ? 20 : bytes.size() - c.cut);
      // The temporary stream closes at the end of this statement, so the shortened bytes are
      // written out before the reader opens the file.
      std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    try {
      HashNgramQuantLmReader{path}();
      ADD_FAILURE() << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      // Messages that start with the class name must also carry the path of the source that raised
      // them.
      if (c.message[0] == 'H') EXPECT_NE(std::string(e.what()).find("fstext/hash_ngram_quant_lm"), std::string::npos);
    }
  }
  // The inner handler checks the exact text and throws again, because EXPECT_THROW must still see
  // the exception.
  EXPECT_THROW(
      try { HashNgramQuantLmReader{root_.path() + "/missing"}(); } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to open HashNgramQuantLm: " + root_.path() + "/missing");
        throw;
      },
      std::runtime_error);
}

// The cache maps each file once and charges the reported cost.
TEST_F(HashNgramQuantLmTest, TheCacheSharesOneModelPerFile) {
  const auto path = write("lm", {"2", "128,64,64,64,64"});
  ravix::HashNgramQuantCache cache;
  auto first = cache.getByKey(cache.fileKeys().getHash(path), HashNgramQuantLmReader(path));
  auto second = cache.getByKey(cache.fileKeys().getHash(path), HashNgramQuantLmReader(path));
  EXPECT_EQ(first, second);
  // Two lookups still cost one model: 128 bits take 2 words and the other four arrays one each, so
  // 48 + 196 = 244.
  EXPECT_EQ(cache.getSizeBytes(), 8u * 6 + 196);
}

// Eight one-bits written at position 60 fill bits 60 to 63 of the first word and bits 0 to 3 of
// the second. The return value is the position after the last bit written, 68, which lets calls be
// chained.
TEST(BitPackerGrowTest, AppendBitsGrowsAndSpillsIntoTheNextWord) {
  BitPacker array;
  array.allocate(1, BitPacker::kAligned | BitPacker::kZeroFill);
  EXPECT_EQ(array.appendBits(60, 0xFF, 8), 68u);
  EXPECT_EQ(array.wordCount(), 2u);
  EXPECT_EQ(array.data()[0], uint64_t{0xF} << 60);
  EXPECT_EQ(array.data()[1], 0xFu);
  EXPECT_EQ(array.bitCount(), 68u);
  // Sequential writes of many widths read back.
  BitPacker grown;
  uint64_t position = 0;
  for (uint32_t width = 1; width <= 64; ++width) position = grown.appendBits(position, ~uint64_t{0} / 3, width);
  position = 0;
  // The width is raised before the position moves, so width - 1 is the width just read.
  for (uint32_t width = 1; width <= 64; ++width, position += width - 1) {
    EXPECT_EQ(grown.get(position, width), (~uint64_t{0} / 3) & ravix::lowBits(width)) << width;
  }
  // 129 bits need three words, and the 64-bit read at 65 crosses from the second word to bit 128,
  // the very last one.
  const BitPacker zero = BitPacker::zeroed(129);
  EXPECT_EQ(zero.wordCount(), 3u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(zero.data()) % 16, 0u);
  EXPECT_EQ(zero.get(65, 64), 0u);
}

}  // namespace
