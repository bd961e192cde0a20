/*
 * Composition state tuples are given ids by three kinds of table, and the ids are checked against
 * the order of insertion. A static table is read from bytes that the helpers lay out by hand; a
 * runtime table looks there first and numbers unknown tuples after it, while a dense table starts
 * from nothing. The tests turn on two notions of equality: an exact one, and a cached one that
 * only asks whether a weight is One. The last test follows ids back through their tuples to
 * descriptions of the operand states.
 */
#include "ravix/fstext/compose_state_tables.h"

#include <fst/vector-fst.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using fst::HclgFilterState;
using fst::HclgStateTuple;
using Exact = fst::DenseComposeStateTable<fst::StdArc, HclgFilterState>;
using Cached = fst::DenseComposeStateTable<fst::StdArc, HclgFilterState, ravix::StaticComposeHCLGHash,
                                           ravix::StaticComposeHCLGEqual>;
using Runtime = fst::RuntimeComposeStateTable<fst::StdArc>;

// The filter state is nested: sequence and weight form the inner pair, and the label is joined
// outside. The defaults stand for nothing pending, as 0.0f is One in the tropical semiring and -1
// is no label.
HclgStateTuple tuple(int s1, int s2, float weight = 0.0f, int label = -1, signed char sequence = 0) {
  using Inner = HclgFilterState::FilterState1;
  return HclgStateTuple(s1, s2,
                        HclgFilterState(Inner(fst::IntegerFilterState<signed char>(sequence),
                                              fst::WeightFilterState<fst::TropicalWeight>(weight)),
                                        fst::IntegerFilterState<int>(label)));
}

