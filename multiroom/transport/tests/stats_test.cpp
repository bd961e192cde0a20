#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <vector>

#include "TransportTestSupport.h"
#include "oxad/DropoutTracker.h"
#include "oxad/PacketStats.h"
#include "port/testing/child.h"

namespace Oxad {
namespace {

using namespace test;

struct Sent {
    uint32_t transmitIndex;
    uint16_t sequence;
    bool recovery;
    int64_t sendNs;
};

std::shared_ptr<RTPPacket> statsPacket(const Sent &s, uint32_t streamId = kStreamSsrc) {
    const Bytes payload(10, 1);
    iovec part{const_cast<uint8_t *>(payload.data()), payload.size()};
    auto p = RTPPacket::build(true, s.sequence, 960, s.sendNs, s.recovery ? ~streamId : streamId, &part, 1, 3);
    p->transmitIndex(s.transmitIndex);
    return p;
}

// A packet without header extension.
Bytes unhexPlain() {
    Bytes b = {0x80, 0, 0, 1, 0, 0, 0, 1, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0, 9};
    b.resize(b.size() + 16, 0);
    return b;
}

class PacketStatsTest : public ::testing::Test {
protected:
    PacketStatsTest() : runtime(false) {}
    std::unique_ptr<PacketStatsManager> manager(bool emit, int wifi = 5180) {
        return std::make_unique<PacketStatsManager>(
            7, kStreamSsrc, ClientId::Spotify, "OXA-SPK-A2", "speaker-serial-1", wifi, emit, 50,
            [this] { return receiveNs; }, [] { return -61.6f; },
            [this](const std::string &source, const std::string &name, int count,
                   const std::map<std::string, std::string> &dimensions) {
                runtime.os().recordCounterMetric("oxad", source, name, count, dimensions,
                                                 metrics::kEmptyTaviraMetricId);
            });
    }
    EngineRuntime runtime;
    long long receiveNs = 0;
};

// The base64url batch, decoded by python, gives back every record.
TEST_F(PacketStatsTest, Base64BatchDecodesToThePacketsSent) {
    auto stats = manager(true);
    std::vector<Sent> sent;
    for (uint32_t i = 0; i < 50; ++i) {
        sent.push_back(Sent{100 + i, uint16_t(65520 + i), i % 3 == 2, 5000000000LL + i * 13333333LL});
        receiveNs = sent.back().sendNs + (i == 4 ? -1000000 : 2500000);  // one arrives "before" it was sent
        stats->record(statsPacket(sent.back()));
    }
    auto batches = runtime.os().metricsNamed("CombinedStats");
    ASSERT_EQ(batches.size(), 1u);
    const auto &d = batches[0].dimensions;
    EXPECT_EQ(d.at("streamId"), std::to_string(kStreamSsrc));
    EXPECT_EQ(d.at("encoding"), "base64url");
    EXPECT_EQ(d.at("clientId"), "1");
    std::string text;
    for (int k = 0; k < 12; ++k) text += d.at("data_" + std::to_string(k));
    EXPECT_EQ(d.count("data_12"), 0u);
    EXPECT_EQ(text.size(), 1534u);
    EXPECT_EQ(d.at("data_11").size(), 126u);
    const char *script = R"(
import base64, struct, sys
raw = base64.urlsafe_b64decode(sys.argv[1] + "=" * (-len(sys.argv[1]) % 4))
for i in range(0, len(raw), 23):
    print(*struct.unpack("<IHBQQ", raw[i:i + 23]))
)";
    auto decoded = port::testing::runProgram("/usr/bin/python3", {"-c", script, text}, "", true);
    ASSERT_EQ(decoded.code, 0) << decoded.output;
    std::ostringstream expected;
    for (size_t i = 0; i < sent.size(); ++i) {
        const int64_t receive = i == 4 ? sent[i].sendNs : sent[i].sendNs + 2500000;
        expected << sent[i].transmitIndex << " " << sent[i].sequence << " " << int(sent[i].recovery) << " "
                 << sent[i].sendNs << " " << receive << "\n";
    }
    EXPECT_EQ(decoded.output, expected.str());
    EXPECT_FALSE(runtime.os().logged("OXAStats")) << "no gap, no dump";
}

TEST_F(PacketStatsTest, AGapInTheTransmitIndicesDumpsTheHistory) {
    auto stats = manager(false);
    // Packets without the transmit index do not count toward the batch.
    Bytes plain = unhexPlain();
    stats->record(RTPPacket::overlay(plain.data(), uint32_t(plain.size()), false));
    for (uint32_t ti = 100; ti <= 150; ++ti) {
        if (ti == 125) continue;
        stats->record(statsPacket(Sent{ti, uint16_t(ti), false, 1000000000LL}));
    }
    EXPECT_TRUE(runtime.os().metricsNamed("CombinedStats").empty()) << "metrics off";
    ASSERT_EQ(runtime.os().countLogged("PacketStatsManager:OXAStats: ~!"), 1u) << runtime.os().dumpLogs();
    for (const LogRecord &r : runtime.os().logs()) {
        if (r.text.find("OXAStats") == std::string::npos) continue;
        EXPECT_EQ(std::count(r.text.begin(), r.text.end(), '~'), 4);
    }
    EXPECT_EQ(stats->history().excessTotal(), 0u) << "cleared after the dump";
}

TEST_F(PacketStatsTest, TextBatchLayout) {
    PacketStats::V1Encoder encoder(95, kStreamSsrc, "OXA-SPK-A2", "speaker-serial-1", 5180);
    EXPECT_EQ(encoder.flush(0), "") << "nothing recorded";
    for (uint32_t i = 0; i < 50; ++i) {
        encoder.record(kStreamSsrc, 100 + i, uint16_t(i), 7000000000ULL + i * 20000000ULL,
                       7000000000ULL + i * 20000000ULL + 3000000);
    }
    const std::string batch = encoder.flush(62);
    ASSERT_EQ(batch.size(), 13u + 17u + 49u * 7u + 1u);
    EXPECT_EQ(batch.substr(0, 3), " ~!");
    EXPECT_EQ(batch[3], char(32 + PacketStats::V1Encoder::deviceTypeCode("OXA-SPK-A2")));
    EXPECT_EQ(batch[8], ' ') << "reserved";
    EXPECT_EQ(batch.substr(9, 2), "*W") << "5180 MHz = 10 + 55*94";
    EXPECT_EQ(batch[11], char(32 + 62));
    EXPECT_EQ(batch[12], char(32 + 95 % 94));
    EXPECT_EQ(std::count(batch.begin(), batch.end(), '~'), 3);
    // Second record: 20 ms after the run's base, sequence 1 * 2, 3 ms transit.
    const std::string second{char(32 + 20), ' ', char(32 + 2), ' ', ' ', char(32 + 3), ' '};
    EXPECT_EQ(batch.substr(30, 7), second);
    EXPECT_EQ(encoder.size(), 0u);

    PacketStats::V1Encoder unknown(1, kStreamSsrc, "", "", 0);
    unknown.record(kStreamSsrc, 1, 1, 2, 1);
    const std::string small = unknown.flush(0);
    EXPECT_EQ(small[3], ' ') << "unknown device type";
    EXPECT_EQ(small.substr(9, 2), "}}") << "frequency absent";
    EXPECT_EQ(small[11], '}') << "signal absent";
    EXPECT_EQ(PacketStats::V1Encoder::deviceTypeCode("nonsense"), 0);
}

TEST(DropoutTrackerTest, TooManyDropoutsNotifyOnceThenCoolDown) {
    DropoutTracker tracker;
    int notifications = 0;
    int dropouts = 0;
    int firstAt = -1;
    // 10 ms stretches of sound and of dropout in turn.
    for (int i = 0; i < 1000; ++i) {
        const bool answer = i % 2 ? tracker.notifyDropout(48000, 2, 480) : tracker.notifySound(48000, 2, 480);
        if (i % 2 == 0 && i > 0) ++dropouts;
        if (answer) {
            ++notifications;
            if (firstAt < 0) firstAt = dropouts;
        }
    }
    EXPECT_EQ(firstAt, 6);
    EXPECT_EQ(notifications, 1) << "10 s of audio: still cooling down";
    EXPECT_EQ(DropoutTracker::calculateThreshold(7), 16);
    EXPECT_EQ(DropoutTracker::calculateThreshold(3), 10);
}

TEST(DropoutTrackerTest, OneLongDropoutNotifiesAfterFiveMinutes) {
    DropoutTracker tracker;
    int first = -1;
    int notifications = 0;
    for (int i = 0; i < 40000; ++i) {
        if (tracker.notifyDropout(48000, 4, 480)) {
            ++notifications;
            if (first < 0) first = i;
        }
    }
    EXPECT_EQ(first, 30000) << "the first 10 ms stretch beyond 300 s";
    EXPECT_EQ(notifications, 1);
}

TEST(DropoutTrackerTest, TotalCountsCompletedAndCurrentWindows) {
    DropoutTracker tracker;
    for (int i = 0; i < 250; ++i) {
        if (i == 10 || i == 110 || i == 210) {
            tracker.notifyDropout(48000, 4, 480);
        } else {
            tracker.notifySound(48000, 4, 480);
        }
    }
    EXPECT_EQ(tracker.totalPacketLossEvents(), 3);
}

}  // namespace
}  // namespace Oxad
