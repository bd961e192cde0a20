/*
 * Checks how a replace state table turns a tuple of prefix, sub-FST and state into an integer id
 * and back. Known sub-FSTs get a dense number by arithmetic, which is split into blocks of 4096; a
 * block receives its place among the state ids when it is first touched. Other tuples are hashed
 * into blocks of their own. Ids thus depend on the order of the FindState calls, and the order in
 * each test matters. The later tests cover copies, the written static form and damaged streams.
 */
#include "ravix/fstext/rect_replace_state_table.h"

#include <fst/vector-fst.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"

namespace {

using fst::GReplaceStateTable;
using Tuple = GReplaceStateTable::StateTuple;
using Prefix = GReplaceStateTable::StackPrefix;
using ::testing::HasSubstr;
using ravix::test_support::ThrownText;

// States per block; the static data tests also pass it to Read, which refuses a stream written
// with another size.
constexpr int kBlock = 4096;
constexpr int kRootLabel = -3;

// The states have no arcs, since the id arithmetic here rests on state counts alone. A count of
// zero leaves the FST without a start state.
fst::StdVectorFst withStates(int count) {
  fst::StdVectorFst f;
  for (int i = 0; i < count; ++i) f.AddState();
  if (count > 0) f.SetStart(0);
  return f;
}

// Sub-FST 1 (3 states), the root (5 states) in second place, sub-FST 3
// (7 states): offsets 0, 3, 3, 10; R = 5, T = 10.
class RectReplaceStateTableTest : public ::testing::Test {
 protected:
  // Sub-FST ids are places in this list counted from 1, so the root is 2. Each call makes a fresh
  // table with no state ids handed out.
  GReplaceStateTable table() const { return GReplaceStateTable({{10, &a_}, {kRootLabel, &root_}, {11, &b_}}, kRootLabel); }
  static bool same(const Tuple& x, const Tuple& y) { return x == y; }

