/*
 * Checks that the Elias-Fano, Fredriksson-Nikitin and Pfor arrays decode what was encoded and
 * refuse damaged records. A test packs plain values into an unpacked record, sends it through a
 * stream with stored, builds the array from the loaded table and its holder, and compares get(i)
 * with the source values. For the refusals the unpacked record is altered before it is stored, and
 * the array's constructor has to throw.
 */
#include "compact/array/encoded_arrays.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <vector>

#include "compact/serialization/transform.h"
#include "encoding_helpers.h"

namespace compact {
namespace array {
namespace {

using testing::eliasFano;
using testing::fredrikssonNikitin;

// Returns a marker text when nothing is thrown, so a missing exception shows up as a mismatch with
// the expected message. An exception not derived from std::exception passes through.
template <typename F>
std::string messageOf(F &&f) {
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(no exception)";
}

// Writes the object to a stream and loads it back as record R with its holder.
template <typename R, typename ObjectT>
const R *stored(const ObjectT &object, const char *id, std::shared_ptr<serialization::DataHolder> &holder) {
    // The stream ends with this call, so what the returned table needs afterwards must be owned by
    // the holder. Callers hand both to the array.
    std::stringstream stream;
    serialization::writeToStream(object, id, stream);
    return serialization::loadFromStream<R>(stream, holder);
}

TEST(EliasFanoArray, DecodesAgainstTheValues) {
    std::mt19937 rng(9);
    std::vector<uint32_t> values;
    uint32_t v = 0;
    for (int i = 0; i < 10000; ++i) {
        // Steps of 0 to 49 keep the values non-decreasing, as the encoding needs, and allow
        // repeats. The last value is at most 490000.
        v += rng() % 50;
        values.push_back(v);
    }
    // With 0 low bits a value sits wholly in the high parts. With 20 the high parts are all 0,
    // since 490000 is below 2^20 = 1048576, and the encoder sets high_bits to 0.
    for (unsigned low : {0u, 3u, 5u, 20u}) {
        std::shared_ptr<serialization::DataHolder> holder;
        const auto *record = stored<serialization::EliasFanoData>(*eliasFano(values, low), serialization::kEliasFanoId, holder);
        const EliasFanoArray<unsigned int> array(record, holder);
        ASSERT_EQ(array.size(), values.size());
        for (uint32_t i = 0; i < values.size(); ++i) {
            ASSERT_EQ(array.get(i), values[i]) << "low=" << low << " i=" << i;
        }
    }
}

TEST(EliasFanoArray, WithoutHighPartsReturnsTheLowParts) {
    std::shared_ptr<serialization::DataHolder> holder;
    const auto *record =
        stored<serialization::EliasFanoData>(*eliasFano({1, 2, 7, 7}, 3), serialization::kEliasFanoId, holder);
    EXPECT_EQ(record->high_bits(), 0u);
    const EliasFanoArray<unsigned int> array(record, holder);
    EXPECT_EQ(array.get(2), 7u);
    EXPECT_EQ(array.get(3), 7u);
}

// Each case damages one part of a fresh record. Clearing the words also gives a null pointer
// message, because packing leaves an empty vector out of the table. The size case claims 1000
// parts of 4 bits, 4000 bits, where the three values filled 12.
TEST(EliasFanoArray, MissingPartsInLoaderOrder) {
    const std::vector<std::pair<void (*)(serialization::EliasFanoDataT &), std::string>> cases = {
        {[](serialization::EliasFanoDataT &r) { r.lower.reset(); }, "Null pointer in src/array/transform line 261"},
        {[](serialization::EliasFanoDataT &r) { r.upper.reset(); }, "Null pointer in src/array/transform line 263"},
        {[](serialization::EliasFanoDataT &r) { r.upper->words.clear(); },
         "Null pointer in src/array/transform line 264"},
        {[](serialization::EliasFanoDataT &r) { r.size = 1000; },
         "EliasFanoData: lower bits do not hold 1000 parts of 4 bits"},
    };
    for (const auto &c : cases) {
        auto record = eliasFano({1, 9, 40}, 4);
        c.first(*record);
        std::shared_ptr<serialization::DataHolder> holder;
        const auto *loaded = stored<serialization::EliasFanoData>(*record, serialization::kEliasFanoId, holder);
        EXPECT_EQ(messageOf([&] { EliasFanoArray<unsigned int>(loaded, holder); }), c.second);
    }
    EXPECT_EQ(messageOf([] { EliasFanoArray<unsigned int>(nullptr); }), "Null pointer in src/array/transform line 239");
}

TEST(FredrikssonNikitinArray, DecodesVariableLengthCodes) {
    std::mt19937 rng(4);
    // The fixed values cover the edges: 0 has no code, 1 and 2 take one bit each, 6 takes three
    // and 0xFFFFFFFF all 32. The code ends run 0, 3, 4, 4, 4, 36, 37; a value whose end equals the
    // one before it reads 0.
    std::vector<uint32_t> values = {0, 6, 1, 0, 0, 0xFFFFFFFFu, 2};
    for (int i = 0; i < 3000; ++i) {
        // Shifts of 0 to 31 spread the values over the code widths; unshifted ones would nearly
        // all need close to 32 bits.
        values.push_back(rng() >> (rng() % 32));
    }
    std::shared_ptr<serialization::DataHolder> holder;
    const auto *record = stored<serialization::FredrikssonNikitinArrayData>(*fredrikssonNikitin(values),
                                                                           serialization::kFredrikssonNikitinId, holder);
    const FredrikssonNikitinArray<unsigned int> array(record, holder);
    for (uint32_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(array.get(i), values[i]) << i;
    }
    // A width-3 code holding 5 reads 6 (index 1); the empty code reads 0.
    EXPECT_EQ(array.get(1), 6u);
    EXPECT_EQ(array.get(0), 0u);
}

TEST(FredrikssonNikitinArray, CodesOutsideTheCodeBitsAreRefused) {
    auto record = fredrikssonNikitin({5, 9, 300});
    // The codes are 4, 8 and 299 in 3, 4 and 9 bits, so they end at 3, 7 and 16. The bounds keep
    // these ends, and with 4 bits left the second code already runs past them.
    record->codes->num_bits = 4;
    record->codes->words.resize(1);
    std::shared_ptr<serialization::DataHolder> holder;
    const auto *loaded = stored<serialization::FredrikssonNikitinArrayData>(*record, serialization::kFredrikssonNikitinId,
                                                                           holder);
    EXPECT_THROW(FredrikssonNikitinArray<unsigned int>(loaded, holder), std::invalid_argument);
    EXPECT_EQ(messageOf([] { FredrikssonNikitinArray<unsigned int>(nullptr); }),
              "Null pointer in src/array/transform line 299");
}

// One block to encode. A plain value is base + low; an exception is (high << width) + low, without
// the base.
struct PforBlock {
    uint32_t base;
    unsigned width;
    std::vector<uint32_t> lows;                             // block_size of them
    std::vector<std::pair<uint32_t, uint32_t>> exceptions;  // (index, high part)
};

// Writes each block as 32 bits of base, 8 of width, 8 of exception count, the lows, all exception
// indices, then all high parts. The size is passed separately because the last block may end in
// padding. Starts are stored in 20 bits, so each must be below 2^20.
std::shared_ptr<serialization::PforDataT> pfor(const std::vector<PforBlock> &blocks, uint32_t blockSize,
                                               unsigned exceptionBits, uint32_t size) {
    util::BitSetBuilder bits;
    std::vector<uint32_t> starts;
    for (const auto &block : blocks) {
        starts.push_back(bits.size());
        bits.appendBits(block.base, 32);
        bits.appendBits(block.width, 8);
        bits.appendBits(block.exceptions.size(), 8);
        for (uint32_t low : block.lows) {
            bits.appendBits(low, block.width);
        }
        for (const auto &e : block.exceptions) {
            bits.appendBits(e.first, exceptionBits);
        }
        for (const auto &e : block.exceptions) {
            // The high part gets the bits the low leaves over: 29 at width 3, none at width 32.
            bits.appendBits(e.second, 32 - block.width);
        }
    }
    util::BitSetBuilder offsets;
    for (uint32_t s : starts) {
        offsets.appendBits(s, 20);
    }
    auto record = std::make_shared<serialization::PforDataT>();
    record->size = size;
    record->block_size = blockSize;
    record->reserved = 77;
    record->offset_bits = 20;
    record->exception_index_bits = exceptionBits;
    record->blocks = bits.toBitSetDataT();
    record->block_offsets = offsets.toBitSetDataT();
    return record;
}

TEST(Pfor, BlocksWithAndWithoutExceptions) {
    // The blocks take 64, 122 and 178 bits, so they start at 0, 64 and 186. In the third, the
    // exception at width 32 is the low alone; adding the base 9 would give 0xFFFFFFF9.
    const std::vector<PforBlock> blocks = {
        {1000, 4, {1, 2, 3, 15}, {}},
        {50, 3, {7, 0, 5, 2}, {{1, 0x1234}, {3, 1}}},
        {9, 32, {0xFFFFFFF0u, 4, 0, 0}, {{0, 0}}},
    };
    std::shared_ptr<serialization::DataHolder> holder;
    // Three blocks of 4 have 12 slots, but the size is 11: the last low is padding.
    const auto *record = stored<serialization::PforData>(*pfor(blocks, 4, 2, 11), serialization::kPforId, holder);
    const Pfor<unsigned int> array(record, holder);
    const std::vector<uint32_t> expected = {1001, 1002, 1003, 1015,              // base + low
                                            57, (0x1234u << 3) + 0, 55, (1u << 3) + 2,  // exceptions skip the base
                                            0xFFFFFFF0u, 13, 9};
    for (uint32_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(array.get(i), expected[i]) << i;
    }
    EXPECT_EQ(array.toPforDataT()->reserved, 77u);
}

TEST(Pfor, BlocksReachingPastTheBitsAreRefused) {
    // The block takes 48 + 32 + 2 + 24 = 106 bits. Dropping one cuts into the exception's high
    // part, so a check of the lows alone would not notice.
    const std::vector<PforBlock> blocks = {{0, 8, {1, 2, 3, 4}, {{2, 5}}}};
    auto record = pfor(blocks, 4, 2, 4);
    record->blocks->num_bits -= 1;
    std::shared_ptr<serialization::DataHolder> holder;
    const auto *shortBlocks = stored<serialization::PforData>(*record, serialization::kPforId, holder);
    EXPECT_THROW(Pfor<unsigned int>(shortBlocks, holder), std::invalid_argument);

    auto zero = pfor(blocks, 4, 2, 4);
    zero->block_size = 0;
    const auto *zeroBlocks = stored<serialization::PforData>(*zero, serialization::kPforId, holder);
    EXPECT_THROW(Pfor<unsigned int>(zeroBlocks, holder), std::invalid_argument);
}

}  // namespace
}  // namespace array
}  // namespace compact
