// The matcher on a database the python script wrote: without a database
// frames pass bare; a reference cut into the live stream is found with
// BER 0 (delta = its threshold), noise around it is not; shadow references
// are searched up to the limit; a near miss of the coarse grid starts the
// fine search, which finds the exact alignment between grid points.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <algorithm>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include "port/testing/script_output.h"
#include "ravix/fingerprinter/fingerprint_matcher.h"

namespace ravix {
namespace {

const std::string& Files() {
  static const std::string dir =
      port::testing::scriptOutput(FPDB_TEST_PYTHON, std::string(FPDB_TEST_DIR) + "/fpdb_ref.py", {}, FPDB_REF_CACHE);
  return dir;
}

std::vector<uint32_t> Mask(size_t row, const std::string& file = "masks.txt") {
  std::ifstream in(Files() + "/" + file);
  std::string line;
  for (size_t r = 0; std::getline(in, line); ++r) {
    if (r != row) continue;
    std::istringstream fields(line);
    std::vector<uint32_t> values;
    uint64_t v;
    while (fields >> v) values.push_back(static_cast<uint32_t>(v));
    return values;
  }
  return {};
}

struct Matching {
  ContextPtr context = contextOrDefault(nullptr);
  // 32 bands: 31 bits per bitmask, as the script's references.
  boost::shared_ptr<FingerprintSink> sink =
      boost::make_shared<FingerprintSink>(3000, context->getFrameModel(), 32, "", 0);
  boost::shared_ptr<FingerprintMatcher> matcher;
  explicit Matching(int32_t shadowLimit) : matcher(boost::make_shared<FingerprintMatcher>(context, sink, shadowLimit)) {}

  // Feeds the words one frame each; the best matches of every frame.
  std::vector<std::pair<FramePayload::BestMatchPtr, FramePayload::BestMatchPtr>> feed(const std::vector<uint32_t>& words,
                                                                                    int64_t first = 0) {
    std::vector<std::pair<FramePayload::BestMatchPtr, FramePayload::BestMatchPtr>> matches;
    for (size_t i = 0; i < words.size(); ++i) {
      sink->bitmasks.push_back(words[i]);
      auto frame = boost::make_shared<FramePayload>(first + static_cast<int64_t>(i), 1);
      matcher->receive(frame);
      matches.emplace_back(frame->fingerprintBestMatch(0), frame->fingerprintBestMatch(1));
    }
    return matches;
  }
};

std::vector<uint32_t> Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> words(n);
  for (auto& w : words) w = rng() & 0x7fffffffu;
  return words;
}

TEST(FingerprintMatcher, AReferenceCutIntoTheLiveStreamMatchesWithBerZero) {
  Matching m(1);
  EXPECT_EQ(m.matcher->getName(), "FingerprintMatcher");
  // Before a database: frames pass without matches.
  for (const auto& match : m.feed(Noise(5, 1))) EXPECT_FALSE(match.first);
  m.matcher->loadDatabase(Files() + "/v2.fpdb", "ww");
  EXPECT_EQ(m.sink->frameDeltaTolerance, 4);
  EXPECT_EQ(m.sink->databaseChecksum, m.matcher->databaseChecksum());
  // The reference's first 92 bitmasks (its length less the coarse offset
  // of 8) end at frame 248, on the coarse grid of every 4th frame.
  std::vector<uint32_t> live = Noise(152, 2);
  const std::vector<uint32_t> reference = Mask(0);
  std::vector<uint32_t> words = live;
  words.insert(words.end(), reference.begin(), reference.end());
  const std::vector<uint32_t> after = Noise(40, 3);
  words.insert(words.end(), after.begin(), after.end());
  const auto matches = m.feed(words, 5);
  // Over noise alone the best is far from any threshold.
  for (size_t i = 0; i < 152; ++i) {
    ASSERT_TRUE(matches[i].first);
    EXPECT_LT(matches[i].first->delta, 0.0f) << i;
  }
  float bestDelta = -1;
  FramePayload::BestMatchPtr best;
  for (const auto& match : matches)
    if (match.first && match.first->delta > bestDelta) {
      bestDelta = match.first->delta;
      best = match.first;
    }
  ASSERT_TRUE(best);
  EXPECT_TRUE(best->found);
  EXPECT_EQ(best->uuid, "ref-a");
  EXPECT_EQ(best->ber, 0.0f);
  EXPECT_FLOAT_EQ(best->delta, 0.25f + std::numeric_limits<float>::epsilon());
  EXPECT_EQ(best->databaseChecksum, m.matcher->databaseChecksum());
  // The shadow reference (one candidate, limit 1) is searched in slot 1.
  EXPECT_TRUE(matches.back().second);
}

TEST(FingerprintMatcher, NoShadowsBeyondTheLimitAndAFailedLoadKeepsTheDatabase) {
  Matching m(0);
  m.matcher->loadDatabase(Files() + "/v3.fpdb", "ww");
  const std::string checksum = m.matcher->databaseChecksum();
  const auto matches = m.feed(Noise(120, 4));
  EXPECT_TRUE(matches.back().first);
  EXPECT_FALSE(matches.back().second);
  EXPECT_THROW(m.matcher->loadDatabase(Files() + "/bad_trailing_byte.fpdb", "ww"), std::runtime_error);
  EXPECT_EQ(m.matcher->databaseChecksum(), checksum);
  EXPECT_TRUE(m.feed(Noise(1, 5), 120).back().first);
}

// The drifting reference placed 2 frames off the coarse grid: the grid's
// nearest alignments miss by 8 of 31 bits (delta about -0.01). Within the
// search threshold the fine search starts the alignments around the near
// miss and finds the exact one; outside it nothing better than the grid's.
TEST(FingerprintMatcher, ANearMissOfTheCoarseGridIsRefinedWithinTheSearchThreshold) {
  const std::vector<uint32_t> reference = Mask(0, "drift.txt");
  ASSERT_EQ(reference.size(), 100u);
  // Coarse candidates start on frames that are multiples of 4 and compare
  // the last 92 bitmasks: they align the reference's first at frames 1
  // modulo 4. It starts at frame 151.
  std::vector<uint32_t> words = Noise(151, 6);
  words.insert(words.end(), reference.begin(), reference.end());
  const std::vector<uint32_t> after = Noise(40, 7);
  words.insert(words.end(), after.begin(), after.end());
  struct Case {
    const char* file;
    bool refined;
  };
  for (const Case& c : {Case{"fine_near.fpdb", true}, Case{"fine_far.fpdb", false}}) {
    SCOPED_TRACE(c.file);
    Matching m(0);
    m.matcher->loadDatabase(Files() + "/" + c.file, "ww");
    FramePayload::BestMatchPtr best;
    float coarseBest = -1;
    for (const auto& match : m.feed(words)) {
      ASSERT_TRUE(match.first);
      if (match.first->fromCoarseSearch) coarseBest = std::max(coarseBest, match.first->delta);
      if (!best || match.first->delta > best->delta) best = match.first;
    }
    // The grid alone never reaches the threshold: 2 frames off at best.
    EXPECT_LT(coarseBest, 0.0f);
    EXPECT_GT(coarseBest, -0.02f);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->uuid, "drift");
    if (c.refined) {
      EXPECT_FALSE(best->fromCoarseSearch);
      EXPECT_EQ(best->ber, 0.0f);
      EXPECT_FLOAT_EQ(best->delta, 0.25f);
      // The alignment of the reference's first bitmask at frame 151, which
      // a coarse candidate would have started at frame 242.
      EXPECT_EQ(best->startFrameIndex, 242u);
      EXPECT_GE(best->comparedFrames, 92u);
    } else {
      EXPECT_TRUE(best->fromCoarseSearch);
      EXPECT_FLOAT_EQ(best->delta, coarseBest);
    }
  }
}

