// The player factory on a device root with its own bus, shared-memory
// service and audio daemon host (whose mixer writes each stream to a WAV):
// role names and their streams, the music role's gapless chain and
// normaliser, players played into their streams as ffmpeg decodes the
// source, the multi-route write rules, the mixer plug-in's allocations and
// a factory made afresh after shutdown.
#include <dlfcn.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "SdkRecorders.h"
#include "dmrv_memixer.h"
#include "lyrant/GadgetsDelegate.h"
#include "lyrant/testing/MediaFixtures.h"
#include "lyrant/testing/TrackSupport.h"
#include "lyrantdevice/LyrantFactory.h"
#include "lyrantdevice/MemixerPluginFactory.h"
#include "lyrantdevice/MultiRoutePlaybackDelegate.h"
#include "port/testbus.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "port/testing/unix_socket.h"

static ::testing::Environment *const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

// Allocation failures for the mixer plug-in: the test counts down to the
// allocation that fails; GLib's own function does the rest.
static std::atomic<int> gFailAllocation{-1};
extern "C" __attribute__((visibility("default"))) gpointer g_try_malloc0(gsize bytes) {
    using Real = gpointer (*)(gsize);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "g_try_malloc0"));
    if (gFailAllocation.load() >= 0 && gFailAllocation.fetch_sub(1) == 0) return nullptr;
    return real(bytes);
}

using namespace lyrantplayer::testing;
using lyrant::LyrantFactory;
using std::chrono::milliseconds;

namespace {

using MediaPlayer = orlinClientSDK::mediaPlayer::MediaPlayer;

class NoFading : public orlinClientSDK::mediaPlayer::FadingInterface {
public:
    bool applyFadeIn(const orlinClientSDK::qvxCommon::utils::mediaPlayer::SourceConfig::FadeInConfig &) override {
        return true;
    }
};

class LyrantFactoryTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        for (const char *dir : {"/tmp", "/data", "/media"}) ::mkdir((root_ + dir).c_str(), 0755);
        LyrantFactory::shutdown();
    }
    void TearDown() override {
        for (auto &p : players) {
            if (p) p->shutdown();
        }
        players.clear();
        LyrantFactory::shutdown();
        host.reset();
        shmd.reset();
        PortRootTest::TearDown();
    }
    // The shared-memory service and the audio daemon host with its mixer.
    void startMixer(bool paced = false) {
        // Every volume step at full gain: the streams' WAVs carry what was played.
        std::string full = "100";
        for (int i = 1; i < 31; ++i) full += ",100";
        ::mkdir((root_ + "/system").c_str(), 0755);
        ::mkdir((root_ + "/system/etc").c_str(), 0755);
        std::ofstream(root_ + "/system/etc/VolumeCurves.xml")
            << "<?xml version=\"1.0\"?><volume_curves><speaker><music curve=\"" << full << "\"/><tts curve=\""
            << full << "\"/><voip curve=\"" << full << "\"/><alarm curve=\"" << full
            << "\"/></speaker></volume_curves>";
        port::testing::Process::Options options;
        options.setEnv = {"PORT_ROOT=" + root_};
        shmd = std::make_unique<port::testing::Process>(std::vector<std::string>{SHMD_PATH}, options);
        ASSERT_TRUE(port::testing::waitForUnixSocket(root_ + "/dev/socket/binder/kiln42.service.shm"));
        std::vector<std::string> command{AUDIOHOSTD_PATH};
        if (!paced) command.push_back("--unpaced");
        host = std::make_unique<port::testing::Process>(command, options);
        ASSERT_EQ("ready", host->waitLine("ready", std::chrono::milliseconds(20000)));
    }
    std::shared_ptr<MediaPlayer> make(const std::string &name) {
        auto player = LyrantFactory::create(nullptr, name, fading, nullptr);
        if (player) {
            player->addObserver(observer);
            players.push_back(player);
        }
        return player;
    }
    std::shared_ptr<lyrant::MultiRoutePlaybackDelegate> chainOf(const std::string &name, bool gapless) {
        return std::dynamic_pointer_cast<lyrant::MultiRoutePlaybackDelegate>(
            LyrantFactory::delegateManager()->getPlaybackDelegate(name, gapless));
    }
    std::string flac(const std::string &name, double seconds = 1.0) {
        return lyrant::testing::makeSignal(root_ + "/media", name, seconds, 48000, 2,
                                           {"-c:a", "flac", "-sample_fmt", "s16"});
    }
    // One line to the audio daemon host's control socket; 0 once answered.
    int hostControl(const std::string &line) const {
        const std::string script =
            "import socket,sys\ns=socket.socket(socket.AF_UNIX)\ns.connect(sys.argv[1])\n"
            "s.sendall((sys.argv[2]+'\\n').encode())\nprint(s.makefile().readline().strip())";
        return port::testing::runProgram("/usr/bin/python3", {"-c", script, root_ + "/run/audiohost/control", line})
            .code;
    }
    // The PCM of the mixer's WAV files of `stream` (each stream it opened).
    std::string playedPcm(const std::string &stream) const {
        std::string pcm;
        const std::string dir = root_ + "/data/audiohost";
        const auto listing = port::testing::runProgram("/bin/sh", {"-c", "ls -tr " + dir + "/" + stream + "-*.wav"});
        std::istringstream files(listing.output);
        for (std::string file; std::getline(files, file);) {
            const std::string bytes = lyrant::testing::readFile(file);
            if (bytes.size() > 44) pcm += bytes.substr(44);
        }
        return pcm;
    }

    SdkLogRecorder sdkLogs;
    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
    std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>(log);
    std::shared_ptr<NoFading> fading = std::make_shared<NoFading>();
    std::vector<std::shared_ptr<MediaPlayer>> players;
    std::unique_ptr<port::testing::Process> shmd;
    std::unique_ptr<port::testing::Process> host;
};

