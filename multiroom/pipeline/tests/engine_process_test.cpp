// Speakers as separate processes: each runs the engine object with the test
// OS interface and its own ports; this test is the harness that hands them
// their streams, format selections, play-at time and the stream's end, and
// reads what their local players got.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "oxad/testing/TestOSInterface.h"
#include "oxad/testing/UdpRelay.h"
#include "OpusReference.h"
#include "PipelineTestSupport.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"

namespace Oxad {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kRate = 48000;
constexpr int kSeconds = 2;
constexpr int64_t kPacketSamples = 960;
// Far enough ahead that a loaded machine still sends every packet in time.
constexpr int64_t kPlayAheadNs = 8000000000LL;
// The control port by which a receiver fetching over HTTP is known.
constexpr int kHttpControlPort = 56150;

std::string readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The blocks a local sink got: timestamp and bytes.
struct Block {
    int64_t timestamp;
    size_t bytes;
    bool operator==(const Block &o) const { return timestamp == o.timestamp && bytes == o.bytes; }
};
std::vector<Block> blocksOf(const std::string &path) {
    std::istringstream in(readAll(path));
    std::vector<Block> out;
    Block b{};
    while (in >> b.timestamp >> b.bytes) out.push_back(b);
    return out;
}

// One speaker's engine process.
class Speaker {
public:
    // `clock`: the local clock's offset and skew, none for the machine's.
    Speaker(const port::testing::TempRoot &root, const std::string &name, const std::vector<std::string> &clock = {})
        : mOptions(options(root, name)), mClock(clock) {
        start();
    }
    // A data port the engine found taken (free when probed, another
    // program's by the time the engine bound it) is picked afresh: which
    // port is the harness's choice, not what a test checks.
    bool ready() {
        for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
            std::string line;
            do {
                line = mProcess->waitLine("", seconds(30));
                if (line == "ready") return true;
            } while (!line.empty() && line.rfind("error data port", 0) != 0);
            if (line.empty()) return false;
            start();
        }
        return false;
    }
    // The reply to `command` ("ok", "stream N", "closed N" or "error ...").
    std::string ask(const std::string &command, milliseconds limit = seconds(10)) {
        if (!mProcess->writeLine(command)) return "no process";
        std::string line;
        while (mProcess->readLine(line, limit)) {
            if (line.rfind("end ", 0) == 0) {
                mEnds.push_back(line);
                continue;
            }
            return line;
        }
        return "no reply";
    }
    // The "end SEQ TS" line the source prints at its stream's end.
    std::string end(milliseconds limit) {
        if (!mEnds.empty()) return mEnds.front();
        return mProcess->waitLine("end ", limit);
    }
    int dataPort() const { return mDataPort; }
    int timeSyncPort() const { return mTimeSyncPort; }
    // The common clock's reading, -1 without one.
    int64_t now() {
        const std::string answer = ask("now");
        return answer.rfind("now ", 0) == 0 ? std::stoll(answer.substr(4)) : -1;
    }
    // The engine's log lines so far (for a failure's message).
    std::string logs(const port::testing::TempRoot &root, const std::string &name) {
        const std::string path = root.at("/" + name + ".logs");
        return ask("logs " + path) == "ok" ? readAll(path) : "(no logs)";
    }
    void quit() {
        mProcess->writeLine("quit");
        mProcess->wait(seconds(30));
    }

private:
    static constexpr int kPortAttempts = 5;
    void start() {
        mDataPort = test::LoopbackSocket().port();
        mTimeSyncPort = test::LoopbackSocket().port();
        mProcess.reset();
        mProcess = std::make_unique<port::testing::Process>(arguments(mDataPort, mTimeSyncPort, mClock), mOptions);
    }
    static std::vector<std::string> arguments(int dataPort, int timeSyncPort, const std::vector<std::string> &clock) {
        std::vector<std::string> argv{ENGINE_HOST, std::to_string(dataPort), std::to_string(timeSyncPort)};
        argv.insert(argv.end(), clock.begin(), clock.end());
        return argv;
    }
    static port::testing::Process::Options options(const port::testing::TempRoot &root, const std::string &name) {
        port::testing::Process::Options o;
        o.setEnv.push_back("PORT_ROOT=" + root.at("/" + name));
        return o;
    }
    const port::testing::Process::Options mOptions;
    const std::vector<std::string> mClock;
    int mDataPort = 0;
    int mTimeSyncPort = 0;
    std::unique_ptr<port::testing::Process> mProcess;
    std::vector<std::string> mEnds;
};

