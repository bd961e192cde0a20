/*
 * Checks integer arrays packed at a fixed number of bits per entry, both plain and with a common
 * offset subtracted. The cases cover how the width is chosen or given, entries that cross 64-bit
 * words, and the limits of the element types. Stored records are written and read back, some after
 * a field has been damaged or removed, to show that loading refuses what it cannot read within
 * bounds.
 */
#include "compact/array/compact_integer_array.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include "compact/serialization/transform.h"

namespace compact {
namespace array {
namespace {

// The marker returned when nothing is thrown makes a missing exception fail the text comparison
// instead of passing unnoticed.
template <typename F>
std::string messageOf(F &&f) {
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(no exception)";
}

TEST(CompactIntegerArray, AutomaticWidth) {
    // The expected widths follow ceilLog2(max) + 1, with 1 for a maximum of 0. So 3 takes three
    // bits although two would hold it, 4 also takes three, and 5 takes four.
    const std::vector<std::pair<unsigned, unsigned>> cases = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 3},
                                                              {5, 4}, {8, 4}, {9, 5}, {1u << 31, 32}};
    for (const auto &c : cases) {
        EXPECT_EQ(CompactIntegerArray<unsigned int>(std::vector<unsigned>{c.first}).bitsPerEntry(), c.second)
            << c.first;
    }
    // With no entries there is no maximum, and the width is 0.
    const CompactIntegerArray<unsigned int> empty(std::vector<unsigned>{});
    EXPECT_EQ(empty.bitsPerEntry(), 0u);
    EXPECT_EQ(empty.size(), 0u);

