// Three engines on an in-memory air: relaying, segmentation with loss and
// retransmission, replay protection and bad input.
#include "mesh_engine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>

#include "port/testing/temp_root.h"
#include "replay_file.h"
#include "sample_data.h"

namespace blemesh {
namespace {

using test::hex;
using test::key;

const Key kNetKey = key("7dd7364cd842ad18c17c2b820c84c3d6");
const Key kAppKey = key("63964771734fbd76e3b40519d1d94a48");
const Key kDevKeyB = key("9d6dd0e96eb25dc19a40ed9914f8f03f");

struct Air {
    std::vector<MeshEngine *> nodes;
    std::set<std::pair<int, int>> blocked;  // (from, to) pairs out of range
    std::function<bool(const Bytes &)> lose;  // drops a PDU when true
    std::vector<std::pair<int, Bytes>> queue;
    std::vector<Bytes> seen;

    void send(int from, const Bytes &pdu) {
        seen.push_back(pdu);
        if (lose && lose(pdu)) return;
        queue.emplace_back(from, pdu);
    }
    void run() {
        while (!queue.empty()) {
            auto [from, pdu] = queue.front();
            queue.erase(queue.begin());
            for (int to = 0; to < int(nodes.size()); ++to)
                if (to != from && !blocked.count({from, to})) nodes[size_t(to)]->receive(pdu.data(), pdu.size());
        }
    }
};

class MeshEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            EngineConfig c;
            c.address = uint16_t(0x0001 + 0x100 * i);  // 0x0001 provisioner, 0x0101 A, 0x0201 B
            c.netKey = kNetKey;
            c.ivIndex = 0x12345678;
            c.relay = i == 1;
            engines_.push_back(std::make_unique<MeshEngine>(
                c, [this, i](const Bytes &pdu) { air_.send(i, pdu); },
                [this, i](const AccessMessage &m) { received_[i].push_back(m); }));
            air_.nodes.push_back(engines_.back().get());
        }
        engines_[0]->addDeviceKey(0x0201, kDevKeyB);
        engines_[2]->addDeviceKey(0x0201, kDevKeyB);
        for (auto &e : engines_) e->addAppKey(0, kAppKey);
        // The provisioner and B are out of each other's range: A relays.
        air_.blocked = {{0, 2}, {2, 0}};
    }

    MeshEngine &engine(int i) { return *engines_[size_t(i)]; }

    Air air_;
    std::vector<std::unique_ptr<MeshEngine>> engines_;
    std::vector<AccessMessage> received_[3];
};

TEST_F(MeshEngineTest, RelayCarriesMessagesBothWaysWithTtlDecremented) {
    ASSERT_TRUE(engine(0).sendAccess(0x0001, 0x0201, 0x8202, {0x01, 0x07}, 0, 5));
    air_.run();
    ASSERT_EQ(received_[2].size(), 1u);
    EXPECT_EQ(received_[2][0].opcode, 0x8202u);
    EXPECT_EQ(received_[2][0].params, (Bytes{0x01, 0x07}));
    EXPECT_EQ(received_[2][0].ttl, 4);
    EXPECT_FALSE(received_[2][0].deviceKey);
    EXPECT_TRUE(received_[1].empty());  // A relayed it without taking it

    ASSERT_TRUE(engine(2).sendAccess(0x0201, 0x0001, 0x8204, {0x01}, 0, 5));
    air_.run();
    ASSERT_EQ(received_[0].size(), 1u);
    EXPECT_EQ(received_[0][0].src, 0x0201);
    // TTL 1 is not relayed: B does not hear it.
    ASSERT_TRUE(engine(0).sendAccess(0x0001, 0x0201, 0x8201, {}, 0, 1));
    air_.run();
    EXPECT_EQ(received_[2].size(), 1u);
}

TEST_F(MeshEngineTest, SegmentedDeviceKeyMessageSurvivesALostSegment) {
    // The sample AppKey Add (two segments): the first copy of segment 1 is lost.
    int segmentOnes = 0;
    air_.lose = [&](const Bytes &pdu) {
        NetworkPdu net;
        const auto cred = k2(kNetKey, {0x00});
        if (decodeNetworkPdu(cred, 0x12345678, pdu.data(), pdu.size(), net) != NetworkDecode::Ok) return false;
        LowerPdu lower;
        const bool isSegOne = !net.header.ctl && parseLowerPdu(false, net.transport, lower) && lower.segmented &&
                              lower.segO == 1 && net.header.src == 0x0001;
        return isSegOne && segmentOnes++ == 0;
    };
    const Bytes params = hex("56341263964771734fbd76e3b40519d1d94a48");
    ASSERT_TRUE(engine(0).sendAccess(0x0001, 0x0201, 0x00, params, -1, 5));
    air_.run();
    EXPECT_TRUE(received_[2].empty());
    EXPECT_EQ(engine(0).pendingSegmented(), 1u);
    engine(0).tick();  // retransmits what was not acknowledged
    air_.run();
    ASSERT_EQ(received_[2].size(), 1u);
    EXPECT_TRUE(received_[2][0].deviceKey);
    EXPECT_EQ(received_[2][0].opcode, 0x00u);
    EXPECT_EQ(received_[2][0].params, params);
    EXPECT_EQ(engine(0).pendingSegmented(), 0u);  // the acknowledgement came back through A
}