class EngineProcessTest : public ::testing::Test {
protected:
    // Two seconds of a 440 Hz tone, stereo, signed 16 bit.
    std::string toneFile() {
        std::string bytes(size_t(kRate * kSeconds * 4), '\0');
        for (int i = 0; i < kRate * kSeconds; ++i) {
            const int16_t v = int16_t(8000 * std::sin(2 * M_PI * 440 * i / kRate));
            std::memcpy(&bytes[size_t(i) * 4], &v, 2);
            std::memcpy(&bytes[size_t(i) * 4 + 2], &v, 2);
        }
        return root.writeFile("/tone.raw", bytes);
    }
    static int64_t commonNowNs() {
        // The test OS interface's common clock before any time-sync
        // estimate: the machine's monotonic clock, shared by the processes.
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // The tone as an MP3 made by ffmpeg; "" when it could not be made.
    std::string mp3File() {
        const std::string mp3 = root.at("/tone.mp3");
        const auto made = port::testing::runProgram("/usr/bin/ffmpeg",
                                                    {"-v", "error", "-f", "s16le", "-ar", "48000", "-ac", "2", "-i",
                                                     toneFile(), "-b:a", "192k", mp3},
                                                    "", true);
        EXPECT_EQ(made.code, 0) << made.output;
        return made.code == 0 ? mp3 : "";
    }
    port::testing::TempRoot root{"oxaproc"};

    // The source streams `file` to a and b (their data planes at the
    // ports given); its stream id, or "" when it could not.
    static std::string startSource(Speaker &source, const std::string &file, const std::string &format, int portA,
                                   int portB) {
        if (source.ask("peer a " + std::to_string(portA)) != "ok") return "";
        if (source.ask("peer b " + std::to_string(portB)) != "ok") return "";
        const std::string stream = source.ask("source " + file + " " + format + " a b");
        return stream.rfind("stream ", 0) == 0 ? stream.substr(7) : "";
    }
    // The receivers take the stream and all play it from `playAt`; the
    // source then hears a's and b's format selections.
    static void play(Speaker &source, const std::vector<Speaker *> &receivers, const std::string &ssrc,
                     const std::string &playAt) {
        for (Speaker *r : receivers) {
            ASSERT_EQ(r->ask("receiver " + ssrc), "ok");
            ASSERT_EQ(r->ask("play " + playAt), "ok");
        }
        ASSERT_EQ(source.ask("play " + playAt), "ok");
        ASSERT_EQ(source.ask("select a"), "ok");
        ASSERT_EQ(source.ask("select b"), "ok");
    }
    // The source's stream end handed to the receivers, and what each local
    // player got written under root at its name.
    void finish(Speaker &source, const std::vector<std::pair<Speaker *, std::string>> &receivers) {
        const std::string end = source.end(seconds(60));
        ASSERT_FALSE(end.empty()) << "the source reports its stream's end";
        for (const auto &r : receivers) ASSERT_EQ(r.first->ask(end), "ok");
        for (const auto &r : receivers) {
            ASSERT_EQ(r.first->ask("record 0 " + root.at(r.second), seconds(150)).rfind("closed ", 0), 0u)
                << "the end reaches " << r.second;
        }
    }
};

TEST_F(EngineProcessTest, TwoReceiverProcessesPlayTheSameSamplesAtTheSameTimestampsDespiteLoss) {
    Speaker source(root, "source");
    Speaker a(root, "a");
    Speaker b(root, "b");
    for (Speaker *s : {&source, &a, &b}) ASSERT_TRUE(s->ready());
    const std::string ssrc = startSource(source, toneFile(), "pcm", a.dataPort(), b.dataPort());
    ASSERT_FALSE(ssrc.empty());

    // Each receiver's data plane behind a relay losing 2% of the packets.
    test::UdpRelay::Plan plan;
    plan.ssrc = uint32_t(std::stoul(ssrc));
    plan.seed = 7;
    plan.dropRate = 0.02;
    plan.protectFirst = 4;
    test::UdpRelay toA(a.dataPort(), plan, root.at("/a.log"));
    test::UdpRelay toB(b.dataPort(), plan, root.at("/b.log"));
    ASSERT_EQ(source.ask("peer a " + std::to_string(toA.port())), "ok");
    ASSERT_EQ(source.ask("peer b " + std::to_string(toB.port())), "ok");

    ASSERT_NO_FATAL_FAILURE(play(source, {&a, &b}, ssrc, std::to_string(commonNowNs() + kPlayAheadNs)));
    ASSERT_NO_FATAL_FAILURE(finish(source, {{&a, "/a"}, {&b, "/b"}}));

    const std::string pcm = readAll(root.at("/a.pcm"));
    EXPECT_GE(pcm.size(), size_t(kRate * kSeconds * 4)) << "the whole file played";
    {
        // Every lost packet was recovered: the source's own Opus decode.
        test::EngineRuntime runtime;
        const std::vector<uint8_t> reference = test::referenceDecode(root.at("/tone.raw"), nullptr);
        EXPECT_TRUE(pcm == std::string(reference.begin(), reference.end())) << "the source's decode";
    }
    EXPECT_EQ(pcm, readAll(root.at("/b.pcm"))) << "both receivers play the same samples";
    const std::vector<Block> blocks = blocksOf(root.at("/a.stamps"));
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks, blocksOf(root.at("/b.stamps"))) << "the same blocks at the same timestamps";
    // One packet's block after the other on the stream's 20 ms grid, none
    // missing: concealment kept every position (the decoder's pre-skip
    // shortens only the first).
    size_t bytes = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].timestamp, blocks[0].timestamp + int64_t(i) * kPacketSamples) << "block " << i;
        if (i > 0 && i + 1 < blocks.size()) EXPECT_EQ(blocks[i].bytes, size_t(kPacketSamples) * 4) << "block " << i;
        bytes += blocks[i].bytes;
    }
    EXPECT_EQ(bytes, pcm.size());
    EXPECT_GT(toA.received(), toA.delivered()) << "the relay lost packets";
    for (Speaker *s : {&a, &b, &source}) s->quit();
}

