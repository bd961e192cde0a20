// The home-theater mapper on the TV of a cluster of fakes (TV, left, right
// and subwoofer speakers over the test OS interface, on held clocks):
// requests refused, the user phase's listening window, results collected
// until every listening device reported, microphone segments placed by
// their offsets (bad ones refused), and the mapping ending back in Idle.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "media/testing/HttpTestServer.h"
#include "oxad/ActiveClientStateManager.h"
#include "oxad/AudioDistributionManager.h"
#include "oxad/AudioPipeline.h"
#include "oxad/AudioPipelineManager.h"
#include "oxad/CalibrationToneTransformDataSink.h"
#include "oxad/Device.h"
#include "oxad/DeviceCluster.h"
#include "oxad/TQXMapper.h"
#include "oxad/Vp.h"
#include "oxad/testing/RecordingLocalSink.h"
#include "oxad/testing/TestClusters.h"
#include "oxad/testing/TestOSInterface.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

namespace Oxad {
namespace test {
namespace {

using std::chrono::milliseconds;

// One recorded call of startMappingListeningPhase. The recorder fills it by position, so the order
// of the fields must follow the order used there. Only the number of reference samples is kept
// here; the samples themselves are stored separately.
struct ListeningPhase {
    int phase;
    DeviceSet listeners;
    int64_t startNs;
    milliseconds duration;
    std::vector<TQXMappingListenPeriod> periods;
    size_t referenceSamples;
};

// Filled by position as well. The address and info let a test tie the download to the pipeline
// that serves it, and the set tells who was asked to fetch.
struct Download {
    std::string url;
    DownloadAudioInfo info;
    DeviceSet devices;
};

// A play command for several devices would be one entry with several devices; the calibration
// tests expect one entry for each speaker.
struct Play {
    int64_t atNs;
    std::string messageId;
    DeviceSet devices;
};

// A cluster that records the listening phases it is asked to start, the
// downloads and the plays it is asked to command.
class RecordingCluster : public DeviceCluster {
public:
    using DeviceCluster::DeviceCluster;
    // A fixed delay makes start times computable: the tests add these 200 ms to the held clock and
    // compare to the nanosecond.
    int bestAudioStartupDelayMS() const override { return 200; }
    void startMappingListeningPhase(int phase, const DeviceSet &listeners, int64_t startNs, milliseconds duration,
                                    const std::vector<TQXMappingListenPeriod> &periods,
                                    const std::vector<int16_t> &reference) override {
        std::lock_guard<std::mutex> lock(mMutex);
        // Both lists grow under one lock, so the entry at a given index belongs to the same call
        // in each.
        mPhases.push_back({phase, listeners, startNs, duration, periods, reference.size()});
        mReferences.push_back(reference);
    }
    std::future<bool> downloadAudio(const std::string &url, const DownloadAudioInfo &info, const std::string &,
                                    const CryptoKeyData &, const CryptoKeyData &, bool, std::shared_ptr<AudioPipeline>,
                                    const DeviceSet &devices) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mDownloads.push_back({url, info, devices});
        // The answer is ready at once, so code that waits for the command's result does not block
        // on this fake.
        return sent();
    }
    std::future<bool> playAudio(int64_t commonTimeNs, const std::string &messageId, std::shared_ptr<AudioPipeline>,
                                const std::string &, double, const DeviceSet &devices, const std::string &,
                                int64_t) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mPlays.push_back({commonTimeNs, messageId, devices});
        return sent();
    }
    // The accessors return copies taken under the lock, so a test can poll or walk through a list
    // while the mapper's worker is still adding to it.
    std::vector<ListeningPhase> phases() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mPhases;
    }
    std::vector<std::vector<int16_t>> references() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mReferences;
    }
    std::vector<Download> downloads() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mDownloads;
    }
    std::vector<Play> plays() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mPlays;
    }

private:
    static std::future<bool> sent() {
        // The value is set before the future is handed out; the shared state outlives the promise,
        // so the future stays valid after the return.
        std::promise<bool> done;
        done.set_value(true);
        return done.get_future();
    }
    std::mutex mMutex;
    std::vector<ListeningPhase> mPhases;
    std::vector<std::vector<int16_t>> mReferences;
    std::vector<Download> mDownloads;
    std::vector<Play> mPlays;
};

