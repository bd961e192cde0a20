// The data plane between two speakers: a sender and a receiver, each a
// process of its own with held clocks and its own data-plane port, and a
// relay between them that loses, duplicates, reorders and forges datagrams
// by a seeded plan. A python reference reads the relay's log and says what
// the receiver must make of it; the receiver's output must match, frame for
// frame and byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DataplaneFrames.h"
#include "oxad/CommonUtil.h"
#include "oxad/RTPPacket.h"
#include "oxad/testing/UdpRelay.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"

namespace Oxad {
namespace {

using namespace std::chrono_literals;
using test::UdpRelay;
constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kPlayAheadMs = 60000;
constexpr uint32_t kSsrc = 0x0a0b0c0d;

std::vector<std::string> wordsOf(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

// "key=value" of a line.
int64_t valueOf(const std::string &line, const std::string &key) {
    const size_t at = line.find(key + "=");
    return at == std::string::npos ? -1 : std::stoll(line.substr(at + key.size() + 1));
}

// A peer process and every line it printed.
class Peer {
public:
    explicit Peer(std::vector<std::string> argv) : mProcess(std::move(argv)) {}
    ~Peer() {
        mProcess.writeLine("quit");
        mProcess.wait(10000ms);
    }
    void send(const std::string &line) { ASSERT_TRUE(mProcess.writeLine(line)); }
    // The next line starting with `prefix`; every line read is kept.
    std::string expect(const std::string &prefix, std::chrono::milliseconds limit = 20000ms) {
        const auto deadline = std::chrono::steady_clock::now() + port::testing::scaled(limit);
        std::string line;
        while (mProcess.readLineBefore(line, deadline)) {
            mLines.push_back(line);
            if (line.rfind(prefix, 0) == 0) return line;
        }
        return "";
    }
    // The next output line of the stream (frame, dummy or eos) after the
    // last one taken, whether it was read already or not.
    std::string nextOutput(std::chrono::milliseconds limit = 5000ms) {
        const std::vector<std::string> seen = outputs();
        if (mTaken < seen.size()) return seen[mTaken++];
        const auto deadline = std::chrono::steady_clock::now() + port::testing::scaled(limit);
        std::string line;
        while (mProcess.readLineBefore(line, deadline)) {
            mLines.push_back(line);
            if (isOutput(line)) {
                mTaken = outputs().size();
                return line;
            }
        }
        return "";
    }
    // Takes every output read so far.
    void takeAll() { mTaken = outputs().size(); }
    std::vector<std::string> outputs() const {
        std::vector<std::string> out;
        for (const auto &l : mLines) {
            if (isOutput(l)) out.push_back(l);
        }
        return out;
    }
    const std::vector<std::string> &lines() const { return mLines; }
    bool ended() const {
        for (const auto &l : mLines) {
            if (l.rfind("eos", 0) == 0) return true;
        }
        return false;
    }

private:
    static bool isOutput(const std::string &l) {
        return l.rfind("frame ", 0) == 0 || l.rfind("dummy ", 0) == 0 || l.rfind("eos", 0) == 0;
    }
    port::testing::Process mProcess;
    std::vector<std::string> mLines;
    size_t mTaken = 0;
};

struct Scenario {
    std::string format = "opus";
    ClientId client = ClientId::AudioPlayer;
    uint32_t frames = 200;
    uint16_t first = 0;
    uint64_t seed = 1;
    uint64_t samples = 0;  // per frame; the format's own when 0
    unsigned mtu = 1400;
    bool closeAtEnd = true;
    UdpRelay::Plan plan;
};

struct Expected {
    std::vector<std::string> state;  // per data packet: data, lost, forged, pending
    int recovered = 0;
    std::vector<std::string> arrivals;  // "TI SEQ RECOVERY"
};

class DataplaneTest : public port::testing::PortRootTest {
protected:
    test::FrameShape shapeOf(const Scenario &s) const {
        test::FrameShape shape = s.format == "eac3" ? test::kEac3Frames : test::kOpusFrames;
        if (s.samples) shape.samples = s.samples;
        return shape;
    }
    uint32_t packetsPerFrame(const Scenario &s) const { return s.format == "eac3" ? 2 : 1; }
    uint16_t slots(const Scenario &s) const { return CommonUtil::isMusicClient(s.client) ? 100 : 10; }

    std::vector<std::string> streamArgs(const Scenario &s) {
        return {"--format", s.format, "--ssrc", std::to_string(kSsrc), "--first", std::to_string(s.first),
                "--client", std::to_string(int(s.client)), "--play-ahead-ms", std::to_string(kPlayAheadMs),
                "--mtu", std::to_string(s.mtu), "--samples", std::to_string(shapeOf(s).samples)};
    }

    Expected reference(const Scenario &s, uint32_t packets) {
        auto result = port::testing::runProgram(
            "/usr/bin/python3",
            {DATAPLANE_REFERENCE_PY, relayLog(), std::to_string(slots(s)), std::to_string(s.first),
             std::to_string(packets)},
            "", true);
        EXPECT_EQ(result.code, 0) << result.output;
        Expected e;
        std::istringstream in(result.output);
        for (std::string line; std::getline(in, line);) {
            auto w = wordsOf(line);
            if (w.size() == 2 && w[0] == "recovered") {
                e.recovered = std::stoi(w[1]);
            } else if (w.size() == 4 && w[0] == "arrival") {
                e.arrivals.push_back(w[1] + " " + w[2] + " " + w[3]);
            } else if (w.size() == 2) {
                e.state.push_back(w[1]);
            }
        }
        return e;
    }
    std::string relayLog() const { return root_ + "/relay.log"; }

    // Runs the stream through the relay; returns the receiver (still
    // running) after its end of stream.
    std::unique_ptr<Peer> run(const Scenario &s, Expected &expected) {
        auto args = streamArgs(s);
        std::vector<std::string> receiverArgs{DATAPLANE_PEER, "receiver"};
        receiverArgs.insert(receiverArgs.end(), args.begin(), args.end());
        auto receiver = std::make_unique<Peer>(receiverArgs);
        const std::string ready = receiver->expect("ready");
        EXPECT_NE(ready, "") << "the receiver did not start";
        receiverNow = valueOf(ready, "now");
        receiverPlayAt = valueOf(ready, "playat");
        UdpRelay::Plan plan = s.plan;
        plan.ssrc = kSsrc;
        relay = std::make_unique<UdpRelay>(int(valueOf(ready, "port")), plan, relayLog());

        std::vector<std::string> senderArgs{DATAPLANE_PEER, "sender", "--port", std::to_string(relay->port()),
                                            "--seed", std::to_string(s.seed), "--frames", std::to_string(s.frames),
                                            "--stream-id", std::to_string(kSsrc)};
        senderArgs.insert(senderArgs.end(), args.begin(), args.end());
        Peer sender(senderArgs);
        EXPECT_NE(sender.expect("ready"), "");
        sender.send("send");
        // At least 10 ms a datagram, and one parity packet every two.
        const auto sendTime = std::chrono::milliseconds(30 * s.frames * packetsPerFrame(s)) + 20000ms;
        const std::string done = sender.expect("done", sendTime);
        EXPECT_NE(done, "") << "the sender did not finish";
        const size_t sent = size_t(valueOf(done, "sent"));
        std::string terminate;
        for (const auto &l : sender.lines()) {
            if (l.rfind("terminate", 0) == 0) terminate = l;
        }
        EXPECT_NE(terminate, "");
        EXPECT_TRUE(port::testing::eventually([&] { return relay->received() == sent; }, 10000ms));
        relay->flush();
        // Every datagram sent on has gone through the receiving chain.
        EXPECT_TRUE(port::testing::eventually(
            [&] {
                receiver->send("count");
                return receiver->expect("count ") == "count " + std::to_string(relay->delivered());
            },
            10000ms));
        receiver->takeAll();
        const uint32_t packets = s.frames * packetsPerFrame(s);
        expected = reference(s, packets);
        if (!s.closeAtEnd) return receiver;
        const auto w = wordsOf(terminate);
        EXPECT_EQ(std::stoul(w[3]), (s.first + packets - 1) % 65536u) << "the last sequence number";
        receiver->send("closeAt " + w[3] + " " + w[1]);
        EXPECT_NE(receiver->expect("closing"), "");
        releasePending(s, *receiver, expected);
        return receiver;
    }

    int64_t dueNs(const Scenario &s, uint32_t packet) {
        const uint32_t frame = packet / packetsPerFrame(s);
        return receiverPlayAt + int64_t(test::frameTimestamp(frame, shapeOf(s)) * 1000000000ull / 48000);
    }

    // Moves the receiver's clock to 299 ms before `due`, or by 1 ms when it
    // is there already.
    void moveTowards(Peer &receiver, int64_t due) {
        const int64_t target = due - 299 * kNsPerMs;
        const int64_t ms = target > receiverNow ? (target - receiverNow) / kNsPerMs : 1;
        receiver.send("move " + std::to_string(ms));
        receiverNow = valueOf(receiver.expect("moved"), "now");
    }

    // The next output line that is not a frame ("" at the limit).
    std::string nextNonFrame(Peer &receiver, std::chrono::milliseconds limit) {
        std::string line;
        do {
            line = receiver.nextOutput(limit);
        } while (line.rfind("frame ", 0) == 0);
        return line;
    }

    // Moves towards `due` until an output line other than a frame comes
    // out, and returns it. A timer that the buffer re-arms while the clock
    // moves counts from the clock it finds and may need one more move; how
    // many moves it takes says nothing about the receiver.
    std::string moveUntilReleased(Peer &receiver, int64_t due) {
        for (int step = 0; step < 2000; ++step) {
            moveTowards(receiver, due);
            const std::string line = nextNonFrame(receiver, 50ms);
            if (!line.empty()) return line;
        }
        return "";
    }

    // The packets nothing later pushed out come out once the clock nears
    // their due time (the frames behind each follow it), then the stream
    // closes.
    void releasePending(const Scenario &s, Peer &receiver, const Expected &expected) {
        const test::FrameShape shape = shapeOf(s);
        for (uint32_t k = 0; k < expected.state.size(); ++k) {
            if (expected.state[k] != "pending") continue;
            ASSERT_EQ(packetsPerFrame(s), 1u) << "the plans leave no fragment pending";
            const std::string line = moveUntilReleased(receiver, dueNs(s, k));
            if (line.empty()) showLogs(receiver);
            ASSERT_EQ(line.rfind("dummy " + std::to_string(test::frameTimestamp(k, shape)) + " ", 0), 0u)
                << "packet " << k << ": " << line;
            EXPECT_GE(valueOf(line, "at"), dueNs(s, k) - 300 * kNsPerMs) << "not before it was due less 300 ms";
        }
        // The stream closes at the timer's next call, or at once when
        // nothing was pending.
        std::string line = nextNonFrame(receiver, 200ms);
        if (line.rfind("eos", 0) != 0) line = moveUntilReleased(receiver, dueNs(s, uint32_t(expected.state.size())));
        EXPECT_EQ(line.rfind("eos", 0), 0u) << line;
    }

    // The jitter buffer's log lines, for a failure to show.
    void showLogs(Peer &receiver) {
        receiver.send("logs RTPJitterBuffer");
        const size_t from = receiver.lines().size();
        receiver.expect("end");
        for (size_t i = from; i < receiver.lines().size(); ++i) {
            const std::string &l = receiver.lines()[i];
            if (l.find("recoverPacket") == std::string::npos) ADD_FAILURE() << l;
        }
    }

    // The receiver's output against the frames sent and the reference.
    void checkOutput(const Scenario &s, const Peer &receiver, const Expected &expected) {
        const test::FrameShape shape = shapeOf(s);
        std::vector<std::string> want;
        const uint32_t per = packetsPerFrame(s);
        for (uint32_t frame = 0; frame < s.frames; ++frame) {
            bool whole = true;
            bool forged = false;
            for (uint32_t f = 0; f < per; ++f) {
                whole = whole && expected.state[frame * per + f] == "data";
                forged = forged || expected.state[frame * per + f] == "forged";
            }
            const uint64_t ts = test::frameTimestamp(frame, shape);
            if (forged && per == 1) continue;  // dropped at decryption: no frame, no dummy
            if (whole) {
                const auto bytes = test::frameBytes(s.seed, frame, shape);
                want.push_back("frame " + std::to_string(ts) + " " + std::to_string(bytes.size()) + " " +
                               test::digest(bytes.data(), bytes.size()));
            } else {
                want.push_back("dummy " + std::to_string(ts));
            }
        }
        want.push_back("eos");
        std::vector<std::string> got;
        for (const auto &l : receiver.outputs()) got.push_back(l.substr(0, l.find(" at=")));
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "output " << i;
    }

    std::map<std::string, int64_t> metrics(Peer &receiver, std::vector<std::string> *stats = nullptr,
                                           std::map<std::string, std::string> *failures = nullptr) {
        receiver.send("metrics");
        std::map<std::string, int64_t> m;
        const size_t from = receiver.lines().size();
        receiver.expect("end");
        for (size_t i = from; i < receiver.lines().size(); ++i) {
            auto w = wordsOf(receiver.lines()[i]);
            if (w.size() == 3 && w[0] == "metric") m[w[1]] += std::stoll(w[2]);
            if (w.size() == 2 && w[0] == "stats" && stats) stats->push_back(w[1]);
            if (w.size() == 3 && w[0] == "failure" && failures) (*failures)[w[1]] = w[2];
        }
        return m;
    }

    std::unique_ptr<UdpRelay> relay;
    int64_t receiverNow = 0;
    int64_t receiverPlayAt = 0;
};

int count(const Expected &e, const std::string &state) {
    return int(std::count(e.state.begin(), e.state.end(), state));
}

TEST_F(DataplaneTest, OpusThroughALossyRelayComesOutExactlyAsTheReferenceSays) {
    Scenario s;
    s.frames = 300;
    s.seed = 7;
    s.plan.seed = 11;
    s.plan.dropRate = 0.08;
    s.plan.duplicateRate = 0.03;
    s.plan.holdRate = 0.05;
    s.plan.maxHold = 4;
    s.plan.protectFirst = 6;
    // The last packets are lost: the timer gives them up at the end.
    for (uint16_t k = 296; k <= 299; ++k) s.plan.rules[{false, k}] = UdpRelay::Rule{UdpRelay::Action::Drop, 0};
    s.plan.rules[{true, 297}] = UdpRelay::Rule{UdpRelay::Action::Drop, 0};
    s.plan.rules[{true, 299}] = UdpRelay::Rule{UdpRelay::Action::Drop, 0};
    Expected expected;
    auto receiver = run(s, expected);
    checkOutput(s, *receiver, expected);
    EXPECT_GT(count(expected, "lost") + count(expected, "pending"), 5) << "the plan loses packets for good";
    EXPECT_GE(count(expected, "pending"), 4);
    std::vector<std::string> stats;
    auto m = metrics(*receiver, &stats);
    EXPECT_EQ(m["RecoveredPackets_QRN"], expected.recovered);
    EXPECT_GT(expected.recovered, 3) << "the plan leaves packets to rebuild";
    EXPECT_EQ(m["PacketsLost_QRN"], count(expected, "lost") + count(expected, "pending"));
    EXPECT_EQ(m["PacketDecryptFailure_QRN"], 0);

    // Every batch of the packet statistics, decoded by python, lists the
    // datagrams of the stream in the order they arrived.
    ASSERT_GE(stats.size(), 6u);
    std::string joined;
    for (const auto &b : stats) joined += b + "\n";
    const char *script = R"(
import base64, struct, sys
for text in sys.stdin.read().split():
    raw = base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))
    for i in range(0, len(raw), 23):
        ti, seq, recovery, sent, received = struct.unpack("<IHBQQ", raw[i:i + 23])
        assert received >= sent
        print(ti, seq, recovery)
)";
    auto decoded = port::testing::runProgram("/usr/bin/python3", {"-c", script}, joined, true);
    ASSERT_EQ(decoded.code, 0) << decoded.output;
    std::istringstream in(decoded.output);
    size_t i = 0;
    for (std::string line; std::getline(in, line); ++i) {
        ASSERT_LT(i, expected.arrivals.size());
        EXPECT_EQ(line, expected.arrivals[i]) << "arrival " << i;
    }
    EXPECT_EQ(i, stats.size() * 50);
}