TEST_F(EngineProcessTest, AThirdReceiverProcessJoiningThePlayingStreamGetsItsHistoryAndTheSameTimestamps) {
    Speaker source(root, "source");
    Speaker a(root, "a");
    Speaker b(root, "b");
    Speaker c(root, "c");
    for (Speaker *s : {&source, &a, &b, &c}) ASSERT_TRUE(s->ready());
    const std::string ssrc = startSource(source, toneFile(), "pcm", a.dataPort(), b.dataPort());
    ASSERT_FALSE(ssrc.empty());
    test::UdpRelay::Plan plan;
    plan.ssrc = uint32_t(std::stoul(ssrc));
    test::UdpRelay toC(c.dataPort(), plan, root.at("/c.log"));

    const std::string playAt = std::to_string(commonNowNs() + kPlayAheadNs);
    ASSERT_NO_FATAL_FAILURE(play(source, {&a, &b}, ssrc, playAt));
    ASSERT_EQ(a.ask("wait 0 " + std::to_string(10 * kPacketSamples * 4), seconds(60)), "ok") << "the stream plays";

    // Device c joins: its key waits for its format selection, which starts
    // its data sink behind the history.
    ASSERT_EQ(source.ask("peer c " + std::to_string(toC.port())), "ok");
    EXPECT_EQ(source.ask("join c"), "pending");
    ASSERT_EQ(c.ask("receiver " + ssrc), "ok");
    ASSERT_EQ(c.ask("play " + playAt), "ok");
    ASSERT_EQ(source.ask("select c"), "ok");

    ASSERT_NO_FATAL_FAILURE(finish(source, {{&a, "/a"}, {&b, "/b"}, {&c, "/c"}}));
    EXPECT_GT(toC.received(), 0u) << "the history went to c";
    const std::string pcm = readAll(root.at("/a.pcm"));
    EXPECT_GE(pcm.size(), size_t(kRate * kSeconds * 4));
    const std::vector<Block> blocks = blocksOf(root.at("/a.stamps"));
    for (const char *other : {"/b", "/c"}) {
        EXPECT_EQ(readAll(root.at(std::string(other) + ".pcm")), pcm) << other;
        EXPECT_EQ(blocksOf(root.at(std::string(other) + ".stamps")), blocks) << other;
    }
    for (Speaker *s : {&a, &b, &c, &source}) s->quit();
}