// Looks clusters up by id in a plain map. An unknown id gives null, which is what the rejected
// request with a bad cluster id relies on.
class StaticClusters : public TestClusters {
public:
    std::shared_ptr<DeviceCluster> localStaticCluster(const std::string &id) override {
        auto found = clusters.find(id);
        return found == clusters.end() ? nullptr : found->second;
    }
    std::map<std::string, std::shared_ptr<DeviceCluster>> clusters;
};

std::shared_ptr<Device> speaker(const std::string &id, SpeakerChannel channel, bool local = false) {
    // Only a device created as local becomes a LocalDevice, the type that stands for the machine
    // the mapper runs on; the others are remote members of the cluster.
    std::shared_ptr<Device> d = local ? std::make_shared<LocalDevice>(id) : std::make_shared<Device>(id);
    d->assignedChannels({channel});
    return d;
}

std::vector<uint8_t> bytes(const std::string &text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A file that cannot be opened reads as an empty string, so a missing recording fails the
// comparison of its content.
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

// Fixture with one valid cluster, "ht", and two that each break a single rule: "classic" has the
// right members but the wrong type, and "notv" the right type without the TV. Members are built in
// the order they are declared, so the folder and the runtime exist before the mapper, and they are
// destroyed in reverse.
class MapperTest : public ::testing::Test {
protected:
    MapperTest() : runtime(true) {
        // With the clocks held, time moves only when a test moves it, so the expected start times
        // can be exact.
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
        // The mapper goes first, while the cluster manager is still registered, because its worker
        // may be using the clusters up to that moment.
        mapper.reset();
        Vp::set<DeviceClusterManager>(Vp::mdcm, nullptr);
    }
    // The state, read on the mapper's worker after what was posted before.
    TQXMapper::State state() {
        std::promise<TQXMapper::State> now;
        // The lambda refers to the local promise, which stays alive because the next line waits
        // for it. For the same reason this must not be called from the worker, which would then
        // wait for itself.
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
    // Declared last, so it is created after everything above and goes first even without the
    // explicit reset.
    std::unique_ptr<TQXMapper> mapper = std::make_unique<TQXMapper>();
};

TEST_F(MapperTest, RolesComeFromTheAssignedChannels) {
    const DeviceSet all{tv, left, right, sub};
    // The TV is the member with channel None. Without it there is no result, and the subwoofer is
    // left out of the devices that can listen.
    EXPECT_EQ(TQXMapper::lumora(all), tv);
    EXPECT_EQ(TQXMapper::lumora(DeviceSet{left, sub}), nullptr);
    EXPECT_EQ(TQXMapper::listeningCapableDevices(all), (DeviceSet{tv, left, right}));
}

// Each case passes the checks before it and fails at one of its own: unknown id, wrong cluster
// type, no TV among the members, and finally a valid cluster whose TV is not the local device.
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
        // Old lines are dropped, so a case cannot pass on the message of the one before it.
        runtime.os().clearLogs();
        clusters->local = c.local;
        mapper->onMapping("http://tone", c.clusterId, "content", TQXMapper::kUserPhase, "cookie");
        EXPECT_TRUE(runtime.os().logged(std::string("TQXMapper:isMappingRequestSane:") + c.line, 1));
        EXPECT_TRUE(runtime.os().logged("TQXMapper:onMapping:mapping request rejected", 1));
        EXPECT_EQ(state(), TQXMapper::State::Idle);
        EXPECT_TRUE(theater->phases().empty());
        // Refusal comes before anything is set up: no listening phase has started and no
        // microphone file was made.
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
    // The window opens after the 200 ms startup delay and a further 1500 ms, that is 1.7 s after
    // the request, and it stays open for another 1.5 s.
    const int64_t opens = now + (200 + 1500) * 1000000LL;
    EXPECT_EQ(p.startNs, opens);
    EXPECT_EQ(p.duration, milliseconds(1500));
    // With nothing played there are no turns to tell apart, so one period under the TV's id covers
    // the whole phase.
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
    // A report with a phase that is not known is logged and dropped; it does not count for the
    // right speaker, whose proper result has to come later.
    mapper->onListeningResult(right, 3, "what");
    EXPECT_TRUE(runtime.os().logged("TQXMapper:onListeningResult:unknown phase,device=", 1));
    EXPECT_TRUE(runtime.os().logged(",phase=3", 1));
    EXPECT_EQ(state(), TQXMapper::State::UserMapping) << "the right speaker and the TV have not reported";
    mapper->onListeningResult(right, TQXMapper::kUserPhase, "right heard");
    mapper->onListeningResult(tv, TQXMapper::kUserPhase, "tv heard");
    // The results and the recordings are awaited separately: the third result completes the phase,
    // but the mapping stays open until the files are complete or the wait runs out.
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
        // Cleared for each row, so that a refusal seen below belongs to this segment.
        runtime.os().clearLogs();
        mapper->onMicrophoneData(s.device, s.offset, bytes(s.data), s.end);
        EXPECT_EQ(runtime.os().logged("segmentRefused"), s.refused != nullptr) << s.device << " " << s.offset;
        if (s.refused) EXPECT_TRUE(runtime.os().logged(std::string("reason=") + s.refused)) << s.refused;
    }
    // The results are copied and the files read while the mapping is still open, because Idle
    // clears the one and deletes the other.
    const std::map<std::string, TQXMapper::ListeningResults> results = mapper->listeningResults();
    EXPECT_EQ(readFile(results.at("tv").microphoneFile.get()), "abcdefgh");
    EXPECT_EQ(readFile(results.at("left").microphoneFile.get()), "left");
    EXPECT_EQ(state(), TQXMapper::State::AllListeningResultsReceived) << "the right speaker's file is open";
    // This is the last open file; its end segment lets the mapping finish on its own, with no
    // clock movement.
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
    // Asking for the state also waits for the worker to handle the three results, so the mapper is
    // already waiting for recordings when the clock jumps.
    EXPECT_EQ(state(), TQXMapper::State::AllListeningResultsReceived);
    // No recording was sent at all; the held clock is moved by the whole wait at once, so the test
    // takes no real ten seconds.
    runtime.os().moveClocks(TQXMapper::kMicrophoneWait);
    EXPECT_TRUE(port::testing::eventually([&] { return state() == TQXMapper::State::Idle; }));
    // The next request runs again.
    mapper->onMapping("http://tone", "ht", "content", TQXMapper::kUserPhase, "cookie");
    // The cluster keeps its list from the first mapping, hence two phases: the timed-out mapping
    // left nothing behind that blocks a new request.
    EXPECT_TRUE(port::testing::eventually([&] { return theater->phases().size() == 2; }));
}