TEST_F(DataplaneTest, FragmentedEac3FramesOrTheirDummiesComeOutInOrder) {
    Scenario s;
    s.format = "eac3";
    s.client = ClientId::LineIn;  // 10 slots: losses leave by the window
    s.frames = 150;
    s.mtu = 1000;
    s.seed = 3;
    s.plan.seed = 5;
    s.plan.dropRate = 0.15;
    s.plan.duplicateRate = 0.02;
    s.plan.holdRate = 0.04;
    s.plan.maxHold = 3;
    s.plan.protectFirst = 8;
    for (uint16_t k = 280; k < 300; ++k) {
        s.plan.rules[{false, k}] = UdpRelay::Rule();
        s.plan.rules[{true, k}] = UdpRelay::Rule();
    }
    Expected expected;
    auto receiver = run(s, expected);
    EXPECT_EQ(count(expected, "pending"), 0);
    checkOutput(s, *receiver, expected);
    int dummies = 0;
    for (const auto &l : receiver->outputs()) dummies += l.rfind("dummy", 0) == 0;
    EXPECT_GT(dummies, 3);
}

TEST_F(DataplaneTest, SequenceWrapRotatesTheKeyAndALatePacketOfTheOldKeyStillOpens) {
    Scenario s;
    s.frames = 80;
    s.first = 65500;
    s.seed = 9;
    // 65535 arrives after 0-3; a few others are lost around the wrap.
    s.plan.rules[{false, 65535}] = UdpRelay::Rule{UdpRelay::Action::Hold, 6};
    s.plan.rules[{false, 65530}] = UdpRelay::Rule{UdpRelay::Action::Drop, 0};
    s.plan.rules[{false, 2}] = UdpRelay::Rule{UdpRelay::Action::Drop, 0};
    s.plan.rules[{true, 3}] = UdpRelay::Rule{UdpRelay::Action::Drop, 0};
    Expected expected;
    auto receiver = run(s, expected);
    checkOutput(s, *receiver, expected);
    EXPECT_EQ(expected.state[35], "data") << "65535 arrived late and still counts";
    EXPECT_NE(expected.state[38], "data") << "2 is lost with its parity packet";
    auto m = metrics(*receiver);
    EXPECT_EQ(m["PacketDecryptFailure_QRN"], 0);
}

