// The data plane as the wire carries it (needs root): tshark reads a capture
// of two senders' datagrams on loopback, and a sender meets a full socket
// behind a slow queueing discipline in a network namespace of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DataplaneFrames.h"
#include "TransportTestSupport.h"
#include "oxad/RTPScatterDataSink.h"
#include "oxad/RTPSerializerDataSink.h"
#include "oxad/UDPDataSink.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"

namespace Oxad {
namespace {

using namespace test;
using namespace std::chrono_literals;
constexpr const char *kInNamespaceFlag = "--full-socket-in-namespace";
constexpr uint32_t kSsrc = 0x5ca77e12;
constexpr unsigned kMtu = 1000;
// Past 2^32 samples, so that the high word of the timestamp is used.
constexpr uint64_t kFirstTimestamp = 5ULL << 32;

int boundUdp(int *port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
    *port = ntohs(a.sin_port);
    return fd;
}

// A sending chain of E-AC-3 frames cut to the MTU, towards a port.
struct SendingChain {
    SendingChain(const std::shared_ptr<AudioPipeline::Fork> &fork, int port, uint16_t first) {
        head = std::make_shared<qzf::Sender<Chunk>>();
        auto serializer =
            qzf::connect(head, std::make_shared<RTPSerializerDataSink>(RTPPayloadFormat::EAC3, kSsrc, first, fork));
        auto scatter = serializer | RTPScatter{fork, 3, 3, 2};
        sink = qzf::connect(scatter, std::make_shared<UDPDataSink>(fork, "peer", "127.0.0.1",
                                                                   std::to_string(port), nullptr, nullptr,
                                                                   [this] { done = true; }));
    }
    void send(uint32_t frames) {
        for (uint32_t i = 0; i < frames; ++i) {
            const auto bytes = frameBytes(17, i, kEac3Frames);
            Chunk chunk(Chunk::copyOf(bytes.data(), uint32_t(bytes.size())),
                        int64_t(kFirstTimestamp + frameTimestamp(i, kEac3Frames)), true, OutputAudioFormat(), false,
                        nullptr);
            chunk.format.sampleRate = 48000;
            head->push(chunk);
        }
        head->pushEos();
    }
    std::shared_ptr<qzf::Sender<Chunk>> head;
    std::shared_ptr<UDPDataSink> sink;
    std::atomic<bool> done{false};
};

struct Captured {
    int tos;
    double time;
    int ipLength;
    int port;
    Bytes payload;
};

// With `growing`, dumpcap is still writing the file: its last packet may be
// cut short, which tshark reports with status 2 after the whole ones.
std::vector<Captured> readCapture(const std::string &file, bool growing = false) {
    constexpr int kCutShort = 2;
    auto result = port::testing::runProgram(
        "/usr/bin/tshark", {"-r", file, "-T", "fields", "-E", "separator=,", "-e", "ip.dsfield", "-e",
                            "frame.time_epoch", "-e", "ip.len", "-e", "udp.dstport", "-e", "udp.payload"},
        "", false);
    if (!(growing && result.code == kCutShort)) EXPECT_EQ(result.code, 0) << result.output;
    std::vector<Captured> out;
    std::istringstream in(result.output);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string s; std::getline(fields, s, ',');) f.push_back(s);
        if (f.size() != 5 || f[4].size() < 3 * RTPPacket::kEmptyPacketSize - 1) continue;  // probes
        std::string hex = f[4];
        hex.erase(std::remove(hex.begin(), hex.end(), ':'), hex.end());
        out.push_back(Captured{int(std::stol(f[0], nullptr, 0)), std::stod(f[1]), std::stoi(f[2]), std::stoi(f[3]),
                               CryptoKeyUtil::hexToKey(hex)});
    }
    return out;
}