  fst::StdVectorFst a_ = withStates(3);
  fst::StdVectorFst root_ = withStates(5);
  fst::StdVectorFst b_ = withStates(7);
};

TEST_F(RectReplaceStateTableTest, RectangularIdsAndTheirTuples) {
  GReplaceStateTable t = table();
  EXPECT_EQ(t.FindPrefixId(Prefix()), 0);
  // The root's first state is asked for first, so dense block 0 becomes state block 0 and the ids
  // below equal their dense numbers.
  EXPECT_EQ(t.FindState(Tuple(0, 2, 0)), 0);
  EXPECT_TRUE(same(t.Tuple(0), Tuple(0, 2, 0)));
  EXPECT_EQ(t.metricsCollector().metrics()->stateCapacity, kBlock);
  struct Case {
    Tuple tuple;
    int id;
  };
  // A root state under prefix 0 is its own number. Otherwise the number is 5 + (prefix - 1) x 10 +
  // offset + state: prefix 2, sub-FST 3, state 6 gives 5 + 10 + 3 + 6 = 24.
  const std::vector<Case> cases{
      {Tuple(0, 2, 4), 4},                   // the root's own states
      {Tuple(1, 1, 0), 5},                   // first sub-FST right after the root
      {Tuple(1, 3, 0), 8},                   // the root adds nothing to the offsets
      {Tuple(1, 3, 6), 14},                  //
      {Tuple(2, 1, 2), 17},                  // one prefix further: T later
      {Tuple(2, 3, 6), 24},                  //
      {Tuple(300, 3, 6), 6 + 5 + 299 * 10 + 3},  // prefixes above 127 still fit the first block
  };
  for (const auto& c : cases) {
    EXPECT_EQ(t.FindState(c.tuple), c.id) << c.id;
    // The way back has to recover all three fields from the number alone.
    const Tuple& back = t.Tuple(c.id);
    EXPECT_TRUE(same(back, c.tuple)) << c.id << ": " << back.prefix_id << "," << back.fst_id << "," << back.fst_state;
  }
  EXPECT_EQ(t.numOwnBlocks(), 1u) << "all in one block";
}

TEST_F(RectReplaceStateTableTest, BlocksAreAllocatedOnFirstTouch) {
  GReplaceStateTable t = table();
  // Making the table reserves no states; the first lookup does.
  EXPECT_EQ(t.metricsCollector().metrics()->stateCapacity, 0);
  EXPECT_EQ(t.FindState(Tuple(0, 2, 0)), 0);
  // Prefix 1000: dense 6 + 5 + 999 * 10 + 3 = 10004, dense block 2, offset
  // 1812; it becomes state block 1, beyond the initial dense table.
  EXPECT_EQ(t.FindState(Tuple(1000, 3, 6)), kBlock + 1812);
  EXPECT_EQ(t.metricsCollector().metrics()->stateCapacity, 2 * kBlock);
  EXPECT_EQ(t.FindState(Tuple(1000, 3, 5)), kBlock + 1811);
  EXPECT_EQ(t.numOwnBlocks(), 2u) << "a second state in the same dense block allocates nothing";
  EXPECT_EQ(t.metricsCollector().metrics()->stateCapacity, 2 * kBlock);
  EXPECT_TRUE(same(t.Tuple(kBlock + 1812), Tuple(1000, 3, 6)));
  // Dense block 1 is touched later and gets the next state block.
  EXPECT_EQ(t.FindState(Tuple(500, 1, 0)), 2 * kBlock + (5 + 499 * 10) % kBlock);
}

TEST_F(RectReplaceStateTableTest, UnknownSubFstsAndTheRootBelowAPrefixAreHashed) {
  GReplaceStateTable t = table();
  EXPECT_EQ(t.FindState(Tuple(0, 2, 0)), 0);
  // There are only three sub-FSTs, so id 4 has no offset and cannot be numbered by arithmetic.
  const int first = t.FindState(Tuple(0, 4, 0));
  EXPECT_EQ(first, kBlock) << "the next state block, all hashed";
  // Together with the tuple above these fill the hashed block exactly: 1 + 4095 = 4096.
  for (int s = 1; s < kBlock; ++s) EXPECT_EQ(t.FindState(Tuple(1, 9, s)), kBlock + s);
  EXPECT_EQ(t.metricsCollector().metrics()->stateCapacity, 2 * kBlock);
  EXPECT_EQ(t.FindState(Tuple(2, 9, 0)), 2 * kBlock) << "the 4097th hashed tuple opens a second block";
  EXPECT_EQ(t.metricsCollector().metrics()->stateCapacity, 3 * kBlock);
  // Asking again finds the stored tuple and uses no new id.
  EXPECT_EQ(t.FindState(Tuple(0, 4, 0)), first);
  EXPECT_TRUE(same(t.Tuple(first), Tuple(0, 4, 0)));
  EXPECT_TRUE(same(t.Tuple(kBlock + 7), Tuple(1, 9, 7)));
  // The root called from a sub-FST has no dense range of its own.
  const int rootCall = t.FindState(Tuple(1, 2, 3));
  EXPECT_EQ(rootCall, 2 * kBlock + 1);
  EXPECT_TRUE(same(t.Tuple(rootCall), Tuple(1, 2, 3)));
  EXPECT_EQ(t.FindState(Tuple(1, 1, 0)), 5) << "rectangular ids are unaffected";
}

TEST_F(RectReplaceStateTableTest, CopiesShareStaticDataAndGrowApart) {
  GReplaceStateTable source = table();
  EXPECT_EQ(source.FindState(Tuple(0, 2, 0)), 0);
  Prefix called;
  called.Push(1, 2);
  EXPECT_EQ(source.FindPrefixId(called), 1);
  GReplaceStateTable copy(source);
  EXPECT_EQ(copy.staticData(), source.staticData());
  // Separate metrics keep blocks opened by the copy out of the source's capacity, as checked
  // below.
  EXPECT_NE(copy.metricsCollector().metrics(), source.metricsCollector().metrics());
  EXPECT_EQ(copy.metricsCollector().metrics()->stateCapacity, kBlock);
  EXPECT_EQ(copy.FindPrefixId(called), 1);
  EXPECT_EQ(copy.FindState(Tuple(1000, 3, 6)), kBlock + 1812);
  EXPECT_EQ(source.numOwnBlocks(), 1u);
  EXPECT_EQ(source.metricsCollector().metrics()->stateCapacity, kBlock);
  Prefix other;
  other.Push(3, 1);
  EXPECT_EQ(source.FindPrefixId(other), 2);
  // The copy still knows the empty prefix and the one pushed before copying; the source's new
  // prefix does not reach it.
  EXPECT_EQ(copy.NumPrefixes(), 2);
  // The copy has already used state block 1 for another tuple. After the split, an id is
  // meaningful only to the table that gave it out.
  EXPECT_EQ(source.FindState(Tuple(0, 7, 0)), kBlock) << "the source's next block is its own";
}

// Reads the static data's stream with python's struct module.
const char* const kParseStaticData = R"(
import struct, sys
b = open(sys.argv[1], 'rb').read()
at = 0
def take(fmt):
    global at
    v = struct.unpack_from('<' + fmt, b, at)
    at += struct.calcsize('<' + fmt)
    return v
def ints():
    (n,) = take('Q')
    return list(take('%di' % n)) if n else []
print(*take('iiqii'))
print('blocks', ints())
print('dense', ints())
(n,) = take('Q')
prefixes = []
for _ in range(n):
    (k,) = take('Q')
    prefixes.append([take('ii') for _ in range(k)])
print('prefixes', prefixes)
print('offsets', ints())
print('rest', len(b) - at)
)";

