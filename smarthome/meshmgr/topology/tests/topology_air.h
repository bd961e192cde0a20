// A mesh of real meshnode processes on the simulated radio, laid out by the
// test: which nodes the speaker hears and which nodes hear each other. The
// manager runs as the service starts it, under virtual time, with the home
// database plus these nodes as its network.
#ifndef MESHMGR_TESTS_TOPOLOGY_AIR_H
#define MESHMGR_TESTS_TOPOLOGY_AIR_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mesh_air_base.h"
#include "mesh_mgr_core.h"
#include "mesh_mgr_neighbor.h"
#include "mesh_mgr_netmon.h"
#include "mesh_mgr_persist.h"
#include "mesh_mgr_proxy.h"
#include "mesh_mgr_rtable.h"
#include "meshmgr/mesh_cdb.h"
#include "meshmgr/mesh_mgr.h"
#include "meshmgr/mesh_pdb.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/quiet.h"
#include "port/testing/session.h"
#include "port/testing/temp_root.h"

namespace meshtest {

inline std::atomic<int> cyclesDone{0};
inline void onCycle() { ++cyclesDone; }
inline std::atomic<int> neighborsOnline{-1};
inline void onNeighborDiscover(uint8_t, int, uint16_t, const uint8_t *) {}
inline void onNeighborGet(uint8_t, int, const uint16_t *, const uint8_t *, uint16_t count) { neighborsOnline = count; }

constexpr char kSpeakerBda[] = "c0:00:00:00:00:01";

struct MeshNode {
    uint16_t addr;
    bool isSwitch = false;
    // The company its health server registers faults under (hex); the
    // monitor asks for company 0.
    std::string healthCompany = "0";
};

struct Topology {
    std::vector<MeshNode> nodes;
    std::vector<uint16_t> heard;                        // one-hop: the speaker and they hear each other
    std::vector<std::pair<uint16_t, uint16_t>> edges;   // nodes that hear each other
};

inline std::string bdaOf(uint16_t addr) {
    char text[18];
    std::snprintf(text, sizeof text, "c0:00:00:00:%02x:%02x", addr >> 8, addr & 0xff);
    return text;
}
inline std::vector<uint8_t> bdaBytes(uint16_t addr) { return {0xC0, 0, 0, 0, uint8_t(addr >> 8), uint8_t(addr)}; }
inline std::string hex4(uint16_t v) {
    char text[5];
    std::snprintf(text, sizeof text, "%04x", v);
    return text;
}
inline std::string uuidOf(uint16_t addr) { return "5555555566666666777777778888" + hex4(addr); }

class TopologyOnAir : public MeshAirBase {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(startAir());
        setenv("BLEMESH_BDADDR", kSpeakerBda, 1);
        cyclesDone = 0;
        ASSERT_NO_FATAL_FAILURE(startManager());
    }
    void TearDown() override {
        onManager([] { mesh_gateway = mesh_interface ? mesh_interface->pxGetGateway() : nullptr; });
        mesh_mgr_if_deinit();
        if (HasFailure())
            for (auto &node : nodes_)
                for (const std::string &line : node->lines()) std::fprintf(stderr, "node: %s\n", line.c_str());
        for (auto &node : nodes_)
            if (node->running()) node->send("quit"), node->finish();
        unsetenv("BLEMESH_BDADDR");
        stopAir();
        PortRootTest::TearDown();
    }