// Random bitmasks against 50 references: every frame's best match (delta
// and reference) equals the script's brute force over the alignments alive
// at that frame, noise frames and the two references cut into the stream.
TEST(FingerprintMatcher, BestMatchesEqualABruteForceOnRandomBitmasks) {
  Matching m(0);
  m.matcher->loadDatabase(Files() + "/brute.fpdb", "ww");
  const std::vector<uint32_t> live = Mask(0, "brute_live.txt");
  ASSERT_EQ(live.size(), 400u);
  std::ifstream expected(Files() + "/brute_best.txt");
  size_t strong = 0;
  const auto matches = m.feed(live);
  for (size_t f = 0; f < matches.size(); ++f) {
    float delta = 0;
    int reference = 0;
    ASSERT_TRUE(expected >> delta >> reference) << f;
    ASSERT_TRUE(matches[f].first) << f;
    const FingerprintBestMatch& best = *matches[f].first;
    if (reference < 0) {
      EXPECT_FALSE(best.found) << f;
      continue;
    }
    ASSERT_TRUE(best.found) << f;
    EXPECT_EQ(best.delta, delta) << f;
    EXPECT_EQ(best.referenceIndex, static_cast<uint32_t>(reference)) << f;
    EXPECT_EQ(best.uuid, "b" + std::to_string(reference)) << f;
    if (best.delta >= 0) ++strong;
  }
  // The cut-in references make strong matches, not only noise.
  EXPECT_GT(strong, 0u);
}

TEST(BitErrorCalculator, DifferingBits) {
  std::vector<uint32_t> a(100, 0), b(100, 0);
  for (size_t i = 0; i < 10; ++i) b[i] = 0xffffffffu;  // 320 bits
  EXPECT_EQ(BitErrorCalculator().count(a.data(), b.data(), a.size()), 320u);
  EXPECT_FLOAT_EQ(320.0f / (32 * 100), 0.1f);
}

}  // namespace
}  // namespace ravix