// The calibration phases play through the engine's pipeline manager: the
// tone (raw 48 kHz 16-bit mono PCM) comes from a loopback HTTP server,
// passes the formatter's calibration-tone and WAV sinks and, in the Lumora
// phase, reaches the TV's own player as a recording local sink.
class MapperPipelineTest : public MapperTest {
protected:
    // At 48 kHz this is 100 ms of sound, short enough to pass quickly through the real pipeline.
    static constexpr int kToneSamples = 4800;

    MapperPipelineTest() {
        // Every speaker reachable at an address of its own.
        uint32_t address = 0x7F00000A;
        for (const auto &d : {tv, left, right, sub}) d->address(address++);
        runtime.os().offerLocalSinks(true);
        runtime.os().setSupportedAudioEncodings({Output::Opaque});
        // The calibration phases reach the managers through these globals, so they are registered
        // before a test sends its first request.
        Vp::set<AudioPipelineManager>(Vp::mapm, manager);
        Vp::set<AudioDistributionManager>(Vp::madm, std::make_shared<AudioDistributionManager>());
        Vp::set<ActiveClientStateManager>(Vp::macsm, std::make_shared<ActiveClientStateManager>());
    }
    ~MapperPipelineTest() override {
        // The mapper has to stop before the managers it plays through are unregistered. The base
        // destructor resets it again, which does nothing on an empty pointer.
        mapper.reset();
        Vp::set<ActiveClientStateManager>(Vp::macsm, nullptr);
        Vp::set<AudioDistributionManager>(Vp::madm, nullptr);
        Vp::set<AudioPipelineManager>(Vp::mapm, nullptr);
    }
    void SetUp() override {
        ASSERT_TRUE(files.running());
        // A 1 kHz sine takes 48 samples for one period, so the tone holds exactly 100 of them; the
        // amplitude of 9000 stays well inside 16 bits.
        for (int i = 0; i < kToneSamples; ++i) tone.push_back(int16_t(9000 * std::sin(2 * M_PI * 1000 * i / 48000.0)));
        std::string bytes(tone.size() * 2, '\0');
        // The samples are copied in the machine's own byte order, two bytes each, which makes a
        // file of 9600 bytes.
        std::memcpy(&bytes[0], tone.data(), bytes.size());
        root.writeFile("/tone.raw", bytes);
    }
    std::string toneUrl() const { return files.url("/files/tone.raw"); }
    // The stereo PCM of the Lumora stream: silence, the tone on the left,
    // silence, the tone on the right.
    std::vector<uint8_t> lumoraStream() const {
        const size_t silence = CalibrationToneTransformDataSink::kSilenceFrames;
        // There are two stretches of silence plus tone, with two channels per frame, hence the
        // factor 4. Everything starts at zero, so only the tones need to be written.
        std::vector<int16_t> frames((silence + tone.size()) * 4, 0);
        for (size_t i = 0; i < tone.size(); ++i) {
            frames[(silence + i) * 2] = tone[i];
            // The second tone starts after silence, tone and silence, at frame 2 * silence + 4800;
            // the added 1 selects the right channel of the interleaved pair.
            frames[(2 * silence + tone.size() + i) * 2 + 1] = tone[i];
        }
        std::vector<uint8_t> out(frames.size() * 2);
        std::memcpy(out.data(), frames.data(), out.size());
        return out;
    }
    // The pipelines of the manager that are calibration tones.
    std::vector<std::shared_ptr<AudioPipeline>> tonePipelines() {
        std::vector<std::shared_ptr<AudioPipeline>> out;
        for (const auto &p : manager->audioPipelines()) {
            if (p->downloadAudioInfo().calibrationTone) out.push_back(p);
        }
        return out;
    }
    void reportAll(int phase) {
        // The text carries the device id, so a result stored under the wrong device would show in
        // the checks.
        for (const auto &d : {tv, left, right}) mapper->onListeningResult(d, phase, d->uniqueId() + " heard");
    }

