/*
 * Tests rank and select structures over bit vectors by comparing their answers with a plain scan
 * of the same bits. patterns() supplies the bit vectors, toBitSet() packs one into 64-bit words,
 * and expectAgreesWithScan() queries a set made from those words, either directly or after a trip
 * through a stream. Further tests call the inlined kernels, check the shape of the indexes and the
 * file format, and feed altered records to the loading constructor through loadError(). Some tests
 * pick a pattern by its index, so new patterns belong at the end of the list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "compact/array/compact_integer_array.h"
#include "compact/serialization/transform.h"
#include "compact/util/ranking_bit_set.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "test_files.h"

namespace compact {
namespace util {
namespace {

using port::testing::runProgram;
using port::testing::TempRoot;
using serialization::DataHolder;

// One input: the bits serve both as the source of the packed words and as the reference for the
// scan, and the name is printed when a check fails.
struct Pattern {
    std::string name;
    std::vector<bool> bits;
    // Extra set bits in the words beyond the last bit.
    bool dirtyTail = false;
};

// Packs the bits least significant first, so bit 70 becomes bit 6 of word 1. The size passed on is
// the true bit count; the word vector is longer than that.
std::shared_ptr<BitSet> toBitSet(const Pattern &p) {
    // The quotient plus two leaves at least one whole word past the last bit, even when the size
    // is a multiple of 64. With 1000 bits, 1000 / 64 = 15 gives 17 words: bit 999 sits in word 15
    // and word 16 is spare.
    std::vector<uint64_t> words(p.bits.size() / 64 + 2, 0);
    for (size_t i = 0; i < p.bits.size(); ++i) {
        if (p.bits[i]) {
            words[i / 64] |= uint64_t(1) << (i % 64);
        }
    }
    // For 1000 bits, 1000 % 64 = 40, so bits 40 to 63 of word 15 are set along with all of word
    // 16. Counts that ignore the size would pick these up and differ from the scan.
    if (p.dirtyTail) {
        words[p.bits.size() / 64] |= ~lowMask(p.bits.size() % 64);
        words.back() = ~uint64_t(0);
    }
    return std::make_shared<BitSet>(words, static_cast<uint32_t>(p.bits.size()));
}

// A group whose 64th target lies at least t^4 positions after its first:
// t = ceilLog2(300000) = 19, t^4 = 130321.
std::vector<bool> spreadTargets(bool target) {
    std::vector<bool> bits(300000, !target);
    // 4096 + 30 targets make one full group and a short second one. The first 64 sit at positions
    // 0 to 63, and target 64 jumps to 200000 + 64 * 13 = 200832. The first group thus ends at
    // 253235, while the second spans only 253248 to 253625. The last position stays below 300000.
    for (uint32_t i = 0; i < 4096 + 30; ++i) {
        bits[i < 64 ? i : 200000 + i * 13] = target;
    }
    return bits;
}

// Builds the inputs in a fixed order that the tests rely on: index 3 is the half-full random
// pattern and index 4 the one with 2% ones.
std::vector<Pattern> patterns() {
    std::vector<Pattern> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"all ones, multiple of 1024", std::vector<bool>(2048, true)});
    cases.push_back({"all zeros, multiple of 64", std::vector<bool>(640, false)});
    // At a quarter full, the 64 targets of a sample span about four words:
    // a select's target lies now within the words it counts at once, now
    // beyond them.
    for (double density : {0.5, 0.02, 0.98, 0.25}) {
        // The seed comes from the density, 500 for 0.5 and 20 for 0.02, so a failure repeats on
        // the next run with the same standard library.
        std::mt19937 rng(static_cast<uint32_t>(density * 1000));
        std::bernoulli_distribution one(density);
        // 150001 is not a multiple of 64, so the last word is only partly used: 150001 % 64 = 49.
        std::vector<bool> bits(150001);
        for (size_t i = 0; i < bits.size(); ++i) {
            bits[i] = one(rng);
        }
        cases.push_back({"random " + std::to_string(density), bits});
    }
    // Fewer than 512 bits: the rank directory's first level is narrower than
    // its second-level fields.
    std::mt19937 small(300);
    std::vector<bool> few(300);
    for (size_t i = 0; i < few.size(); ++i) {
        few[i] = small() % 2 == 0;
    }
    cases.push_back({"random, fewer than 512 bits", few});
    cases.push_back({"explicit group of ones", spreadTargets(true)});
    cases.push_back({"explicit group of zeros", spreadTargets(false)});
    std::vector<bool> odd(1000);
    // Every third position from 0 to 999 is set, 334 ones in all. The final bit is itself a one,
    // right next to the extra bits set beyond the end.
    for (size_t i = 0; i < odd.size(); i += 3) {
        odd[i] = true;
    }
    cases.push_back({"set bits beyond the end", odd, true});
    return cases;
}

// Checks every rank, select1 and select0 answer against a scan of the bits.
template <typename Set>
void expectAgreesWithScan(const Set &set, const Pattern &p, bool withRank) {
    const uint32_t n = static_cast<uint32_t>(p.bits.size());
    std::vector<uint32_t> ones;
    std::vector<uint32_t> zeros;
    uint32_t before = 0;
    // The bound is inclusive because rank is also defined at n, where it gives the total count.
    for (uint32_t i = 0; i <= n; ++i) {
        if (withRank) {
            // The rank calls must be discarded at compile time for other set types; a runtime test
            // of withRank alone would still need them to compile.
            if constexpr (std::is_same<Set, RankSelectBitSet>::value) {
                // Bit i is added to the count only after this check, so rank1(i) covers the
                // positions before i. For bits 1, 0, 1 the expected values are 0, 1, 1, 2.
                ASSERT_EQ(set.rank1(i), before) << p.name << " i=" << i;
                ASSERT_EQ(set.rank0(i), i - before) << p.name << " i=" << i;
            }
        }
        if (i < n) {
            (p.bits[i] ? ones : zeros).push_back(i);
            before += p.bits[i];
        }
    }
    for (size_t k = 0; k < ones.size(); ++k) {
        // Select counts from one: for bits 1, 0, 1, select1(2) is 2 and select0(1) is 1.
        ASSERT_EQ(set.select1(static_cast<uint32_t>(k + 1)), ones[k]) << p.name << " k=" << k + 1;
    }
    for (size_t k = 0; k < zeros.size(); ++k) {
        ASSERT_EQ(set.select0(static_cast<uint32_t>(k + 1)), zeros[k]) << p.name << " k=" << k + 1;
    }
    // Zero and one more than the number of targets are both out of range, and the answer is then
    // n, which is no valid position. For the empty pattern both calls return 0.
    EXPECT_EQ(set.select1(0), n) << p.name;
    EXPECT_EQ(set.select1(static_cast<uint32_t>(ones.size() + 1)), n) << p.name;
    EXPECT_EQ(set.select0(0), n) << p.name;
    EXPECT_EQ(set.select0(static_cast<uint32_t>(zeros.size() + 1)), n) << p.name;
}

TEST(RankSelectBitSet, RankAndSelectAgreeWithAScan) {
    for (const auto &p : patterns()) {
        const auto bits = toBitSet(p);
        const RankSelectBitSet built(*bits, true);
        expectAgreesWithScan(built, p, true);
        const SelectingBitSet selecting(*bits, true);
        expectAgreesWithScan(selecting, p, false);

        std::stringstream stream;
        // Writing and reading back runs the same checks on a set backed by the loaded record,
        // whose memory the holder owns.
        built.write(stream);
        std::shared_ptr<DataHolder> holder;
        const auto *record = serialization::loadFromStream<serialization::RankSelectBitSetData>(stream, holder);
        const RankSelectBitSet loaded(record, holder);
        expectAgreesWithScan(loaded, p, true);
    }
}

// The queries run whichever of their two compilations the machine picks
// (with or without the population count instruction); the kernels inlined
// here are compiled for this file's target, the path a machine without the
// instruction takes, and must answer as the scan does too.
TEST(RankSelectBitSet, KernelsCompiledForTheBaseTargetAgreeWithAScan) {
    for (const auto &p : patterns()) {
        // The temporary BitSet is gone after this statement, so the set must keep the words
        // available by itself.
        const RankSelectBitSet set(*toBitSet(p), false);
        const uint32_t n = static_cast<uint32_t>(p.bits.size());
        // Both views refer to tables belonging to the set, which has to outlive them.
        const TableView rank = set.rankTable().view(), select = set.onesIndex().table->view();
        uint32_t before = 0;
        for (uint32_t i = 0; i <= n; ++i) {
            ASSERT_EQ(kernels::rank(rank, set.words(), i), before) << p.name << " i=" << i;
            if (i < n && p.bits[i]) {
                // The increment comes first because the select kernels take a one-based count, so
                // the bit at i is target number `before`.
                ++before;
                const uint64_t rowStart = kernels::selectRowStart(select, before);
                // A row start equal to the marker means the group's positions are listed
                // explicitly, so the sampled kernel does not apply to it.
                if (rowStart != set.onesIndex().marker) {
                    ASSERT_EQ(kernels::selectSampled(select, rowStart, set.words(), n / 64 + 1, before, 0), i)
                        << p.name << " k=" << before;
                }
            }
        }
    }
}

TEST(RankSelectBitSet, ShapeOfTheIndexes) {
    // Even with no bits, each table keeps one row, so its size equals the width of a row.
    const RankSelectBitSet empty(BitSet(std::vector<uint64_t>{}, 0), true);
    EXPECT_EQ(empty.rankTable().size(), empty.rankTable().rowBits());
    EXPECT_EQ(empty.onesIndex().targets, 0u);
    EXPECT_EQ(empty.onesIndex().table->size(), empty.onesIndex().table->rowBits());

    // 2048 bits: rows for superblocks 0, 1 and the one starting at 2048.
    const RankSelectBitSet full(BitSet(std::vector<uint64_t>(32, ~uint64_t(0)), 2048), false);
    EXPECT_EQ(full.rankTable().size(), 3 * full.rankTable().rowBits());
    EXPECT_EQ(full.rank1(2048), 2048u);
    // 2048 bits fill 32 words, yet 2048 / 64 + 1 = 33 are stored.
    EXPECT_EQ(full.toBitSetDataT()->words.size(), 33u);

    for (bool target : {true, false}) {
        const RankSelectBitSet spread(*toBitSet({"", spreadTargets(target)}), true);
        const SelectIndex &index = target ? spread.onesIndex() : spread.zerosIndex();
        EXPECT_TRUE(index.isExplicitGroup(0)) << target;
        EXPECT_FALSE(index.isExplicitGroup(1)) << target;
        // 2^19 - 1 = 524287 is larger than any position in 300000 bits, so it cannot be mistaken
        // for one.
        EXPECT_EQ(index.marker, lowMask(19));
        // Only the first group is explicit, so exactly its 4096 positions are stored, at 19 bits
        // each.
        EXPECT_EQ(index.positions->size(), 4096u);
        EXPECT_EQ(index.positions->bitsPerEntry(), 19u);
    }
}

// The zero index is optional. Without it select0 throws instead of answering, and the written
// record has the flag cleared and no zero table.
TEST(RankSelectBitSet, WithoutTheZeroIndexSelect0Fails) {
    const auto bits = toBitSet(patterns()[3]);
    const RankSelectBitSet onlyOnes(*bits, false);
    EXPECT_FALSE(onlyOnes.hasSelectZeros());
    EXPECT_THROW(onlyOnes.select0(1), std::logic_error);
    const auto record = onlyOnes.toRankSelectBitSetDataT();
    EXPECT_FALSE(record->has_select_zeros);
    EXPECT_EQ(record->select_zeros_table, nullptr);
    EXPECT_THROW(SelectingBitSet(*bits).select0(1), std::logic_error);
}

TEST(RankSelectBitSet, FilesRoundTripWithIdenticalBytes) {
    TempRoot root("cmpx");
    const auto bits = toBitSet(patterns()[4]);
    // Two sets built separately from the same bits must give the same bytes, so nothing in the
    // output may depend on addresses or uninitialized padding.
    RankSelectBitSet(*bits, true).write(root.path() + "/a.rsbs");
    RankSelectBitSet(*bits, true).write(root.path() + "/b.rsbs");
    const std::string bytes = testing::readFile(root.path() + "/a.rsbs");
    EXPECT_EQ(bytes, testing::readFile(root.path() + "/b.rsbs"));
    // In a size-prefixed FlatBuffer, bytes 0 to 3 hold the length, 4 to 7 the root offset and 8 to
    // 11 the identifier.
    EXPECT_EQ(bytes.substr(8, 4), "RSBS");
    EXPECT_EQ(serialization::loadFileReturnFileId(root.path() + "/a.rsbs").fileId, "RSBS");

    auto loaded = std::make_unique<RankSelectBitSet>(root.path() + "/a.rsbs");
    // The mapping lives as long as a copy of the loaded set.
    const BitSet copy = *loaded;
    // Must be read before the reset below; the position is used again to check the copy and the
    // other set type.
    const uint32_t third = loaded->select1(3);
    loaded.reset();
    EXPECT_TRUE(copy.test(third));

    SelectingBitSet(*bits, true).write(root.path() + "/c.slbs");
    std::shared_ptr<DataHolder> holder;
    const auto *record =
        serialization::loadFromHolder<serialization::SelectingBitSetData>(root.path() + "/c.slbs", holder);
    const SelectingBitSet selecting(record, holder);
    EXPECT_TRUE(selecting.hasSelectZeros());
    EXPECT_EQ(selecting.select1(3), third);
    EXPECT_EQ(testing::readFile(root.path() + "/c.slbs").substr(8, 4), "SLBS");
}

// flatc reads our select records against the schema.
TEST(RankSelectBitSet, FlatcDecodesTheRecord) {
    TempRoot root("cmpx");
    const std::string path = root.path() + "/set.rsbs";
    BitSetBuilder builder(100);
    builder.set(5, true);
    builder.set(70, true);
    RankSelectBitSet(*builder.build(), true).write(path);
    // The strict JSON option quotes the field names and the defaults option prints fields that
    // hold their default value; the searches below rely on the quotes.
    const auto result = runProgram(CMPX_FLATC,
                                   {"--json", "--raw-binary", "--size-prefixed", "--strict-json", "--defaults-json",
                                    "--root-type", "compact.serialization.RankSelectBitSetData", "-o", root.path(),
                                    CMPX_SCHEMA_PATH, "--", path},
                                   "", true);
    ASSERT_EQ(result.code, 0) << result.output;
    std::string json = testing::readFile(root.path() + "/set.json");
    // Stripping whitespace makes the searches independent of indentation. The cast matters because
    // isspace is undefined for negative char values.
    json.erase(std::remove_if(json.begin(), json.end(), [](char c) { return std::isspace(uint8_t(c)) != 0; }),
               json.end());
    // Bits 5 and 70 in two words; the marker is 2^ceilLog2(101) - 1.
    EXPECT_NE(json.find("\"words\":[32,64]"), std::string::npos) << json;
    EXPECT_NE(json.find("\"num_ones\":2"), std::string::npos) << json;
    EXPECT_NE(json.find("\"select_explicit_marker\":127"), std::string::npos) << json;
    EXPECT_NE(json.find("\"has_select_zeros\":true"), std::string::npos) << json;
    EXPECT_NE(json.find("\"select_zeros_explicit_marker\":127"), std::string::npos) << json;
}

// Serializes the object, loads it and returns the constructor's error text, or "loaded" if it
// accepts the record. Loading from the stream stays outside the try block, so a buffer that cannot
// be read at all fails the test instead of passing as a refusal.
std::string loadError(const serialization::RankSelectBitSetDataT &object) {
    std::stringstream stream;
    serialization::writeToStream(object, serialization::kRankSelectBitSetId, stream);
    std::shared_ptr<DataHolder> holder;
    const auto *record = serialization::loadFromStream<serialization::RankSelectBitSetData>(stream, holder);
    try {
        RankSelectBitSet loaded(record, holder);
    } catch (const std::invalid_argument &e) {
        return e.what();
    }
    return "loaded";
}

TEST(RankSelectBitSet, IncompleteOrInconsistentRecordsAreRefused) {
    const RankSelectBitSet set(*toBitSet(patterns()[3]), true);
    using Object = serialization::RankSelectBitSetDataT;
    // The change is a plain function pointer, so the lambdas in the list cannot capture anything.
    struct Damage {
        const char *name;
        void (*apply)(Object &);
        const char *error;
    };
    // Removed parts must be reported as null, and altered ones by the index that disagrees with
    // the bits. Flipping bit 0 of word 7 changes position 448, which shifts every later rank by
    // one.
    const std::vector<Damage> damages = {
        {"no bitset", [](Object &o) { o.bitset.reset(); }, "Null pointer in src/util/transform line 344"},
        {"no rank table", [](Object &o) { o.rank_table.reset(); }, "Null pointer in src/util/transform line 346"},
        {"no explicit array", [](Object &o) { o.select_explicit_array.reset(); },
         "Null pointer in src/util/transform line 348"},
        {"no select table", [](Object &o) { o.select_table.reset(); }, "Null pointer in src/util/transform line 350"},
        {"no zero table", [](Object &o) { o.select_zeros_table.reset(); },
         "Null pointer in src/util/transform line 356"},
        {"rank entry changed", [](Object &o) { o.rank_table->bitset->words[0] ^= 1; },
         "RankSelectBitSetData: rank table does not match its bits"},
        {"select entry changed", [](Object &o) { o.select_table->bitset->words[0] ^= 2; },
         "RankSelectBitSetData: select index of ones does not match its bits"},
        {"zero marker changed", [](Object &o) { o.select_zeros_explicit_marker = 3; },
         "RankSelectBitSetData: select index of zeros does not match its bits"},
        {"bits changed", [](Object &o) { o.bitset->words[7] ^= 1; },
         "RankSelectBitSetData: rank table does not match its bits"},
    };
    for (const auto &d : damages) {
        // A new object for each entry keeps one alteration from carrying over into the next.
        auto object = set.toRankSelectBitSetDataT();
        d.apply(*object);
        EXPECT_EQ(loadError(*object), d.error) << d.name;
    }
    // The same counts in a first level too wide for one load are refused:
    // queries read the rank directory's fields without a branch on widths.
    {
        const InterleavedIntegerTable &table = set.rankTable();
        std::vector<uint32_t> first, second;
        // The inclusive bound covers the last, partial superblock too. Each row yields one
        // first-level entry and one second-level entry fewer than it has blocks.
        for (uint32_t row = 0; row <= set.size() / RankingBitSet::kSuperblockBits; ++row) {
            first.push_back(static_cast<uint32_t>(table.getFirstLevelEntry(row)));
            for (uint32_t j = 0; j + 1 < RankingBitSet::kBlocksPerSuperblock; ++j) {
                second.push_back(static_cast<uint32_t>(table.getSecondLevelEntry(row, j)));
            }
        }
        auto widened = set.toRankSelectBitSetDataT();
        // Asking for one bit more than kOneLoadBits gives the 58 bits named in the error; the
        // counts themselves are unchanged, so only the width can be refused.
        widened->rank_table = InterleavedIntegerTable(first, second, kOneLoadBits + 1).toInterleavedIntegerTableDataT();
        EXPECT_EQ(loadError(*widened), "RankSelectBitSetData: rank table has fields of 58 and 10 bits");
    }
    // Without the zero flag the zero fields are not read.
    auto object = set.toRankSelectBitSetDataT();
    object->has_select_zeros = false;
    object->select_zeros_table.reset();
    EXPECT_EQ(loadError(*object), "loaded");
    try {
        // The cast selects the constructor that takes a record. Reaching the line after it means
        // nothing was thrown.
        RankSelectBitSet(static_cast<const serialization::RankSelectBitSetData *>(nullptr));
        ADD_FAILURE();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "Null pointer in src/util/transform line 343");
    }
}

}  // namespace
}  // namespace util
}  // namespace compact