TEST_F(RectReplaceStateTableTest, StaticFormWrittenAndReadServesTheSameIds) {
  GReplaceStateTable built = table();
  Prefix called;
  called.Push(1, 2);
  EXPECT_EQ(built.FindPrefixId(called), 1);
  // The order fixes the blocks to be written: dense block 0 first, then dense block 2, and the
  // last tuple falls into block 0 again.
  const std::vector<Tuple> tuples{Tuple(0, 2, 0), Tuple(1000, 3, 6), Tuple(2, 1, 2)};
  std::vector<int> ids;
  for (const auto& tuple : tuples) ids.push_back(built.FindState(tuple));
  std::stringstream stream;
  built.dumpData()->Write(stream);

  // The layout as an independent reader sees it.
  port::testing::TempRoot root("rectreplace");
  root.writeFile("/static.bin", stream.str());
  const auto parsed = port::testing::runProgram("/usr/bin/python3", {"-c", kParseStaticData, root.at("/static.bin")}, "", true);
  ASSERT_EQ(parsed.code, 0) << parsed.output;
  // The first line holds version, block size, root id, root state count and the number of
  // rectangular prefixes. The two block lists are inverses: state block 1 is dense block 2, and -1
  // marks dense block 1 as untouched. A rest of 0 means the reader used up every byte.
  EXPECT_EQ(parsed.output,
            "1 4096 2 5 127\nblocks [0, 2]\ndense [0, -1, 1]\nprefixes [[], [(1, 2)]]\noffsets [0, 3, 3, 10]\nrest 0\n");

  auto data = boost::make_shared<GReplaceStateTable::StaticData>();
  // Taking the text with str() did not move the read position, so this reads the same bytes from
  // the beginning.
  data->Read(stream, kBlock);
  EXPECT_EQ(data->mRootFstId, 2);
  EXPECT_EQ(data->mRootNumStates, 5);
  EXPECT_EQ(data->mNumRectPrefixes, 127);
  EXPECT_EQ(data->mFstStateOffsets, (std::vector<int32_t>{0, 3, 3, 10}));
  EXPECT_EQ(data->mPrefixTable.Size(), 2);
  GReplaceStateTable loaded(data);
  EXPECT_EQ(loaded.metricsCollector().metrics()->stateCapacity, 2 * kBlock);
  for (size_t i = 0; i < tuples.size(); ++i) {
    EXPECT_EQ(loaded.FindState(tuples[i]), ids[i]) << i;
    EXPECT_TRUE(same(loaded.Tuple(ids[i]), tuples[i])) << i;
  }
  // The lookups were all answered from the static blocks, so the loaded table has opened none
  // itself.
  EXPECT_EQ(loaded.numOwnBlocks(), 0u);
  EXPECT_EQ(loaded.FindPrefixId(called), 1);
  EXPECT_EQ(loaded.GetStackPrefix(1).Top().nextstate, 2);
  Prefix fresh;
  fresh.Push(3, 4);
  EXPECT_EQ(loaded.FindPrefixId(fresh), 2) << "new prefixes follow the static ones";
  // Two static blocks come first, so the new one starts at 8192 and the id is 8192 + 899 = 9091.
  EXPECT_EQ(loaded.FindState(Tuple(500, 1, 0)), 2 * kBlock + (5 + 499 * 10) % kBlock) << "the first own block is B";
  GReplaceStateTable copy(loaded);
  EXPECT_EQ(copy.staticData(), data);
}

