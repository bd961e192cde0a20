#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <vector>

#include "TransportTestSupport.h"
#include "oxad/AudioFetcher.h"
#include "oxad/DeviceCluster.h"
#include "oxad/UDPDataSink.h"
#include "oxad/UDPDataSource.h"
#include "oxad/Vp.h"
#include "port/testing/eventually.h"

namespace Oxad {
namespace {

using namespace test;
using namespace std::chrono_literals;
using port::testing::eventually;

// A UDP socket on loopback that keeps what arrives, with the kernel's
// arrival time and the datagram's type-of-service byte.
class Listener {
public:
    struct Datagram {
        Bytes bytes;
        int64_t arrivalNs;
        int tos;
    };
    Listener() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &n);
        port_ = ntohs(a.sin_port);
        const int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        setsockopt(fd_, IPPROTO_IP, IP_RECVTOS, &on, sizeof on);
    }
    ~Listener() { close(fd_); }
    int port() const { return port_; }
    int fd() const { return fd_; }
    // The next datagram, waiting at most `limit`.
    bool next(Datagram &out, std::chrono::milliseconds limit = 5000ms) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, int(port::testing::scaled(limit).count())) <= 0) return false;
        out.bytes.assign(65536, 0);
        char control[256];
        iovec io{out.bytes.data(), out.bytes.size()};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = recvmsg(fd_, &message, 0);
        if (got < 0) return false;
        out.bytes.resize(size_t(got));
        out.tos = -1;
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec ts;
                std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                out.arrivalNs = int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
            }
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS) out.tos = *CMSG_DATA(c);
        }
        return true;
    }

private:
    int fd_;
    int port_;
};

class Clusters : public DeviceClusterManager {
public:
    std::shared_ptr<Device> localDevice() override { return local; }
    std::shared_ptr<Device> local;
};

class UDPDataSinkTest : public ::testing::Test {
protected:
    static constexpr int64_t kNsPerMs = 1000000;
    void start(TestPipeline::Settings settings = TestPipeline::Settings()) {
        fixture = std::make_unique<PipelineFixture>(settings);
        clusters = std::make_shared<Clusters>();
        Vp::set<DeviceClusterManager>(Vp::mdcm, clusters);
        fixture->os().holdClocks();
        // Audio at position 0 would be due now.
        fixture->pipeline->play(fixture->os().currentCommonTimeNs());
        head = std::make_shared<qzf::Sender<Chunk>>();
        sink = qzf::connect(head, std::make_shared<UDPDataSink>(fixture->fork, "peer-1", "127.0.0.1",
                                                                std::to_string(listener.port()), nullptr, nullptr,
                                                                nullptr));
    }
    void TearDown() override {
        sink.reset();
        head.reset();
        Vp::set<DeviceClusterManager>(Vp::mdcm, nullptr);
        fixture.reset();
    }
    // A packet whose audio is due `slackNs` from the held common clock.
    void sendDueIn(int64_t slackNs, uint16_t sequence) {
        const uint64_t samples = uint64_t(slackNs) * 48 / 1000000;  // exact for whole microseconds
        Chunk chunk = chunkOf(packetBytes(sequence, samples, {1, 2, 3}), int64_t(samples));
        chunk.hasFormat = true;
        chunk.format.sampleRate = 48000;
        head->push(chunk);
    }
    // Sequence numbers that arrived, up to the one sent last (`marker`).
    std::vector<uint16_t> arrivedUntil(uint16_t marker) {
        std::vector<uint16_t> got;
        Listener::Datagram d;
        while (listener.next(d)) {
            got.push_back(RTPPacket::sequenceNumber(d.bytes.data(), uint32_t(d.bytes.size())));
            if (got.back() == marker) break;
        }
        return got;
    }
    void destroySink() {
        head->removeReceiver(sink.get());
        sink.reset();
    }

    Listener listener;
    std::unique_ptr<PipelineFixture> fixture;
    std::shared_ptr<Clusters> clusters;
    std::shared_ptr<qzf::Sender<Chunk>> head;
    std::shared_ptr<UDPDataSink> sink;
};