    // Serves the temporary folder of the base fixture, which is already built when this member is
    // initialized.
    Media::Testing::HttpTestServer files{root.path()};
    std::shared_ptr<AudioPipelineManager> manager = std::make_shared<AudioPipelineManager>(1024, 0);
    std::vector<int16_t> tone;
};

TEST_F(MapperPipelineTest, DeviceAndLumoraPhasesPlayTheToneThroughTheManagerAndCollectTheResults) {
    const int64_t now = runtime.os().currentCommonTimeNs();
    constexpr int64_t kMs = 1000000;
    // Phases are bits that can be combined; the mapper works through the requested ones in turn
    // within a single mapping.
    mapper->onMapping(toneUrl(), "ht", "content", TQXMapper::kDevicePhase | TQXMapper::kLumoraPhase, "cookie");
    // Fetching and converting the tone runs in real time although the clocks are held, so the test
    // waits for the three play commands with a generous limit.
    ASSERT_TRUE(port::testing::eventually([&] { return theater->plays().size() == 3; }, std::chrono::seconds(30)))
        << runtime.os().dumpLogs();
    EXPECT_EQ(state(), TQXMapper::State::DeviceMapping);
    ASSERT_EQ(theater->phases().size(), 1u);

    // Device phase: the three speakers, but not the TV, download the tone
    // as WAV and play it 1.5 s apart; the TV, left and right listen, one
    // window each in the order of their ids, from 0.5 s after the first.
    std::vector<std::shared_ptr<AudioPipeline>> pipelines = tonePipelines();
    ASSERT_EQ(pipelines.size(), 1u);
    const std::shared_ptr<AudioPipeline> devicePhase = pipelines.front();
    EXPECT_EQ(devicePhase->outputMimeType(0, milliseconds(0)), "audio/wav");
    EXPECT_EQ(devicePhase->downloadAudioInfo().calibrationToneMode, 1);
    // Unlike the user phase there is no extra 1500 ms: the first play follows the request by the
    // startup delay alone.
    const int64_t start = now + 200 * kMs;
    EXPECT_TRUE(devicePhase->isPlaying());
    EXPECT_EQ(devicePhase->lastPlayAtTime(), start);
    const std::vector<Download> downloads = theater->downloads();
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].url, devicePhase->remoteUrl());
    EXPECT_EQ(downloads[0].devices, (DeviceSet{left, right, sub}));
    EXPECT_TRUE(downloads[0].info.calibrationTone);
    EXPECT_EQ(downloads[0].info.sampleRate, 48000u);
    const DeviceSet playback{left, right, sub};
    const std::vector<Play> plays = theater->plays();
    int64_t at = start;
    auto next = plays.begin();
    // The plays are expected in the iteration order of the set: at 0, 1500 and 3000 ms from the
    // start, each for one device and all with the message id of the same pipeline.
    for (const auto &d : playback) {
        EXPECT_EQ(next->atNs, at) << d->uniqueId();
        EXPECT_EQ(next->devices, DeviceSet{d});
        EXPECT_EQ(next->messageId, devicePhase->getMessageId());
        at += 1500 * kMs;
        ++next;
    }
    ListeningPhase p = theater->phases().back();
    EXPECT_EQ(p.phase, TQXMapper::kDevicePhase);
    EXPECT_EQ(p.listeners, (DeviceSet{tv, left, right}));
    EXPECT_EQ(p.startNs, start + 500 * kMs);
    // Three windows of 1500 ms each make up the 4500 ms.
    EXPECT_EQ(p.duration, milliseconds(4500));
    ASSERT_EQ(p.periods.size(), 3u);
    const char *ids[] = {"left", "right", "tv"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(p.periods[i].id, ids[i]);
        // The windows open 500, 2000 and 3500 ms after the first play. Each therefore begins half
        // a second into its speaker's turn and touches the next one without a gap.
        EXPECT_EQ(p.periods[i].startNs, start + (500 + 1500 * int64_t(i)) * kMs);
        EXPECT_EQ(p.periods[i].endNs, p.periods[i].startNs + 1500 * kMs);
    }
    EXPECT_EQ(theater->references().back(), tone) << "the reference is the tone's samples";
    EXPECT_EQ(runtime.os().playerModeChanges(), std::vector<std::string>{"activeClient=0"})
        << "the calibration activates the audio player";

    // Lumora phase: entered once every listener reported; it plays only
    // when the TV reports gaming mode.
    reportAll(TQXMapper::kDevicePhase);
    EXPECT_EQ(state(), TQXMapper::State::LumoraMapping);
    EXPECT_EQ(mapper->completedPhases(), TQXMapper::kDevicePhase);
    // The reports have already moved the state on, but the count of phases is still that of the
    // device phase.
    EXPECT_EQ(theater->phases().size(), 1u) << "nothing plays before gaming mode";
    mapper->onZVQGamingModeEnabled();
    // The play command is the phase's last step.
    ASSERT_TRUE(port::testing::eventually([&] { return theater->plays().size() == 4; }, std::chrono::seconds(30)))
        << runtime.os().dumpLogs();
    ASSERT_EQ(theater->phases().size(), 2u);
    // The Lumora phase also lasts as long as its windows, but these stand for the two channels of
    // the TV and not for devices, which is why the ids carry a suffix.
    p = theater->phases().back();
    EXPECT_EQ(p.phase, TQXMapper::kLumoraPhase);
    EXPECT_EQ(p.duration, milliseconds(3000));
    ASSERT_EQ(p.periods.size(), 2u);
    EXPECT_EQ(p.periods[0].id, "tv-Left");
    EXPECT_EQ(p.periods[1].id, "tv-Right");
    EXPECT_EQ(p.periods[1].startNs, p.periods[0].endNs);
    EXPECT_EQ(theater->references().back(), tone);
    EXPECT_EQ(theater->plays().back().devices, DeviceSet{tv}) << "only the TV plays";
    EXPECT_EQ(theater->downloads().back().info.calibrationToneMode, 2);
    // The older tone went before the new one played: stopped, found no more
    // for the content (its deletion deferred to its end).
    const std::list<std::shared_ptr<AudioPipeline>> current = manager->audioPipelineForContentId("content");
    ASSERT_EQ(current.size(), 1u);
    EXPECT_NE(current.front(), devicePhase);
    EXPECT_EQ(current.front()->downloadAudioInfo().calibrationToneMode, 2);

    // The TV's player gets the stereo stream: the tone on the left, then on
    // the right.
    const std::vector<std::shared_ptr<test::RecordingLocalSink>> sinks = runtime.os().localSinks();
    // The device phase left no sink behind, as the TV was not among its playback devices.
    ASSERT_EQ(sinks.size(), 1u) << "only the Lumora phase plays on the TV";
    ASSERT_TRUE(sinks[0]->waitForClose(std::chrono::seconds(30))) << runtime.os().dumpLogs();
    // Compared inside EXPECT_TRUE so that a mismatch prints the size and not the whole stream.
    EXPECT_TRUE(sinks[0]->pcm() == lumoraStream()) << sinks[0]->pcm().size() << " bytes";

    reportAll(TQXMapper::kLumoraPhase);
    EXPECT_EQ(state(), TQXMapper::State::AllListeningResultsReceived);
    EXPECT_EQ(mapper->completedPhases(), TQXMapper::kDevicePhase | TQXMapper::kLumoraPhase);
    const std::map<std::string, TQXMapper::ListeningResults> results = mapper->listeningResults();
    // The results of the phases are stored in separate fields, so the later report of a device
    // does not replace its earlier one.
    EXPECT_EQ(results.at("left").deviceResult, "left heard");
    EXPECT_EQ(results.at("tv").lumoraResult, "tv heard");
    // The order matters as well: the client is activated for the device phase, the Lumora mode is
    // switched on for the second, and on leaving the client is restored before the mode.
    EXPECT_EQ(runtime.os().playerModeChanges(),
              (std::vector<std::string>{"activeClient=0", "lumora=1", "activeClient=-1", "lumora=0"}))
        << "leaving the Lumora phase restores the active client and the Lumora mode";
    // One segment at offset 0 that is also the end completes a file, so three calls are enough to
    // finish the mapping.
    for (const auto &d : {tv, left, right}) mapper->onMicrophoneData(d->uniqueId(), 0, bytes(d->uniqueId()), true);
    ASSERT_TRUE(port::testing::eventually([&] { return state() == TQXMapper::State::Idle; }));
    EXPECT_TRUE(runtime.os().logged("TQXMapper:onMappingCompleteEnter:Mapping Complete", 3));
}