// The compose state list as an HCLG cache holds it, little-endian.
std::string stream(int32_t version, const std::vector<HclgStateTuple>& tuples) {
  std::string out;
  // Shifting out the lowest byte first makes the layout independent of the host's byte order:
  // 0x0102 in two bytes becomes 02 01.
  const auto put = [&out](uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  put(static_cast<uint32_t>(version), 4);
  // The count takes bytes 4 to 11, after the version. Records follow without padding, 4 + 4 + 1 +
  // 4 + 4 = 17 bytes, so n tuples make 12 + 17n bytes.
  put(tuples.size(), 8);
  for (const auto& t : tuples) {
    const ravix::HclgTupleFields f(t);
    uint32_t bits;
    // Copies the float's bit pattern; a cast would convert the number instead.
    std::memcpy(&bits, &f.weight, sizeof bits);
    put(static_cast<uint32_t>(f.state1), 4);
    put(static_cast<uint32_t>(f.state2), 4);
    put(static_cast<unsigned char>(f.sequence), 1);
    put(bits, 4);
    put(static_cast<uint32_t>(f.label), 4);
  }
  return out;
}

bool same(const HclgStateTuple& a, const HclgStateTuple& b) { return a == b; }

TEST(ComposeStateTablesTest, DenseIdsInOrderOfFirstSight) {
  Exact table;
  EXPECT_EQ(table.FindState(tuple(0, 0)), 0);
  EXPECT_EQ(table.FindState(tuple(1, 0)), 1);
  EXPECT_EQ(table.FindState(tuple(0, 0)), 0);
  EXPECT_EQ(table.Size(), 2);
  EXPECT_TRUE(same(table.Tuple(1), tuple(1, 0)));
  // References stay valid while the table grows.
  const HclgStateTuple& first = table.Tuple(0);
  // Starts at 2 because ids 0 and 1 are taken. The first operand state is s itself, so no tuple
  // repeats and the id must equal s.
  for (int s = 2; s < 5000; ++s) EXPECT_EQ(table.FindState(tuple(s, s % 7, 0.0f, s % 3)), s);
  EXPECT_TRUE(same(first, tuple(0, 0)));
  Exact copy(table);
  // Copy and original both hand out 5000, for different tuples, which shows that neither sees the
  // other's insertions.
  EXPECT_EQ(copy.FindState(tuple(9999, 1)), 5000);
  EXPECT_EQ(table.FindState(tuple(8888, 1)), 5000);
  EXPECT_TRUE(same(copy.Tuple(5000), tuple(9999, 1)));
}

TEST(ComposeStateTablesTest, CachedEqualityIgnoresPushedWeightsOtherThanOne) {
  // Pairs of weights on otherwise equal tuples. 0.5 and 0.7 are one state to the cached table
  // because neither is One; 0.0 and 0.5 stay apart because just one of them is.
  const struct {
    float a;
    float b;
    bool oneInCached;
  } cases[] = {{0.5f, 0.7f, true}, {0.0f, 0.5f, false}, {0.5f, 0.5f, true}, {0.0f, 0.0f, true}};
  for (const auto& c : cases) {
    // Fresh tables for each pair, so the first tuple gets id 0 and the second 0 or 1.
    Exact exact;
    Cached cached;
    const auto a = tuple(3, 4, c.a, 5, 1);
    const auto b = tuple(3, 4, c.b, 5, 1);
    EXPECT_EQ(cached.FindState(a), 0);
    EXPECT_EQ(cached.FindState(b), c.oneInCached ? 0 : 1) << c.a << " " << c.b;
    EXPECT_EQ(exact.FindState(a), 0);
    EXPECT_EQ(exact.FindState(b), c.a == c.b ? 0 : 1) << c.a << " " << c.b;
  }
  // The hash leaves the weight out, so equal tuples hash alike.
  EXPECT_EQ(ravix::StaticComposeHCLGHash()(tuple(3, 4, 0.5f, 5, 1)),
            ravix::StaticComposeHCLGHash()(tuple(3, 4, 0.7f, 5, 1)));
  // Label -1 enters as 0xffffffff, and the unsigned product wraps to minus 7867, so the sum is 1 +
  // 15706 - 7867 = 7840. The hash must wrap at 32 bits as well to agree.
  EXPECT_EQ(ravix::StaticComposeHCLGHash()(tuple(1, 2, 0.0f, -1, 0)), 1u + 2u * 7853u + 0xffffffffu * 7867u);
}

TEST(ComposeStateTablesTest, RuntimeTableNumbersNewStatesAfterTheCachedOnes) {
  std::vector<HclgStateTuple> cachedTuples;
  // Odd states carry 0.25 and even ones One, so the lookups below can test both sides of the
  // weight rule.
  for (int s = 0; s < 100; ++s) cachedTuples.push_back(tuple(s, s + 1, s % 2 ? 0.25f : 0.0f));
  std::istringstream in(stream(1, cachedTuples));
  const fst::StaticComposeStateTable cached(in);
  ASSERT_EQ(cached.Size(), 100);
  // The table is handed over by address; cached is declared earlier and so is destroyed later.
  Runtime runtime(&cached);
  EXPECT_EQ(runtime.FindState(tuple(41, 42, 0.75f)), 41);  // a weight other than One finds 0.25
  EXPECT_EQ(runtime.FindState(tuple(40, 41)), 40);
  // The first unknown tuple gets the cached size as its id.
  EXPECT_EQ(runtime.FindState(tuple(500, 1)), 100);
  EXPECT_TRUE(same(runtime.Tuple(100), tuple(500, 1)));
  // Ids below 100 resolve in the cached part and those from 100 up among the new states.
  EXPECT_TRUE(same(runtime.Tuple(7), cachedTuples[7]));
  EXPECT_EQ(runtime.Size(), 101);
  // Copies share the cached part and number new states on their own.
  Runtime copy(runtime);
  EXPECT_EQ(copy.FindState(tuple(600, 1)), 101);
  EXPECT_EQ(runtime.FindState(tuple(700, 1)), 101);
  // Added before the copy was made, so the copy knows it under the same id.
  EXPECT_EQ(copy.FindState(tuple(500, 1)), 100);
  // Without a cached table it is a dense table with exact equality.
  Runtime alone(nullptr);
  EXPECT_EQ(alone.FindState(tuple(1, 1, 0.5f)), 0);
  EXPECT_EQ(alone.FindState(tuple(1, 1, 0.7f)), 1);
  EXPECT_EQ(alone.Size(), 2);
}

TEST(ComposeStateTablesTest, StaticTableReading) {
  // Differs from t7 in weight alone, and neither weight is One, so the two are duplicates to the
  // cached equality.
  const auto t3 = tuple(5, 6, 0.5f, 2);
  const auto t7 = tuple(5, 6, 0.9f, 2);
  std::vector<HclgStateTuple> tuples;
  for (int s = 0; s < 8; ++s) tuples.push_back(tuple(s, 0));
  tuples[3] = t3;
  tuples[7] = t7;
  std::istringstream in(stream(1, tuples));
  const fst::StaticComposeStateTable table(in);
  // Of equal tuples the later id wins in a search, though both ids keep their own tuple and
  // weight.
  EXPECT_EQ(table.Find(t3), 7);
  EXPECT_TRUE(same(table.Tuple(3), t3));
  EXPECT_TRUE(same(table.Tuple(7), t7));
  EXPECT_EQ(table.Find(tuple(9, 9)), fst::kNoStateId);

  std::string truncated = stream(1, tuples);
  // Leaves 16 of the last record's 17 bytes.
  truncated.resize(truncated.size() - 1);
  std::string lyingCount = stream(1, {tuple(1, 1)});
  // Overwrites the lowest and highest bytes of the count, turning 1 into 0x7f000000000000ff with a
  // single record behind it.
  lyingCount[4] = '\xff';
  lyingCount[11] = '\x7f';
  const struct {
    std::string bytes;
    const char* text;
  } bad[] = {
      {stream(2, tuples),
       "Version miss match for StaticComposeStateTable. Tried to read version 2 table into version 1 table. at "
       "fstext/dense-compose-state-table:158"},
      {truncated, "StaticComposeStateTable: stream ends inside the table"},
      {lyingCount, "StaticComposeStateTable: stream ends inside the table"},
      {stream(1, {tuple(0, 0), tuple(-1, -1, 0.5f, -1, -1)}), "StaticComposeStateTable: tuple 1 is the empty tuple"},
  };
  for (const auto& c : bad) {
    std::istringstream badIn(c.bytes);
    try {
      fst::StaticComposeStateTable refused(badIn);
      // Reached only if the constructor accepted the bytes; the failure is not fatal, so the
      // remaining inputs still run.
      ADD_FAILURE() << "read " << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
}

// An operand that names each state it describes.
class NamingFst : public fst::StdVectorFst, public fst::StateDescriber<int> {
 public:
  explicit NamingFst(std::string prefix) : prefix_(std::move(prefix)) {}
  void DescribeState(int s, const fst::SymbolTable*, fst::StateDescription* d) const override {
    // The name comes from the number alone, so the operands can be described without having any
    // states added.
    d->SetName(prefix_ + std::to_string(s));
  }

 private:
  std::string prefix_;
};

// Each table kind's ids lead to their own tuple's operand states; an operand
// without descriptions leaves its child empty and the answer false.
TEST(ComposeStateTablesTest, ComposedStatesDescribeBothOperandStates) {
  const std::string data = stream(1, {tuple(4, 9), tuple(6, 2)});
  std::istringstream in(data);
  const fst::StaticComposeStateTable cached(in);
  Runtime runtime(&cached);
  // Two tuples are cached, so this one gets id 2 and lives in the runtime table's own part.
  const int added = runtime.FindState(tuple(3, 7));
  Exact exact;
  exact.FindState(tuple(1, 1));
  const int exactId = exact.FindState(tuple(3, 7));
  const NamingFst hcl("hcl:");
  const NamingFst g("g:");
  // A plain vector FST does not implement StateDescriber.
  const fst::StdVectorFst silent;
  // A generic lambda, since the runtime and dense tables are different types; the first operand is
  // the same throughout.
  const auto describe = [&](const auto& table, int s, const fst::StdFst& second, fst::StateDescription* d) {
    return fst::DescribeComposeState(table, hcl, second, s, nullptr, d);
  };
  const struct {
    const char* what;
    std::function<bool(fst::StateDescription*)> run;
    std::string first;
    std::string second;
    bool described;
  } cases[] = {
      {"cached state of a runtime table", [&](auto* d) { return describe(runtime, 1, g, d); }, "hcl:6", "g:2", true},
      {"new state of a runtime table", [&](auto* d) { return describe(runtime, added, g, d); }, "hcl:3", "g:7", true},
      {"dense table", [&](auto* d) { return describe(exact, exactId, g, d); }, "hcl:3", "g:7", true},
      {"G without descriptions", [&](auto* d) { return describe(exact, exactId, silent, d); }, "hcl:3", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fst::StateDescription d;
    EXPECT_EQ(c.run(&d), c.described);
    // Both children must exist even when one operand has no descriptions, and the loop below
    // indexes them.
    ASSERT_EQ(d.NumChildren(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(d.GetChild(i).arcType, &fst::ComposeFstOperandSDAT::instance());
      EXPECT_FALSE(d.GetChild(i).message);
    }
    // A missing name is turned into an empty string, which is what the silent operand's row
    // expects.
    EXPECT_EQ(d.GetChild(0).node->Name().value_or(""), c.first);
    EXPECT_EQ(d.GetChild(1).node->Name().value_or(""), c.second);
    EXPECT_EQ(d.GetChild(1).node->NumChildren(), 0u);
  }
}

}  // namespace