    // The jq filter that adds one node to the home database.
    static std::string nodeFilter(const MeshNode &n) {
        const std::string models =
            n.isSwitch ? R"([{"modelId": "0000", "subscribe": [], "bind": []}])"
                       : R"([{"modelId": "0000", "subscribe": [], "bind": []},
                             {"modelId": "0002", "subscribe": ["c000"], "bind": [0]},
                             {"modelId": "1000", "subscribe": [], "bind": [0]}])";
        return " | .nodes += [(.nodes[1] | .UUID = \"" + uuidOf(n.addr) + "\" | .unicastAddress = \"" +
               hex4(n.addr) + "\" | .deviceKey = \"e0e1e2e3e4e5e6e7e8e9eaebecedee" + hex4(n.addr).substr(2) +
               "\" | .cid = \"" + (n.isSwitch ? "0211" : "00aa") + "\" | .pid = \"" + (n.isSwitch ? "0503" : "0001") +
               "\" | .elements = [{\"name\": \"main\", \"index\": 0, \"location\": \"0100\", \"models\": " + models +
               "}])]";
    }

    void link(const std::string &a, const std::string &b, const std::string &settings) {
        const std::string line = "link " + a + " " + b + " " + settings;
        air_->send(line);
        ASSERT_FALSE(air_->waitFor("ok " + line).empty());
    }

    // Lays the mesh out, installs the network and starts every node; the
    // manager scans, discovers neighbours and manages every node.
    void build(const Topology &t) {
        topology_ = t;
        std::string filter = ".";
        for (const MeshNode &n : t.nodes) filter += nodeFilter(n);
        cdb_ = root_ + "/mesh.json";
        std::filesystem::create_directories(root_ + "/data/misc/meshnode");
        std::ofstream(cdb_) << homeEdited(filter);

        std::set<std::pair<uint16_t, uint16_t>> hears;
        for (auto e : t.edges) hears.insert({std::min(e.first, e.second), std::max(e.first, e.second)});
        const std::set<uint16_t> heard(t.heard.begin(), t.heard.end());
        for (size_t i = 0; i < t.nodes.size(); ++i) {
            const uint16_t a = t.nodes[i].addr;
            if (!heard.count(a)) link(kSpeakerBda, bdaOf(a), "loss 100");
            for (size_t j = i + 1; j < t.nodes.size(); ++j) {
                const uint16_t b = t.nodes[j].addr;
                if (!hears.count({std::min(a, b), std::max(a, b)})) link(bdaOf(a), bdaOf(b), "loss 100");
            }
        }
        std::vector<uint16_t> all;
        for (const MeshNode &n : t.nodes) all.push_back(n.addr);
        ASSERT_NO_FATAL_FAILURE(installNetwork(cdb_));
        ASSERT_TRUE(onManager([&] {
            ASSERT_EQ(mesh_mgr_neighbor_register(onNeighborDiscover, onNeighborGet, &neighborClient_), 0);
            ASSERT_EQ(mesh_mgr_neighbor_start(), 0);
            ASSERT_EQ(mesh_mgr_netmon_register(onCycle, &netmonClient_), 0);
            ASSERT_EQ(mesh_mgr_rtable_set_node_list(uint16_t(all.size()), all.data()), 0);
        }));
        for (const MeshNode &n : t.nodes) {
            std::vector<std::string> args{"--cdb", cdb_, "--uuid", uuidOf(n.addr), "--bdaddr", bdaOf(n.addr),
                                          "--relay", "1", "--beacon-ms", "100", "--health-company", n.healthCompany};
            if (n.isSwitch) args.insert(args.end(), {"--profile", "switch"});
            nodes_.push_back(std::make_unique<port::testing::ProgramSession>(MESHNODE_PROGRAM, args));
            ASSERT_FALSE(nodes_.back()->waitFor("ready").empty());
        }
        // Every node the speaker hears is a neighbour before the monitor looks.
        // (The nodes register their health faults under company 0, which the
        // monitor asks for.)
        const int expected = int(t.heard.size());
        ASSERT_TRUE(port::testing::eventually([&] {
            neighborsOnline = -1;
            onManager([&] { mesh_mgr_neighbor_get(neighborClient_, 0); });
            onManager([] {});
            return neighborsOnline.load() == expected;
        })) << "neighbours online: " << neighborsOnline.load();
    }

    // Whether the radio, the nodes and the manager's threads in this process
    // have handled all they were sent (each runs in real time).
    bool quiet() {
        std::vector<pid_t> programs{air_->pid(), getpid()};
        for (const auto &node : nodes_) programs.push_back(node->pid());
        return port::testing::waitQuiet(programs);
    }

    // Advances virtual time in small steps, each once the radio, the nodes
    // and the manager have gone quiet (so no answer is still on its way when
    // a time-out falls due), until `done` or `limitMs` of virtual time. At
    // the start of each wait for health answers, which cross several nodes,
    // the steps are shorter still.
    template <typename Pred>
    bool runUntil(Pred done, uint64_t limitMs, uint64_t stepMs = 50) {
        constexpr uint64_t kAnswerStepMs = 10, kAnswerWindowMs = 600;
        uint64_t inHeartbeat = 0;
        for (uint64_t spent = 0; spent < limitMs;) {
            if (done()) return true;
            uint32_t netmon = 0;
            onManager([&] { mesh_mgr_netmon_get_state(&netmon, nullptr, nullptr); });
            inHeartbeat = netmon == NETMON_STATE_HEARTBEAT ? inHeartbeat : 0;
            const uint64_t step = netmon == NETMON_STATE_HEARTBEAT && inHeartbeat < kAnswerWindowMs
                                      ? std::min(stepMs, kAnswerStepMs)
                                      : stepMs;
            if (blemeshOsal_virtualTimeAdvance(step) != 0) return false;
            spent += step;
            if (netmon == NETMON_STATE_HEARTBEAT) inHeartbeat += step;
            if (!quiet()) {
                ADD_FAILURE() << "the radio, the nodes and the manager did not go quiet";
                return false;
            }
        }
        return done();
    }

    // One monitor cycle from now, then the proxy slots settled.
    bool cycle() {
        const int before = cyclesDone.load();
        if (!onManager([] { mesh_mgr_netmon_start(); })) return false;
        return runUntil([&] { return cyclesDone.load() > before; }, 120000);
    }

    struct Slot {
        uint32_t state;
        uint16_t addr;
        uint16_t handle;
    };
    Slot slot(uint8_t i) {
        Slot s{};
        onManager([&] { mesh_mgr_proxy_slot_info(i, &s.state, &s.addr, &s.handle); });
        return s;
    }
    // Both slots in these states with these addresses.
    bool slotsAre(uint32_t s0, uint16_t a0, uint32_t s1, uint16_t a1) {
        const Slot x = slot(0), y = slot(1);
        return x.state == s0 && x.addr == a0 && y.state == s1 && y.addr == a1;
    }
    std::string slotsText() {
        const Slot x = slot(0), y = slot(1);
        return "slot0 " + std::to_string(x.state) + "/" + hex4(x.addr) + " slot1 " + std::to_string(y.state) + "/" +
               hex4(y.addr);
    }

    // The reachability table as address -> reachable addresses.
    std::vector<std::pair<uint16_t, std::vector<uint16_t>>> table() {
        std::vector<std::pair<uint16_t, std::vector<uint16_t>>> out;
        onManager([&] {
            reachability_info *info = nullptr;
            uint16_t count = 0;
            if (mesh_mgr_rtable_generate_reachability_table(&info, &count) != 0) return;
            for (uint16_t i = 0; i < count; ++i)
                out.push_back({info[i].addr, std::vector<uint16_t>(info[i].nodes, info[i].nodes + info[i].num_nodes)});
            if (info) mesh_mgr_rtable_release_reachability_table(info, count);
        });
        return out;
    }

    Topology topology_;
    std::string cdb_;
    uint8_t neighborClient_ = 0, netmonClient_ = 0;
    std::vector<std::unique_ptr<port::testing::ProgramSession>> nodes_;
};

}  // namespace meshtest

#endif