TEST_F(EngineProcessTest, AnMp3SourceStreamsOpusThatBothReceiverProcessesPlayAlike) {
    const std::string mp3 = mp3File();
    ASSERT_FALSE(mp3.empty());
    Speaker source(root, "source");
    Speaker a(root, "a");
    Speaker b(root, "b");
    for (Speaker *s : {&source, &a, &b}) ASSERT_TRUE(s->ready());
    const std::string ssrc = startSource(source, mp3, "coded", a.dataPort(), b.dataPort());
    ASSERT_FALSE(ssrc.empty());
    ASSERT_NO_FATAL_FAILURE(play(source, {&a, &b}, ssrc, std::to_string(commonNowNs() + kPlayAheadNs)));
    ASSERT_NO_FATAL_FAILURE(finish(source, {{&a, "/a"}, {&b, "/b"}}));

    const std::string pcm = readAll(root.at("/a.pcm"));
    // The decoded MP3 is the file's two seconds (its encoder's padding
    // within a frame either way).
    EXPECT_GE(pcm.size(), size_t(kRate * kSeconds * 4) - 1152 * 4);
    EXPECT_EQ(pcm, readAll(root.at("/b.pcm")));
    const std::vector<Block> blocks = blocksOf(root.at("/a.stamps"));
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks, blocksOf(root.at("/b.stamps")));
    // The tone comes through: its samples are far from silence.
    int peak = 0;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
        int16_t v;
        std::memcpy(&v, &pcm[i], 2);
        peak = std::max(peak, std::abs(int(v)));
    }
    EXPECT_GT(peak, 4000);
    for (Speaker *s : {&a, &b, &source}) s->quit();
}

// A receiver process that takes no OXASP music fetches the stream from the
// source process's data-plane server: the MP3 passes through encrypted
// with the stream's key and reaches its player as the file.
TEST_F(EngineProcessTest, AReceiverProcessFetchingOverHttpPlaysTheSourcesFile) {
    const std::string mp3 = mp3File();
    ASSERT_FALSE(mp3.empty());
    Speaker source(root, "source");
    Speaker b(root, "b");
    for (Speaker *s : {&source, &b}) ASSERT_TRUE(s->ready());
    ASSERT_EQ(source.ask("httppeer b " + std::to_string(kHttpControlPort)), "ok");
    ASSERT_EQ(source.ask("source " + mp3 + " coded b"), "stream http") << "no device takes OXASP";
    const std::string url = source.ask("url");
    ASSERT_EQ(url.rfind("url http://127.0.0.1:" + std::to_string(source.dataPort()) + "/audio/", 0), 0u) << url;

    // b's key is assigned and b asks for the stream; the source's entry
    // keeps the stream for b until b claims it.
    const std::string playAt = std::to_string(commonNowNs() + kPlayAheadNs);
    ASSERT_EQ(source.ask("select b"), "ok");
    ASSERT_EQ(b.ask("control " + std::to_string(kHttpControlPort)), "ok");
    ASSERT_EQ(b.ask("httpreceiver " + url.substr(4)), "ok");
    ASSERT_EQ(b.ask("play " + playAt), "ok");
    ASSERT_EQ(source.ask("play " + playAt), "ok");
    ASSERT_EQ(b.ask("record 0 " + root.at("/b"), seconds(150)).rfind("closed ", 0), 0u)
        << "the stream ends\n" << b.logs(root, "b") << "\n--- source ---\n" << source.logs(root, "source");
    const std::string played = readAll(root.at("/b.pcm"));
    EXPECT_TRUE(played == readAll(mp3)) << played.size() << " of " << readAll(mp3).size();
    for (Speaker *s : {&b, &source}) s->quit();
}

