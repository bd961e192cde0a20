// Microphone segments come from other speakers: any sequence of them
// (device, offset, bytes, end flag) reaching the mapper during a mapping
// must leave it sound. Each record of the input: a device byte, a 32-bit
// little-endian offset, a length byte and flags (bit 0: end of stream),
// then that many bytes.
#include <cstdint>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "oxad/Device.h"
#include "oxad/DeviceCluster.h"
#include "oxad/TQXMapper.h"
#include "oxad/Vp.h"
#include "oxad/testing/TestClusters.h"
#include "oxad/testing/TestOSInterface.h"
#include "port/testing/temp_root.h"

namespace {

class StaticClusters : public Oxad::test::TestClusters {
public:
    std::shared_ptr<Oxad::DeviceCluster> localStaticCluster(const std::string &) override { return cluster; }
    std::shared_ptr<Oxad::DeviceCluster> cluster;
};

std::shared_ptr<Oxad::Device> speaker(const std::string &id, Oxad::SpeakerChannel channel, bool local) {
    std::shared_ptr<Oxad::Device> d =
        local ? std::make_shared<Oxad::LocalDevice>(id) : std::make_shared<Oxad::Device>(id);
    d->assignedChannels({channel});
    return d;
}

struct Engine {
    Engine() {
        if (!getenv("PORT_ROOT")) root = new port::testing::TempRoot("oxa-mic-fuzz-");  // removed at exit
        runtime = new Oxad::test::EngineRuntime(false);
        auto tv = speaker("tv", Oxad::SpeakerChannel::None, true);
        const Oxad::DeviceSet members{tv, speaker("left", Oxad::SpeakerChannel::Left, false),
                                      speaker("right", Oxad::SpeakerChannel::Right, false)};
        clusters->local = tv;
        clusters->cluster = std::make_shared<Oxad::DeviceCluster>(Oxad::ClusterType::HomeTheater, members, members);
        Oxad::Vp::set<Oxad::DeviceClusterManager>(Oxad::Vp::mdcm, clusters);
        mapper = new Oxad::TQXMapper();
    }
    // A fresh mapping: the user phase, files open for every device.
    void restart() {
        std::promise<void> idle;
        mapper->runOnWorker([&] {
            mapper->transition(Oxad::TQXMapper::State::Idle);
            idle.set_value();
        });
        idle.get_future().wait();
        mapper->onMapping("http://tone", "ht", "content", Oxad::TQXMapper::kUserPhase, "cookie");
        std::promise<void> started;
        mapper->runOnWorker([&] { started.set_value(); });
        started.get_future().wait();
    }
    port::testing::TempRoot *root = nullptr;
    Oxad::test::EngineRuntime *runtime;
    std::shared_ptr<StaticClusters> clusters = std::make_shared<StaticClusters>();
    Oxad::TQXMapper *mapper;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Engine *engine = new Engine();
    static const char *const kDevices[] = {"tv", "left", "right", "nobody"};
    engine->restart();
    size_t at = 0;
    while (at + 7 <= size) {
        const char *device = kDevices[data[at] % 4];
        const int32_t offset = int32_t(uint32_t(data[at + 1]) | uint32_t(data[at + 2]) << 8 |
                                       uint32_t(data[at + 3]) << 16 | uint32_t(data[at + 4]) << 24);
        const size_t length = data[at + 5];
        const bool end = data[at + 6] & 1;
        at += 7;
        const size_t take = std::min(length, size - at);
        engine->mapper->onMicrophoneData(device, offset, std::vector<uint8_t>(data + at, data + at + take), end);
        at += take;
    }
    engine->runtime->os().clearLogs();
    return 0;
}
