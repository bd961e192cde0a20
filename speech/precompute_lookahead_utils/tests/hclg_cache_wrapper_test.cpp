/*
 * Checks that HCLG cache files load into the expected tables and that damaged or mismatched ones
 * are refused with definite messages. The fixture's tests describe a file as JSON, a Python script
 * turns that into the binary stream, and HclgCacheReader loads it and registers the wrapper by
 * path. The constants at the top describe a valid file for the same model the reader is given, so
 * a case can fail for just the part it changes. The last two tests need no script: they call the
 * count check directly and feed hand-made bytes to the wrapper.
 */
#include "ravix/precompute_lookahead_utils/hclg_cache_wrapper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"

namespace {

using ::testing::HasSubstr;
using ravix::HclgCacheReader;
using ravix::HclgCacheWrapper;
using ravix::LmSubfstInfo;
using ravix::test_support::ThrownText;

const std::string kTool = std::string(PRECOMPUTE_TEST_DIR) + "/hclg_cache_tool.py";
// This checksum and the sub-FST list below are repeated as default arguments of description, so a
// default file matches the reader's model. Change them together.
const std::string kChecksum = "5d41402abc4b2a76";
const std::vector<LmSubfstInfo> kSubfsts{{"g_root", "aa11", 1}, {"contacts", "bb22", 2}, {"apps", "cc33", 3}};

// The description the python writer turns into a file; `extra` adds or
// overrides top-level keys.
std::string description(const std::string& sections, const std::string& extra = "",
                        const std::string& subfsts = R"([["g_root","aa11",1],["contacts","bb22",2],["apps","cc33",3]])",
                        const std::string& checksum = kChecksum) {
  // Sections and extra are spliced in as raw JSON members, so they bring no outer braces or
  // leading comma of their own; extra comes last so that it can override a key.
  std::string json = "{\"subfsts\":" + subfsts + ",\"checksum\":\"" + checksum + "\"";
  if (!sections.empty()) json += "," + sections;
  if (!extra.empty()) json += "," + extra;
  return json + "}";
}

// Prefixes 1 and 3 are equal, which lets the first test check which position a lookup returns.
// Block size and number of rect prefixes are not given here, so the values that test expects for
// them come from the script.
const std::string kReplace =
    R"("replace":{"root_fst_id":1,"root_num_states":5,"blocks":[0,-1,7],"dense_blocks":[0,-1,-1,-1,-1,-1,-1,2],)"
    R"("prefixes":[[],[[1,3]],[[1,3],[2,0]],[[1,3]]],"offsets":[0,0,4,9]})";
// Tuple fields are state1, state2, sequence, weight and label. Three tuples give the state ids 0
// to 2, enough for both states in kStates and for their arcs to 1 and 2.
const std::string kCompose =
    R"("compose":{"tuples":[[0,0,0,0.0,-1],[1,2,1,0.5,7],[2,2,-1,0.0,-1]]})";
// Arcs are input label, output label, weight and next state. The records end up in niepsilons_,
// noepsilons_ and flags_; the first and third hold the largest 64-bit and 32-bit values, so a
// narrower read would show. Infinity is not standard JSON, but Python's json module accepts it.
const std::string kStates =
    R"("states":[{"final":Infinity,"arcs":[[3,4,0.25,1],[0,0,0.0,2]],"record1":18446744073709551615,)"
    R"("record2":2,"record3":4294967295},{"final":1.5,"arcs":[],"record1":0,"record2":0,"record3":0}])";

// Gives each test its own temporary directory, registry and mutex. Readers made here point at the
// fixture's registry and mutex, so they must not outlive it.
class HclgCacheWrapperTest : public ::testing::Test {
 protected:
  std::string write(const std::string& json, const std::string& name = "cache.bin", bool gzip = false) {
    const std::string in = root_.path() + "/" + name + ".json";
    const std::string out = root_.path() + "/" + name;
    // The temporary stream closes at the end of the statement, so the text is written out before
    // the script opens the file.
    std::ofstream(in) << json;
    std::vector<std::string> args{kTool, in, out};
    if (gzip) args.push_back("--gzip");
    const auto result = port::testing::runProgram("/usr/bin/python3", args, "", true);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(result.code, 0) << result.output;
    return out;
  }

  HclgCacheReader reader(const std::string& path) {
    return HclgCacheReader{path, kChecksum, kSubfsts, &registry_, &mutex_};
  }

  boost::shared_ptr<HclgCacheWrapper> load(const std::string& json) { return reader(write(json))().value; }

  std::string loadError(const std::string& json) {
    return ThrownText<std::runtime_error>([&] { load(json); });
  }