TEST_F(LyrantFactoryTest, EveryRoleNameHasItsStreamAndOthersGetMusic) {
    ASSERT_TRUE(make("SpeakMediaPlayer"));
    const std::pair<const char *, const char *> table[] = {
        {"SpeakMediaPlayer", "TTS"},          {"AudioMediaPlayer", "Music"},
        {"Spotify:ESDKMediaPlayer", "Music"}, {"BluetoothMediaPlayer", "Music-BT"},
        {"EarconMediaPlayer", "Earcon"},      {"SystemSoundMediaPlayer", "Earcon"},
        {"RingtoneMediaPlayer", "Earcon"},    {"NotificationsMediaPlayer", "Alarm"},
        {"AlertsMediaPlayer", "Alarm"},       {"OXA", "OXA"},
    };
    for (const auto &entry : table) {
        SCOPED_TRACE(entry.first);
        auto chain = chainOf(entry.first, false);
        ASSERT_TRUE(chain);
        auto adapter = std::dynamic_pointer_cast<QCSMediaAdapterPlaybackDelegate>(chain->primary());
        ASSERT_TRUE(adapter);
        EXPECT_EQ(entry.second, adapter->streamName());
        ASSERT_EQ(1u, chain->secondaries().size());
        auto gadgets = std::dynamic_pointer_cast<GadgetsDelegate>(chain->secondaries()[0]);
        ASSERT_TRUE(gadgets);
        EXPECT_EQ(entry.first, gadgets->playerName());
    }
    sdkLogs.clear();
    EXPECT_EQ("Music", LyrantFactory::delegateManager()->findMixerStream("BluetoothVolumeControlMediaPlayer"));
    EXPECT_EQ(1u, sdkLogs.count({"LyrantFactory", "findMixerStreamfailed, defaulting to Music"}));
}

// Two music players: one gapless output and one normaliser between them,
// a new adjuster each, the second player the one registered.
TEST_F(LyrantFactoryTest, TheMusicRoleSharesOneGaplessOutputAndNormaliser) {
    ASSERT_TRUE(make("AudioMediaPlayer"));
    auto manager = LyrantFactory::delegateManager();
    const auto gapless = manager->gaplessDelegate();
    const auto normalizer = manager->getNormalizer();
    const auto firstAdjuster = manager->gaplessAdjuster();
    ASSERT_TRUE(gapless);
    ASSERT_TRUE(normalizer);
    EXPECT_EQ(0u, normalizer->serviceName().find("com.zephan.memixereffects"));
    ASSERT_TRUE(make("AudioMediaPlayer"));
    EXPECT_EQ(gapless, manager->gaplessDelegate());
    EXPECT_EQ(normalizer, manager->getNormalizer());
    EXPECT_NE(firstAdjuster, manager->gaplessAdjuster());
    // The bus lists the normaliser's service.
    const auto names = port::testing::runProgram("/usr/bin/busctl", {"--system", "list", "--no-pager"});
    EXPECT_NE(std::string::npos, names.output.find(normalizer->serviceName())) << names.output;
}