    // By the same rule 2^31 + 1 needs 33 bits, more than a 32-bit element may use, so it is
    // refused although the value itself fits the type. The 64-bit array below accepts a width of
    // 33.
    EXPECT_EQ(messageOf([] { CompactIntegerArray<unsigned int>(std::vector<unsigned>{(1u << 31) + 1}); }),
              "CompactIntegerArray: bits_per_entry is too large: 33");
    const CompactIntegerArray<unsigned long long> wide(std::vector<unsigned long long>{1ull << 32, 5});
    EXPECT_EQ(wide.bitsPerEntry(), 33u);
    EXPECT_EQ(wide.get(0), 1ull << 32);
    EXPECT_EQ(wide.get(1), 5u);
}

TEST(CompactIntegerArray, GivenWidth) {
    // The largest width allowed is that of the element type: 32 bits for unsigned int and 64 for
    // unsigned long long.
    EXPECT_EQ(messageOf([] { CompactIntegerArray<unsigned int>(std::vector<unsigned>{1}, 33); }),
              "CompactIntegerArray: bits_per_entry is too large: 33");
    EXPECT_EQ(messageOf([] { CompactIntegerArray<unsigned long long>(std::vector<unsigned long long>{1}, 65); }),
              "CompactIntegerArray: bits_per_entry is too large: 65");
    // Values too large for a given width lose their high bits without an error: at 4 bits, 17
    // becomes 1 and 255 becomes 15.
    const CompactIntegerArray<unsigned int> narrow(std::vector<unsigned>{5, 17, 255}, 4);
    EXPECT_EQ(narrow.get(0), 5u);
    EXPECT_EQ(narrow.get(1), 1u);
    EXPECT_EQ(narrow.get(2), 15u);
    const CompactIntegerArray<unsigned int> zero(std::vector<unsigned>{5, 6}, 0);
    EXPECT_EQ(zero.get(1), 0u);
    // At 64 bits an entry fills a whole word, the case where a mask made by shifting a one by the
    // width would be undefined.
    const CompactIntegerArray<unsigned long long> full(std::vector<unsigned long long>{~0ull, 1ull << 63}, 64);
    EXPECT_EQ(full.get(0), ~0ull);
    EXPECT_EQ(full.get(1), 1ull << 63);
}

TEST(CompactIntegerArray, EntriesStraddlingWordsReadBack) {
    std::vector<unsigned> values(40);
    for (unsigned i = 0; i < values.size(); ++i) {
        // The modulus 128 keeps each value within the 7 bits given below, so a difference can only
        // come from packing or reading.
        values[i] = (i * 37 + 11) % 128;
    }
    const CompactIntegerArray<unsigned int> array(values, 7);
    for (unsigned i = 0; i < values.size(); ++i) {
        EXPECT_EQ(array.get(i), values[i]) << i;  // index 9 covers bits 63..69
    }
    std::mt19937_64 rng(1);
    for (unsigned width : {1u, 13u, 31u, 32u}) {
        std::vector<unsigned> random(500);
        for (auto &v : random) {
            // Masking to the width keeps the expected values equal to what can be stored at it.
            v = static_cast<unsigned>(rng()) & static_cast<unsigned>(util::lowMask(width));
        }
        const CompactIntegerArray<unsigned int> packed(random, width);
        for (unsigned i = 0; i < random.size(); ++i) {
            ASSERT_EQ(packed.get(i), random[i]) << width << " " << i;
        }
    }
}

TEST(CompactIntegerArrayWithOffset, OffsetsAndWidths) {
    // Entries are stored relative to the minimum, so -5 and 3 become 0 and 8, and 8 takes four
    // bits.
    const CompactIntegerArrayWithOffset<int> small(std::vector<int>{-5, 3});
    EXPECT_EQ(small.offset(), -5);
    EXPECT_EQ(small.bitsPerEntry(), 4u);
    EXPECT_EQ(small.get(0), -5);
    EXPECT_EQ(small.get(1), 3);

    // A span of 2^31, from the smallest int to 0, is refused, while the next case, one smaller, is
    // accepted and reads back.
    EXPECT_EQ(messageOf([] { CompactIntegerArrayWithOffset<int>(std::vector<int>{std::numeric_limits<int>::min(), 0}); }),
              "CompactIntegerArray: bits_per_entry is too large: 33");
    const CompactIntegerArrayWithOffset<int> extreme(std::vector<int>{std::numeric_limits<int>::min(), -1});
    EXPECT_EQ(extreme.get(0), std::numeric_limits<int>::min());
    EXPECT_EQ(extreme.get(1), -1);

    // For empty input the width is 1, unlike the plain array's 0, and the offset is the largest
    // value of the element type.
    const CompactIntegerArrayWithOffset<int> emptyInt(std::vector<int>{});
    EXPECT_EQ(emptyInt.bitsPerEntry(), 1u);
    EXPECT_EQ(emptyInt.offset(), std::numeric_limits<int>::max());
    const CompactIntegerArrayWithOffset<unsigned long long> emptyLong(std::vector<unsigned long long>{});
    EXPECT_EQ(emptyLong.bitsPerEntry(), 1u);
    EXPECT_EQ(emptyLong.offset(), ~0ull);

    // The minimum need not come first. Taking 2^40 off leaves 3 and 0, so three bits are enough
    // for numbers that would otherwise take more than 40.
    const CompactIntegerArrayWithOffset<unsigned long long> big(std::vector<unsigned long long>{(1ull << 40) + 3, 1ull << 40});
    EXPECT_EQ(big.offset(), 1ull << 40);
    EXPECT_EQ(big.bitsPerEntry(), 3u);
    EXPECT_EQ(big.get(0), (1ull << 40) + 3);
}

TEST(CompactIntegerArrayWithOffset, StreamRoundTripAndRecordContents) {
    std::stringstream stream;
    const CompactIntegerArrayWithOffset<unsigned long long> original(std::vector<unsigned long long>{100, 90, 1ull << 35});
    original.write(stream);
    const std::string bytes = stream.str();
    // In a size-prefixed FlatBuffer the four-byte identifier follows the size and the root offset,
    // four bytes each, so it starts at byte 8.
    EXPECT_EQ(bytes.substr(8, 4), "CIWO");
    const CompactIntegerArrayWithOffset<unsigned long long> loaded(stream);
    EXPECT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded.offset(), 90u);
    EXPECT_EQ(loaded.bitsPerEntry(), original.bitsPerEntry());
    EXPECT_EQ(loaded.get(2), 1ull << 35);

