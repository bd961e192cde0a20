/*
 * Packs a series of integer maps into one bit set and holds it against the std::unordered_map
 * objects it was built from. Sample maps come from fixed seeds, and expectSameAsMaps checks hits,
 * misses and full listings on a freshly built series as well as on a reloaded one. Further tests
 * pin the layout of small and large maps, the entry width limit, the progress lines and the
 * refusal of damaged records. Queries take two steps: locate(i) gives a start and a length, which
 * lookup and entries then need.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "compact/hashing/compact_int_coded_hash_map_series.h"
#include "compact/serialization/transform.h"

namespace compact {
namespace hashing {
namespace {

using Map = std::unordered_map<unsigned, unsigned>;
using serialization::CompactIntCodedHashMapSeriesData;
using serialization::CompactIntCodedHashMapSeriesDataT;

constexpr unsigned kKeyBits = 20;
constexpr unsigned kValueBits = 24;
// The largest 20-bit value, 1048575, is reserved to mark an empty slot, so no map under test may
// use it as a key.
constexpr unsigned kEmptyKey = (1u << kKeyBits) - 1;

const RandomizedGreedyCuckooHashingBuilder<unsigned int, util::FastIntegerHash> kBuilder;

Map randomMap(size_t size, std::mt19937 &rng) {
    Map map;
    // A repeated key overwrites its value without growing the map, so the loop counts distinct
    // keys. It ends only if size does not exceed kEmptyKey, the number of keys that can be drawn.
    while (map.size() < size) {
        // The remainder lies in 0 to kEmptyKey - 1, which keeps the reserved key out.
        const unsigned key = rng() % kEmptyKey;
        map[key] = rng() & ((1u << kValueBits) - 1);
    }
    return map;
}

std::vector<Map> sampleMaps() {
    std::mt19937 rng(5);
    std::vector<Map> maps;
    // Sizes 63, 64 and 65 straddle the switch from sorted run to cuckoo table. The order matters:
    // SmallAndLargeLayouts relies on index 0 being empty, index 4 holding 64 entries and index 5
    // holding 65.
    for (size_t size : {0u, 1u, 2u, 63u, 64u, 65u, 300u, 2000u, 7u}) {
        maps.push_back(randomMap(size, rng));
    }
    return maps;
}

// The series answers exactly what the maps hold.
void expectSameAsMaps(const CompactIntCodedHashMapSeries &series, const std::vector<Map> &maps) {
    ASSERT_EQ(series.numMaps(), maps.size());
    std::mt19937 rng(9);
    for (size_t i = 0; i < maps.size(); ++i) {
        // Start and length are both counted in entry widths, not bits. For a table the length
        // covers whole buckets, so it exceeds the number of entries.
        const auto where = series.locate(static_cast<unsigned>(i));
        for (const auto &entry : maps[i]) {
            const auto found = series.lookup(entry.first, where.first, where.second);
            ASSERT_TRUE(found.first) << "map " << i << " key " << entry.first;
            ASSERT_EQ(found.second, entry.second) << "map " << i << " key " << entry.first;
        }
        // Random keys rarely hit, since even 2000 entries fill about 0.2% of the key range.
        // Comparing with count() still keeps the check right when one does.
        for (int probe = 0; probe < 500; ++probe) {
            const unsigned key = rng() % kEmptyKey;
            ASSERT_EQ(series.lookup(key, where.first, where.second).first, maps[i].count(key) != 0);
        }
        // Tables list entries in bucket order and the source map in its own order, so both sides
        // are sorted first. Comparing whole vectors also catches duplicates and empty slots
        // reported as entries.
        auto listed = series.entries(where.first, where.second);
        std::sort(listed.begin(), listed.end());
        std::vector<std::pair<unsigned, unsigned>> expected(maps[i].begin(), maps[i].end());
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(listed, expected) << "map " << i;
    }
}

std::string pack(const CompactIntCodedHashMapSeriesDataT &object) {
    std::ostringstream out;
    serialization::writeToStream(object, nullptr, out);
    return out.str();
}

TEST(CompactIntCodedHashMapSeries, BuiltAndLoadedSeriesAnswerLikeTheMaps) {
    const auto maps = sampleMaps();
    const CompactIntCodedHashMapSeries built(maps, kEmptyKey, kKeyBits, kValueBits, kBuilder);
    expectSameAsMaps(built, maps);

    const std::string bytes = pack(built.toCompactIntCodedHashMapSeriesDataT());
    // Building twice from the same maps must give identical bytes, so construction may not depend
    // on unseeded randomness.
    EXPECT_EQ(bytes, pack(CompactIntCodedHashMapSeries(maps, kEmptyKey, kKeyBits, kValueBits, kBuilder)
                              .toCompactIntCodedHashMapSeriesDataT()));
    std::istringstream in(bytes);
    // Declared before the series so that it is destroyed after it; the series is constructed from
    // a raw record pointer obtained together with this holder.
    std::shared_ptr<serialization::DataHolder> holder;
    const CompactIntCodedHashMapSeries loaded(serialization::loadFromStream<CompactIntCodedHashMapSeriesData>(in, holder));
    expectSameAsMaps(loaded, maps);
}

TEST(CompactIntCodedHashMapSeries, SmallAndLargeLayouts) {
    const auto maps = sampleMaps();
    const CompactIntCodedHashMapSeries series(maps, kEmptyKey, kKeyBits, kValueBits, kBuilder);
    const uint32_t e = kKeyBits + kValueBits;
    // With e = 44 this is 371 bits: one overflow flag, seven entries and 62 filter bits. A bucket
    // that has not overflowed uses the filter's space for an eighth entry, 1 + 8 * 44 = 353 bits,
    // which still fits.
    EXPECT_EQ(series.bucketBits(), 7 * e + 63);
    EXPECT_EQ(series.locate(0).second, 0u);
    EXPECT_FALSE(series.lookup(5, series.locate(0).first, 0).first);
    // 64 entries: a sorted run of exactly that many.
    const auto sorted = series.locate(4);
    EXPECT_EQ(sorted.second, 64u);
    const auto run = series.entries(sorted.first, sorted.second);
    EXPECT_TRUE(std::is_sorted(run.begin(), run.end()));
    // 65 entries: a cuckoo table of at least ceil(65 / 0.95 / 8) = 9 buckets.
    const auto table = series.locate(5);
    EXPECT_GT(table.second, 64u);
    // Nine buckets take 9 * 371 = 3339 bits, so the length must be at least 76 entry widths: 76 *
    // 44 = 3344 gives 9, while 75 * 44 = 3300 gives only 8.
    EXPECT_GE(uint64_t(e) * table.second / series.bucketBits(), 9u);
    EXPECT_EQ(uint64_t(e) * table.second % e, 0u);
}

// In an overflowed bucket the last slot's bits belong to the filter: a
// filter whose bits spell the looked-up key must not be taken for an entry.
TEST(CompactIntCodedHashMapSeries, TheFilterIsNeverReadAsASlot) {
    std::mt19937 rng(17);
    // At a load of 0.95 these keys average about 7.6 per eight-slot bucket, dense enough for some
    // buckets to overflow.
    std::vector<Map> maps = {randomMap(4000, rng)};
    const CompactIntCodedHashMapSeries series(maps, kEmptyKey, kKeyBits, kValueBits, kBuilder);
    const auto where = series.locate(0);
    const uint32_t e = kKeyBits + kValueBits;
    // Integer division drops the tail left by rounding the table up to whole entry widths, which
    // is shorter than a bucket.
    const uint32_t n = e * where.second / series.bucketBits();
    uint32_t overflowed = 0;
    for (uint32_t b = 0; b < n; ++b) {
        const uint64_t o = uint64_t(e) * where.first + uint64_t(series.bucketBits()) * b;
        // The first bit of a bucket is its overflow flag.
        if (series.bits().test(static_cast<uint32_t>(o))) {
            ++overflowed;
            // Whatever the filter's bits read as a key, it is not reported.
            const uint64_t lastSlot = o + 1 + 7 * uint64_t(e);
            const unsigned ghost = static_cast<unsigned>(util::readBits(series.bits().words(), lastSlot, kKeyBits));
            // A ghost that happens to be a real key would rightly be found, and the reserved key
            // is no valid query, so both are skipped.
            if (maps[0].count(ghost) == 0 && ghost != kEmptyKey) {
                EXPECT_FALSE(series.lookup(ghost, where.first, where.second).first) << ghost;
            }
        }
    }
    // Without an overflowed bucket the loop would have checked nothing and passed.
    EXPECT_GT(overflowed, 0u);
}

TEST(CompactIntCodedHashMapSeries, EntryWidthLimit) {
    const std::vector<Map> maps = {{{1, 2}}};
    // 31 + 31 = 62 bits just fits the space of the filter, which the eighth entry has to share;
    // one more key bit below is refused.
    EXPECT_NO_THROW(CompactIntCodedHashMapSeries(maps, 0xffffffffu, 31, 31, kBuilder));
    try {
        CompactIntCodedHashMapSeries(maps, 0xffffffffu, 32, 31, kBuilder);
        ADD_FAILURE();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "The filter size (in bits) must be at least as large as an entry (in bits).62<63");
    }
}

TEST(CompactIntCodedHashMapSeries, ProgressIsLoggedLargestMapsFirst) {
    std::mt19937 rng(3);
    std::vector<Map> maps;
    for (int i = 0; i < 100; ++i) {
        // Maps 0, 10, ..., 90 get 65 to 155 entries and need tables; the other ninety hold three
        // entries each.
        maps.push_back(randomMap(i % 10 == 0 ? 65 + i : 3, rng));
    }
    std::ostringstream captured;
    std::streambuf *previous = std::cout.rdbuf(captured.rdbuf());
    const CompactIntCodedHashMapSeries series(maps, kEmptyKey, kKeyBits, kValueBits, kBuilder);
    // Restored before the first ASSERT, which could leave the test while std::cout still points at
    // a local buffer.
    std::cout.rdbuf(previous);
    std::vector<std::string> lines;
    std::istringstream text(captured.str());
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    // One line per large map: the ninety small ones account for the first 90%, and the figure then
    // rises by one to 99%.
    ASSERT_EQ(lines.size(), 10u) << captured.str();
    EXPECT_EQ(lines.front(), "I: Hash map series construction 90% complete.");
    EXPECT_EQ(lines.back(), "I: Hash map series construction 99% complete.");
    expectSameAsMaps(series, maps);
}

TEST(CompactIntCodedHashMapSeries, RecordsThatReadOutsideTheirBitsAreRefused) {
    const auto maps = sampleMaps();
    const CompactIntCodedHashMapSeries series(maps, kEmptyKey, kKeyBits, kValueBits, kBuilder);
    struct Damage {
        const char *name;
        void (*apply)(CompactIntCodedHashMapSeriesDataT &);
    };
    // Each change breaks one relation between the fields, such as a bucket larger than the whole
    // bit set or a key wider than 32 bits.
    const std::vector<Damage> damages = {
        {"bits cut short", [](CompactIntCodedHashMapSeriesDataT &o) { o.bits->num_bits /= 2; }},
        {"no bucket", [](CompactIntCodedHashMapSeriesDataT &o) { o.bucket_bits = 1u << 30; }},
        {"bucket bits 0", [](CompactIntCodedHashMapSeriesDataT &o) { o.bucket_bits = 0; }},
        {"wide keys", [](CompactIntCodedHashMapSeriesDataT &o) { o.key_bits = 40; }},
        {"no entry width", [](CompactIntCodedHashMapSeriesDataT &o) { o.key_bits = o.value_bits = 0; }},
        {"filter outside", [](CompactIntCodedHashMapSeriesDataT &o) { o.filter_size = 100; }},
        {"slots outside", [](CompactIntCodedHashMapSeriesDataT &o) { o.bucket_size = 9; }},
    };
    for (const auto &d : damages) {
        auto object = series.toCompactIntCodedHashMapSeriesDataT();
        d.apply(object);
        // The word count is brought back in line with the new bit count, so that the bit set
        // itself is consistent and the refusal has to come from the series.
        if (object.bits->num_bits != series.bits().size()) {
            object.bits->words.resize(object.bits->num_bits / 64 + 1);
        }
        std::istringstream in(pack(object));
        std::shared_ptr<serialization::DataHolder> holder;
        const auto *record = serialization::loadFromStream<CompactIntCodedHashMapSeriesData>(in, holder);
        // Braces are needed here: with parentheses the statement would declare a variable named
        // record.
        EXPECT_THROW(CompactIntCodedHashMapSeries{record}, std::invalid_argument) << d.name;
    }
}

// Offsets of width 0 describe any number of empty maps in no bits at all;
// loading must not walk them.
TEST(CompactIntCodedHashMapSeries, ZeroWidthOffsetsAreEmptyMaps) {
    CompactIntCodedHashMapSeriesDataT object;
    object.bits = std::make_shared<serialization::BitSetDataT>();
    object.bits->words = {0};
    object.map_offsets = std::make_shared<serialization::CompactIntegerArrayDataT>();
    object.map_offsets->size = 0xffffffffu;
    object.map_offsets->bitset = std::make_shared<serialization::BitSetDataT>();
    object.map_offsets->bitset->words = {0};
    object.key_bits = kKeyBits;
    object.value_bits = kValueBits;
    std::istringstream in(pack(object));
    std::shared_ptr<serialization::DataHolder> holder;
    const CompactIntCodedHashMapSeries series(serialization::loadFromStream<CompactIntCodedHashMapSeriesData>(in, holder));
    // Each map lies between two neighbouring offsets, so 4294967295 offsets describe 4294967294
    // maps.
    EXPECT_EQ(series.numMaps(), 0xfffffffeu);
    const auto where = series.locate(123456789);
    EXPECT_EQ(where.second, 0u);
    EXPECT_FALSE(series.lookup(5, where.first, where.second).first);
}

}  // namespace
}  // namespace hashing
}  // namespace compact