TEST_F(LyrantFactoryTest, PlayersPlayIntoTheirStreams) {
    startMixer();
    const std::string path = flac("a.flac");
    const std::string earcon = flac("e.flac");
    auto music = make("AudioMediaPlayer");
    auto sound = make("EarconMediaPlayer");
    ASSERT_TRUE(music && sound);
    auto config = orlinClientSDK::qvxCommon::utils::mediaPlayer::SourceConfig();
    config.normalizationEnabled = true;
    const auto id = music->setSource(std::make_shared<std::ifstream>(path, std::ios::binary), false, config, {});
    ASSERT_TRUE(music->play(id));
    const auto earconId = sound->setSource(std::make_shared<std::ifstream>(earcon, std::ios::binary), false, {}, {});
    ASSERT_TRUE(sound->play(earconId));
    ASSERT_TRUE(log->waitFor("finished:" + std::to_string(id))) << log->dump();
    ASSERT_TRUE(log->waitFor("finished:" + std::to_string(earconId))) << log->dump();
    const std::pair<std::string, std::string> cases[] = {{"Music", path}, {"Earcon", earcon}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        const std::string reference = lyrant::testing::ffmpegPcm(c.second);
        EXPECT_TRUE(port::testing::eventually([&] { return playedPcm(c.first).size() >= reference.size(); }));
        const auto comparison = lyrant::testing::comparePcm(reference, playedPcm(c.first));
        ASSERT_TRUE(comparison.ok);
        EXPECT_GE(comparison.snrDb, 60.0);
    }
    // The music source asked for normalisation: the adapter was told so on play.
    auto adapter = std::dynamic_pointer_cast<QCSMediaAdapterPlaybackDelegate>(
        LyrantFactory::delegateManager()->gaplessDelegate()->output());
    ASSERT_TRUE(adapter);
    const auto properties = adapter->properties();
    ASSERT_EQ(2u, properties.size());
    EXPECT_EQ("setmipchandle", properties[0].first);
    EXPECT_EQ((std::pair<std::string, std::string>{"normalize", "TRUE"}), properties[1]);
}

// A sound shorter than the mixer's queue is written whole before the
// mixer has taken any of it: it is still played whole, on every role, by
// a mixer that takes the blocks at the pace of their time.
TEST_F(LyrantFactoryTest, ShortSoundsArePlayedWhole) {
    startMixer(true);
    const std::pair<const char *, const char *> roles[] = {
        {"SpeakMediaPlayer", "TTS"}, {"EarconMediaPlayer", "Earcon"}, {"AlertsMediaPlayer", "Alarm"}};
    for (const auto &role : roles) {
        for (const double seconds : {0.5, 0.1}) {
            SCOPED_TRACE(std::string(role.first) + " " + std::to_string(seconds));
            const std::string path = flac(std::string(role.second) + std::to_string(seconds) + ".flac", seconds);
            auto player = make(role.first);
            ASSERT_TRUE(player);
            const auto id = player->setSource(std::make_shared<std::ifstream>(path, std::ios::binary), false, {}, {});
            ASSERT_TRUE(player->play(id));
            ASSERT_TRUE(log->waitFor("finished:" + std::to_string(id))) << log->dump();
            player->shutdown();
            const std::string reference = lyrant::testing::ffmpegPcm(path);
            EXPECT_TRUE(port::testing::eventually([&] { return playedPcm(role.second).size() >= reference.size(); }));
            const auto comparison = lyrant::testing::comparePcm(reference, playedPcm(role.second));
            ASSERT_TRUE(comparison.ok);
            EXPECT_GE(comparison.snrDb, 60.0);
            // The next length's file is compared alone.
            port::testing::runProgram("/bin/sh", {"-c", "rm -f " + root_ + "/data/audiohost/" + role.second + "-*.wav"});
        }
    }
}

// A short sound is queued whole before a busy mixer has even found its
// stream: the stream stays open until the mixer has taken it all.
TEST_F(LyrantFactoryTest, AShortSoundWaitsForAMixerSlowToFindIt) {
    startMixer();
    const std::string path = flac("short.flac", 0.3);
    auto speech = make("SpeakMediaPlayer");
    ASSERT_TRUE(speech);
    ASSERT_EQ(0, hostControl("stall"));
    const auto id = speech->setSource(std::make_shared<std::ifstream>(path, std::ios::binary), false, {}, {});
    ASSERT_TRUE(speech->play(id));
    ASSERT_TRUE(sdkLogs.waitFor({"mixer stream TTS is slow to play out, waiting on"})) << log->dump();
    EXPECT_EQ(0u, sdkLogs.count({"mixer stream TTS had no room in time"}));
    ASSERT_EQ(0, hostControl("unstall"));
    ASSERT_TRUE(log->waitFor("finished:" + std::to_string(id))) << log->dump();
    const std::string reference = lyrant::testing::ffmpegPcm(path);
    EXPECT_TRUE(port::testing::eventually([&] { return playedPcm("TTS").size() >= reference.size(); }));
    const auto comparison = lyrant::testing::comparePcm(reference, playedPcm("TTS"));
    ASSERT_TRUE(comparison.ok);
    EXPECT_GE(comparison.snrDb, 60.0);
}

