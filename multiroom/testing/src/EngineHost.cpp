// One speaker of a cross-process test: the engine object with the test OS
// interface and its own ports, steered line by line on standard input by a
// harness that stands in for the cluster, control and playback services.
//
//   oxa_engine_host DATA_PORT TIME_SYNC_PORT [OFFSET_NS SKEW]
//     (settings under $PORT_ROOT; the local clock is the machine's
//     monotonic clock * (1 + SKEW) + OFFSET_NS; "ready" once up, or
//     "error data port N taken" and exit 3 when its data-plane server
//     could not listen there)
//
// Commands (one reply line each, "error ..." when refused):
//   peer ID DATA_PORT          a device on loopback (a known
//                              one moves its data plane)     -> "ok"
//   httppeer ID CONTROL_PORT   a device on loopback that takes
//                              no OXASP music: it fetches the
//                              stream over HTTP, asking as
//                              that control port             -> "ok"
//   control PORT               this speaker's control-plane
//                              port (what its HTTP fetches
//                              identify it by)               -> "ok"
//   hybrid                     new pipelines decide OXASP per
//                              device                        -> "ok"
//   source FILE FORMAT ID...   a source of that file for the devices
//                              named, made by the engine's pipeline
//                              manager: FORMAT "pcm" for raw 48 kHz
//                              stereo S16, "coded" for one whose
//                              content tells (MP3)          -> "stream SSRC"
//                              ("stream http" when no device
//                              takes OXASP)
//   url                        the source's audio URL on its
//                              data-plane server             -> "url URL"
//   receiver SSRC              a receiving pipeline, made by
//                              the engine's pipeline manager -> "ok"
//   httpreceiver URL           a receiving pipeline fetching
//                              the stream from a source's
//                              data-plane server             -> "ok"
//   play AT_NS                 plays from that common time   -> "ok"
//   select ID                  the device selected the source's
//                              first output encoding         -> "ok"
//   join ID                    prepares a seamless add       -> "pending"
//                              ("ok" when its key is not held back)
//   wait N BYTES               until local sink N has that
//                              much PCM or closed            -> "ok"
//   end SEQ TS                 the stream ends there         -> "ok"
//   record N PATH              waits for the close of local sink N and
//                              writes its PCM to PATH.pcm and its block
//                              timestamps and sizes ("TS BYTES"
//                              lines) to PATH.stamps        -> "closed BYTES"
//                              (a receiver's failed fetch    -> "error the fetch failed")
//   hold                       stops the boot-time and common
//                              clocks where they stand       -> "ok"
//   move NS                    moves both forward            -> "ok"
//   release                    lets both run again           -> "ok"
//   now                        the common clock's reading    -> "now NS"
//   timeserve                  serves time to the peers      -> "ok"
//   timesync ID PORT           takes time from peer ID's
//                              server on that port, until
//                              its estimate is in use        -> "synced"
//   throttle EXCHANGES MS      the time-sync client pauses MS
//                              between requests after that
//                              many exchanges (0 0: never)   -> "ok"
//   render N FIFO AT_NS        a stand-in player writes local
//                              sink N's PCM to FIFO in 50 ms
//                              blocks, 10 ms before each is
//                              due (sample 0 at AT_NS)       -> "ok"
//   rendered                   waits for the renderer's end  -> "rendered BYTES LATE"
//   wakes                      waits for it too; how late
//                              its thread woke for each
//                              block, in order               -> "wakes NS NS ..."
//   logs PATH                  writes the engine's log lines
//                              so far to PATH                -> "ok"
//   quit                                                     -> (exits)
// The source prints "end SEQ TS" on its own when the stream ends, which
// the harness hands to the receivers.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "oxad/AudioDistributionManager.h"
#include "oxad/AudioPipeline.h"
#include "oxad/AudioPipelineManager.h"
#include "oxad/Device.h"
#include "oxad/DeviceCluster.h"
#include "oxad/HttpServerCivetWeb.h"
#include "oxad/OxadLib.h"
#include "oxad/TimeSyncManager.h"
#include "oxad/Vp.h"
#include "oxad/testing/BlockRenderer.h"
#include "oxad/testing/RecordingLocalSink.h"
#include "oxad/testing/TestClusters.h"
#include "oxad/testing/TestOSInterface.h"
#include "oxad/testing/TestPipeline.h"