TEST_F(UDPDataSinkTest, SendsOnlyWithMoreThanThreeHundredMillisecondsOfSlack) {
    start();
    sendDueIn(299900000, 1);           // late by 1 ms
    sendDueIn(300 * kNsPerMs, 2);      // not late, but no time to send
    sendDueIn(301 * kNsPerMs, 3);      // sent
    sendDueIn(2000 * kNsPerMs, 4);
    EXPECT_EQ(arrivedUntil(4), (std::vector<uint16_t>{3, 4}));
    EXPECT_TRUE(fixture->os().logged("UDPDataSink:process:Packet is late by 1 ms, timestamp = 14395, total late = 1", 2))
        << fixture->os().dumpLogs();
    EXPECT_TRUE(fixture->os().logged("UDPDataSink:process:send() returned error", 2));
    destroySink();
    auto blocked = fixture->os().metricsNamed("SocketBufferBlocked");
    ASSERT_EQ(blocked.size(), 1u);
    EXPECT_EQ(blocked[0].source, "ClusterTrackDownload");
    EXPECT_EQ(blocked[0].value, 0);
    const std::map<std::string, std::string> expected = {
        {"ClientId", "AudioPlayer"}, {"ClusterSize", "1"}, {"streamId", std::to_string(TestPipeline::Settings().streamId)},
        {"MaxConsecutiveBlocked", "0"}, {"PollFailed", "0"}, {"LatePackets", "1"}, {"MimeType", "unknown"}};
    EXPECT_EQ(blocked[0].dimensions, expected);
}

TEST_F(UDPDataSinkTest, LatePacketsAreLoggedNineTimesThenEveryTenth) {
    start();
    for (uint16_t i = 0; i < 25; ++i) sendDueIn(100 * kNsPerMs, i);
    sendDueIn(1000 * kNsPerMs, 99);
    EXPECT_EQ(arrivedUntil(99), (std::vector<uint16_t>{99}));
    EXPECT_EQ(fixture->os().countLogged("Packet is late by 200 ms"), 11u);
    EXPECT_TRUE(fixture->os().logged("total late = 20"));
}

TEST_F(UDPDataSinkTest, NothingGoesOutWhileTheNetworkIsDown) {
    start();
    clusters->onNetworkConnectionChanged(false);
    sendDueIn(1000 * kNsPerMs, 1);
    ASSERT_TRUE(fixture->os().waitForLog("Dropping the packet due to disconnected network"));
    clusters->onNetworkConnectionChanged(true);
    sendDueIn(1000 * kNsPerMs, 2);
    EXPECT_EQ(arrivedUntil(2), (std::vector<uint16_t>{2}));
    EXPECT_TRUE(fixture->os().logged("Dropping the packet due to disconnected network", 5));
    destroySink();
    EXPECT_TRUE(fixture->os().metricsNamed("SocketBufferBlocked").empty()) << "nothing blocked, late or failed";
}

TEST_F(UDPDataSinkTest, FollowsASmallerPathMtuOnly) {
    TestPipeline::Settings larger;
    larger.mtu = 70000;  // above loopback's path MTU
    start(larger);
    sendDueIn(1000 * kNsPerMs, 1);
    ASSERT_EQ(arrivedUntil(1).size(), 1u);
    ASSERT_TRUE(eventually([&] { return fixture->pipeline->MTU(0) < 70000; }));
    const unsigned learned = fixture->pipeline->MTU(0);
    EXPECT_GE(learned, 65000u);
    EXPECT_TRUE(fixture->os().logged("UDPDataSink:process:MTU changed 70000 -> " + std::to_string(learned), 3));
    EXPECT_EQ(sink->mtu(), learned);
    TearDown();
    start();
    sendDueIn(1000 * kNsPerMs, 1);
    ASSERT_EQ(arrivedUntil(1).size(), 1u);
    destroySink();
    EXPECT_EQ(fixture->pipeline->MTU(0), 1400u);
}

TEST_F(UDPDataSinkTest, PacesDatagramsTenMillisecondsApartWithTheRightTreatment) {
    struct Case {
        ClientId client;
        uint32_t streamId;
        int tos;
    };
    for (const Case &c : {Case{ClientId::AudioPlayer, 7, 0x04}, Case{ClientId::AudioPlayer, 6, 0xA0},
                          Case{ClientId::ZELT, 7, 0xA0}}) {
        TestPipeline::Settings settings;
        settings.client = c.client;
        settings.streamId = c.streamId;
        start(settings);
        for (uint16_t i = 1; i <= 5; ++i) sendDueIn(int64_t(i) * 1000 * kNsPerMs, i);
        std::vector<int64_t> arrivals;
        Listener::Datagram d;
        for (int i = 0; i < 5 && listener.next(d); ++i) {
            arrivals.push_back(d.arrivalNs);
            EXPECT_EQ(d.tos, c.tos) << int(c.client) << "/" << c.streamId;
        }
        ASSERT_EQ(arrivals.size(), 5u);
        for (size_t i = 1; i < arrivals.size(); ++i) EXPECT_GE(arrivals[i] - arrivals[i - 1], 10 * kNsPerMs);
        TearDown();
    }
}

