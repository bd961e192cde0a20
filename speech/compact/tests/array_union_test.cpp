/*
 * Checks that each kind of integer array in the stored union loads back with its values and its
 * encoding, and that quantized vectors turn codes into floats as min + step * code. Most cases go
 * through one helper that packs a union into a vector record, keeps the bytes and returns a
 * pointer into them. Failure cases compare the full exception text, so wording and numbers in
 * those messages are part of what is tested.
 */
#include "compact/array/array_union.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "compact/array/compact_integer_array.h"
#include "compact/array/encoded_arrays.h"
#include "compact/array/sparse_array.h"
#include "compact/serialization/transform.h"
#include "encoding_helpers.h"

namespace compact {
namespace array {
namespace {

// Turning the outcome into a string lets one comparison cover both a wrong message and a missing
// throw, which shows up as the fixed marker. Exceptions not derived from std::exception pass
// through.
template <typename F>
std::string messageOf(F &&f) {
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(no exception)";
}

// A vector array over the given union of codes, written and loaded back.
struct StoredVectors {
    // The record points into these bytes, so the struct has to outlive every use of the record and
    // of arrays built on it.
    std::string bytes;
    const serialization::GeometricVectorArrayData *record = nullptr;
};

StoredVectors storeVectors(uint32_t dimension, serialization::DataArrayDataUnion codes, float step, float min) {
    serialization::GeometricVectorArrayDataT object;
    object.dimension = dimension;
    object.values = std::make_shared<serialization::QuantizedFloatArrayDataT>();
    object.values->step = step;
    object.values->min = min;
    object.values->codes = std::move(codes);
    flatbuffers::FlatBufferBuilder builder;
    builder.FinishSizePrefixed(serialization::GeometricVectorArrayData::Pack(builder, &object));
    StoredVectors stored;
    stored.bytes.assign(reinterpret_cast<const char *>(builder.GetBufferPointer()), builder.GetSize());
    // The root is taken from the copied bytes and not from the builder, whose buffer is freed when
    // this function returns.
    stored.record = flatbuffers::GetSizePrefixedRoot<serialization::GeometricVectorArrayData>(stored.bytes.data());
    return stored;
}

TEST(ArrayUnion, EveryMemberLoadsAsUnsignedArray) {
    // The sequence never decreases because Elias-Fano coding requires that; the repeated 3 and 9
    // cover equal neighbours.
    const std::vector<uint32_t> values = {0, 3, 3, 9, 9, 27};
    std::vector<serialization::DataArrayDataUnion> unions;
    unions.push_back(CompactIntegerArray<unsigned int>(values).toDataArrayDataUnion());
    unions.push_back(CompactIntegerArrayWithOffset<unsigned int>(values).toDataArrayDataUnion());
    serialization::DataArrayDataUnion eliasFano;
    eliasFano.Set(std::move(*testing::eliasFano(values, 2)));
    unions.push_back(std::move(eliasFano));
    unions.push_back(SparseArray<unsigned int>(values).toDataArrayDataUnion());
    for (auto &u : unions) {
        // The type is read before the move, which leaves the source union empty with its type
        // reset to NONE.
        const auto type = u.type;
        const StoredVectors stored = storeVectors(1, std::move(u), 1.0f, 0.0f);
        const auto *quantized = stored.record->values();
        const auto loaded = loadDataArray(quantized->codes_type(), quantized->codes());
        ASSERT_EQ(loaded->size(), values.size()) << int(type);
        for (uint32_t i = 0; i < values.size(); ++i) {
            EXPECT_EQ(loaded->get(i), values[i]) << int(type) << " " << i;
        }
        // Converting back to a union shows that the loaded array kept its encoding and was not
        // replaced by another one holding equal values.
        EXPECT_EQ(loaded->toDataArrayDataUnion().type, type);
    }
}

TEST(ArrayUnion, UnknownMembersAndForeignElementTypes) {
    CompactIntegerArray<unsigned int> codes(std::vector<unsigned>{1});
    const auto record = codes.toCompactIntegerArrayDataT();
    // The dummy only supplies a non-null pointer, so the failure comes from the unhandled enum
    // value 7 and not from a null check.
    EXPECT_EQ(messageOf([] {
                  int dummy = 0;
                  loadDataArray(static_cast<serialization::DataArrayData>(7), &dummy);
              }),
              "Missing case for one of the DataArrayData enum values (7)");
    EXPECT_EQ(messageOf([] { loadDataArray(serialization::DataArrayData::CompactIntegerArrayData, nullptr); }),
              "Null pointer in src/array/transform line 174");

    // The element type is stored with the codes, so signed codes are refused when the vector array
    // asks for unsigned ones, whatever their values are.
    const StoredVectors signedCodes =
        storeVectors(1, CompactIntegerArrayWithOffset<int>(std::vector<int>{-1, 2}).toDataArrayDataUnion(), 1, 0);
    EXPECT_EQ(messageOf([&] { GeometricVectorArray{signedCodes.record}; }),
              "You are trying to read an array of type Integer into a compact integer array with offset of type j");
}

TEST(QuantizedVectors, CoordinatesAndConversionBack) {
    // Four codes at dimension 2 make two vectors. With step 0.5 and min -1, codes 0 and 4 give -1
    // and -1 + 2 = 1, while codes 2 and 1 give 0 and -0.5.
    const StoredVectors stored =
        storeVectors(2, CompactIntegerArray<unsigned int>(std::vector<unsigned>{0, 4, 2, 1}).toDataArrayDataUnion(),
                     0.5f, -1.0f);
    const GeometricVectorArray vectors(stored.record);
    EXPECT_EQ(vectors.size(), 2u);
    EXPECT_EQ(geometric::readQuantizedVector(vectors, 0), (std::vector<float>{-1.0f, 1.0f}));
    EXPECT_EQ(geometric::readQuantizedVector(vectors, 1), (std::vector<float>{0.0f, -0.5f}));

    // The second trip stores the object form again, so a lost step, min or dimension would show as
    // different coordinates.
    const auto object = vectors.toGeometricVectorArrayDataT();
    const StoredVectors again = storeVectors(object->dimension, object->values->codes, object->values->step,
                                             object->values->min);
    const GeometricVectorArray reloaded(again.record);
    for (uint32_t v = 0; v < 2; ++v) {
        EXPECT_EQ(geometric::readQuantizedVector(reloaded, v), geometric::readQuantizedVector(vectors, v));
    }
}

TEST(QuantizedVectors, MissingParts) {
    EXPECT_EQ(messageOf([] { GeometricVectorArray(nullptr); }), "Null pointer in src/array/transform line 350");
    // Only the values table is left out, which gets past the null check on the record itself and
    // reaches the next one.
    serialization::GeometricVectorArrayDataT noValues;
    noValues.dimension = 3;
    flatbuffers::FlatBufferBuilder builder;
    builder.FinishSizePrefixed(serialization::GeometricVectorArrayData::Pack(builder, &noValues));
    const auto *record = flatbuffers::GetSizePrefixedRoot<serialization::GeometricVectorArrayData>(builder.GetBufferPointer());
    EXPECT_EQ(messageOf([&] { GeometricVectorArray{record}; }), "Null pointer in src/array/transform line 458");
    // A default union has type NONE and no value, so the values table exists but its codes are
    // null. The expected text is the one loadDataArray gives for a null pointer.
    const StoredVectors noCodes = storeVectors(3, serialization::DataArrayDataUnion(), 1, 0);
    EXPECT_EQ(messageOf([&] { GeometricVectorArray{noCodes.record}; }), "Null pointer in src/array/transform line 174");
}

}  // namespace
}  // namespace array
}  // namespace compact