  port::testing::TempRoot root_{"hclgcache"};
  ravix::HclgCacheRegistry registry_;
  std::mutex mutex_;
};

TEST_F(HclgCacheWrapperTest, ReadsAllThreeSectionsAndKeepsTheWrapperByPath) {
  // The reader gets just the path, with no flag for compression, and both passes must give the
  // same result.
  for (const bool gzip : {false, true}) {
    SCOPED_TRACE(gzip);
    registry_.clear();
    ravix::test_support::ScopedLogSink log;
    const std::string path = write(description(kReplace + "," + kCompose + "," + kStates), gzip ? "full.bin.gz" : "full.bin", gzip);
    const auto loaded = reader(path)();
    const auto& wrapper = loaded.value;
    EXPECT_EQ(loaded.costBytes, 0u);
    ASSERT_TRUE(wrapper);
    EXPECT_EQ(registry_.at(path), wrapper);
    EXPECT_TRUE(log.sink->has("Loaded HCLG cache data " + path + " in "));

    const auto& replace = *wrapper->cache()->replaceStaticData;
    EXPECT_EQ(replace.mBlockSize, 4096);
    EXPECT_EQ(replace.mRootFstId, 1);
    EXPECT_EQ(replace.mRootNumStates, 5);
    EXPECT_EQ(replace.mNumRectPrefixes, 127);
    EXPECT_EQ(replace.mBlockTable, (std::vector<int32_t>{0, -1, 7}));
    EXPECT_EQ(replace.mDenseBlockTable, (std::vector<int32_t>{0, -1, -1, -1, -1, -1, -1, 2}));
    EXPECT_EQ(replace.mFstStateOffsets, (std::vector<int32_t>{0, 0, 4, 9}));
    // Prefix ids are list positions; of the equal prefixes 1 and 3 the
    // first keeps the lookup.
    ASSERT_EQ(replace.mPrefixTable.Size(), 4);
    fst::GReplaceStateTable::StackPrefix prefix;
    EXPECT_EQ(replace.mPrefixTable.FindId(prefix), 0);
    prefix.Push(1, 3);
    EXPECT_EQ(replace.mPrefixTable.FindId(prefix), 1);
    prefix.Push(2, 0);
    EXPECT_EQ(replace.mPrefixTable.FindId(prefix), 2);
    // A table over the loaded data uses its blocks: dense block 0 is block 0.
    fst::GReplaceStateTable table(wrapper->cache()->replaceStaticData);
    EXPECT_EQ(table.FindState(fst::GReplaceStateTable::StateTuple(0, 1, 3)), 3);

    const auto& compose = *wrapper->cache()->composeTable;
    ASSERT_EQ(compose.Size(), 3);
    const ravix::HclgTupleFields second(compose.Tuple(1));
    EXPECT_EQ(second.state1, 1);
    EXPECT_EQ(second.state2, 2);
    EXPECT_EQ(second.sequence, 1);
    EXPECT_EQ(second.weight, 0.5f);
    EXPECT_EQ(second.label, 7);
    for (int s = 0; s < compose.Size(); ++s) EXPECT_EQ(compose.Find(compose.Tuple(s)), s);

    const auto& states = *wrapper->cache()->expandedStates;
    ASSERT_EQ(states.size(), 2u);
    EXPECT_TRUE(std::isinf(states[0].final_.Value()));
    ASSERT_EQ(states[0].arcs_.size(), 2u);
    EXPECT_EQ(states[0].arcs_[0].ilabel, 3);
    EXPECT_EQ(states[0].arcs_[0].olabel, 4);
    EXPECT_EQ(states[0].arcs_[0].weight.Value(), 0.25f);
    EXPECT_EQ(states[0].arcs_[0].nextstate, 1);
    EXPECT_EQ(states[0].arcs_[1].nextstate, 2);
    EXPECT_EQ(states[0].niepsilons_, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(states[0].noepsilons_, 2u);
    EXPECT_EQ(states[0].flags_, std::numeric_limits<uint32_t>::max());
    EXPECT_EQ(states[1].final_.Value(), 1.5f);
    EXPECT_TRUE(states[1].arcs_.empty());
    // They are the static cache a composition starts from, by state id.
    ASSERT_NE(wrapper->cache()->staticCache(), nullptr);
    // Compares addresses: the static cache points into expandedStates rather than holding copies,
    // so it is valid only while that vector lives and does not reallocate.
    EXPECT_EQ(*wrapper->cache()->staticCache(), (fst::sccache::StaticComposeCache{&states[0], &states[1]}));
  }
}

TEST_F(HclgCacheWrapperTest, AllFlagsZeroIsAValidEmptyCache) {
  const std::string path = write(description(""));
  const auto first = reader(path)().value;
  // Loading the path again replaces the kept wrapper.
  const auto wrapper = reader(path)().value;
  // The first wrapper is still held here, so the second cannot have been given the same address by
  // chance.
  EXPECT_NE(first, wrapper);
  EXPECT_EQ(registry_.at(path), wrapper);
  EXPECT_EQ(registry_.size(), 1u);
  EXPECT_FALSE(wrapper->cache()->replaceStaticData);
  EXPECT_FALSE(wrapper->cache()->composeTable);
  EXPECT_FALSE(wrapper->cache()->expandedStates);
  // A missing section gives a null pointer, not an empty cache, so callers have to test for it.
  EXPECT_EQ(wrapper->cache()->staticCache(), nullptr);
}

TEST_F(HclgCacheWrapperTest, EqualTuplesMapToTheLaterPosition) {
  const auto wrapper = load(description(
      R"("compose":{"tuples":[[0,0,0,0,-1],[1,0,0,0,-1],[2,0,0,0,-1],[5,6,1,0,9],[3,0,0,0,-1],)"
      R"([4,0,0,0,-1],[6,0,0,0,-1],[5,6,1,0,9],[7,0,0,0,-1]]})"));
  const auto& table = *wrapper->cache()->composeTable;
  ASSERT_EQ(table.Size(), 9);
  // The tuple [5,6,1,0,9] stands at positions 3 and 7, and a lookup gives 7, unlike the replace
  // prefixes, where the first position wins. Both positions still count towards the size of 9, and
  // position 3 can still be read.
  EXPECT_EQ(table.Find(table.Tuple(3)), 7);
  EXPECT_EQ(ravix::HclgTupleFields(table.Tuple(3)).state1, 5);
  EXPECT_EQ(table.Find(table.Tuple(8)), 8);
}

TEST_F(HclgCacheWrapperTest, RefusesBadStreamsWithTheirTexts) {
  const std::string all = kReplace + "," + kCompose + "," + kStates;
  // The error is a fragment to be found in the thrown text, except for the sub-FST mismatch, where
  // it is the whole text; what names the case when an expectation fails.
  struct Case {
    const char* what;
    std::string json;
    std::string error;
  };
  // Several cases sit just past a limit: kStates holds 2 states against 1 or 0 tuples, and
  // kCompose has 3 tuples, so valid next states are 0 to 2 and the arcs to 3 and -1 miss on either
  // side.
  const std::vector<Case> cases{
      {"magic with a non-zero upper half", description(all, R"("magic":4368371869)"),
       "Corrupted input stream for reading HclgCacheWrapper. at precompute_lookahead_utils/hclg_cache_wrapper:35"},
      {"wrapper version 2", description(all, R"("wrapper_version":2)"),
       "Version miss match for HclgCacheWrapper. Tried to read version 2 wrapper into version 1 wrapper. at "
       "precompute_lookahead_utils/hclg_cache_wrapper:40"},
      {"sub-FSTs in another order", description(all, "", R"([["g_root","aa11",1],["apps","cc33",3],["contacts","bb22",2]])"),
       "Mismatched sub-fsts info, hclg_cache object "},
      {"a sub-FST missing", description(all, "", R"([["g_root","aa11",1],["contacts","bb22",2]])"),
       "Mismatched sub-fsts info, hclg_cache object "},
      {"another sub-FST checksum", description(all, "", R"([["g_root","aa11",1],["contacts","bb23",2],["apps","cc33",3]])"),
       "Mismatched sub-fsts info, hclg_cache object "},
      {"another replace index", description(all, "", R"([["g_root","aa11",1],["contacts","bb22",4],["apps","cc33",3]])"),
       "Mismatched sub-fsts info, hclg_cache object "},
      {"another model checksum", description(all, "", R"([["g_root","aa11",1],["contacts","bb22",2],["apps","cc33",3]])", "ffff"),
       "Mismatched Checksum. Static model checksum 5d41402abc4b2a76, cache object checksum ffff."},
      {"cache version 3", description(all, R"("cache_version":3)"),
       "Version miss match for HclgCache. Tried to read version 3 cache into version 1 cache. at "
       "precompute_lookahead_utils/precompute_types:47"},
      {"replace data version 2",
       description(R"("replace":{"version":2,"root_fst_id":1,"root_num_states":1,"blocks":[],"dense_blocks":[],"prefixes":[[]],"offsets":[0]})"),
       "Version miss match for RectReplaceStateTableStaticData. Tried to read version 2 data into version 1 data. at "
       "fstext/rect-replace-state-table:261"},
      {"compose table version 0", description(R"("compose":{"version":0,"tuples":[]})"),
       "Version miss match for StaticComposeStateTable. Tried to read version 0 table into version 1 table. at "
       "fstext/dense-compose-state-table:158"},
      {"trailing magic 0", description(all, R"("trailing_magic":0)"),
       "Incorrect format or corrupted input stream for reading HclgCacheWrapper. at "
       "precompute_lookahead_utils/hclg_cache_wrapper:60"},
      {"cut after the expanded states", description(all, R"("cut":8)"),
       "Incorrect format or corrupted input stream for reading HclgCacheWrapper. at "
       "precompute_lookahead_utils/hclg_cache_wrapper:60"},
      {"cut inside the trailing magic", description(all, R"("cut":3)"),
       "Incorrect format or corrupted input stream for reading HclgCacheWrapper. at "
       "precompute_lookahead_utils/hclg_cache_wrapper:60"},
      {"cut inside an expanded state", description(kStates, R"("cut":20)"),
       "Incorrect format or corrupted input stream for reading HclgCacheWrapper."},
      // Expanded states stand for compose states the table must number.
      {"more expanded states than tuples", description(kStates + R"(,"compose":{"tuples":[[0,0,0,0.0,-1]]})"),
       "HclgCache: 2 expanded states but 1 compose state tuples."},
      {"expanded states without a compose table", description(kStates),
       "HclgCache: 2 expanded states but 0 compose state tuples."},
      {"an arc to a state without a tuple",
       description(kCompose + R"(,"states":[{"final":0,"arcs":[[1,1,0,3]],"record1":0,"record2":0,"record3":0}])"),
       "HclgCache: expanded state 0 has an arc to state 3, which has no compose state tuple."},
      {"an arc to a negative state",
       description(kCompose + R"(,"states":[{"final":0,"arcs":[[1,1,0,-1]],"record1":0,"record2":0,"record3":0}])"),
       "HclgCache: expanded state 0 has an arc to state -1, which has no compose state tuple."},
      // A file of another model fails before its broken sections are read.
      {"another model with a bad section",
       description(R"("compose":{"version":9,"tuples":[]})", "", R"([["g_root","aa11",1]])"),
       "Mismatched sub-fsts info, hclg_cache object "},
  };
  for (const auto& c : cases) {
    registry_.clear();
    const std::string text = loadError(c.json);
    // Equality here also proves that nothing, not even a source location, follows the message.
    if (c.error == "Mismatched sub-fsts info, hclg_cache object ") {
      EXPECT_EQ(text, c.error) << c.what;
    } else {
      EXPECT_THAT(text, HasSubstr(c.error)) << c.what;
    }
    // A load that throws must not have registered its wrapper; the clear at the top of the loop
    // keeps an earlier case from affecting this.
    EXPECT_TRUE(registry_.empty()) << c.what;
  }
}

// The limit itself is silent, and 2^40 + 1 = 1099511627777 is the first count to warn. The call
// must still return, as an exception would fail the test.
TEST(HclgCacheCountTest, WarnsAboveTwoToTheFortiethAndGoesOn) {
  ravix::test_support::ScopedLogSink log;
  ravix::checkReadCount(int64_t{1} << 40);
  EXPECT_FALSE(log.sink->has("Read in a large count"));
  ravix::checkReadCount((int64_t{1} << 40) + 1);
  EXPECT_TRUE(log.sink->has("Read in a large count (1099511627777). File may be corrupt."));
}

TEST(HclgCacheCountTest, AHugeCountFailsAtTheStreamsEndWithoutAllocatingIt) {
  // Magic, version, a sub-FST count of 2^62 and nothing behind it.
  std::string bytes;
  // Appends the low n bytes of v, lowest first, whatever the host's byte order: put(1, 4) gives 01
  // 00 00 00.
  auto put = [&](uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  put(HclgCacheWrapper::kMagic, 8);
  put(1, 4);
  put(uint64_t{1} << 62, 8);
  std::istringstream in(bytes);
  HclgCacheWrapper wrapper(kSubfsts, kChecksum, nullptr);
  // The expected error is a runtime_error. An attempt to reserve 2^62 elements would typically
  // raise bad_alloc or length_error, neither of which derives from it.
  EXPECT_THAT(ThrownText<std::runtime_error>([&] { wrapper.read(in); }),
              HasSubstr("Incorrect format or corrupted input stream for reading HclgCacheWrapper."));
}

}  // namespace