TEST_F(UDPDataSinkTest, RefusesAnUnresolvableDestination) {
    start();
    EXPECT_THROW(UDPDataSink(fixture->fork, "peer-2", "no.such.host.invalid", "1", nullptr, nullptr, nullptr),
                 std::runtime_error);
}

// What reaches the fetchers of a data-plane port.
class SourceTest : public ::testing::Test {
protected:
    SourceTest() : fixture() {}
    void sendTo(int port, const Bytes &bytes) {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
        close(fd);
    }
    PipelineFixture fixture;
};

TEST_F(SourceTest, FetcherKeepsItsStreamAndItsParityPackets) {
    auto source = std::make_shared<UDPDataSource>(0);
    EXPECT_EQ(source->boundPort(), 0);
    source->stop();  // never started: nothing happens
    auto fetcher = std::make_shared<UDPDataFetcher>(source, kStreamSsrc, fixture.fork, "OXASP");
    qzf::connect(source, fetcher);
    auto out = qzf::connect(fetcher, std::make_shared<Recorder>());
    fetcher->start(0);
    EXPECT_EQ(fixture.pipeline->httpStatusCode(0), 200);
    EXPECT_EQ(fixture.pipeline->inputMimeType(0), "audio/wav");
    ASSERT_TRUE(source->start());
    EXPECT_TRUE(fixture.os().logged("UDPDataSource:start:Already running.", 3));
    const int port = source->boundPort();
    ASSERT_NE(port, 0);
    const Bytes own = packetBytes(1, 1, {1});
    const Bytes parity = packetBytes(1, 1, {2}, true, ~kStreamSsrc);
    sendTo(port, packetBytes(1, 1, {3}, true, 0x55555555));
    sendTo(port, Bytes());
    sendTo(port, own);
    sendTo(port, Bytes(11, 0x44));
    sendTo(port, parity);
    ASSERT_TRUE(out->waitFor(2));
    const auto events = out->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(bytesOf(events[0].chunk), own);
    EXPECT_EQ(bytesOf(events[1].chunk), parity);
    EXPECT_EQ(events[0].chunk.timestamp, Chunk::kNoTimestamp);
    EXPECT_FALSE(events[0].chunk.hasFormat);
    EXPECT_EQ(fetcher->seekCallback(10, 0), -1);
    EXPECT_EQ(fetcher->contentLength(), -1);
    fetcher->stop();
    EXPECT_TRUE(fetcher->finished());
    EXPECT_EQ(source->receiverCount(), 0u);
    source->stop();
    EXPECT_EQ(source->boundPort(), 0);
}

TEST_F(SourceTest, BusyPortMakesTheFetcherReportFailure) {
    Listener taken;
    auto source = std::make_shared<UDPDataSource>(uint16_t(taken.port()));
    auto fetcher = std::make_shared<UDPDataFetcher>(source, kStreamSsrc, fixture.fork, "OXASP");
    fetcher->start(0);
    EXPECT_EQ(fixture.pipeline->httpStatusCode(0), 500);
    EXPECT_TRUE(fixture.os().logged("UDPDataSource:start:Couldn't bind. errno=98", 1));
}

TEST_F(SourceTest, FactoryListensOnTheLocalDevicesDataPlanePort) {
    Listener probe;  // a free port, given back for the source
    const int port = probe.port();
    probe.~Listener();
    new (&probe) Listener();
    auto clusters = std::make_shared<Clusters>();
    clusters->local = std::make_shared<LocalDevice>("self");
    clusters->local->dataPlanePort(port);
    Vp::set<DeviceClusterManager>(Vp::mdcm, clusters);
    auto fetcher = AudioFetcher::createAudioFetcher(AudioSource::udp(kStreamSsrc), fixture.fork);
    ASSERT_TRUE(fetcher);
    EXPECT_EQ(fetcher->name(), "OXASP");
    EXPECT_EQ(fetcher->cid(), int(fixture.fork->id()));
    EXPECT_TRUE(fixture.os().logged(
        "AudioFetcher:createAudioFetcher:Listening for OXASP traffic on port " + std::to_string(port), 3));
    EXPECT_FALSE(AudioFetcher::createAudioFetcher(AudioSource(), fixture.fork)) << "only UDP sources so far";
    Vp::set<DeviceClusterManager>(Vp::mdcm, nullptr);
}

}  // namespace
}  // namespace Oxad
