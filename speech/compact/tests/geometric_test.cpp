/*
 * Checks nearest-point search over quantized vectors, from the float quantizer up through a
 * neighbour graph and a projection tree to a catalog that finds ids by string or by point. Graph
 * and tree keep points by position, map positions to label ids, and answer evaluate with sorted
 * pairs of distance and label id. Because these searches are approximate, the random tests use
 * fixed seeds and count how often the answer agrees with a brute-force scan. The storage tests
 * write a structure, load it and require equal answers, then damage an unpacked copy and expect a
 * refusal.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <random>
#include <unordered_map>
#include <sstream>
#include <string>
#include <vector>

#include "compact/array/array_union.h"
#include "compact/array/compact_integer_array.h"
#include "compact/geometric/geometric.h"
#include "compact/geometric/nn_graph.h"
#include "compact/geometric/projection_tree.h"
#include "compact/geometric/compressed_er_catalog.h"
#include <cmath>
#include "compact/serialization/transform.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "test_files.h"

namespace compact {
namespace array {
namespace {

using compact::testing::errorOf;


// Copies the codes into a plain vector so that a whole array can be compared in one expectation.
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
    // The step is the range divided by bins - 1: for -4 to -1 in 4 bins, 3 / 3 = 1, so -1 gets
    // code 3. Equal values give a step of 0 and must still end up with code 0. In the last case
    // 0.4 lies 0.2 / 0.7 of a step above the minimum and rounds down to 0.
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
    // Decoding gives min + code * step, here -4 + 3 * 1, which floats hold exactly, so no
    // tolerance is needed.
    EXPECT_EQ(exact.get(2), -1.0f);
    // A single bin would make the divisor bins - 1 zero, so 2 is the smallest count allowed.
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
            // The components run from -1 to 3, a range of 4, so 4 / 255 is one step with 256 bins.
            // Rounding to the nearest bin moves a value by about half of that at most.
            EXPECT_NEAR(built.get(i)[j], vectors[i][j], 4.0f / 255);
        }
    }
    // Stored inside another buffer and loaded back: the same codes.
    flatbuffers::FlatBufferBuilder builder;
    // The unpacked object is a temporary that lives until the end of this statement, long enough
    // for Pack to copy it into the builder.
    builder.Finish(serialization::GeometricVectorArrayData::Pack(builder, built.toGeometricVectorArrayDataT().get()));
    // GetRoot returns a pointer into the builder's own memory, so the builder has to outlive the
    // reading of the record.
    const GeometricVectorArray loaded(
        flatbuffers::GetRoot<serialization::GeometricVectorArrayData>(builder.GetBufferPointer()));
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(loaded.get(i), built.get(i));
    }

    const std::vector<std::vector<float>> none;
    // With no vector to take a length from, the dimension is 0, and an empty input is not an error
    // here.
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
    // All differences are exactly 0, so the result can be compared without a tolerance.
    EXPECT_EQ(geometric::distance({1, 2, 3}, {1, 2, 3}), 0.0f);
}

}  // namespace
}  // namespace array
}  // namespace compact

namespace compact {
namespace geometric {
namespace {

using compact::testing::errorOf;


// Makes side * side points at whole coordinates. Ids start at 100, so for the small grids used
// here no id equals a position in the graph, and the two cannot be confused unnoticed.
std::unordered_map<unsigned, std::vector<float>> grid(unsigned side) {
    std::unordered_map<unsigned, std::vector<float>> points;
    for (unsigned x = 0; x < side; ++x) {
        for (unsigned y = 0; y < side; ++y) {
            points[100 + x * side + y] = {float(x), float(y)};
        }
    }
    return points;
}

TEST(NNGraph, InputChecks) {
    const std::unordered_map<unsigned, std::vector<float>> two = {{1, {0, 0}}, {2, {1, 1}}};
    struct Case {
        std::unordered_map<unsigned, std::vector<float>> points;
        int neighbors, searches, depth;
        const char *message;
    };
    // Two points without coordinates equal each other, so they are reported as duplicates; only a
    // single such point reaches the dimension check. Points of unequal length get the message of
    // the vector array underneath.
    const Case cases[] = {
        {{}, 1, 1, 1, "NN Graph: cannot create graph from empty data set."},
        {two, 0, 1, 1, "NN Graph: cannot create graph with zero or fewer neighbors per point."},
        {two, 1, 0, 1, "NN Graph: cannot evaluate with 0 or fewer searches."},
        {two, 1, 1, -2, "NN Graph: cannot evaluate with 0 or less search_depth."},
        {{{1, {0, 0}}, {2, {0, 0}}, {3, {1, 0}}}, 1, 1, 1, "NNGraph: data may not have duplicate points."},
        {{{1, {}}, {2, {}}}, 1, 1, 1, "NNGraph: data may not have duplicate points."},
        {{{1, {}}}, 1, 1, 1, "NNGraph: points may not be 0 dimensional."},
        {{{1, {0, 0}}, {2, {1}}}, 1, 1, 1, "Geometric Vector Array: all vectors in input must be the same size."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(errorOf([&] { NNGraph(c.points, 256, c.neighbors, c.searches, c.depth); }), c.message);
    }
}

TEST(NNGraph, ListsHoldTheNearestOtherPoints) {
    // Five neighbours are asked for, but each point has only one other, so the lists shrink to
    // length 1. The entries are positions 0 and 1, not the label ids 1 and 2.
    const NNGraph two({{1, {0, 0}}, {2, {3, 4}}}, 256, 5, 2, 1);
    EXPECT_EQ(two.neighborsPerPoint(), 1u);
    EXPECT_EQ(two.neighbor(0, 0), 1u);
    EXPECT_EQ(two.neighbor(1, 0), 0u);

    auto points = grid(6);
    const NNGraph graph(points, 1024, 4, 8, 6);
    ASSERT_EQ(graph.neighborsPerPoint(), 4u);
    const uint32_t n = graph.points().size();
    for (uint32_t i = 0; i < n; ++i) {
        // Brute force: the k-th listed neighbour is as near as the k-th
        // nearest other point.
        std::vector<float> distances;
        for (uint32_t j = 0; j < n; ++j) {
            // The point itself is left out; its distance of 0 would take the first place and shift
            // every rank.
            if (j != i) {
                distances.push_back(distance(graph.points().get(i), graph.points().get(j)));
            }
        }
        std::sort(distances.begin(), distances.end());
        for (uint32_t r = 0; r < 4; ++r) {
            // Distances are compared instead of positions because the grid is full of ties. A
            // corner has two neighbours at distance 1, one at the diagonal, and two at distance 2
            // competing for the fourth place, and either may be listed.
            EXPECT_FLOAT_EQ(distance(graph.points().get(i), graph.points().get(graph.neighbor(i, r))), distances[r]);
        }
    }
}

TEST(NNGraph, WalksFindTheNearestPointsOfRandomQueries) {
    std::mt19937 rng(5);
    std::unordered_map<unsigned, std::vector<float>> points;
    std::uniform_real_distribution<float> coordinate(-10, 10);
    for (unsigned i = 0; i < 300; ++i) {
        points[i] = {coordinate(rng), coordinate(rng), coordinate(rng)};
    }
    // The arguments after the points are bins, neighbours per point, searches and depth. Ten
    // searches give the ten candidates expected below.
    NNGraph graph(points, 4096, 8, 10, 20);
    int exact = 0;
    for (int q = 0; q < 50; ++q) {
        const std::vector<float> query = {coordinate(rng), coordinate(rng), coordinate(rng)};
        const Candidates found = graph.evaluate(query);
        ASSERT_EQ(found.size(), 10u);
        EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
        // Brute force over the dequantized points.
        float nearest = 1e30f;
        unsigned nearestId = 0;
        for (uint32_t i = 0; i < graph.points().size(); ++i) {
            const float d = distance(query, graph.points().get(i));
            if (d < nearest) {
                nearest = d;
                // The scan works on positions, while evaluate reports label ids, so the position
                // is translated before the two are compared.
                nearestId = graph.labelIds().get(i);
            }
        }
        // Both sides measure to the same dequantized points, so a walk can at best equal the scan,
        // never beat it.
        EXPECT_GE(found.front().first, nearest);
        exact += found.front().second == nearestId;
        // Asking again must give the same answer: the walks may not depend on how many queries
        // came before.
        EXPECT_EQ(graph.evaluate(query), found);
    }
    // Greedy walks are approximate; with ten walks nearly every query ends
    // at its nearest point.
    EXPECT_GE(exact, 45);
}

TEST(NNGraph, StoredGraphAnswersAlike) {
    NNGraph built(grid(5), 512, 3, 4, 5);
    std::stringstream stream;
    built.write(stream);
    // The stream is a size-prefixed flatbuffer: 4 bytes of length, 4 of root offset, then the
    // 4-byte file identifier at offset 8.
    EXPECT_EQ(stream.str().substr(8, 4), "NNGP");
    std::shared_ptr<serialization::DataHolder> holder;
    const auto *table = serialization::loadFromStream<serialization::NNGraphData>(stream, holder);
    NNGraph loaded(table);
    // One query lies inside the grid, whose coordinates run from 0 to 4, and one outside it.
    for (const std::vector<float> &query : {std::vector<float>{1.2f, 3.4f}, std::vector<float>{-2, 9}}) {
        EXPECT_EQ(loaded.evaluate(query), built.evaluate(query));
    }
    // Without searches nothing comes back; without depth a walk returns its start.
    auto object = built.toNNGraphDataT();
    // The building constructor refuses 0 searches, so the value is set in the unpacked object and
    // reaches the graph through the loading constructor, which accepts it.
    object->num_searches = 0;
    flatbuffers::FlatBufferBuilder builder;
    builder.Finish(serialization::NNGraphData::Pack(builder, object.get()));
    NNGraph silent(flatbuffers::GetRoot<serialization::NNGraphData>(builder.GetBufferPointer()));
    EXPECT_TRUE(silent.evaluate({0, 0}).empty());
    // Lists that point past the points are refused.
    object = built.toNNGraphDataT();
    // 25 points with 3 neighbours each make 75 entries, so the list has the right length and only
    // its values are wrong: 99 is no position among 25 points.
    object->neighbors = array::CompactIntegerArray<unsigned int>(std::vector<unsigned>(75, 99)).toCompactIntegerArrayDataT();
    flatbuffers::FlatBufferBuilder bad;
    bad.Finish(serialization::NNGraphData::Pack(bad, object.get()));
    EXPECT_NE(errorOf([&] { NNGraph(flatbuffers::GetRoot<serialization::NNGraphData>(bad.GetBufferPointer())); })
                  .find("NNGraphData"),
              std::string::npos);
}

}  // namespace
}  // namespace geometric
}  // namespace compact

namespace compact {
namespace geometric {
namespace {

using compact::testing::errorOf;


// Writes the bits as text with index 0 leftmost, so the tree shapes below can be read and compared
// as strings.
std::string bitsOf(const util::BitSet &bits) {
    std::string text;
    for (uint32_t i = 0; i < bits.size(); ++i) {
        text += bits.test(i) ? '1' : '0';
    }
    return text;
}

TEST(ProjectionTree, InputChecks) {
    const std::unordered_map<unsigned, std::vector<float>> one = {{1, {0, 0}}};
    struct Case {
        std::unordered_map<unsigned, std::vector<float>> points;
        float variance;
        int grouping, maxNodes;
        const char *message;
    };
    // Each row breaks one rule while the other arguments stay valid, so the message shows which
    // check fired.
    const Case cases[] = {
        {{}, 0.1f, 0, 1, "Projection Tree: cannot create tree from empty data set."},
        {one, 0.6f, 0, 1, "Projection Tree: threshold_variance cannot be greater than 0.5f."},
        {one, -0.1f, 0, 1, "Projection Tree: threshold_variance cannot be less than 0."},
        {one, 0.1f, -1, 1, "Projection Tree: bottom leaf grouping level cannot be less than 0."},
        {one, 0.1f, 0, -1, "Projection Tree: max nodes cannot be less than 0."},
        {{{1, {}}}, 0.1f, 0, 1, "Projection Tree: points may not be 0 dimensional."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(errorOf([&] { ProjectionTree(c.points, 256, c.variance, c.grouping, c.maxNodes); }), c.message);
    }
    // A variance of exactly 0.5 is still accepted. The length of a query can only be checked in
    // evaluate, here 3 coordinates against a tree of 2.
    ProjectionTree tree(one, 256, 0.5f, 0, 1);
    EXPECT_EQ(errorOf([&] { tree.evaluate({1, 2, 3}); }),
              "Projection Tree: point to evaluate must have same number of dimensions as data in tree.");
}

TEST(ProjectionTree, ShapesOfSmallTrees) {
    ProjectionTree one({{7, {1, 2}}}, 256, 0.2f, 0, 1);
    // The structure bits start with 10 for a node above the root; then each node, in breadth-first
    // order, writes a 1 per child and a closing 0. A lone root adds just 0, giving 100. The
    // terminal bits have one bit per node, 1 for a leaf.
    EXPECT_EQ(bitsOf(one.tree().structureBits()), "100");
    EXPECT_EQ(bitsOf(one.tree().terminalBits()), "1");
    const Candidates found = one.evaluate({1, 2});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front().second, 7u);
    EXPECT_NEAR(found.front().first, 0.0f, 1e-5);
    // With a node budget of 0 the tree is still built, but a search may not visit any leaf and
    // returns nothing.
    ProjectionTree none({{7, {1, 2}}}, 256, 0.2f, 0, 0);
    EXPECT_TRUE(none.evaluate({1, 2}).empty());

    ProjectionTree two({{1, {0, 0}}, {2, {4, 4}}}, 256, 0.3f, 0, 4);
    // Three nodes: 10, then 110 for the root with two children, then 0 and 0 for the leaves. In
    // general n nodes take 2n + 1 bits, here 7.
    EXPECT_EQ(bitsOf(two.tree().structureBits()), "1011000");
    EXPECT_EQ(bitsOf(two.tree().terminalBits()), "011");

    // Equal points cannot be told apart by a plane, yet they must still be divided until each leaf
    // holds one. Four points give two full levels of splits and 7 nodes, so 15 structure bits.
    ProjectionTree same({{4, {1, 1}}, {2, {1, 1}}, {9, {1, 1}}, {3, {1, 1}}}, 256, 0.2f, 0, 10);
    EXPECT_EQ(bitsOf(same.tree().structureBits()), "101101101100000");
    EXPECT_EQ(bitsOf(same.tree().terminalBits()), "0001111");
    // A query on the split planes reaches both sides of every split.
    const Candidates all = same.evaluate({1, 1});
    ASSERT_EQ(all.size(), 4u);
    const std::vector<unsigned> ids = {all[0].second, all[1].second, all[2].second, all[3].second};
    // All four distances are equal, so the order of the pairs falls back to the label id: 2, 3, 4,
    // 9, whatever order the points came in.
    EXPECT_EQ(ids, (std::vector<unsigned>{2, 3, 4, 9}));
    // The list is sorted, so if the first and last distances are equal, those between them are
    // too.
    EXPECT_EQ(all[0].first, all[3].first);
}

TEST(ProjectionTree, SearchFindsTheNearestPointOfRandomQueries) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> coordinate(-10, 10);
    std::unordered_map<unsigned, std::vector<float>> points;
    for (unsigned i = 0; i < 400; ++i) {
        // Ids from 1000 up lie outside the positions 0 to 399, so a position returned in place of
        // an id could not pass for a match.
        points[1000 + i] = {coordinate(rng), coordinate(rng), coordinate(rng), coordinate(rng)};
    }
    ProjectionTree tree(points, 4096, 0.1f, 2, 120);
    int exact = 0;
    for (int q = 0; q < 60; ++q) {
        const std::vector<float> query = {coordinate(rng), coordinate(rng), coordinate(rng), coordinate(rng)};
        const Candidates found = tree.evaluate(query);
        ASSERT_FALSE(found.empty());
        EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
        float nearest = 1e30f;
        unsigned nearestId = 0;
        for (uint32_t i = 0; i < tree.points().size(); ++i) {
            const float d = distance(query, tree.points().get(i));
            if (d < nearest) {
                nearest = d;
                nearestId = tree.labelIds().get(i);
            }
        }
        // The small relative margin allows for float rounding: the tree's distance may come out a
        // hair below the scanned one for the same point.
        EXPECT_GE(found.front().first, nearest * (1 - 1e-5f));
        exact += found.front().second == nearestId;
    }
    // A budget of 120 of 400 leaves: best first across the planes finds the
    // nearest point for nearly every query.
    EXPECT_GE(exact, 50);
    // Grouping every level: the first leaves in breadth-first order.
    ProjectionTree flat(points, 4096, 0.1f, 100, 10);
    // The result is as long as the node budget of 10, one point for each leaf.
    EXPECT_EQ(flat.evaluate({0, 0, 0, 0}).size(), 10u);
}

TEST(ProjectionTree, StoredTreeAnswersAlike) {
    std::unordered_map<unsigned, std::vector<float>> points;
    for (unsigned i = 0; i < 50; ++i) {
        // The first two coordinates are the remainder and the whole quotient of i by 7, so no two
        // of the 50 points coincide.
        points[i] = {float(i % 7), float(i / 7), float((i * 13) % 11)};
    }
    ProjectionTree built(points, 1024, 0.25f, 1, 20);
    std::stringstream stream;
    built.write(stream);
    EXPECT_EQ(stream.str().substr(8, 4), "PRJT");
    std::shared_ptr<serialization::DataHolder> holder;
    const auto *table = serialization::loadFromStream<serialization::ProjectionTreeData>(stream, holder);
    ProjectionTree loaded(table);
    for (const std::vector<float> &query : {std::vector<float>{1, 2, 3}, std::vector<float>{6.5f, 0, -1}}) {
        EXPECT_EQ(loaded.evaluate(query), built.evaluate(query));
    }
    // Thresholds of another tree: the arrays no longer fit the shape.
    auto object = built.toProjectionTreeDataT();
    // The donor tree has the same 3 dimensions but only two points, so just the number of
    // thresholds is out of step with the 50-point shape.
    object->thresholds = ProjectionTree({{1, {0, 0, 0}}, {2, {1, 1, 1}}}, 16, 0.1f, 0, 1).toProjectionTreeDataT()->thresholds;
    flatbuffers::FlatBufferBuilder bad;
    bad.Finish(serialization::ProjectionTreeData::Pack(bad, object.get()));
    // Only the record's name is looked for, so the rest of the message may change without breaking
    // the test.
    EXPECT_NE(errorOf([&] {
                  ProjectionTree(flatbuffers::GetRoot<serialization::ProjectionTreeData>(bad.GetBufferPointer()));
              }).find("ProjectionTreeData"),
              std::string::npos);
}

}  // namespace
}  // namespace geometric
}  // namespace compact

namespace compact {
namespace geometric {
namespace {

using compact::testing::errorOf;


using Pairs = std::vector<std::pair<float, unsigned int>>;

// Strings and points of an entry belong together by index, so this makes five pairs over three
// distinct strings. "b" is shared by ids 7 and 9, and "c" appears twice under id 4, which covers
// groups across entries and within one.
std::vector<CatalogEntry> smallCatalog() {
    return {{7, {"a", "b"}, {{0, 0}, {5, 5}}}, {9, {"b"}, {{9, 9}}}, {4, {"c", "c"}, {{1, 0}, {1, 0}}}};
}

TEST(CompressedErCatalog, FindGroupsEntriesByString) {
    auto catalog = CompressedErCatalog::buildAsNearestNeighbor(smallCatalog(), 256, 100, 2, 3, 2);
    // The size counts string and point pairs, not the three entries or the three distinct strings.
    EXPECT_EQ(catalog.size(), 5u);
    EXPECT_EQ(catalog.find("b"), (std::vector<unsigned>{7, 9}));
    EXPECT_EQ(catalog.find("a"), (std::vector<unsigned>{7}));
    // Repeats within an entry are kept, so id 4 comes back twice.
    EXPECT_EQ(catalog.find("c"), (std::vector<unsigned>{4, 4}));
    EXPECT_TRUE(catalog.find("d").empty());
}

TEST(CompressedErCatalog, ExhaustiveEvaluateReturnsWholeGroups) {
    // The threshold of 100 is far above the five pairs, so evaluate compares with everything and
    // the tree is not what is being tested.
    auto catalog = CompressedErCatalog::buildAsProjectionTree(smallCatalog(), 256, 100, 0.2f, 0, 10);
    // Strings by distance from (0,0): a 0, c 1, b ~7.07 (b's first point).
    const Pairs one = catalog.evaluate({0, 0}, 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].second, 7u);
    // k counts strings, not results: the two nearest strings are "a" with one pair and "c" with
    // two, so three pairs come back.
    const Pairs two = catalog.evaluate({0, 0}, 2);
    ASSERT_EQ(two.size(), 3u);
    EXPECT_EQ(two[1].second, 4u);
    EXPECT_EQ(two[2].second, 4u);
    // The coordinates run from 0 to 9, so one of the 255 steps is about 0.035, and the tolerance
    // leaves a little more than that.
    EXPECT_NEAR(two[1].first, 1.0f, 0.05f);
    // k = 0: the nearest string's group; negative: every group.
    EXPECT_EQ(catalog.evaluate({1, 0}, 0).size(), 2u);
    const Pairs all = catalog.evaluate({0, 0}, -1);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_NEAR(all[3].first, std::sqrt(50.0f), 0.1f);
    EXPECT_EQ(all[3].second, 7u);
    EXPECT_EQ(all[4].second, 9u);
}

TEST(CompressedErCatalog, StructureSearchAboveTheThreshold) {
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> coordinate(0, 100);
    std::vector<CatalogEntry> entries;
    for (unsigned i = 0; i < 120; ++i) {
        // Each entry has its own string and a single point, so every group has one member and k =
        // 1 yields one id to compare.
        entries.push_back({i, {"s" + std::to_string(i)}, {{coordinate(rng), coordinate(rng)}}});
    }
    // The threshold of 10 is below the 120 entries, so queries go through the tree in the first
    // round and the graph in the second.
    for (const bool graph : {false, true}) {
        auto catalog = graph ? CompressedErCatalog::buildAsNearestNeighborWithBits(entries, 12, 10, 6, 8, 10)
                             : CompressedErCatalog::buildAsProjectionTreeWithBits(entries, 12, 10, 0.2f, 1, 60);
        int exact = 0;
        for (int q = 0; q < 20; ++q) {
            const std::vector<float> query = {coordinate(rng), coordinate(rng)};
            const Pairs found = catalog.evaluate(query, 1);
            ASSERT_FALSE(found.empty());
            float nearest = 1e30f;
            unsigned nearestId = 0;
            for (const auto &e : entries) {
                // Unlike in the tests above, the scan uses the original points, not the quantized
                // ones. Two points at almost the same distance can swap places, one more reason to
                // ask for 16 matches in 20 and not for all.
                const float d = distance(query, e.points[0]);
                if (d < nearest) {
                    nearest = d;
                    nearestId = e.id;
                }
            }
            exact += found[0].second == nearestId;
        }
        EXPECT_GE(exact, 16) << (graph ? "graph" : "tree");
    }
}

TEST(CompressedErCatalog, BuildErrors) {
    EXPECT_EQ(errorOf([] { CompressedErCatalog::buildAsNearestNeighbor({}, 256, 1, 1, 1, 1); }),
              "Compressed ER Catalog: cannot create catalog from empty data set.");
    // Two strings but one point: the message names the id of the entry at fault, 42.
    EXPECT_EQ(errorOf([] { CompressedErCatalog::buildAsNearestNeighbor({{42, {"x", "y"}, {{1}}}}, 256, 1, 1, 1, 1); }),
              "Compressed ER Catalog: Tokenized Strings and Points are not the same size for 42");
    // 0 bits leave room for a single bin, so the quantizer's own check fires.
    EXPECT_EQ(errorOf([] { CompressedErCatalog::buildAsProjectionTreeWithBits(smallCatalog(), 0, 1, 0.1f, 0, 1); }),
              "Quantized Float Array: num_bins must be greater than 1.");
}

// flatc reads a stored catalog against the schema.
TEST(CompressedErCatalog, FlatcDecodesAStoredCatalog) {
    port::testing::TempRoot root("cmpx");
    const std::string path = root.path() + "/catalog.cerc";
    // Threshold 1, 2 neighbours, 3 searches and depth 4 are small numbers that can be found again
    // in the JSON below.
    CompressedErCatalog::buildAsNearestNeighbor(smallCatalog(), 256, 1, 2, 3, 4).write(path);
    // The file starts with a length, hence --size-prefixed, and the -- separates the schema from
    // the binary to decode. The output is named after the input, so catalog.cerc becomes
    // catalog.json in the same directory.
    const auto result = port::testing::runProgram(
        CMPX_FLATC,
        {"--json", "--raw-binary", "--size-prefixed", "--strict-json", "--root-type",
         "compact.serialization.CompressedErCatalogData", "-o", root.path(), CMPX_SCHEMA_PATH, "--", path},
        "", true);
    ASSERT_EQ(result.code, 0) << result.output;
    std::string json = testing::readFile(root.path() + "/catalog.json");
    // Removing all whitespace makes the searches below independent of how flatc formats its
    // output. The cast matters because isspace is undefined for negative char values.
    json.erase(std::remove_if(json.begin(), json.end(), [](char c) { return std::isspace(uint8_t(c)) != 0; }),
               json.end());
    // 97, 98 and 99 are the character codes of a, b and c, the only letters in the catalog's
    // strings.
    for (const char *field : {"\"geometric_type\":\"NNGraphData\"", "\"num_searches\":3", "\"search_depth\":4",
                              "\"seed\":1", "\"brute_force_threshold\":1", "\"characters\":[0,97,98,99]"}) {
        EXPECT_NE(json.find(field), std::string::npos) << field << "\n" << json;
    }
}

TEST(CompressedErCatalog, StoredCatalogAnswersAlike) {
    // A threshold of 1 is below the size of the catalog, so the comparison of evaluate below goes
    // through the stored tree.
    auto built = CompressedErCatalog::buildAsProjectionTree(smallCatalog(), 256, 1, 0.2f, 0, 10);
    std::stringstream stream;
    built.write(stream);
    // str() copies the contents without moving the read position, so the stream can still be
    // loaded from its start.
    EXPECT_EQ(stream.str().substr(8, 4), "CERC");
    const std::string bytes = stream.str();
    CompressedErCatalog loaded(stream);
    EXPECT_EQ(loaded.size(), built.size());
    EXPECT_EQ(loaded.find("b"), built.find("b"));
    EXPECT_EQ(loaded.evaluate({0.5f, 0}, 2), built.evaluate({0.5f, 0}, 2));

    auto object = built.toCompressedErCatalogDataT();
    // Resetting the union leaves the point map with neither graph nor tree, and the loader has to
    // notice before it searches.
    object->point_map->geometric.Reset();
    std::stringstream noStructure;
    serialization::writeToStream(*object, "CERC", noStructure);
    EXPECT_EQ(errorOf([&] { CompressedErCatalog c(noStructure); }),
              "Null pointer in src/geometric/transform line 38");
    // Unpacking again undoes the previous damage, so the group data is the only thing wrong this
    // time.
    object = built.toCompressedErCatalogDataT();
    object->repeated_label_ids = array::CompactIntegerArray<unsigned int>(std::vector<unsigned>{5, 1}).toCompactIntegerArrayDataT();
    std::stringstream badGroups;
    serialization::writeToStream(*object, "CERC", badGroups);
    EXPECT_NE(errorOf([&] { CompressedErCatalog c(badGroups); }).find("CompressedErCatalogData"),
              std::string::npos);
    // The cast selects the constructor that takes a record pointer.
    EXPECT_EQ(errorOf([] { CompressedErCatalog c(static_cast<const serialization::CompressedErCatalogData *>(nullptr)); }),
              "Null pointer in src/geometric/transform line 106");
}

}  // namespace
}  // namespace geometric
}  // namespace compact