TEST_F(DataplaneTest, BadDatagramsOnThePortAreDroppedAndTheStreamGoesOn) {
    Scenario s;
    s.client = ClientId::LineIn;
    s.frames = 60;
    s.seed = 4;
    const auto header = [](uint32_t ssrc, uint16_t seq) {
        std::vector<uint8_t> b(32, 0);
        b[0] = 0x90;
        b[2] = uint8_t(seq >> 8);
        b[3] = uint8_t(seq);
        for (int i = 0; i < 4; ++i) b[8 + i] = uint8_t(ssrc >> (24 - 8 * i));
        b[19] = 3;
        return b;
    };
    std::vector<uint8_t> random(200);
    for (size_t i = 0; i < random.size(); ++i) random[i] = uint8_t(test::splitmix(i) >> 7);
    random[8] = 0x77;  // not the stream's SSRC either way
    std::vector<uint8_t> foreign = header(0x12345678, 30);
    foreign.resize(80, 5);
    s.plan.injections[5] = {random, {}, std::vector<uint8_t>(11, 0x0a), header(kSsrc, 40)};
    s.plan.injections[20] = {foreign, header(~kSsrc, 25), std::vector<uint8_t>(47, 0)};
    // A packet with a forged tag takes the place of one the relay loses,
    // with its parity packet.
    s.plan.rules[{false, 22}] = UdpRelay::Rule{UdpRelay::Action::Forge, 0};
    s.plan.rules[{true, 23}] = UdpRelay::Rule{UdpRelay::Action::Drop, 0};
    s.plan.rules[{false, 41}] = UdpRelay::Rule{UdpRelay::Action::Drop, 0};
    Expected expected;
    auto receiver = run(s, expected);
    EXPECT_EQ(expected.state[22], "forged");
    checkOutput(s, *receiver, expected);
    auto m = metrics(*receiver);
    EXPECT_EQ(m["PacketDecryptFailure_QRN"], 1);
    EXPECT_EQ(m["PacketsLost_QRN"], count(expected, "lost") + count(expected, "pending"));
}

