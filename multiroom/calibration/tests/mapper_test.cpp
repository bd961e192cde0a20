// The home-theater mapper on the TV of a cluster of fakes (TV, left, right
// and subwoofer speakers over the test OS interface, on held clocks):
// requests refused, the user phase's listening window, results collected
// until every listening device reported, microphone segments placed by
// their offsets (bad ones refused), and the mapping ending back in Idle.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "oxad/Device.h"
#include "oxad/DeviceCluster.h"
#include "oxad/TQXMapper.h"
#include "oxad/Vp.h"
#include "oxad/testing/TestClusters.h"
#include "oxad/testing/TestOSInterface.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

namespace Oxad {
namespace test {
namespace {

using std::chrono::milliseconds;

struct ListeningPhase {
    int phase;
    DeviceSet listeners;
    int64_t startNs;
    milliseconds duration;
    std::vector<TQXMappingListenPeriod> periods;
    size_t referenceSamples;
};

// A cluster that records the listening phases it is asked to start.
class RecordingCluster : public DeviceCluster {
public:
    using DeviceCluster::DeviceCluster;
    int bestAudioStartupDelayMS() const override { return 200; }
    void startMappingListeningPhase(int phase, const DeviceSet &listeners, int64_t startNs, milliseconds duration,
                                    const std::vector<TQXMappingListenPeriod> &periods,
                                    const std::vector<int16_t> &reference) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mPhases.push_back({phase, listeners, startNs, duration, periods, reference.size()});
    }
    std::vector<ListeningPhase> phases() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mPhases;
    }

private:
    std::mutex mMutex;
    std::vector<ListeningPhase> mPhases;
};

class StaticClusters : public TestClusters {
public:
    std::shared_ptr<DeviceCluster> localStaticCluster(const std::string &id) override {
        auto found = clusters.find(id);
        return found == clusters.end() ? nullptr : found->second;
    }
    std::map<std::string, std::shared_ptr<DeviceCluster>> clusters;
};

std::shared_ptr<Device> speaker(const std::string &id, SpeakerChannel channel, bool local = false) {
    std::shared_ptr<Device> d = local ? std::make_shared<LocalDevice>(id) : std::make_shared<Device>(id);
    d->assignedChannels({channel});
    return d;
}

std::vector<uint8_t> bytes(const std::string &text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t filesIn(const std::string &dir) {
    size_t n = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

class MapperTest : public ::testing::Test {
protected:
    MapperTest() : runtime(true) {
        runtime.os().holdClocks();
        clusters->local = tv;
        const DeviceSet members{tv, left, right, sub};
        theater = std::make_shared<RecordingCluster>(ClusterType::HomeTheater, members, members);
        theater->clusterId("ht");
        clusters->clusters["ht"] = theater;
        clusters->clusters["classic"] = std::make_shared<RecordingCluster>(ClusterType::Classic, members, members);
        const DeviceSet speakers{left, right, sub};
        clusters->clusters["notv"] = std::make_shared<RecordingCluster>(ClusterType::HomeTheater, speakers, speakers);
        Vp::set<DeviceClusterManager>(Vp::mdcm, clusters);
    }
    ~MapperTest() override {
        mapper.reset();
        Vp::set<DeviceClusterManager>(Vp::mdcm, nullptr);
    }
    // The state, read on the mapper's worker after what was posted before.
    TQXMapper::State state() {
        std::promise<TQXMapper::State> now;
        mapper->runOnWorker([&] { now.set_value(mapper->state()); });
        return now.get_future().get();
    }

    // First: the mapper makes its folders under it.
    port::testing::TempRoot root{"mapper"};
    EngineRuntime runtime;
    std::shared_ptr<Device> tv = speaker("tv", SpeakerChannel::None, true);
    std::shared_ptr<Device> left = speaker("left", SpeakerChannel::Left);
    std::shared_ptr<Device> right = speaker("right", SpeakerChannel::Right);
    std::shared_ptr<Device> sub = speaker("sub", SpeakerChannel::Subwoofer);
    std::shared_ptr<StaticClusters> clusters = std::make_shared<StaticClusters>();
    std::shared_ptr<RecordingCluster> theater;
    std::unique_ptr<TQXMapper> mapper = std::make_unique<TQXMapper>();
};

TEST_F(MapperTest, RolesComeFromTheAssignedChannels) {
    const DeviceSet all{tv, left, right, sub};
    EXPECT_EQ(TQXMapper::lumora(all), tv);
    EXPECT_EQ(TQXMapper::lumora(DeviceSet{left, sub}), nullptr);
    EXPECT_EQ(TQXMapper::listeningCapableDevices(all), (DeviceSet{tv, left, right}));
}

TEST_F(MapperTest, RequestsOnlyTheTvOfAHomeTheaterCoordinates) {
    const std::shared_ptr<Device> stranger = speaker("stranger", SpeakerChannel::Left, true);
    struct Case {
        const char *clusterId;
        std::shared_ptr<Device> local;
        const char *line;
    } const cases[] = {
        {"nope", tv, "not mapping,invalid clusterId=nope"},
        {"classic", tv, "not mapping,not an VZH,clusterId=classic"},
        {"notv", tv, "not mapping,can't find LUMORA in cluster,clusterId=notv"},
        {"ht", stranger, "not mapping,wrong device,id="},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.clusterId);
        runtime.os().clearLogs();
        clusters->local = c.local;
        mapper->onMapping("http://tone", c.clusterId, "content", TQXMapper::kUserPhase, "cookie");
        EXPECT_TRUE(runtime.os().logged(std::string("TQXMapper:isMappingRequestSane:") + c.line, 1));
        EXPECT_TRUE(runtime.os().logged("TQXMapper:onMapping:mapping request rejected", 1));
        EXPECT_EQ(state(), TQXMapper::State::Idle);
        EXPECT_TRUE(theater->phases().empty());
        EXPECT_EQ(filesIn(mapper->microphoneDataDir()), 0u);
    }
}

TEST_F(MapperTest, UserPhaseCollectsResultsAndRecordingsThenEndsInIdle) {
    const int64_t now = runtime.os().currentCommonTimeNs();
    mapper->onMapping("http://tone", "ht", "content", TQXMapper::kUserPhase, "cookie");
    ASSERT_TRUE(port::testing::eventually([&] { return !theater->phases().empty(); }));
    EXPECT_EQ(state(), TQXMapper::State::UserMapping);
    const ListeningPhase p = theater->phases().front();
    EXPECT_EQ(p.phase, TQXMapper::kUserPhase);
    EXPECT_EQ(p.listeners, (DeviceSet{tv, left, right})) << "the subwoofer does not listen";
    const int64_t opens = now + (200 + 1500) * 1000000LL;
    EXPECT_EQ(p.startNs, opens);
    EXPECT_EQ(p.duration, milliseconds(1500));
    ASSERT_EQ(p.periods.size(), 1u);
    EXPECT_EQ(p.periods[0].id, "tv");
    EXPECT_EQ(p.periods[0].startNs, opens);
    EXPECT_EQ(p.periods[0].endNs, opens + 1500 * 1000000LL);
    EXPECT_EQ(p.referenceSamples, 0u) << "nothing is played";
    EXPECT_EQ(filesIn(mapper->microphoneDataDir()), 3u) << "one file per listening device";

    // A request during the mapping is stored but starts nothing.
    mapper->onMapping("http://tone", "ht", "again", TQXMapper::kUserPhase, "cookie");
    EXPECT_EQ(state(), TQXMapper::State::UserMapping);
    EXPECT_EQ(theater->phases().size(), 1u);

    mapper->onListeningResult(left, TQXMapper::kUserPhase, "left heard");
    mapper->onListeningResult(right, 3, "what");
    EXPECT_TRUE(runtime.os().logged("TQXMapper:onListeningResult:unknown phase,device=", 1));
    EXPECT_TRUE(runtime.os().logged(",phase=3", 1));
    EXPECT_EQ(state(), TQXMapper::State::UserMapping) << "the right speaker and the TV have not reported";
    mapper->onListeningResult(right, TQXMapper::kUserPhase, "right heard");
    mapper->onListeningResult(tv, TQXMapper::kUserPhase, "tv heard");
    EXPECT_EQ(state(), TQXMapper::State::AllListeningResultsReceived) << "the recordings are still missing";
    EXPECT_TRUE(runtime.os().logged("TQXMapper:onUserListeningResultAvailable:All User ListeningResults Received", 3));
    EXPECT_EQ(mapper->completedPhases(), TQXMapper::kUserPhase);
    EXPECT_EQ(mapper->listeningResults()["right"].userResult, "right heard");

    // Out of order: the end first; bad segments are refused.
    struct Segment {
        const char *device;
        int offset;
        const char *data;
        bool end;
        const char *refused;  // the reason, or null when taken
    } const segments[] = {
        {"tv", 4, "efgh", true, nullptr},       {"tv", 0, "ab", false, nullptr},
        {"tv", 0, "ab", false, "repeated"},     {"tv", -2, "xy", false, "badOffset"},
        {"tv", 6, "zz", false, "repeated"},     {"tv", 8, "!", false, "beyondEnd"},
        {"tv", 2, "cd", false, nullptr},        {"tv", 0, "late", false, "fileComplete"},
        {"left", 0, "left", true, nullptr},     {"left", 0, "", true, "fileComplete"},
        {"nobody", 0, "x", true, nullptr},
    };
    for (const Segment &s : segments) {
        runtime.os().clearLogs();
        mapper->onMicrophoneData(s.device, s.offset, bytes(s.data), s.end);
        EXPECT_EQ(runtime.os().logged("segmentRefused"), s.refused != nullptr) << s.device << " " << s.offset;
        if (s.refused) EXPECT_TRUE(runtime.os().logged(std::string("reason=") + s.refused)) << s.refused;
    }
    const std::map<std::string, TQXMapper::ListeningResults> results = mapper->listeningResults();
    EXPECT_EQ(readFile(results.at("tv").microphoneFile.get()), "abcdefgh");
    EXPECT_EQ(readFile(results.at("left").microphoneFile.get()), "left");
    EXPECT_EQ(state(), TQXMapper::State::AllListeningResultsReceived) << "the right speaker's file is open";
    mapper->onMicrophoneData("right", 0, bytes("right"), true);
    ASSERT_TRUE(port::testing::eventually(
        [&] { return runtime.os().logged("TQXMapper:onMappingCompleteEnter:Mapping Complete", 3); }));
    EXPECT_EQ(state(), TQXMapper::State::Idle);
    EXPECT_TRUE(mapper->listeningResults().empty()) << "Idle clears the mapping";
    EXPECT_EQ(filesIn(mapper->microphoneDataDir()), 0u);
}

TEST_F(MapperTest, RecordingsStillMissingTenSecondsAfterTheResultsEndTheMapping) {
    mapper->onMapping("http://tone", "ht", "content", TQXMapper::kUserPhase, "cookie");
    ASSERT_TRUE(port::testing::eventually([&] { return !theater->phases().empty(); }));
    for (const auto &d : {tv, left, right}) mapper->onListeningResult(d, TQXMapper::kUserPhase, "heard");
    EXPECT_EQ(state(), TQXMapper::State::AllListeningResultsReceived);
    runtime.os().moveClocks(TQXMapper::kMicrophoneWait);
    EXPECT_TRUE(port::testing::eventually([&] { return state() == TQXMapper::State::Idle; }));
    // The next request runs again.
    mapper->onMapping("http://tone", "ht", "content", TQXMapper::kUserPhase, "cookie");
    EXPECT_TRUE(port::testing::eventually([&] { return theater->phases().size() == 2; }));
}

}  // namespace
}  // namespace test
}  // namespace Oxad