// The stream as the cache file holds it, written by hand.
std::string staticStream(int32_t version, int32_t blockSize, const std::vector<std::vector<std::pair<int, int>>>& prefixes,
                         uint64_t blockCount = 0) {
  // The fields follow the order the reader expects: version, block size, root id 1, root state
  // count 2, prefix limit 127, the two block lists, the prefixes and the offsets.
  std::stringstream out;
  fst::rect_replace::writeInt32(out, version);
  fst::rect_replace::writeInt32(out, blockSize);
  fst::rect_replace::writeInt64(out, 1);
  fst::rect_replace::writeInt32(out, 2);
  fst::rect_replace::writeInt32(out, 127);
  fst::rect_replace::writeInt64(out, static_cast<int64_t>(blockCount));
  if (blockCount > 1) return out.str();  // a count the stream does not hold
  if (blockCount == 1) fst::rect_replace::writeInt32(out, 0);
  fst::rect_replace::writeInt64(out, 0);
  fst::rect_replace::writeInt64(out, static_cast<int64_t>(prefixes.size()));
  for (const auto& prefix : prefixes) {
    fst::rect_replace::writeInt64(out, static_cast<int64_t>(prefix.size()));
    for (const auto& pair : prefix) {
      fst::rect_replace::writeInt32(out, pair.first);
      fst::rect_replace::writeInt32(out, pair.second);
    }
  }
  fst::rect_replace::writeInt32s(out, {0, 0});
  return out.str();
}

TEST(RectReplaceStaticDataTest, BadStreamsFail) {
  const auto read = [](const std::string& bytes) {
    std::istringstream in(bytes);
    auto data = boost::make_shared<GReplaceStateTable::StaticData>();
    data->Read(in, kBlock);
    return data;
  };
  EXPECT_THAT(ThrownText<std::runtime_error>([&] { read(staticStream(2, kBlock, {{}})); }),
              HasSubstr("Version miss match for RectReplaceStateTableStaticData. Tried to read version 2 data into "
                        "version 1 data. at fstext/rect-replace-state-table:261"));
  EXPECT_THAT(ThrownText<std::runtime_error>([&] { read(staticStream(1, 1024, {{}})); }), HasSubstr("block size 1024"));
  const std::string good = staticStream(1, kBlock, {{}, {{1, 1}}, {{1, 1}}});
  // The cuts leave nothing, part of the version, half of the stream, and all but its last byte.
  for (size_t cut : {size_t{0}, size_t{3}, good.size() / 2, good.size() - 1}) {
    EXPECT_THAT(ThrownText<std::runtime_error>([&] { read(good.substr(0, cut)); }), HasSubstr("ends early")) << cut;
  }
  {
    ravix::test_support::ScopedLogSink log;
    // The count 2^40 + 1 is logged as large, but the failure comes from the entries that are not
    // there. Reserving room for it up front would take over 4 TB.
    EXPECT_THAT(ThrownText<std::runtime_error>([&] { read(staticStream(1, kBlock, {{}}, (uint64_t{1} << 40) + 1)); }),
                HasSubstr("ends early"));
    EXPECT_TRUE(log.sink->has("Read in a large count (1099511627777). File may be corrupt."));
  }
  // Equal prefixes: the first keeps the lookup.
  const auto data = read(good);
  // The duplicate keeps its place as id 2, since ids are positions in the stream; only the lookup
  // by value prefers id 1.
  EXPECT_EQ(data->mPrefixTable.Size(), 3);
  Prefix once;
  once.Push(1, 1);
  EXPECT_EQ(data->mPrefixTable.FindId(once), 1);
  // Static data whose prefix 0 is not the empty prefix.
  const auto misplaced = read(staticStream(1, kBlock, {{{1, 1}}, {}}));
  EXPECT_THAT(ThrownText<std::runtime_error>([&] { GReplaceStateTable table(misplaced); }),
              HasSubstr("assertion \"FindPrefixId(StackPrefix()) == 0\" failed at fstext/rect-replace-state-table:446"));
}

}  // namespace
