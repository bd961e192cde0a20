// The proxy selection's graph and spanning tree on reachability tables:
// one candidate per connected part, best connected first, two at most.
#include <gtest/gtest.h>

#include <vector>

#include "mesh_mgr_proxy.h"
#include "meshmgr/mesh_mgr.h"

namespace {

// Runs the proxy selection on small hand-made tables and checks which one-hop addresses it picks
// and in what order. The helper turns each element into one table row, passes the number of
// proxies wanted as the list's capacity and returns the error code with the list cut to the size
// written back. The main test feeds it a row of cases; the others cover a smaller capacity, the
// size limit of one part and refused arguments.
struct Element {
    uint16_t addr;
    std::vector<uint16_t> nodes;
};

struct Result {
    int err;
    std::vector<uint16_t> proxies;
};

Result select(std::vector<Element> elements, uint16_t wanted = 2) {
    std::vector<reachability_info> table;
    // Each row points into its element's own vector. The elements are a by-value parameter, so
    // these pointers stay valid until the call below has returned.
    for (Element &e : elements) table.push_back({e.addr, uint16_t(e.nodes.size()), e.nodes.data()});
    std::vector<uint16_t> list(wanted, 0xFFFF);
    // Goes in as the room in the list and comes out as the number of proxies written: the case
    // with only entry 5 starts at 2 and ends at 1.
    uint16_t size = wanted;
    const int err = mesh_mgr_pxsel_algorithm(uint16_t(table.size()), table.data(), &size, list.data());
    list.resize(err == 0 ? size : 0);
    return {err, list};
}

struct Case {
    const char *name;
    std::vector<Element> table;
    std::vector<uint16_t> expected;
};

TEST(ProxySelection, OneCandidatePerConnectedPartTheTwoWithMostEdges) {
    const Case cases[] = {
        {"the worked example", {{5, {7, 9}}, {7, {5, 9}}, {12, {14}}}, {5, 12}},
        {"one one-hop node", {{5, {7, 9}}}, {5}},
        {"one part, the better connected one", {{5, {7}}, {7, {5, 9}}}, {7}},
        {"one part, equal, the first registered", {{7, {5}}, {5, {7}}}, {7}},
        {"three parts, the third dropped", {{20, {}}, {10, {11}}, {5, {6, 7}}}, {5, 10}},
        {"equal parts keep vertex order", {{30, {31}}, {20, {21}}}, {30, 20}},
        {"a reachable node equal to its one-hop node costs its edge", {{5, {5, 6}}}, {5}},
        {"a one-hop address of 1 gets no root edge", {{1, {}}, {5, {6}}}, {5}},
        {"a one-hop node as another's reachable node", {{5, {9}}, {9, {}}}, {5}},
    };
    for (const Case &c : cases) {
        const Result r = select(c.table);
        EXPECT_EQ(r.err, 0) << c.name;
        EXPECT_EQ(r.proxies, c.expected) << c.name;
    }
}

TEST(ProxySelection, AskingForOneTakesTheBest) {
    EXPECT_EQ(select({{12, {14}}, {5, {7, 9}}}, 1).proxies, std::vector<uint16_t>{5});
}

TEST(ProxySelection, APartOf429AddressesCannotBeReachedFromTheRoot) {
    std::vector<uint16_t> many;
    // Address 5 lies outside this range, so 5 and its 428 neighbours make 429 different addresses.
    for (uint16_t a = 0x100; a < 0x100 + 428; ++a) many.push_back(a);
    EXPECT_EQ(select({{5, many}}).err, MESH_MGR_STATUS_INTERNAL_ERROR);
    many.pop_back();  // 427 neighbours: a root edge of weight 1
    EXPECT_EQ(select({{5, many}}).proxies, std::vector<uint16_t>{5});
}

TEST(ProxySelection, BadArguments) {
    std::vector<uint16_t> nodes{7};
    reachability_info table[1] = {{5, 1, nodes.data()}};
    uint16_t list[2];
    uint16_t size = 2;
    EXPECT_EQ(mesh_mgr_pxsel_algorithm(0, table, &size, list), MESH_MGR_STATUS_INVALID_PARAM);
    EXPECT_EQ(mesh_mgr_pxsel_algorithm(1, nullptr, &size, list), MESH_MGR_STATUS_INVALID_PARAM);
    EXPECT_EQ(mesh_mgr_pxsel_algorithm(1, table, &size, nullptr), MESH_MGR_STATUS_INVALID_PARAM);
    size = 0;
    EXPECT_EQ(mesh_mgr_pxsel_algorithm(1, table, &size, list), MESH_MGR_STATUS_INVALID_PARAM);
    EXPECT_EQ(pxsel_find_rtable(1, table, 5), &table[0]);
    // 7 is only a reachable node of entry 5; the search matches entry addresses alone.
    EXPECT_EQ(pxsel_find_rtable(1, table, 7), nullptr);
    EXPECT_EQ(pxsel_find_rtable(1, nullptr, 5), nullptr);
}

}  // namespace