TEST_F(DataplaneTest, ThirtyOneSecondsWithoutPacketsCloseTheStream) {
    Scenario s;
    s.frames = 10;
    s.samples = 5760;  // 120 ms frames
    s.closeAtEnd = false;
    Expected expected;
    auto receiver = run(s, expected);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(receiver->outputs().size(), 10u);
    // One frame is given up each time the clock nears the next one's time.
    receiver->takeAll();
    for (uint32_t k = 10; k < 400 && !receiver->ended(); ++k) {
        ASSERT_NE(moveUntilReleased(*receiver, dueNs(s, k)), "") << "frame " << k;
    }
    ASSERT_TRUE(receiver->ended());
    const auto outputs = receiver->outputs();
    EXPECT_EQ(outputs.size(), 10u + 31000 / 120 + 1);
    const std::string lastDummy = outputs[outputs.size() - 2];
    EXPECT_EQ(lastDummy.rfind("dummy " + std::to_string(test::frameTimestamp(10 + 31000 / 120 - 1, shapeOf(s))), 0),
              0u)
        << lastDummy;
    std::map<std::string, std::string> failures;
    auto m = metrics(*receiver, nullptr, &failures);
    EXPECT_EQ(m["TooMuchSilence_QRN"], 1);
    EXPECT_EQ(failures["TooMuchSilence_QRN"], "1");
}

}  // namespace
}  // namespace Oxad