    const auto record = original.toCompactIntegerArrayWithOffsetDataT();
    EXPECT_EQ(record->type, serialization::ValueType::UnsignedLong);
    // The offset is stored as raw bytes with the lowest first, as many as the element type has:
    // eight here, with 90 in the first.
    EXPECT_EQ(record->offset, (std::vector<uint8_t>{90, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(CompactIntegerArrayWithOffset, ForeignElementTypeAndShortOffsetAreRefused) {
    // The record names its element type, and reading int data as unsigned int is refused even
    // though both are 32 bits wide.
    std::stringstream stream;
    CompactIntegerArrayWithOffset<int>(std::vector<int>{-1, 1}).write(stream);
    EXPECT_EQ(messageOf([&] { CompactIntegerArrayWithOffset<unsigned int>{stream}; }),
              "You are trying to read an array of type Integer into a compact integer array with offset of type j");

    auto record = CompactIntegerArrayWithOffset<unsigned int>(std::vector<unsigned>{1, 2}).toCompactIntegerArrayWithOffsetDataT();
    // Two bytes are too few for a 32-bit offset, so loading must throw and not read past the
    // vector.
    record->offset.resize(2);
    std::stringstream shortOffset;
    serialization::writeToStream(*record, serialization::kCompactIntegerArrayWithOffsetId, shortOffset);
    EXPECT_THROW(CompactIntegerArrayWithOffset<unsigned int>{shortOffset}, std::invalid_argument);

    // The offset gets its full length back first, so that the absent array is the only thing left
    // to fail on.
    record->offset.resize(4);
    record->array.reset();
    std::stringstream noArray;
    serialization::writeToStream(*record, serialization::kCompactIntegerArrayWithOffsetId, noArray);
    EXPECT_EQ(messageOf([&] { CompactIntegerArrayWithOffset<unsigned int>{noArray}; }),
              "Null pointer in src/array/transform line 65");
}

TEST(CompactIntegerArray, RecordChecks) {
    // The cast names the record pointer type, so the constructor that takes a stored record is the
    // one tested.
    EXPECT_EQ(messageOf([] { CompactIntegerArray<unsigned int>(static_cast<const serialization::CompactIntegerArrayData *>(nullptr)); }),
              "Null pointer in src/array/transform line 59");
    EXPECT_EQ(messageOf([] {
                  CompactIntegerArrayWithOffset<int>(
                      static_cast<const serialization::CompactIntegerArrayWithOffsetData *>(nullptr));
              }),
              "Null pointer in src/array/transform line 130");

    // Entries that would reach past the stored bits, or wider than the type.
    for (auto change : {std::pair<uint32_t, uint32_t>{100, 7}, std::pair<uint32_t, uint32_t>{3, 40}}) {
        auto record = CompactIntegerArray<unsigned int>(std::vector<unsigned>{1, 2, 3}, 7).toCompactIntegerArrayDataT();
        record->size = change.first;
        record->bits_per_entry = change.second;
        std::stringstream stream;
        serialization::writeToStream(*record, serialization::kCompactIntegerArrayId, stream);
        EXPECT_THROW(CompactIntegerArray<unsigned int>{stream}, std::invalid_argument) << change.first;
    }
    auto record = CompactIntegerArray<unsigned int>(std::vector<unsigned>{1, 2, 3}).toCompactIntegerArrayDataT();
    // The bit set is still present but has no words, while the record goes on claiming three
    // entries, so the length check has to catch it. Removing the bit set altogether, as done next,
    // runs into a null check with its own text.
    record->bitset->words.clear();
    std::stringstream stream;
    serialization::writeToStream(*record, serialization::kCompactIntegerArrayId, stream);
    EXPECT_THROW(CompactIntegerArray<unsigned int>{stream}, std::invalid_argument);
    record->bitset.reset();
    std::stringstream noBits;
    serialization::writeToStream(*record, serialization::kCompactIntegerArrayId, noBits);
    EXPECT_EQ(messageOf([&] { CompactIntegerArray<unsigned int>{noBits}; }), "Null pointer in src/util/transform line 95");
}

// Two arrays are built separately from equal input, so leftover memory in unused bits or padding
// of either one would show up as a difference in the written bytes.
TEST(CompactIntegerArray, SameInputGivesTheSameBytes) {
    std::vector<unsigned> values(3000);
    for (unsigned i = 0; i < values.size(); ++i) {
        values[i] = i * i % 4099;
    }
    std::stringstream a;
    std::stringstream b;
    CompactIntegerArray<unsigned int>(values).write(a);
    CompactIntegerArray<unsigned int>(values).write(b);
    EXPECT_EQ(a.str(), b.str());
}

}  // namespace
}  // namespace array
}  // namespace compact