uint32_t read32(const Bytes &b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

class DataplaneWireTest : public port::testing::PortRootTest {};

TEST_F(DataplaneWireTest, TsharkSeesTheTreatmentPacingMtuParityAndTimestamps) {
    ASSERT_EQ(geteuid(), 0u) << "a root test";
    int musicPort = 0;
    int otherPort = 0;
    const int music = boundUdp(&musicPort);
    const int other = boundUdp(&otherPort);
    const std::string file = root_ + "/dataplane.pcapng";
    port::testing::Process::Options options;
    options.stderrTo = port::testing::Process::Options::Stderr::ToOutput;
    auto dumpcap = std::make_unique<port::testing::Process>(
        std::vector<std::string>{"/usr/bin/dumpcap", "-i", "lo", "-f",
                                 "udp dst port " + std::to_string(musicPort) + " or udp dst port " +
                                     std::to_string(otherPort),
                                 "-w", file},
        options);
    ASSERT_NE(dumpcap->waitLine("Capturing on"), "");
    // The capture runs once a probe shows in the file.
    const int prober = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(musicPort));
    ASSERT_TRUE(port::testing::eventually(
        [&] {
            sendto(prober, "probe", 5, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
            auto seen = port::testing::runProgram("/usr/bin/tshark", {"-r", file}, "", false);
            return seen.code == 0 && !seen.output.empty();
        },
        20000ms, 50ms));

    TestPipeline::Settings treated;
    treated.streamId = 7;  // odd: the music treatment
    treated.mtu = kMtu;
    TestPipeline::Settings plain = treated;
    plain.streamId = 8;
    {
        PipelineFixture fixture(treated);
        fixture.os().holdClocks();
        plain.current = fixture.pipeline->currentCryptoData(0);
        plain.next = fixture.pipeline->nextCryptoData(0);
        auto second = TestPipeline::create(plain);
        // Due a minute from now: every packet has its slack.
        fixture.pipeline->play(fixture.os().currentCommonTimeNs() + 60000000000LL);
        second->play(fixture.os().currentCommonTimeNs() + 60000000000LL);
        SendingChain a(fixture.fork, musicPort, 0);
        SendingChain b(second->fork0(), otherPort, 0);
        a.send(30);
        b.send(30);
        ASSERT_TRUE(port::testing::eventually([&] { return a.done && b.done; }, 20000ms));
    }
    // Every datagram sent is in the file before the capture stops (what it
    // holds in its buffer is lost at the stop).
    ASSERT_TRUE(port::testing::eventually(
        [&] {
            sendto(prober, "probe", 5, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
            return readCapture(file, true).size() >= 180;
        },
        20000ms, 100ms));
    close(prober);
    kill(dumpcap->pid(), SIGINT);
    dumpcap->wait(10000ms);
    dumpcap.reset();
    const std::vector<Captured> packets = readCapture(file);
    std::map<int, std::vector<Captured>> byPort;
    for (const Captured &c : packets) byPort[c.port].push_back(c);
    // 30 frames of two fragments, one parity packet per frame.
    ASSERT_EQ(byPort[musicPort].size(), 90u);
    ASSERT_EQ(byPort[otherPort].size(), 90u);
    for (const auto &[port, seen] : byPort) {
        const int tos = port == musicPort ? 0x04 : 0xA0;
        std::map<uint16_t, uint64_t> timestamps;
        int parity = 0;
        for (size_t i = 0; i < seen.size(); ++i) {
            const Captured &c = seen[i];
            EXPECT_EQ(c.tos, tos) << port;
            EXPECT_LE(c.ipLength, int(kMtu)) << "no datagram above the MTU";
            if (i > 0) {
                EXPECT_GE(c.time - seen[i - 1].time, 0.010) << "datagrams of one sink 10 ms apart";
            }
            const uint32_t ssrc = read32(c.payload, 8);
            ASSERT_TRUE(ssrc == kSsrc || ssrc == ~kSsrc);
            const uint64_t timestamp = uint64_t(read32(c.payload, 12)) << 32 | read32(c.payload, 4);
            const uint16_t sequence = uint16_t(c.payload[2] << 8 | c.payload[3]);
            if (ssrc == ~kSsrc) {
                ++parity;
                continue;
            }
            timestamps[sequence] = timestamp;
        }
        EXPECT_EQ(parity, 30) << "complemented SSRC on every parity packet";
        ASSERT_EQ(timestamps.size(), 60u);
        for (const auto &[sequence, timestamp] : timestamps) {
            EXPECT_EQ(timestamp, kFirstTimestamp + frameTimestamp(sequence / 2, kEac3Frames)) << sequence;
        }
    }
    close(music);
    close(other);
}

// Runs in a network namespace of its own, where loopback sends through a
// slow token bucket: the UDP sink's 16 KiB socket fills.
int fullSocketInNamespace() {
    if (unshare(CLONE_NEWNET) != 0) return 10;
    if (std::system("/usr/sbin/ip link set lo up") != 0) return 11;
    if (std::system("/usr/sbin/tc qdisc add dev lo root tbf rate 64kbit burst 2kb latency 10s") != 0) return 12;
    int port = 0;
    const int listener = boundUdp(&port);
    PipelineFixture fixture;
    TestOSInterface &os = fixture.os();
    os.holdClocks();
    // Audio at position 0 would be due now.
    fixture.pipeline->play(os.currentCommonTimeNs());
    auto head = std::make_shared<qzf::Sender<Chunk>>();
    auto sink = qzf::connect(head, std::make_shared<UDPDataSink>(fixture.fork, "slow", "127.0.0.1",
                                                                 std::to_string(port), nullptr, nullptr, nullptr));
    auto send = [&](uint16_t sequence, int64_t slackMs) {
        const uint64_t samples = uint64_t(slackMs) * 48;
        Chunk chunk = chunkOf(packetBytes(sequence, samples, Bytes(1000, uint8_t(sequence))), int64_t(samples));
        chunk.hasFormat = true;
        chunk.format.sampleRate = 48000;
        head->push(chunk);
    };
    // 40 kB at 10 ms apart into a queue that drains 8 kB a second: with
    // 400 ms of slack a packet may wait only 100 ms for room.
    for (uint16_t s = 0; s < 40; ++s) send(s, 400);
    // This one may wait long enough for room to come.
    send(1000, 20000);
    int got1000 = 0;
    for (int i = 0; i < 60 && !got1000; ++i) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) continue;
        uint8_t buffer[2048];
        const ssize_t n = recv(listener, buffer, sizeof buffer, 0);
        if (n > 4 && RTPPacket::sequenceNumber(buffer, uint32_t(n)) == 1000) got1000 = 1;
    }
    if (!got1000) return 20;
    if (!os.logged("UDPDataSink:process:Socket buffer is full. Timed out. Count = 1, Timeout was = 100ms")) return 21;
    head->removeReceiver(sink.get());
    sink.reset();
    auto metric = os.metricsNamed("SocketBufferBlocked");
    if (metric.size() != 1 || metric[0].value < 1) return 22;
    if (std::stoi(metric[0].dimensions.at("MaxConsecutiveBlocked")) < 1) return 23;
    close(listener);
    return 0;
}

TEST_F(DataplaneWireTest, FullSocketWaitsOnlyAsLongAsTheSlackAllows) {
    ASSERT_EQ(geteuid(), 0u) << "a root test";
    port::testing::Child child = port::testing::spawnSelf({kInNamespaceFlag});
    EXPECT_EQ(child.wait(120000ms), 0);
}

}  // namespace
}  // namespace Oxad

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], Oxad::kInNamespaceFlag) == 0) return Oxad::fullSocketInNamespace();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
