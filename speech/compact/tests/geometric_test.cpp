#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "compact/array/array_union.h"
#include "compact/array/compact_integer_array.h"
#include "compact/geometric/geometric.h"
#include "compact/serialization/transform.h"

namespace compact {
namespace array {
namespace {

std::string errorOf(const std::function<void()> &body) {
    try {
        body();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "";
}

std::vector<unsigned> codesOf(const QuantizedFloatArray &a) {
    std::vector<unsigned> codes;
    for (uint32_t i = 0; i < a.size(); ++i) {
        codes.push_back(a.codes().get(i));
    }
    return codes;
}

TEST(QuantizedFloatArray, BinsFromTheSmallestToTheLargestValue) {
    struct Case {
        std::vector<float> values;
        unsigned bins;
        float min;
        float step;
        std::vector<unsigned> codes;
    };
    const Case cases[] = {
        {{-4, -3, -1}, 4, -4, 1, {0, 1, 3}},
        // Halfway cases round away from zero.
        {{0, 2.5f, 3}, 4, 0, 1, {0, 3, 3}},
        {{5, 5, 5}, 8, 5, 0, {0, 0, 0}},
        {{0.2f, 0.9f, 0.4f}, 2, 0.2f, 0.7f, {0, 1, 0}},
    };
    for (const auto &c : cases) {
        const QuantizedFloatArray a(c.values, c.bins);
        EXPECT_EQ(a.min(), c.min);
        EXPECT_FLOAT_EQ(a.step(), c.step);
        EXPECT_EQ(codesOf(a), c.codes);
    }
    const QuantizedFloatArray exact({-4, -3, -1}, 4);
    EXPECT_EQ(exact.get(2), -1.0f);
    for (unsigned bins : {0u, 1u}) {
        EXPECT_EQ(errorOf([&] { QuantizedFloatArray({1, 2}, bins); }),
                  "Quantized Float Array: num_bins must be greater than 1.");
    }
}

TEST(GeometricVectorArray, BuildReadStoreAndLoad) {
    const std::vector<std::vector<float>> vectors = {{0, 1}, {2, 3}, {-1, 0.5f}};
    const GeometricVectorArray built(vectors.begin(), vectors.end(), 256);
    EXPECT_EQ(built.dimension(), 2u);
    ASSERT_EQ(built.size(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        for (unsigned j = 0; j < 2; ++j) {
            EXPECT_NEAR(built.get(i)[j], vectors[i][j], 4.0f / 255);
        }
    }
    // Stored inside another buffer and loaded back: the same codes.
    flatbuffers::FlatBufferBuilder builder;
    builder.Finish(serialization::GeometricVectorArrayData::Pack(builder, built.toGeometricVectorArrayDataT().get()));
    const GeometricVectorArray loaded(
        flatbuffers::GetRoot<serialization::GeometricVectorArrayData>(builder.GetBufferPointer()));
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(loaded.get(i), built.get(i));
    }

    const std::vector<std::vector<float>> none;
    const GeometricVectorArray empty(none.begin(), none.end(), 2);
    EXPECT_EQ(empty.dimension(), 0u);
    EXPECT_EQ(empty.size(), 0u);
    // The lengths are checked before the bin count.
    const std::vector<std::vector<float>> ragged = {{1, 2}, {3}};
    EXPECT_EQ(errorOf([&] { GeometricVectorArray(ragged.begin(), ragged.end(), 1); }),
              "Geometric Vector Array: all vectors in input must be the same size.");
}

TEST(Geometric, EuclideanDistance) {
    EXPECT_FLOAT_EQ(geometric::distance({0, 0}, {3, 4}), 5.0f);
    EXPECT_EQ(geometric::distance({1, 2, 3}, {1, 2, 3}), 0.0f);
}

}  // namespace
}  // namespace array
}  // namespace compact