// A receiver whose fetch fails (the source's server has no such stream)
// pushes no end of stream: the host reports the failure instead of waiting.
TEST_F(EngineProcessTest, AReceiverProcessWhoseFetchFailsReportsIt) {
    Speaker source(root, "source");
    Speaker b(root, "b");
    for (Speaker *s : {&source, &b}) ASSERT_TRUE(s->ready());
    const std::string missing = "http://127.0.0.1:" + std::to_string(source.dataPort()) + "/audio/missing";
    ASSERT_EQ(b.ask("control " + std::to_string(kHttpControlPort)), "ok");
    ASSERT_EQ(b.ask("httpreceiver " + missing), "ok");
    ASSERT_EQ(b.ask("play " + std::to_string(commonNowNs() + kPlayAheadNs)), "ok");
    EXPECT_EQ(b.ask("record 0 " + root.at("/b"), seconds(150)), "error the fetch failed") << b.logs(root, "b");
    for (Speaker *s : {&b, &source}) s->quit();
}

// A hybrid cluster: receiver a takes OXASP, receiver b fetches over HTTP;
// one encoder feeds both, b getting its packets as encrypted Ogg Opus.
TEST_F(EngineProcessTest, AHybridClustersOxaspAndHttpReceiverProcessesBothPlayTheStream) {
    Speaker source(root, "source");
    Speaker a(root, "a");
    Speaker b(root, "b");
    for (Speaker *s : {&source, &a, &b}) ASSERT_TRUE(s->ready());
    ASSERT_EQ(source.ask("hybrid"), "ok");
    ASSERT_EQ(source.ask("peer a " + std::to_string(a.dataPort())), "ok");
    ASSERT_EQ(source.ask("httppeer b " + std::to_string(kHttpControlPort)), "ok");
    const std::string stream = source.ask("source " + toneFile() + " pcm a b");
    ASSERT_EQ(stream.rfind("stream ", 0), 0u) << stream;
    const std::string ssrc = stream.substr(7);
    ASSERT_NE(ssrc, "http") << "a takes OXASP";
    const std::string url = source.ask("url");
    ASSERT_EQ(url.rfind("url ", 0), 0u) << url;

    const std::string playAt = std::to_string(commonNowNs() + kPlayAheadNs);
    ASSERT_EQ(source.ask("select b"), "ok");
    ASSERT_EQ(b.ask("control " + std::to_string(kHttpControlPort)), "ok");
    ASSERT_EQ(b.ask("httpreceiver " + url.substr(4)), "ok");
    ASSERT_EQ(b.ask("play " + playAt), "ok");
    ASSERT_EQ(a.ask("receiver " + ssrc), "ok");
    ASSERT_EQ(a.ask("play " + playAt), "ok");
    ASSERT_EQ(source.ask("play " + playAt), "ok");
    ASSERT_EQ(source.ask("select a"), "ok");
    ASSERT_NO_FATAL_FAILURE(finish(source, {{&a, "/a"}}));
    ASSERT_EQ(b.ask("record 0 " + root.at("/b"), seconds(150)).rfind("closed ", 0), 0u)
        << "the stream ends\n" << b.logs(root, "b") << "\n--- source ---\n" << source.logs(root, "source");

    const std::string pcm = readAll(root.at("/a.pcm"));
    EXPECT_GE(pcm.size(), size_t(kRate * kSeconds * 4)) << "a played the whole file";
    {
        test::EngineRuntime runtime;
        const std::vector<uint8_t> reference = test::referenceDecode(root.at("/tone.raw"), nullptr);
        EXPECT_TRUE(pcm == std::string(reference.begin(), reference.end())) << "a plays the source's decode";
    }
    const std::string ogg = readAll(root.at("/b.pcm"));
    ASSERT_EQ(ogg.compare(0, 4, "OggS"), 0) << "b gets Ogg pages";
    const std::string decoded = root.at("/b.s16");
    const auto made = port::testing::runProgram("/usr/bin/ffmpeg",
                                                {"-v", "error", "-c:a", "libopus", "-i", root.at("/b.pcm"), "-f",
                                                 "s16le", "-ar", "48000", "-ac", "2", decoded},
                                                "", true);
    ASSERT_EQ(made.code, 0) << made.output;
    const std::string heard = readAll(decoded);
    // The same packets: decoded with the same decoder, b's stream is a's
    // samples behind the 120 that a receiver's OXASP decoder skips.
    constexpr size_t kSkippedBytes = 120 * 4;
    ASSERT_GT(heard.size(), kSkippedBytes);
    EXPECT_TRUE(heard.substr(kSkippedBytes) == pcm) << heard.size() << " bytes decoded, a played " << pcm.size();
    for (Speaker *s : {&a, &b, &source}) s->quit();
}