// A tone that cannot be fetched never ends: its phase plays nothing and
// opens no listening window, and the mapper still goes at once.
TEST_F(MapperPipelineTest, AToneThatCannotBeFetchedStartsNoListeningAndTheMapperStillGoes) {
    mapper->onMapping(files.url("/files/missing.raw"), "ht", "content", TQXMapper::kDevicePhase, "cookie");
    // The failed fetch has to be logged before the mapper goes, so that the reset below meets a
    // phase whose tone is already known to be missing.
    ASSERT_TRUE(port::testing::eventually([&] { return runtime.os().logged("onFetchComplete:id=", 3); },
                                          std::chrono::seconds(30)))
        << runtime.os().dumpLogs();
    EXPECT_TRUE(runtime.os().logged(",success=0", 3));
    // The phase is still waiting for its reference audio here. Destroying the mapper ends that
    // wait with the reason "stopping", and the checks after it show that the phase started nothing
    // on its way out.
    mapper.reset();
    EXPECT_TRUE(runtime.os().logged("TQXMapper:startListeningAndPlay:no reference audio,reason=stopping", 1));
    EXPECT_TRUE(theater->phases().empty());
    EXPECT_TRUE(theater->plays().empty());
}

}  // namespace
}  // namespace test
}  // namespace Oxad
