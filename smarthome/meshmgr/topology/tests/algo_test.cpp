// The topology algorithms on their worked examples and their edges: stable
// insertion sort, directed Prim spanning tree, union-find with smallest roots.
#include <gtest/gtest.h>

#include <vector>

#include "mesh_mgr_algo.h"

namespace {

struct SortCase {
    const char *name;
    std::vector<int32_t> input;
    uint8_t descending;
    std::vector<int32_t> expected;
};

TEST(MeshSort, OrdersSignedValuesBothWays) {
    const SortCase cases[] = {
        {"ascending", {3, 1, 2}, 0, {1, 2, 3}},
        {"descending", {3, 1, 2}, 1, {3, 2, 1}},
        {"negative before zero", {0, -1, 5, -2147483647 - 1}, 0, {-2147483647 - 1, -1, 0, 5}},
        {"descending with negatives", {-3, 7, 0, -1}, 1, {7, 0, -1, -3}},
        {"single", {9}, 0, {9}},
    };
    for (const SortCase &c : cases) {
        std::vector<mesh_mgr_sort_entry> array;
        for (int32_t v : c.input) array.push_back({v, nullptr});
        EXPECT_EQ(mesh_mgr_sort_insertion_array(static_cast<uint32_t>(array.size()), array.data(), c.descending), 0);
        std::vector<int32_t> got;
        for (auto &e : array) got.push_back(e.value);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(MeshSort, EqualValuesKeepTheirContextsInInputOrder) {
    int a = 0, b = 0, c = 0, d = 0;
    for (uint8_t descending : {0, 1}) {
        std::vector<mesh_mgr_sort_entry> array{{2, &a}, {1, &b}, {2, &c}, {1, &d}};
        mesh_mgr_sort_insertion_array(4, array.data(), descending);
        const std::vector<void *> want = descending ? std::vector<void *>{&a, &c, &b, &d}
                                                    : std::vector<void *>{&b, &d, &a, &c};
        for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(array[i].context, want[i]) << int(descending) << i;
    }
}

TEST(MeshSort, NullArgumentsAreRefused) {
    mesh_mgr_sort_entry e{1, nullptr};
    EXPECT_EQ(sort_copy_arrentry(nullptr, &e), 4);
    EXPECT_EQ(sort_copy_arrentry(&e, nullptr), 4);
    EXPECT_EQ(mesh_mgr_sort_print_array(1, nullptr), 4);
    EXPECT_EQ(mesh_mgr_sort_print_array(1, &e), 0);
    EXPECT_EQ(mesh_mgr_sort_insertion_array(0, nullptr, 0), 0);
}

// A graph given as (address, edges) with every parent preset to 0xFFFF.
struct Graph {
    std::vector<std::vector<mesh_mgr_mst_edge>> edges;
    std::vector<mesh_mgr_mst_vertex> vertices;

    Graph(std::vector<uint16_t> addresses, std::vector<std::vector<mesh_mgr_mst_edge>> e) : edges(std::move(e)) {
        for (size_t i = 0; i < addresses.size(); ++i)
            vertices.push_back({addresses[i], static_cast<int32_t>(edges[i].size()),
                                edges[i].empty() ? nullptr : edges[i].data(), 0xFFFF});
    }
    int run(uint16_t root) { return mesh_mgr_mst_run(static_cast<uint32_t>(vertices.size()), root, vertices.data()); }
    std::vector<uint16_t> parents() const {
        std::vector<uint16_t> out;
        for (auto &v : vertices) out.push_back(v.parent);
        return out;
    }
};

TEST(MeshSpanningTree, WorkedExamplePrefersTheCheaperTwoHopPath) {
    Graph g({1, 2, 3}, {{{2, 5}, {3, 1}}, {}, {{2, 1}}});
    EXPECT_EQ(g.run(1), 0);
    EXPECT_EQ(g.parents(), (std::vector<uint16_t>{1, 3, 1}));
}

TEST(MeshSpanningTree, EdgesOfWeightZeroOrBelowAreNeverUsed) {
    for (int32_t weight : {0, -4}) {
        // 1->3 is unusable, so 3 is reached only through 2.
        Graph g({1, 2, 3}, {{{2, 5}, {3, weight}}, {{3, 9}}, {}});
        EXPECT_EQ(g.run(1), 0);
        EXPECT_EQ(g.parents(), (std::vector<uint16_t>{1, 1, 2})) << weight;
    }
}

TEST(MeshSpanningTree, EdgesAreDirected) {
    // Only 2 knows of 1: from root 1 nothing is reachable, so 2 stays its own parent.
    Graph g({1, 2}, {{}, {{1, 3}}});
    EXPECT_EQ(g.run(1), 0);
    EXPECT_EQ(g.parents(), (std::vector<uint16_t>{1, 2}));
}

TEST(MeshSpanningTree, UnreachableVertices) {
    // One unreachable vertex of four: result 0 and it keeps its own address.
    Graph one({1, 2, 3, 4}, {{{2, 1}, {3, 1}}, {}, {}, {}});
    EXPECT_EQ(one.run(1), 0);
    EXPECT_EQ(one.parents(), (std::vector<uint16_t>{1, 1, 1, 4}));
    // Two unreachable of four: the tree cannot be completed.
    Graph two({1, 2, 3, 4}, {{{2, 1}}, {}, {}, {}});
    EXPECT_EQ(two.run(1), 5);
    EXPECT_EQ(two.parents(), (std::vector<uint16_t>{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}));
}

TEST(MeshSpanningTree, RootAndInputEdges) {
    Graph single({7}, {{}});
    EXPECT_EQ(single.run(7), 0);
    EXPECT_EQ(single.parents(), (std::vector<uint16_t>{7}));

    Graph noRoot({1, 2}, {{{2, 1}}, {}});
    EXPECT_EQ(noRoot.run(9), 0);
    EXPECT_EQ(noRoot.parents(), (std::vector<uint16_t>{0xFFFF, 0xFFFF}));

    EXPECT_EQ(mesh_mgr_mst_run(3, 1, nullptr), 4);
    EXPECT_EQ(mesh_mgr_mst_run(0, 1, single.vertices.data()), 4);
}

TEST(MeshSpanningTree, TiesGoToTheLowestIndex) {
    // 2 and 3 both at weight 1 from the root; 2 is selected first and its
    // cheaper edge to 4 wins over 3's.
    Graph g({1, 2, 3, 4}, {{{2, 1}, {3, 1}}, {{4, 2}}, {{4, 2}}, {}});
    EXPECT_EQ(g.run(1), 0);
    EXPECT_EQ(g.parents(), (std::vector<uint16_t>{1, 1, 1, 2}));
}

struct UnionFind {
    unionfind *uf = nullptr;
    explicit UnionFind(uint32_t count) { EXPECT_EQ(unionfind_create(&uf, count), 0); }
    ~UnionFind() { EXPECT_EQ(unionfind_delete(uf), 0); }
    int64_t root(uint32_t element) const {
        uint32_t r = 0;
        return unionfind_find(uf, element, &r) == 0 ? int64_t(r) : -1;
    }
};

TEST(MeshUnionFind, WorkedExampleRootsAtTheSmallestMember) {
    UnionFind sets(10);
    EXPECT_EQ(unionfind_union(sets.uf, 3, 5), 0);
    EXPECT_EQ(unionfind_union(sets.uf, 5, 2), 0);
    EXPECT_EQ(sets.root(3), 2);
    EXPECT_EQ(sets.root(5), 2);
    EXPECT_EQ(sets.root(2), 2);
    EXPECT_EQ(sets.root(4), -1);  // never joined
    EXPECT_EQ(unionfind_union(sets.uf, 2, 11), -1);
    EXPECT_EQ(unionfind_union(sets.uf, 7, 7), 0);  // a set of its own
    EXPECT_EQ(sets.root(7), 7);
    EXPECT_EQ(unionfind_union(sets.uf, 9, 7), 0);
    EXPECT_EQ(unionfind_union(sets.uf, 9, 3), 0);  // joining two sets keeps the smaller root
    for (uint32_t member : {2u, 3u, 5u, 7u, 9u}) EXPECT_EQ(sets.root(member), 2) << member;
    EXPECT_EQ(sets.root(10), -1);
    EXPECT_EQ(sets.root(11), -1);
}

TEST(MeshUnionFind, InvalidHandlesAndCounts) {
    unionfind *uf = nullptr;
    EXPECT_EQ(unionfind_create(nullptr, 3), -1);
    EXPECT_EQ(unionfind_create(&uf, 0), -1);
    EXPECT_EQ(unionfind_delete(nullptr), -1);
    uint32_t root = 0;
    EXPECT_EQ(unionfind_find(nullptr, 0, &root), -1);
    EXPECT_EQ(unionfind_union(nullptr, 0, 1), -1);
}

}  // namespace
