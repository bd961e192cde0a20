// One speaker of the data-plane tests, in a process of its own with the
// test OS interface and held clocks, driven by lines on its standard input:
//   sender:   the serializer, scatter and UDP sink of a stream towards a
//             port; "send" sends every frame and the end of stream.
//   receiver: the data-plane port (its own) with the fetcher, packet
//             statistics, jitter buffer and deserializer of a stream;
//             prints every frame, dummy and the end as it comes out.
// Both: "move MS" moves the clocks, "quit" ends the process.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "DataplaneFrames.h"
#include "oxad/AudioFetcher.h"
#include "oxad/CommonUtil.h"
#include "oxad/DeviceCluster.h"
#include "oxad/PacketStats.h"
#include "oxad/RTPDeserializerDataSink.h"
#include "oxad/RTPJitterBuffer.h"
#include "oxad/RTPScatterDataSink.h"
#include "oxad/RTPSerializerDataSink.h"
#include "oxad/UDPDataSink.h"
#include "oxad/UDPDataSource.h"
#include "oxad/testing/TestOSInterface.h"
#include "oxad/testing/TestPipeline.h"

namespace Oxad {
namespace test {
namespace {

std::mutex sOutMutex;

void say(const std::string &line) {
    std::lock_guard<std::mutex> lock(sOutMutex);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::map<std::string, std::string> options(int argc, char **argv) {
    std::map<std::string, std::string> o;
    for (int i = 2; i + 1 < argc; i += 2) o[argv[i]] = argv[i + 1];
    return o;
}

struct Stream {
    RTPPayloadFormat format;
    FrameShape shape;
    uint32_t ssrc;
    uint16_t first;
    ClientId client;
    int64_t playAheadMs;
    unsigned mtu;
    uint64_t samplesPerFrame;
};

Stream streamOf(std::map<std::string, std::string> &o) {
    Stream s;
    s.format = o["--format"] == "eac3" ? RTPPayloadFormat::EAC3 : RTPPayloadFormat::Opus;
    s.shape = s.format == RTPPayloadFormat::EAC3 ? kEac3Frames : kOpusFrames;
    if (!o["--samples"].empty()) s.shape.samples = std::stoull(o["--samples"]);
    s.ssrc = uint32_t(std::stoul(o["--ssrc"]));
    s.first = uint16_t(std::stoul(o["--first"]));
    s.client = ClientId(std::stoi(o["--client"]));
    s.playAheadMs = std::stoll(o["--play-ahead-ms"]);
    s.mtu = o["--mtu"].empty() ? 1400 : unsigned(std::stoul(o["--mtu"]));
    return s;
}

std::shared_ptr<TestPipeline> pipelineFor(const Stream &s, TestOSInterface &os, uint32_t streamId) {
    TestPipeline::Settings settings;
    settings.client = s.client;
    settings.streamId = streamId;
    settings.mtu = s.mtu;
    settings.current = TestPipeline::key(1, 0);
    settings.next = TestPipeline::key(2, 1);
    settings.playAtNs = os.currentCommonTimeNs() + s.playAheadMs * 1000000;
    return TestPipeline::create(settings);
}

// Prints what comes out of the receiving chain.
class Printer : public qzf::Receiver<Chunk> {
public:
    explicit Printer(TestOSInterface &os) : mOs(os) {}
    ~Printer() override { leaveSenders(); }
    const void *typeId() const override { return &kTag; }
    void onData(Chunk chunk) override {
        std::ostringstream line;
        if (chunk.empty()) {
            line << "dummy " << chunk.timestamp;
        } else {
            line << "frame " << chunk.timestamp << " " << chunk.data->size << " "
                 << digest(chunk.data->buffer, chunk.data->size);
        }
        line << " at=" << mOs.currentCommonTimeNs();
        say(line.str());
    }
    void onEos() override { say("eos at=" + std::to_string(mOs.currentCommonTimeNs())); }
    void onError(std::exception_ptr) override { say("error"); }

private:
    static constexpr char kTag = 0;
    TestOSInterface &mOs;
};

// Counts every datagram the data-plane port hands on.
class Counter : public qzf::Receiver<Chunk> {
public:
    ~Counter() override { leaveSenders(); }
    const void *typeId() const override { return &kTag; }
    void onData(Chunk) override { ++count; }
    void onEos() override {}
    void onError(std::exception_ptr) override {}
    std::atomic<size_t> count{0};

private:
    static constexpr char kTag = 0;
};

class LocalClusters : public DeviceClusterManager {
public:
    std::shared_ptr<Device> localDevice() override { return local; }
    std::shared_ptr<Device> local = std::make_shared<LocalDevice>("receiver-serial");
};

void printMetrics(TestOSInterface &os) {
    for (const MetricRecord &m : os.metrics()) {
        if (m.name == "CombinedStats") {
            std::string data;
            for (int k = 0; m.dimensions.count("data_" + std::to_string(k)); ++k) {
                data += m.dimensions.at("data_" + std::to_string(k));
            }
            say("stats " + data);
        } else {
            say("metric " + m.name + " " + std::to_string(m.value));
        }
    }
}

bool common(const std::string &command, TestOSInterface &os) {
    if (command.rfind("logs ", 0) == 0) {
        // The engine's log lines holding the text, for a failing test to show.
        for (const LogRecord &r : os.logs()) {
            if (r.text.find(command.substr(5)) != std::string::npos) say("log " + r.text);
        }
        say("end");
        return true;
    }
    if (command.rfind("move ", 0) == 0) {
        os.moveClocks(std::chrono::milliseconds(std::stoll(command.substr(5))));
        say("moved now=" + std::to_string(os.currentCommonTimeNs()));
        return true;
    }
    return false;
}

int runSender(int argc, char **argv) {
    auto o = options(argc, argv);
    const Stream s = streamOf(o);
    const uint64_t seed = std::stoull(o["--seed"]);
    const uint32_t frames = uint32_t(std::stoul(o["--frames"]));
    EngineRuntime runtime;
    TestOSInterface &os = runtime.os();
    os.holdClocks();
    auto pipeline = pipelineFor(s, os, uint32_t(std::stoul(o["--stream-id"])));
    auto fork = pipeline->fork0();
    std::atomic<size_t> sent{0};
    auto head = std::make_shared<qzf::Sender<Chunk>>();
    head->setCid(int(pipeline->id()));
    auto serializer = qzf::connect(head, std::make_shared<RTPSerializerDataSink>(s.format, s.ssrc, s.first, fork));
    auto scatter = serializer | RTPScatter{fork, 3, 3, 2};
    auto udp = qzf::connect(scatter, std::make_shared<UDPDataSink>(
                                         fork, "receiver", "127.0.0.1", o["--port"], nullptr,
                                         [&](qzf::ProgressEvent e, qzf::MediaTime) {
                                             if (e == qzf::kPush) ++sent;
                                         },
                                         [&] { say("done sent=" + std::to_string(sent.load())); }));
    say("ready");
    std::string command;
    while (std::getline(std::cin, command)) {
        if (command == "quit") break;
        if (common(command, os)) continue;
        if (command == "send") {
            for (uint32_t i = 0; i < frames; ++i) {
                const std::vector<uint8_t> bytes = frameBytes(seed, i, s.shape);
                OutputAudioFormat format;
                format.sampleRate = 48000;
                head->push(Chunk(Chunk::copyOf(bytes.data(), uint32_t(bytes.size())),
                                 int64_t(frameTimestamp(i, s.shape)), true, format, false, nullptr));
            }
            head->pushEos();
            for (const auto &t : pipeline->terminations()) {
                say("terminate " + std::to_string(t.timestamp) + " " + std::to_string(t.ssrc) + " " +
                    std::to_string(t.sequenceNumber));
            }
        } else if (command == "metrics") {
            printMetrics(os);
            say("end");
        }
    }
    head->removeReceiver(serializer.get());
    return 0;
}

int runReceiver(int argc, char **argv) {
    auto o = options(argc, argv);
    const Stream s = streamOf(o);
    EngineRuntime runtime;
    TestOSInterface &os = runtime.os();
    os.holdClocks();
    auto clusters = std::make_shared<LocalClusters>();
    clusters->local->dataPlanePort(0);
    Vp::set<DeviceClusterManager>(Vp::mdcm, clusters);
    auto pipeline = pipelineFor(s, os, s.ssrc);
    auto fork = pipeline->fork0();
    const uint16_t slots = CommonUtil::isMusicClient(s.client) ? RTPJitterBuffer::kMusicSlots : RTPJitterBuffer::kOtherSlots;
    std::shared_ptr<AudioFetcher> fetcher = AudioFetcher::createAudioFetcher(AudioSource::udp(s.ssrc), fork);
    auto stats = qzf::connect(fetcher, std::make_shared<PacketStatsDataSink>(fork, true, 50));
    auto buffer = qzf::connect(stats, std::make_shared<RTPJitterBuffer>(fork, s.format, s.first, 0, slots, s.ssrc));
    pipeline->jitterBuffer(buffer);
    auto deserializer = qzf::connect(buffer, std::make_shared<RTPDeserializerDataSink>(s.format, fork));
    auto printer = qzf::connect(deserializer, std::make_shared<Printer>(os));
    std::shared_ptr<qzf::Sender<Chunk>> source = std::dynamic_pointer_cast<UDPDataFetcher>(fetcher)->senders().at(0);
    auto counter = qzf::connect(source, std::make_shared<Counter>());
    fetcher->start(0);
    auto udp = std::static_pointer_cast<UDPDataSource>(source);
    say("ready port=" + std::to_string(udp->boundPort()) + " now=" + std::to_string(os.currentCommonTimeNs()) +
        " playat=" + std::to_string(pipeline->lastPlayAtTime()));
    std::string command;
    while (std::getline(std::cin, command)) {
        if (command == "quit") break;
        if (common(command, os)) continue;
        std::istringstream words(command);
        std::string verb;
        words >> verb;
        if (verb == "count") {
            say("count " + std::to_string(counter->count.load()));
        } else if (verb == "closeAt") {
            unsigned sequence = 0;
            unsigned long long timestamp = 0;
            words >> sequence >> timestamp;
            pipeline->closeOXASPStreamAt(uint16_t(sequence), timestamp);
            say("closing");
        } else if (verb == "metrics") {
            printMetrics(os);
            for (const auto &failure : pipeline->getLocalFailures()) say("failure " + failure.first + " " + failure.second);
            say("end");
        }
    }
    udp->stop();
    pipeline->jitterBuffer(nullptr);
    Vp::set<DeviceClusterManager>(Vp::mdcm, nullptr);
    return 0;
}

}  // namespace
}  // namespace test
}  // namespace Oxad

int main(int argc, char **argv) {
    if (argc >= 2 && std::strcmp(argv[1], "sender") == 0) return Oxad::test::runSender(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "receiver") == 0) return Oxad::test::runReceiver(argc, argv);
    std::fprintf(stderr, "usage: dataplane_peer sender|receiver --option value...\n");
    return 2;
}