TEST_F(MeshEngineTest, UnacknowledgedSegmentedMessageIsAbandoned) {
    air_.blocked.insert({1, 2});  // B hears nothing at all
    ASSERT_TRUE(engine(0).sendAccess(0x0001, 0x0201, 0x00, Bytes(19, 1), -1, 5));
    air_.run();
    for (int i = 0; i < 5; ++i) {
        engine(0).tick();
        air_.run();
    }
    EXPECT_EQ(engine(0).pendingSegmented(), 0u);
    EXPECT_TRUE(received_[2].empty());
}

TEST_F(MeshEngineTest, ReplayedWrongKeyAndMalformedPdusAreDroppedWithAReason) {
    air_.blocked.clear();
    ASSERT_TRUE(engine(0).sendAccess(0x0001, 0x0101, 0x8201, {}, 0, 0));
    air_.run();
    ASSERT_EQ(received_[1].size(), 1u);
    const Bytes first = air_.seen.back();

    // The very same PDU again: the network cache drops it.
    engine(1).receive(first.data(), first.size());
    EXPECT_EQ(engine(1).drops["seen before"], 1);

    // A fresh PDU with an old SEQ from the same source: replay protection.
    NetworkHeader h;
    h.ttl = 0;
    h.seq = 0;
    h.src = 0x0001;
    h.dst = 0x0101;
    const auto cred = k2(kNetKey, {0x00});
    const Bytes lower = segmentAccess(true, k4(kAppKey), false, 0,
                                      encryptAccess(kAppKey, NonceType::Application, false, 0, 0x0001, 0x0101,
                                                    0x12345678, {0x82, 0x02, 0x01, 0x00}))[0];
    const Bytes replayed = encodeNetworkPdu(cred, 0x12345678, h, lower);
    engine(1).receive(replayed.data(), replayed.size());
    EXPECT_EQ(engine(1).drops["replayed SEQ 0 from 1"], 1);

    // Encrypted with an application key A does not hold.
    h.seq = 100;
    const Key other = key("00112233445566778899aabbccddeeff");
    const Bytes foreign = encodeNetworkPdu(
        cred, 0x12345678, h,
        segmentAccess(true, k4(other), false, 100,
                      encryptAccess(other, NonceType::Application, false, 100, 0x0001, 0x0101, 0x12345678,
                                    {0x82, 0x01}))[0]);
    engine(1).receive(foreign.data(), foreign.size());
    EXPECT_EQ(engine(1).drops["TransMIC check failed"], 1);

    Bytes flipped = first;
    flipped[10] ^= 1;
    engine(1).receive(flipped.data(), flipped.size());
    EXPECT_EQ(engine(1).drops["NetMIC check failed"], 1);
    engine(1).receive(first.data(), 5);
    engine(1).receive(nullptr, 0);
    EXPECT_EQ(engine(1).drops["bad network PDU length 5"], 1);
    EXPECT_EQ(received_[1].size(), 1u);
}

TEST_F(MeshEngineTest, UnknownKeysAndAddressesAreRefusedWhenSending) {
    EXPECT_FALSE(engine(0).sendAccess(0x0001, 0x0301, 0x00, {}, -1));  // no device key for 0x0301
    EXPECT_FALSE(engine(0).sendAccess(0x0001, 0x0201, 0x8201, {}, 7));  // no application key 7
    EXPECT_FALSE(engine(0).sendAccess(0x0001, 0x0000, 0x8201, {}, 0));
    EXPECT_FALSE(engine(0).sendAccess(0x0001, 0x0201, 0x8201, Bytes(400, 0), 0));  // beyond 32 segments
    EXPECT_EQ(toHex(engine(0).secureBeacon()), "01003ecaff672f673370123456788ea261582f364f6f");
}

// The engine reports each PDU it takes as new before handling it, with the
// list already holding it; the list read back from its file is the one
// stored, and only for the network it belongs to.
TEST_F(MeshEngineTest, TheReplayListIsReportedAsItGrowsAndStoredPerNetwork) {
    air_.blocked.clear();
    std::vector<ReplayCache::Entries> reported;
    size_t handledWhenReported = 0;
    engine(1).setReplayAccepted([&] {
        reported.push_back(engine(1).replayList().entries());
        handledWhenReported = received_[1].size();
    });
    ASSERT_TRUE(engine(0).sendAccess(0x0001, 0x0101, 0x8201, {}, 0, 0));
    air_.run();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(handledWhenReported, 0u);
    ASSERT_EQ(reported[0].count(0x0001), 1u);

    port::testing::TempRoot root("rpl");
    const std::string path = root.path() + "/folder/list";
    const NetworkId network = k3(kNetKey);
    const ReplayCache::Entries entries{{0x0001, uint64_t(0x12345678) << 24 | 0xabcdef}, {0x7fff, 1}};
    ASSERT_TRUE(saveReplayList(path, network, entries));
    ReplayCache::Entries read;
    ASSERT_TRUE(loadReplayList(path, network, read));
    EXPECT_EQ(read, entries);

    ReplayCache::Entries untouched{{0x0002, 3}};
    EXPECT_FALSE(loadReplayList(path, k3(kAppKey), untouched));  // another network's list
    EXPECT_FALSE(loadReplayList(root.path() + "/missing", network, untouched));
    const std::string header = "network " + toHex(network) + "\n";
    for (const std::string &bad : {std::string("1 2\n"), std::string("network 00\n1 2\n"), std::string(),
                                   header + "10000 1\n", header + "1 zz\n", header + "1 2 3\n"}) {
        std::ofstream(path) << bad;
        EXPECT_FALSE(loadReplayList(path, network, untouched)) << bad;
    }
    EXPECT_EQ(untouched, (ReplayCache::Entries{{0x0002, 3}}));
}

}  // namespace
}  // namespace blemesh