namespace Oxad {
namespace test {
namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr auto kCloseBound = std::chrono::seconds(120);
constexpr auto kFailureCheckPeriod = std::chrono::milliseconds(200);
constexpr auto kSyncBound = std::chrono::seconds(120);
constexpr auto kSyncPoll = std::chrono::milliseconds(50);
constexpr int kDriftTolerancePpm = 100;

std::mutex gOutMutex;
void reply(const std::string &line) {
    std::lock_guard<std::mutex> lock(gOutMutex);
    std::cout << line << std::endl;
}

// The source's cluster tells the harness where its stream ends, which the
// control plane would tell the receiving devices.
class HarnessCluster : public DeviceCluster {
public:
    using DeviceCluster::DeviceCluster;
    void terminateOXASPTransfer(const DeviceSet &devices, uint32_t streamId, uint16_t sequenceNumber,
                                uint64_t timestamp) override {
        DeviceCluster::terminateOXASPTransfer(devices, streamId, sequenceNumber, timestamp);
        reply("end " + std::to_string(sequenceNumber) + " " + std::to_string(timestamp));
    }
};

InputAudioFormat plainPcm() {
    InputAudioFormat pcm;
    pcm.encoding = Input::PCM;
    pcm.sampleFormat = kSampleFormatS16;
    pcm.channelLayout = kChannelLayoutStereo;
    pcm.sampleRate = 48000;
    return pcm;
}

class Host {
public:
    Host(int dataPort, int timeSyncPort, int64_t clockOffsetNs, double clockSkew) {
        mOs.setLocalClock(clockOffsetNs, clockSkew);
        mOs.offerLocalSinks(true);
        mOs.setSupportedAudioEncodings({Output::Opus});
        PortNumberContainer ports;
        ports.dataPort = dataPort;
        ports.timeSyncPort = timeSyncPort;
        mEngine = std::make_unique<OxadLib>(&mOs, false, 1024, 0, &ports);
        mClusters->local = std::make_shared<LocalDevice>("local");
        mClusters->local->address(kLoopback);
        mClusters->local->dataPlanePort(dataPort);
        mClusters->local->timeSyncPort(timeSyncPort);
        mClusters->local->timeSyncDriftTolerance(kDriftTolerancePpm);
        Vp::set<DeviceClusterManager>(Vp::mdcm, mClusters);
        Vp::set<AudioDistributionManager>(Vp::madm, std::make_shared<TestDistribution>(dataPort));
        mEngine->run();
    }
    ~Host() {
        mRenderer.reset();
        mReceivers.clear();
        mSource.reset();
        mEngine->stop();
        Vp::set<DeviceClusterManager>(Vp::mdcm, nullptr);
        Vp::set<AudioDistributionManager>(Vp::madm, nullptr);
        mEngine.reset();
    }

    // False once told to quit.
    bool handle(const std::string &line) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "quit") return false;
        if (command == "peer") return done(peer(in));
        if (command == "httppeer") return done(httpPeer(in));
        if (command == "control") return done(control(in));
        if (command == "hybrid") {
            mOs.setHybridPipelineMode(1);
            return done("ok");
        }
        if (command == "source") return done(source(in));
        if (command == "url") return done(mSource ? "url " + url() : "error url after source");
        if (command == "receiver") return done(receiver(in));
        if (command == "httpreceiver") return done(httpReceiver(in));
        if (command == "play") return done(play(in));
        if (command == "select") return done(select(in));
        if (command == "join") return done(join(in));
        if (command == "wait") return done(wait(in));
        if (command == "end") return done(end(in));
        if (command == "record") return done(record(in));
        if (command == "hold") return done(moveClocks(Move::Hold, in));
        if (command == "move") return done(moveClocks(Move::Forward, in));
        if (command == "release") return done(moveClocks(Move::Release, in));
        if (command == "now") return done("now " + std::to_string(mOs.currentCommonTimeNs()));
        if (command == "timeserve") return done(timeServe());
        if (command == "timesync") return done(timeSync(in));
        if (command == "throttle") return done(throttle(in));
        if (command == "render") return done(render(in));
        if (command == "rendered") return done(rendered());
        if (command == "wakes") return done(wakes());
        if (command == "logs") return done(logs(in));
        reply("error unknown command");
        return true;
    }

private:
    static bool done(const std::string &answer) {
        reply(answer);
        return true;
    }

    std::string peer(std::istream &in) {
        std::string id;
        int port = 0;
        if (!(in >> id >> port)) return "error peer ID PORT";
        // A device known already moves its data plane (behind a relay).
        auto found = mPeers.find(id);
        if (found != mPeers.end()) {
            found->second->dataPlanePort(port);
            return "ok";
        }
        auto d = std::make_shared<Device>(id);
        d->address(kLoopback);
        d->controlPlanePort(56100 + int(mPeers.size()));
        d->dataPlanePort(port);
        d->oxaspMusicCodecs({"Opus"});
        d->playerVersions({2});
        d->timeSyncDriftTolerance(kDriftTolerancePpm);
        mPeers[id] = d;
        mClusters->known.insert(d);
        return "ok";
    }