// The harness's hold on a speaker's clocks: held, the common clock stands
// until moved, by exactly what it is moved; released, it runs on.
TEST_F(EngineProcessTest, TheHarnessHoldsAndMovesAReceiverProcesssClocks) {
    Speaker a(root, "a", {"1000000000000", "3e-05"});
    ASSERT_TRUE(a.ready());
    ASSERT_EQ(a.ask("hold"), "ok");
    const int64_t held = a.now();
    ASSERT_GT(held, 1000000000000LL) << "the offset clock";
    EXPECT_EQ(a.now(), held) << "a held clock stands";
    ASSERT_EQ(a.ask("move 5000000"), "ok");
    EXPECT_EQ(a.now(), held + 5000000);
    EXPECT_EQ(a.ask("move -1").rfind("error", 0), 0u) << "clocks move forward only";
    EXPECT_EQ(a.ask("move"), "error move NS (forward only)");
    ASSERT_EQ(a.ask("release"), "ok");
    EXPECT_TRUE(port::testing::eventually([&] { return a.now() > held + 5000000; }, seconds(10))) << "it runs again";
    a.quit();
}

// Real time sync between processes: a receiver whose clock is 1000 s off
// and 30 ppm fast takes the source's common clock. Its requests go with no
// pause between them instead of the client's 40 ms, so the 300 round trips
// that let the source's estimate into use end well inside the first
// one-second slot, before the slot's end publishes the first estimate: the
// speaker is synced only once that estimate is its common clock.
TEST_F(EngineProcessTest, ASkewedReceiverProcessTakesTheSourcesCommonClock) {
    Speaker source(root, "source");
    Speaker a(root, "a", {"1000000000000", "3e-05"});
    for (Speaker *s : {&source, &a}) ASSERT_TRUE(s->ready());
    ASSERT_EQ(source.ask("peer a " + std::to_string(a.dataPort())), "ok");
    ASSERT_EQ(a.ask("peer src " + std::to_string(source.dataPort())), "ok");
    EXPECT_EQ(a.ask("timesync nobody 1").rfind("error unknown device", 0), 0u);
    ASSERT_EQ(source.ask("timeserve"), "ok");
    ASSERT_EQ(a.ask("throttle 0 0"), "ok");
    ASSERT_EQ(a.ask("timesync src " + std::to_string(source.timeSyncPort()), seconds(150)), "synced");
    // Read between two readings of the source's clock: within the estimate's
    // error (far below the bound) of that window.
    constexpr int64_t kBoundNs = 50000000;
    const int64_t before = source.now();
    const int64_t common = a.now();
    const int64_t after = source.now();
    EXPECT_GE(common, before - kBoundNs);
    EXPECT_LE(common, after + kBoundNs);
    for (Speaker *s : {&a, &source}) s->quit();
}

}  // namespace
}  // namespace Oxad
