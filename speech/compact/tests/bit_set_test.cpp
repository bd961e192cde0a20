/*
 * Checks bit sets, the rank and select structures built on them, and the interleaved table that
 * holds the rank directory. Rank and select answers are compared with plain scans or known
 * positions, while other cases pin down the exact layout, widths and error texts. Stored forms are
 * written to a stream or file and loaded again; for streams the caller keeps a holder for the
 * bytes and passes it on to the object that reads them in place.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <vector>

#include "compact/serialization/transform.h"
#include "compact/util/bit_set.h"
#include "compact/util/interleaved_integer_table.h"
#include "compact/util/ranking_bit_set.h"
#include "port/testing/temp_root.h"

namespace compact {
namespace util {
namespace {

using serialization::DataHolder;

// The seed is an argument so that a failing case can be repeated. With n = 0 the loop does nothing
// and the result is an empty set.
std::shared_ptr<BitSet> randomBits(uint32_t n, double density, uint32_t seed) {
    std::mt19937 rng(seed);
    std::bernoulli_distribution one(density);
    BitSetBuilder builder(n);
    for (uint32_t i = 0; i < n; ++i) {
        builder.set(i, one(rng));
    }
    return builder.build();
}

// The word count is n / 64 + 1, so 63 bits take one word, 64 take two, and even an empty set has
// one.
TEST(BitSet, BuildersKeepOneSpareWordAndExactCounts) {
    EXPECT_EQ(BitSetBuilder(64).toBitSetDataT()->words.size(), 2u);
    EXPECT_EQ(BitSetBuilder(0).toBitSetDataT()->words.size(), 1u);
    EXPECT_EQ(BitSetBuilder(63).toBitSetDataT()->words.size(), 1u);

    BitSetBuilder grown;
    for (int i = 0; i < 130; ++i) {
        grown.push_back(i % 3 == 0);
    }
    // Changing bits after they were pushed must keep the count of ones exact. The loop sets 44
    // bits; setting bit 1 and clearing bit 0 leaves 44; setBits covers 100 to 105, where 102 and
    // 105 were already set, so four are new and the total is 48.
    grown.set(1, true);
    grown.set(0, false);
    grown.setBits(100, 0x3F, 6);
    const auto bits = grown.build();
    EXPECT_EQ(bits->size(), 130u);
    EXPECT_EQ(bits->numWords(), 3u);
    EXPECT_EQ(bits->numOnes(), popcountPrefix(bits->words(), 130));
    EXPECT_TRUE(bits->test(1));
    EXPECT_FALSE(bits->test(0));
    for (uint32_t p = 100; p < 106; ++p) {
        EXPECT_TRUE(bits->test(p));
    }
}

TEST(BitSet, FromWordsChecksTheLengthAndCountsOnlyItsBits) {
    EXPECT_THROW(
        {
            try {
                // Two words hold 128 bits, so 129 is the smallest length that has to be refused.
                BitSet({1, 2}, 129);
            } catch (const std::invalid_argument &e) {
                EXPECT_STREQ(e.what(), "vector is not large enough to hold bits");
                // Rethrowing lets the surrounding EXPECT_THROW check the exception type after the
                // message has been compared.
                throw;
            }
        },
        std::invalid_argument);
    // Seventy bits take the first word and six bits of the second. The surplus ones must be
    // neither counted nor stored, which is why the second word comes out as 0x3F.
    const BitSet bits({~uint64_t(0), ~uint64_t(0)}, 70);
    EXPECT_EQ(bits.numOnes(), 70u);
    EXPECT_EQ(bits.numWords(), 2u);
    EXPECT_EQ(bits.toBitSetDataT()->words[1], 0x3Full);
}

TEST(RankingBitSet, RankAgreesWithAScan) {
    // The sizes sit on and beside the 64-bit word, the 128-bit step and the 1024-bit row, where a
    // lookup moves on to the next word or directory entry.
    for (uint32_t n : {0u, 1u, 63u, 64u, 127u, 128u, 1023u, 1024u, 1025u, 2048u, 5000u}) {
        for (double density : {0.02, 0.5, 1.0}) {
            const auto bits = randomBits(n, density, n + 11);
            const RankingBitSet ranking(*bits);
            uint32_t expected = 0;
            // rank(i) counts the ones before position i, so i runs up to n inclusive and rank(n)
            // is the total. The inner test keeps bit n, which does not exist, from being read.
            for (uint32_t i = 0; i <= n; ++i) {
                ASSERT_EQ(ranking.rank(i), expected) << "n=" << n << " i=" << i;
                if (i < n) {
                    expected += bits->test(i);
                }
            }
            EXPECT_EQ(ranking.rank(n), bits->numOnes());
        }
    }
}

TEST(RankingBitSet, DirectoryLayout) {
    const RankingBitSet empty{BitSet()};
    // With no ones to count, the first-level field needs no bits, and the row consists of its
    // seven 10-bit second-level fields: 70 bits.
    EXPECT_EQ(empty.rankTable().firstLevelBits(), 0u);
    EXPECT_EQ(empty.rankTable().rowBits(), 70u);
    EXPECT_EQ(empty.rank(0), 0u);

    BitSetBuilder full(1024);
    for (uint32_t i = 0; i < 1024; ++i) {
        full.set(i, true);
    }
    const RankingBitSet ranking(*full.build());
    const auto &table = ranking.rankTable();
    EXPECT_EQ(table.firstLevelBits(), 11u);  // counts 0..1024
    // 1024 bits get two rows, the second being for position 1024 itself. Each row takes 11 + 70 =
    // 81 bits, so the table size is 162, counted in bits.
    EXPECT_EQ(table.size(), 2u * (11 + 7 * 10));
    EXPECT_EQ(table.getFirstLevelEntry(1), 1024u);
    // Second-level fields count the ones from the start of their row: field k covers the first 128
    // * (k + 1) bits, so with every bit set the last one is 896. Row 1 has no bits behind it and
    // holds zeros.
    for (uint32_t k = 0; k < 7; ++k) {
        EXPECT_EQ(table.getSecondLevelEntry(0, k), 128u * (k + 1));
        EXPECT_EQ(table.getSecondLevelEntry(1, k), 0u);
    }
    for (uint32_t i : {127u, 128u, 129u, 1023u, 1024u}) {
        EXPECT_EQ(ranking.rank(i), i);
    }
}

TEST(InterleavedIntegerTable, ParameterChecksInOrder) {
    // The empty checks have to come before the multiple check, since 7 % 0 would divide by zero.
    // The 20 and 3 case passes both and fails only because 20 is not a multiple of 3.
    const std::vector<std::pair<std::pair<size_t, size_t>, std::string>> cases = {
        {{0, 7}, "InterleavedIntegerTable: first level entries size = 0"},
        {{1, 0}, "InterleavedIntegerTable: second level entries size = 0"},
        {{3, 20},
         "InterleavedIntegerTable: second level entries size must be a multiple of first level entries size: 20, 3"},
    };
    for (const auto &c : cases) {
        try {
            InterleavedIntegerTable(std::vector<uint32_t>(c.first.first), std::vector<uint32_t>(c.first.second), 4);
            ADD_FAILURE() << c.second;
        } catch (const std::invalid_argument &e) {
            EXPECT_EQ(e.what(), c.second);
        }
    }
    try {
        // The widths are given explicitly here, and 65 is the first one that no 64-bit word can
        // hold.
        InterleavedIntegerTable({1}, {1}, 65, 3, 0, 0);
        ADD_FAILURE();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "InterleavedIntegerTable: first_level_int_bits is too large: 65");
    }
}

TEST(InterleavedIntegerTable, ExplicitRowsCarryTheirIndexAndFieldsRoundTrip) {
    const std::vector<uint32_t> first = {5, 31, 7, 31};
    std::vector<uint32_t> second(12);
    for (size_t i = 0; i < second.size(); ++i) {
        second[i] = static_cast<uint32_t>(i * 37 % 64);
    }
    // The two tables differ only in the marker value. In the marked one, rows whose first-level
    // value equals 31, here rows 1 and 3, carry an index where the second-level fields would
    // start; in the plain one 31 is an ordinary value.
    const InterleavedIntegerTable plain(first, second, 5, 6, 0, 4096);
    const InterleavedIntegerTable marked(first, second, 5, 6, 31, 4096);
    EXPECT_EQ(plain.size(), 4u * 5 + 12u * 6);
    for (uint32_t row = 0; row < 4; ++row) {
        EXPECT_EQ(plain.getFirstLevelEntry(row), first[row]);
        for (uint32_t j = 0; j < 3; ++j) {
            EXPECT_EQ(plain.getSecondLevelEntry(row, j), second[row * 3 + j]);
        }
    }
    // Without a marker the same position holds the row's first second-level entry. For row 1 that
    // is 111 % 64 = 47, whose low five bits are 15.
    EXPECT_EQ(plain.getExplicitArrayIndex(1), second[3] & 31u);
    EXPECT_EQ(marked.getExplicitArrayIndex(1), 0u);
    // Row 3 is the second marked row, so its index is 4096, and the low five bits of 4096 are 0.
    EXPECT_EQ(marked.getExplicitArrayIndex(3), 4096u & 31u);  // clipped to the 5-bit field
    // A second-level width of 0 stores nothing, so the 9s read back as 0 while the first-level
    // values are unaffected.
    const InterleavedIntegerTable zeroWidth({1, 2}, {9, 9}, 3, 0, 0, 0);
    EXPECT_EQ(zeroWidth.getSecondLevelEntry(1, 0), 0u);
    EXPECT_EQ(zeroWidth.getFirstLevelEntry(1), 2u);
}


// The view that inlined lookups read answers every field as stored, for
// widths read in one load and wider ones, in every row up to the last
// (whose fields end within the table's last bytes).
TEST(InterleavedIntegerTable, ViewReadsEveryFieldAsStored) {
    const std::vector<std::pair<unsigned, unsigned>> widths = {{27, 10}, {32, 1}, {57, 3}, {58, 7}, {64, 32}, {5, 57}};
    constexpr uint32_t kRows = 41, kPerRow = 7;
    std::mt19937 rng(11);
    for (const auto &w : widths) {
        // Values are cut to the width first so that stored and expected numbers agree. Widths of
        // 32 and more need their own branch, as shifting a 32-bit one by 32 is undefined.
        const auto fits = [](uint32_t v, unsigned bits) { return bits >= 32 ? v : v & ((1u << bits) - 1); };
        std::vector<uint32_t> first(kRows), second(kRows * kPerRow);
        for (auto &v : first) v = fits(static_cast<uint32_t>(rng()), w.first);
        for (auto &v : second) v = fits(static_cast<uint32_t>(rng()), w.second);
        const InterleavedIntegerTable table(first, second, w.first, w.second, 0, 0);
        const TableView view = table.view();
        for (uint32_t row = 0; row < kRows; ++row) {
            ASSERT_EQ(view.first(row), first[row]) << w.first << "/" << w.second << " row " << row;
            for (uint32_t j = 0; j < kPerRow; ++j) {
                ASSERT_EQ(view.second(row, j), second[row * kPerRow + j]) << w.first << "/" << w.second << " row " << row;
            }
        }
    }
}
TEST(InterleavedIntegerTable, WrittenTableLoadsFromItsFile) {
    port::testing::TempRoot root("cmpx");
    std::vector<uint32_t> first(50);
    std::vector<uint32_t> second(50 * 4);
    for (uint32_t i = 0; i < first.size(); ++i) {
        // The moduli are 2^13 and 2^10, so the values fit the 13-bit and 10-bit fields used below
        // without being cut.
        first[i] = i * 977 % 8192;
    }
    for (uint32_t i = 0; i < second.size(); ++i) {
        second[i] = i * 31 % 1024;
    }
    const InterleavedIntegerTable table(first, second, 13, 10, 0, 0);
    const std::string path = root.path() + "/t.nlnt";
    table.write(path);
    // Only the path is given, so the widths and the row size of 13 + 40 = 53 bits have to come
    // from the file.
    const InterleavedIntegerTable loaded(path);
    EXPECT_EQ(loaded.rowBits(), 13u + 4 * 10);
    for (uint32_t row = 0; row < first.size(); ++row) {
        ASSERT_EQ(loaded.getFirstLevelEntry(row), first[row]);
        for (uint32_t j = 0; j < 4; ++j) {
            ASSERT_EQ(loaded.getSecondLevelEntry(row, j), second[row * 4 + j]);
        }
    }
}

TEST(RankingBitSet, StoredDirectoryIsReadInPlaceAndCheckedAgainstItsBits) {
    const auto bits = randomBits(3000, 0.3, 5);
    const RankingBitSet ranking(*bits);
    std::stringstream stream;
    ranking.write(stream);

    std::shared_ptr<DataHolder> holder;
    const auto *record = serialization::loadFromStream<serialization::RankingBitSetData>(stream, holder);
    // The loaded set reads the stream's bytes through the record, so the holder is handed over
    // with it. The address comparison below fails if the words were copied.
    const RankingBitSet loaded(record, holder);
    for (uint32_t i = 0; i <= 3000; i += 7) {
        ASSERT_EQ(loaded.rank(i), ranking.rank(i));
    }
    EXPECT_EQ(loaded.words(), record->bitset()->words()->data()) << "bits are read in place";

    // A directory that lies about its counts is refused.
    auto object = ranking.toRankingBitSetDataT();
    // Flipping one bit changes the number of ones by one while the stored rank table still has the
    // old counts, and the constructor has to notice the disagreement.
    object->bitset->words[5] ^= 1;
    std::stringstream corrupt;
    serialization::writeToStream(*object, serialization::kRankingBitSetId, corrupt);
    // Reusing the holder replaces the earlier bytes, which is fine because the first record and
    // the set built on it are not used after this point.
    const auto *bad = serialization::loadFromStream<serialization::RankingBitSetData>(corrupt, holder);
    EXPECT_THROW(RankingBitSet(bad, holder), std::invalid_argument);

    serialization::RankingBitSetDataT missing;
    // Only the bits are filled in. The record still loads, and it is the constructor that refuses
    // the absent rank table.
    missing.bitset = ranking.toBitSetDataT();
    std::stringstream noTable;
    serialization::writeToStream(missing, serialization::kRankingBitSetId, noTable);
    const auto *withoutTable = serialization::loadFromStream<serialization::RankingBitSetData>(noTable, holder);
    try {
        RankingBitSet{withoutTable, holder};
        ADD_FAILURE();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "rankingBitSetData->rank_table is null");
    }
}

// The ones are listed in ascending order and must lie below numBits, which is also the expected
// answer for a rank that does not exist.
struct SelectCase {
    const char *name;
    std::vector<uint32_t> ones;
    uint32_t numBits;
};

TEST(SelectingBitSet, SelectAgreesWithAScan) {
    std::vector<SelectCase> cases;
    cases.push_back({"empty", {}, 0});
    cases.push_back({"no ones", {}, 500});
    std::vector<uint32_t> run(8192);
    for (uint32_t i = 0; i < 8192; ++i) {
        run[i] = i;
    }
    cases.push_back({"two dense blocks", run, 8192});
    // A block whose 64th one lies far after its first becomes explicit;
    // the second block (under 65 ones) has no sample distances at all.
    std::vector<uint32_t> spread;
    // Ones 0 to 63 sit at the start and the next one jumps to 200000 + 64 * 13 = 200832, which
    // stretches the first block of 4096. The last of the remaining 30 lands at 253625, inside the
    // 300000 bits.
    for (uint32_t i = 0; i < 4096 + 30; ++i) {
        spread.push_back(i < 64 ? i : 200000 + i * 13);
    }
    cases.push_back({"explicit block", spread, 300000});
    std::mt19937 rng(3);
    std::vector<uint32_t> random;
    for (uint32_t p = 0; p < 200000; ++p) {
        if (rng() % 7 == 0) {
            random.push_back(p);
        }
    }
    cases.push_back({"random", random, 200000});

    for (const auto &c : cases) {
        BitSetBuilder builder(c.numBits);
        for (uint32_t p : c.ones) {
            builder.set(p, true);
        }
        const SelectingBitSet select(*builder.build());
        for (size_t k = 0; k < c.ones.size(); ++k) {
            // Ranks count from 1, so the one at list index k is asked for as k + 1.
            ASSERT_EQ(select.select(static_cast<uint32_t>(k + 1)), c.ones[k]) << c.name << " k=" << k + 1;
        }
        // Rank 0 and a rank one above the number of ones both answer with the size of the set. For
        // the empty case that is 0.
        EXPECT_EQ(select.select(0), c.numBits) << c.name;
        EXPECT_EQ(select.select(static_cast<uint32_t>(c.ones.size() + 1)), c.numBits) << c.name;
        if (std::string(c.name) == "explicit block") {
            EXPECT_TRUE(select.isExplicitBlock(0));
            EXPECT_FALSE(select.isExplicitBlock(1));
        }
        if (std::string(c.name) == "two dense blocks") {
            // Rank 4097 is the first one of the second block; as every bit is set, it lies at
            // position 4096.
            EXPECT_EQ(select.select(4097), 4096u);
        }
    }
}

TEST(SelectingBitSet, SelectFromCountsFromAPosition) {
    BitSetBuilder builder(300);
    for (uint32_t p : {3u, 70u, 71u, 250u}) {
        builder.set(p, true);
    }
    const SelectingBitSet select(*builder.build());
    // Counting starts at the given position, so from 4 the one at 3 no longer counts and the first
    // hit is 70. Only three ones remain from there, and asking for a fourth returns the set's
    // size, 300.
    EXPECT_EQ(select.selectFrom(1, 0), 3u);
    EXPECT_EQ(select.selectFrom(1, 4), 70u);
    EXPECT_EQ(select.selectFrom(2, 4), 71u);
    EXPECT_EQ(select.selectFrom(3, 4), 250u);
    EXPECT_EQ(select.selectFrom(4, 4), 300u);
}

}  // namespace
}  // namespace util
}  // namespace compact