// A mixer that takes nothing for longer than its own wait for room (a busy
// machine's mixer) is waited for again: once it goes on, the whole sound
// is played and finished, with no error.
TEST_F(LyrantFactoryTest, AMixerSlowerThanItsWaitForRoomStillGetsTheWholeSound) {
    startMixer();
    const std::string path = flac("slow.flac", 2.0);
    auto speech = make("SpeakMediaPlayer");
    ASSERT_TRUE(speech);
    ASSERT_EQ(0, hostControl("stall"));
    const auto id = speech->setSource(std::make_shared<std::ifstream>(path, std::ios::binary), false, {}, {});
    ASSERT_TRUE(speech->play(id));
    ASSERT_TRUE(sdkLogs.waitFor({"mixer stream TTS had no room in time, waiting again"})) << log->dump();
    ASSERT_EQ(0, hostControl("unstall"));
    ASSERT_TRUE(log->waitFor("finished:" + std::to_string(id))) << log->dump();
    EXPECT_EQ(0u, log->count("error:")) << log->dump();
    const std::string reference = lyrant::testing::ffmpegPcm(path);
    EXPECT_TRUE(port::testing::eventually([&] { return playedPcm("TTS").size() >= reference.size(); }));
    const auto comparison = lyrant::testing::comparePcm(reference, playedPcm("TTS"));
    ASSERT_TRUE(comparison.ok);
    EXPECT_GE(comparison.snrDb, 60.0);
}

TEST(MultiRoutePlaybackDelegate, WritesReachTheOtherRoutesOnlyAfterTheMainOneTookThem) {
    auto primary = std::make_shared<lyrant::testing::RecordingPlaybackDelegate>();
    auto secondary = std::make_shared<lyrant::testing::RecordingPlaybackDelegate>();
    auto failing = std::make_shared<lyrant::testing::RecordingPlaybackDelegate>();
    failing->failWrites(-7);
    EXPECT_FALSE(lyrant::MultiRoutePlaybackDelegate::create(nullptr, nullptr));
    auto multi = lyrant::MultiRoutePlaybackDelegate::create(primary, nullptr);
    EXPECT_FALSE(multi->addSecondaryPlaybackDelegate(nullptr));
    ASSERT_TRUE(multi->addSecondaryPlaybackDelegate(failing));
    ASSERT_TRUE(multi->addSecondaryPlaybackDelegate(secondary));
    ASSERT_EQ(0, multi->start(lyrant::AUDIO_FORMAT_S16, 2, 48000, lyrant::LAYOUT_STEREO));
    EXPECT_EQ(1u, primary->starts().size());
    EXPECT_TRUE(secondary->starts().empty());

    std::vector<int16_t> pcm(200, 9);
    uint32_t frames = 100;
    EXPECT_EQ(0, multi->write(0, pcm.data(), &frames));  // a failing secondary does not count
    EXPECT_EQ(1u, secondary->writes().size());
    primary->failWrites(-3);
    frames = 100;
    EXPECT_EQ(-3, multi->write(0, pcm.data(), &frames));
    EXPECT_EQ(1u, secondary->writes().size());
    multi->stop(lyrant::DRAIN);
    EXPECT_EQ(1u, primary->stops().size());
    EXPECT_TRUE(secondary->stops().empty());
}

// Each allocation of a plug-in failing in turn: null, and nothing left
// allocated (the leak checker sees the rest); then one made and freed.
TEST(MemixerPlugin, AFailingAllocationLeavesNothingBehind) {
    for (int failing = 0; failing < 3; ++failing) {
        SCOPED_TRACE(failing);
        gFailAllocation = failing;
        EXPECT_EQ(nullptr, initialize_memixer());
        gFailAllocation = -1;
        EXPECT_EQ(0, memixer_live_objects());
    }
    _GstPlugin *plugin = initialize_memixer();
    ASSERT_NE(nullptr, plugin);
    EXPECT_EQ(1, memixer_live_objects());
    EXPECT_EQ(static_cast<void **>(plugin->words[3])[1], plugin->words[2]);
    static_cast<void **>(plugin->words[2])[5] = g_malloc(16);  // the element's own
    free_memixer(plugin);
    EXPECT_EQ(0, memixer_live_objects());
}

TEST_F(LyrantFactoryTest, ShutdownLetsTheNextCreateStartAfresh) {
    auto first = make("AudioMediaPlayer");
    ASSERT_TRUE(first);
    auto manager = LyrantFactory::delegateManager();
    const auto gapless = manager->gaplessDelegate();
    LyrantFactory::shutdown();
    EXPECT_FALSE(LyrantFactory::delegateManager());
    auto second = make("AudioMediaPlayer");
    ASSERT_TRUE(second);
    EXPECT_NE(manager, LyrantFactory::delegateManager());
    EXPECT_NE(gapless, LyrantFactory::delegateManager()->gaplessDelegate());
    // The first player's chain lives on with it.
    const auto id = first->setSource(std::make_shared<std::ifstream>(flac("a.flac"), std::ios::binary), false, {}, {});
    EXPECT_NE(0u, id);
}

}  // namespace
