/*
 * Checks a sparse array built from a dense vector: which elements it stores, what it gives back by
 * index, and whether it survives being written and loaded again. The tests use the constructors,
 * the readers by index, both forms of write and the record object. The last test works backwards:
 * it damages copies of a good record, serializes them and expects the loading constructor to
 * throw. Some messages are compared in full, so rewording one in the library breaks a test here.
 */
#include "compact/array/sparse_array.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <vector>

#include "compact/serialization/transform.h"
#include "port/testing/temp_root.h"

namespace compact {
namespace array {
namespace {

// Returns a fixed text when nothing is thrown, so that a missing exception can be told from one
// with an empty message.
template <typename F>
std::string messageOf(F &&f) {
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(no exception)";
}

TEST(SparseArray, FloatsAtOrBelowEpsilonAreDropped) {
    // Magnitude decides, not sign: -3.0f stays while -0.0f goes. Epsilon itself is dropped and
    // twice epsilon kept, which leaves three stored elements out of seven.
    const SparseArray<float> array(std::vector<float>{0.0f, 2.5f, 1e-8f, -3.0f, -0.0f, std::numeric_limits<float>::epsilon(), std::numeric_limits<float>::epsilon() * 2});
    EXPECT_EQ(array.size(), 7u);
    EXPECT_EQ(array.storedCount(), 3u);
    const std::vector<float> expected = {0.0f, 2.5f, 0.0f, -3.0f, 0.0f, 0.0f, std::numeric_limits<float>::epsilon() * 2};
    for (uint32_t i = 0; i < expected.size(); ++i) {
        // The tolerance is 4 units in the last place, far less than the distance of 1e-8 from
        // zero, so a dropped element has to read back as zero.
        EXPECT_FLOAT_EQ(array.get(i), expected[i]) << i;
    }
}

TEST(SparseArray, RoundTripsThroughFileAndStream) {
    port::testing::TempRoot root("cmpx");
    std::vector<int> values(5000, 0);
    // 2500 is not a multiple of 7, so none of the values written is zero: 715 entries, from -2500
    // at index 0 to 2498 at index 4998.
    for (size_t i = 0; i < values.size(); i += 7) {
        values[i] = static_cast<int>(i) - 2500;
    }
    const SparseArray<int> array(values);
    const std::string path = root.path() + "/a.spar";
    array.write(path);
    std::stringstream stream;
    array.write(stream);
    const SparseArray<int> fromFile(path);
    const SparseArray<int> fromStream(stream);
    for (uint32_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(fromFile.get(i), values[i]) << i;
        ASSERT_EQ(fromStream.get(i), values[i]) << i;
    }
    // A size prefix and a root offset of 4 bytes each come first, which puts the identifier at
    // byte 8.
    EXPECT_EQ(stream.str().substr(8, 4), "SPAR");
}

TEST(SparseArray, RecordContents) {
    const auto empty = SparseArray<int>(std::vector<int>{}).toSparseArrayDataT();
    EXPECT_EQ(empty->size, 0u);
    EXPECT_TRUE(empty->values.empty());
    EXPECT_EQ(empty->type, serialization::ValueType::Integer);

    const auto full = SparseArray<float>(std::vector<float>(1024, 1.5f)).toSparseArrayDataT();
    EXPECT_EQ(full->size, 1024u);
    // Values are raw bytes, 4 for each stored float.
    EXPECT_EQ(full->values.size(), 4u * 1024);
    EXPECT_EQ(full->values[0], 0x00);
    EXPECT_EQ(full->values[3], 0x3F);  // 1.5f = 0x3FC00000, little-endian
    EXPECT_EQ(full->values[2], 0xC0);
}

TEST(SparseArray, ForeignTypesAndIncompleteRecordsAreRefused) {
    std::stringstream floats;
    SparseArray<float>(std::vector<float>{1.0f}).write(floats);
    EXPECT_EQ(messageOf([&] { SparseArray<int>{floats}; }),
              "You are trying to read an array of type Float into a sparse array of type i");

    const auto base = SparseArray<int>(std::vector<int>{0, 4, 0, 5}).toSparseArrayDataT();
    struct Case {
        const char *name;
        void (*damage)(serialization::SparseArrayDataT &);
        const char *message;  // empty: any invalid_argument
    };
    // The base record stores the two ints 4 and 5 in 8 bytes, so 7 bytes cut the second one short.
    // Setting bit 0 changes the bitset alone and leaves the ranking as it was.
    const Case cases[] = {
        {"no bitset", [](serialization::SparseArrayDataT &r) { r.bitset.reset(); },
         "Null pointer in src/array/transform line 524"},
        {"no ranking", [](serialization::SparseArrayDataT &r) { r.ranking.reset(); },
         "Null pointer in src/array/transform line 526"},
        {"short values", [](serialization::SparseArrayDataT &r) { r.values.resize(7); }, ""},
        {"size beyond bits", [](serialization::SparseArrayDataT &r) { r.size = 100; }, ""},
        {"copies disagree", [](serialization::SparseArrayDataT &r) { r.bitset->words[0] |= 1; }, ""},
    };
    for (const auto &c : cases) {
        // Every case damages its own copy, so one case cannot influence the next.
        auto record = std::make_unique<serialization::SparseArrayDataT>(*base);
        c.damage(*record);
        std::stringstream stream;
        serialization::writeToStream(*record, serialization::kSparseArrayId, stream);
        const std::string message = messageOf([&] { SparseArray<int>{stream}; });
        if (*c.message != '\0') {
            EXPECT_EQ(message, c.message) << c.name;
        } else {
            EXPECT_NE(message, "(no exception)") << c.name;
        }
    }
    // The cast selects the constructor that takes a record pointer; a bare nullptr would not say
    // which one is meant.
    EXPECT_EQ(messageOf([] { SparseArray<int>(static_cast<const serialization::SparseArrayData *>(nullptr)); }),
              "Null pointer in src/array/transform line 513");
}

}  // namespace
}  // namespace array
}  // namespace compact