    std::string httpPeer(std::istream &in) {
        std::string id;
        int port = 0;
        if (!(in >> id >> port) || mPeers.count(id)) return "error httppeer ID CONTROL_PORT (a new device)";
        auto d = std::make_shared<Device>(id);
        d->address(kLoopback);
        d->controlPlanePort(port);
        d->playerVersions({2});
        mPeers[id] = d;
        mClusters->known.insert(d);
        return "ok";
    }

    std::string control(std::istream &in) {
        int port = 0;
        if (!(in >> port) || port <= 0) return "error control PORT";
        mClusters->local->controlPlanePort(port);
        return "ok";
    }

    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(mClusters->local->dataPlanePort()) + mSource->remoteUrlPath();
    }

    std::string source(std::istream &in) {
        std::string path, format, id;
        if (!(in >> path >> format) || (format != "pcm" && format != "coded")) {
            return "error source FILE pcm|coded ID...";
        }
        DeviceSet devices;
        while (in >> id) {
            auto found = mPeers.find(id);
            if (found == mPeers.end()) return "error unknown device " + id;
            devices.insert(found->second);
        }
        AudioPipeline::Identity identity;
        identity.clientId = ClientId::AudioPlayer;
        identity.cluster = std::make_shared<HarnessCluster>(ClusterType::Classic, devices, devices);
        identity.localDeviceSource = true;
        identity.audioSourceId = "local";
        AudioSource file = AudioSource::fromUrl("file://" + path);
        // A coded file (MP3, FLAC) is told by its content.
        if (format == "pcm") file.inputFormat = plainPcm();
        AudioPipeline::SetUp setUp;
        setUp.devices = devices;
        auto p = Vp::get(Vp::mapm)->newAudioPipeline(file, identity, TestPipeline::key(1, 0), TestPipeline::key(2, 1),
                                                      setUp);
        if (!p) return "error initialisation failed";
        mSource = p;
        mPlaying = p;
        return p->usingOxaspUdpTransport() ? "stream " + std::to_string(p->oxaspStreamId()) : "stream http";
    }

    std::string receiver(std::istream &in) {
        uint32_t ssrc = 0;
        if (!(in >> ssrc)) return "error receiver SSRC";
        AudioSource udp = AudioSource::udp(ssrc);
        udp.inputFormat.encoding = Input::Opus;
        AudioPipeline::Identity identity;
        identity.clientId = ClientId::AudioPlayer;
        identity.localDeviceSource = false;
        identity.audioSourceId = "elsewhere";
        AudioPipeline::SetUp setUp;
        setUp.devices = {mClusters->local};
        auto manager = Vp::get(Vp::mapm);
        auto p = manager->newAudioPipeline(udp, identity, TestPipeline::key(1, 0), TestPipeline::key(2, 1), setUp);
        if (!p) return "error initialisation failed";
        if (manager->audioPipelineForStreamId(ssrc) != p) return "error not indexed by its stream id";
        mReceivers.push_back(p);
        mPlaying = p;
        return "ok";
    }

    std::string httpReceiver(std::istream &in) {
        std::string url;
        if (!(in >> url)) return "error httpreceiver URL";
        AudioPipeline::Identity identity;
        identity.clientId = ClientId::AudioPlayer;
        identity.localDeviceSource = false;
        identity.audioSourceId = "elsewhere";
        AudioPipeline::SetUp setUp;
        setUp.devices = {mClusters->local};
        // The player takes the stream as it comes.
        mOs.setSupportedAudioEncodings({Output::Opaque});
        auto p = Vp::get(Vp::mapm)->newAudioPipeline(AudioSource::fromUrl(url), identity, TestPipeline::key(1, 0),
                                                      TestPipeline::key(2, 1), setUp);
        if (!p) return "error initialisation failed";
        if (p->usingOxaspUdpTransport()) return "error not fetched over HTTP";
        mReceivers.push_back(p);
        mPlaying = p;
        return "ok";
    }

    std::string play(std::istream &in) {
        long long at = 0;
        if (!(in >> at) || !mPlaying) return "error play AT_NS after source or receiver";
        mPlaying->isPlaying(true);
        mPlaying->lastPlayAtTime(std::chrono::nanoseconds(at));
        if (mPlaying == mSource) mSource->activate();
        return "ok";
    }

    std::shared_ptr<Device> known(std::istream &in) {
        std::string id;
        if (!(in >> id)) return nullptr;
        auto found = mPeers.find(id);
        return found == mPeers.end() ? nullptr : found->second;
    }

    std::string select(std::istream &in) {
        auto d = known(in);
        if (!d || !mSource) return "error select ID on the source";
        const std::vector<Output::Encoding> encodings = mSource->outputEncodings();
        if (encodings.empty()) return "error the source has no output";
        mSource->onFormatSelection(d, encodings.front());
        return "ok";
    }

    std::string join(std::istream &in) {
        auto d = known(in);
        if (!d || !mSource) return "error join ID on the source";
        if (!mSource->isSeamlessAddCompatible(d)) return "error not seamless-add compatible";
        mSource->prepareSeamlessAdd({d});
        // Its key waits for its format selection.
        const bool pending = mSource->isKeyPending(DeviceClusterManager::receiverKey(d->address(), d->controlPlanePort()));
        return pending ? "pending" : "ok";
    }

    std::string wait(std::istream &in) {
        size_t index = 0, bytes = 0;
        if (!(in >> index >> bytes)) return "error wait N BYTES";
        const auto sinks = mOs.localSinks();
        if (index >= sinks.size()) return "error no local sink " + std::to_string(index);
        return sinks[index]->waitForPcm(bytes, kCloseBound) ? "ok" : "error no audio";
    }

    std::string end(std::istream &in) {
        unsigned sequence = 0;
        uint64_t timestamp = 0;
        if (!(in >> sequence >> timestamp)) return "error end SEQ TS";
        for (const auto &r : mReceivers) r->closeOXASPStreamAt(uint16_t(sequence), timestamp);
        return "ok";
    }

    // A failed fetch pushes no end of stream (its pipeline is torn down
    // later): say so at once instead of waiting out the bound.
    bool fetchFailed() const {
        for (const auto &r : mReceivers) {
            if (r->isFetchComplete() && r->isTearDownExpected(0)) return true;
        }
        return false;
    }

    bool waitForEnd(const RecordingLocalSink &sink) const {
        const auto deadline = std::chrono::steady_clock::now() + kCloseBound;
        while (std::chrono::steady_clock::now() < deadline) {
            if (sink.waitForClose(kFailureCheckPeriod)) return true;
            if (fetchFailed()) return false;
        }
        return false;
    }

    std::string record(std::istream &in) {
        size_t index = 0;
        std::string path;
        if (!(in >> index >> path)) return "error record N PATH";
        const auto sinks = mOs.localSinks();
        if (index >= sinks.size()) return "error no local sink " + std::to_string(index);
        if (!waitForEnd(*sinks[index])) return fetchFailed() ? "error the fetch failed" : "error the stream did not end";
        const std::vector<uint8_t> pcm = sinks[index]->pcm();
        std::ofstream(path + ".pcm", std::ios::binary)
            .write(reinterpret_cast<const char *>(pcm.data()), std::streamsize(pcm.size()));
        std::ofstream stamps(path + ".stamps");
        for (const auto &b : sinks[index]->blocks()) stamps << b.timestamp << " " << b.bytes << "\n";
        return "closed " + std::to_string(pcm.size());
    }

    enum class Move { Hold, Forward, Release };
    std::string moveClocks(Move move, std::istream &in) {
        if (move == Move::Hold) mOs.holdClocks();
        if (move == Move::Release) mOs.releaseClocks();
        if (move != Move::Forward) return "ok";
        long long by = 0;
        if (!(in >> by) || by < 0) return "error move NS (forward only)";
        mOs.moveClocks(std::chrono::nanoseconds(by));
        return "ok";
    }

    // The time domain is this speaker and every peer; this one serves.
    std::string timeServe() {
        std::set<std::shared_ptr<Device>> members{mClusters->local};
        for (const auto &p : mPeers) members.insert(p.second);
        auto sync = Vp::get(Vp::mtsm);
        if (!sync) return "error no time sync";
        if (sync->onDomainMembersChanged(mClusters->local, members, false, mClusters->local) != mClusters->local) {
            return "error not elected";
        }
        return "ok";
    }

    // Peer ID serves time on PORT: elected, and its estimate in use once
    // good enough, as playback would allow the switch. Its being the active
    // server is not enough: taken into use before it converged it publishes
    // no clock, and the last report must say the speaker is synchronized.
    std::string timeSync(std::istream &in) {
        std::string id;
        int port = 0;
        if (!(in >> id >> port)) return "error timesync ID PORT";
        auto found = mPeers.find(id);
        if (found == mPeers.end()) return "error unknown device " + id;
        auto server = found->second;
        server->timeSyncPort(port);
        auto sync = Vp::get(Vp::mtsm);
        if (!sync) return "error no time sync";
        std::set<std::shared_ptr<Device>> members{mClusters->local, server};
        if (sync->onDomainMembersChanged(mClusters->local, members, true, server) != server) return "error not elected";
        const auto until = std::chrono::steady_clock::now() + kSyncBound;
        while (std::chrono::steady_clock::now() < until) {
            if (sync->onOkayToSwitchTimeSyncServer() == server->uniqueId() && synchronized()) return "synced";
            std::this_thread::sleep_for(kSyncPoll);
        }
        return "error no estimate from " + id;
    }

    bool synchronized() const {
        const std::vector<bool> reports = mOs.timeSynchronizedReports();
        return !reports.empty() && reports.back();
    }

    std::string throttle(std::istream &in) {
        unsigned long long exchanges = 0;
        long long ms = 0;
        if (!(in >> exchanges >> ms) || ms < 0) return "error throttle EXCHANGES MS";
        mEngine->timeSyncThrottle(exchanges, std::chrono::milliseconds(ms));
        return "ok";
    }

    std::string render(std::istream &in) {
        size_t index = 0;
        std::string path;
        long long at = 0;
        if (!(in >> index >> path >> at)) return "error render N FIFO AT_NS";
        if (mRenderer) return "error already rendering";
        const auto sinks = mOs.localSinks();
        if (index >= sinks.size()) return "error no local sink " + std::to_string(index);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return "error cannot open " + path;
        std::shared_ptr<RecordingLocalSink> sink = sinks[index];
        auto source = [sink](size_t offset, size_t bytes, std::vector<uint8_t> *out) {
            *out = sink->pcmRange(offset, bytes, kCloseBound);
        };
        // The speaker's own clock: common time to local through its
        // estimate, local to the machine's clock through its skew.
        auto steadyAt = [this](int64_t commonNs) {
            return int64_t(mOs.steadyFromLocalTimeNs(mOs.localTimeFromCommonTimeNs(commonNs)));
        };
        mRenderer = std::make_unique<BlockRenderer>(source, steadyAt, int64_t(at), std::vector<int>{fd});
        return "ok";
    }

    std::string rendered() {
        if (!mRenderer) return "error not rendering";
        mRenderer->join();
        return "rendered " + std::to_string(mRenderer->rendered()) + " " + std::to_string(mRenderer->late());
    }

    std::string wakes() {
        if (!mRenderer) return "error not rendering";
        mRenderer->join();
        std::string line = "wakes";
        for (int64_t ns : mRenderer->wakeLateness()) line += " " + std::to_string(ns);
        return line;
    }

    std::string logs(std::istream &in) {
        std::string path;
        if (!(in >> path)) return "error logs PATH";
        std::ofstream out(path);
        out << mOs.dumpLogs();
        return out ? "ok" : "error cannot write " + path;
    }

    TestOSInterface mOs;
    std::unique_ptr<OxadLib> mEngine;
    std::shared_ptr<TestClusters> mClusters = std::make_shared<TestClusters>();
    std::map<std::string, std::shared_ptr<Device>> mPeers;
    std::shared_ptr<AudioPipeline> mSource;
    std::vector<std::shared_ptr<AudioPipeline>> mReceivers;
    std::shared_ptr<AudioPipeline> mPlaying;
    std::unique_ptr<BlockRenderer> mRenderer;
};

}  // namespace
}  // namespace test
}  // namespace Oxad

int main(int argc, char **argv) {
    if (argc != 3 && argc != 5) {
        std::cerr << "usage: oxa_engine_host DATA_PORT TIME_SYNC_PORT [OFFSET_NS SKEW]\n";
        return 2;
    }
    const int64_t offset = argc == 5 ? std::strtoll(argv[3], nullptr, 10) : 0;
    const double skew = argc == 5 ? std::strtod(argv[4], nullptr) : 0.0;
    const int dataPort = std::atoi(argv[1]);
    Oxad::test::Host host(dataPort, std::atoi(argv[2]), offset, skew);
    // The engine runs on without a data-plane server whose port is taken;
    // a peer fetching from this speaker would then reach another server or
    // none. The harness is told, to start again on another port.
    const auto server = Oxad::Vp::get(Oxad::Vp::mdpsrv);
    if (!server || server->port() != dataPort) {
        Oxad::test::reply("error data port " + std::to_string(dataPort) + " taken");
        return 3;
    }
    Oxad::test::reply("ready");
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!host.handle(line)) break;
    }
    return 0;
}
