// The speaker against the audio daemon host ("com.zephan.audiod") on a
// private bus, and the equaliser's band levels as a
// stand-in signal-processing service ("com.zephan.mzsp") receives them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <mutex>

#include "SdkRecorders.h"
#include "lyrantdevice/LyrantSpeakerMipc.h"
#include "mipc.h"
#include "port/testbus.h"
#include "port/testing/bus_verdict.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "port/testing/unix_socket.h"

static ::testing::Environment *const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

using namespace lyrantplayer::testing;
using lyrant::LyrantSpeakerMipc;
namespace eq = orlinClientSDK::ocsdkEqualizerInterfaces;
using calvex::audio::framework::corvane_audio_volume_flags_e;
using calvex::audio::framework::corvane_audio_volume_type_e;

namespace {

// The audio manager's transport outlives the private bus.
const bool kQuietEnd = port::testing::endWithVerdictWhenBusGoes(MipcSetTerminationHandler);

// The signal-processing service's equaliser properties: what is written
// is kept and read back. It also takes the volume the audio daemon tells
// it (the daemon's worker retries that at its start, for seconds, before
// it handles any request).
class EqualizerPeer {
public:
    EqualizerPeer() : mHandle(MipcOpen("com.zephan.mzsp")) {
        if (!mHandle) return;
        MipcRegisterStringProperty(mHandle, "MZSP_CMD_SET_USER_EQ_INFO", nullptr, &EqualizerPeer::onSet, this);
        MipcRegisterStringProperty(mHandle, "MZSP_CMD_GET_USER_EQ_INFO", &EqualizerPeer::onGet, nullptr, this);
        MipcRegisterIntProperty(mHandle, "MZSP_CMD_NOTIFY_CURRENT_VOLUME", nullptr, &EqualizerPeer::onVolume, this);
    }
    ~EqualizerPeer() {
        if (mHandle) MipcClose(mHandle);
    }
    std::string last() const {
        std::lock_guard<std::mutex> guard(mMutex);
        return mText;
    }

private:
    static int onVolume(MipcHandleStruct *, const char *, int, void *) { return 0; }
    static int onSet(MipcHandleStruct *, const char *, const char *value, void *data) {
        auto *self = static_cast<EqualizerPeer *>(data);
        std::lock_guard<std::mutex> guard(self->mMutex);
        self->mText = value ? value : "";
        return 0;
    }
    static int onGet(MipcHandleStruct *, const char *, char *buffer, unsigned int *size, void *data) {
        auto *self = static_cast<EqualizerPeer *>(data);
        std::lock_guard<std::mutex> guard(self->mMutex);
        if (*size <= self->mText.size()) {
            *size = static_cast<unsigned int>(self->mText.size() + 1);
            return -1;
        }
        std::copy(self->mText.begin(), self->mText.end(), buffer);
        buffer[self->mText.size()] = '\0';
        *size = static_cast<unsigned int>(self->mText.size() + 1);
        return 0;
    }
    MipcHandleStruct *mHandle;
    mutable std::mutex mMutex;
    std::string mText;
};

class LyrantSpeakerTest : public port::testing::PortRootTest {
protected:
    // The audio daemon host's log (at info level) is kept in host.log.
    void startDaemon(const std::vector<std::string> &extra = {}) {
        for (const char *dir : {"/data", "/system", "/system/etc"}) ::mkdir((root_ + dir).c_str(), 0755);
        port::testing::Process::Options options;
        options.setEnv = {"PORT_ROOT=" + root_};
        shmd = std::make_unique<port::testing::Process>(std::vector<std::string>{SHMD_PATH}, options);
        ASSERT_TRUE(port::testing::waitForUnixSocket(root_ + "/dev/socket/binder/kiln42.service.shm"));
        options.setEnv.push_back("PORT_LOG_LEVEL=2");
        options.stderrTo = port::testing::Process::Options::Stderr::ToFile;
        options.stderrFile = root_ + "/host.log";
        std::vector<std::string> command{AUDIOHOSTD_PATH, "--unpaced"};
        command.insert(command.end(), extra.begin(), extra.end());
        host = std::make_unique<port::testing::Process>(command, options);
        ASSERT_EQ("ready", host->waitLine("ready", std::chrono::milliseconds(20000)));
        ASSERT_TRUE(port::testing::eventually(
            [] { return calvex::audio::framework::AudioManager::getInstance()->isServerReady(); }));
    }
    void TearDown() override {
        speaker.reset();
        host.reset();
        shmd.reset();
        PortRootTest::TearDown();
    }
    static size_t occurrences(const std::string &text, const std::string &part) {
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
        return count;
    }
    std::string readFile(const std::string &path) const {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Waits until the host's log holds `part` `count` times.
    bool hostLogged(const std::string &part, size_t count) {
        return port::testing::eventually([&] { return occurrences(readFile(root_ + "/host.log"), part) >= count; });
    }
    std::string busctl(const std::vector<std::string> &args) {
        std::vector<std::string> all{"--system"};
        all.insert(all.end(), args.begin(), args.end());
        return port::testing::runProgram("/usr/bin/busctl", all).output;
    }
    std::string audiod(const std::string &method, const std::vector<std::string> &args = {}) {
        std::vector<std::string> call{"call", "com.zephan.audiod", "/default", "com.zephan.audiod", method};
        call.insert(call.end(), args.begin(), args.end());
        return busctl(call);
    }

    EqualizerPeer asp;
    SdkLogRecorder sdkLogs;
    std::unique_ptr<port::testing::Process> shmd;
    std::unique_ptr<port::testing::Process> host;
    std::shared_ptr<LyrantSpeakerMipc> speaker;
};

TEST_F(LyrantSpeakerTest, WithoutTheAudioDaemonThereIsNoSpeaker) {
    EXPECT_FALSE(LyrantSpeakerMipc::create("SpeakMediaPlayer", ""));
    EXPECT_EQ(1u, sdkLogs.count({"LyrantSpeaker:create", "Failed to initialize!"}));
}

TEST_F(LyrantSpeakerTest, VolumeAndMuteGoToTheAudioManagerWithTheSpeakersFlags) {
    startDaemon();
    speaker = LyrantSpeakerMipc::create("SpeakMediaPlayer", "");
    ASSERT_TRUE(speaker);
    EXPECT_NE(std::string::npos, busctl({"list", "--no-pager"}).find("com.zephan.lyrantspk"));

    ASSERT_TRUE(speaker->setVolume(30));
    EXPECT_EQ(1u, sdkLogs.count({"mipcSetVolume", "setVolume volume=30", "flags=257"}));
    ASSERT_TRUE(speaker->setMute(true));
    EXPECT_EQ(1u, sdkLogs.count({"mipcSetMute", "setMute mute=true", "flags=257"}));
    sdkLogs.clear();
    ASSERT_TRUE(speaker->setMute(false));
    // Unmuting sends the volume again.
    EXPECT_EQ(1u, sdkLogs.count({"mipcSetVolume", "setVolume volume=30", "flags=257"}));
    orlinClientSDK::qvxCommon::sdkInterfaces::SpeakerInterface::SpeakerSettings settings;
    ASSERT_TRUE(speaker->getSpeakerSettings(&settings));
    EXPECT_EQ(30, settings.volume);
    EXPECT_FALSE(settings.mute);
}

// The speakers of a process share one name on the bus: it stays while any
// of them lives and goes with the last.
TEST_F(LyrantSpeakerTest, TheSpeakersNameStaysUntilTheLastSpeakerGoes) {
    startDaemon();
    speaker = LyrantSpeakerMipc::create("SpeakMediaPlayer", "");
    auto alarm = LyrantSpeakerMipc::create("AlertsMediaPlayer", "");
    ASSERT_TRUE(speaker);
    ASSERT_TRUE(alarm);
    const auto listed = [&] { return busctl({"list", "--no-pager"}).find("com.zephan.lyrantspk") != std::string::npos; };
    ASSERT_TRUE(listed());

    alarm.reset();
    EXPECT_TRUE(listed());
    ASSERT_TRUE(speaker->setVolume(25));
    EXPECT_TRUE(listed());

    speaker.reset();
    EXPECT_TRUE(port::testing::eventually([&] { return !listed(); }));
    // The next speaker claims the name again.
    speaker = LyrantSpeakerMipc::create("SpeakMediaPlayer", "");
    ASSERT_TRUE(speaker);
    EXPECT_TRUE(port::testing::eventually(listed));
}

// A daemon without the record forms (the host's own names off) takes the
// level and mute state alone: read back over the bus, they are the
// speaker's.
TEST_F(LyrantSpeakerTest, VolumeAndMuteReadBackFromTheAudioDaemon) {
    startDaemon({"--no-host-names"});
    speaker = LyrantSpeakerMipc::create("SpeakMediaPlayer", "");
    ASSERT_TRUE(speaker);
    struct Step {
        const char *what;
        std::function<bool()> act;
        const char *volume;
        const char *mute;
    };
    const Step steps[] = {
        {"volume", [&] { return speaker->setVolume(30); }, "ui 0 30\n", "ui 0 0\n"},
        {"mute", [&] { return speaker->setMute(true); }, "ui 0 30\n", "ui 0 1\n"},
        {"volume while muted", [&] { return speaker->setVolume(45); }, "ui 0 45\n", "ui 0 1\n"},
        {"unmute", [&] { return speaker->setMute(false); }, "ui 0 45\n", "ui 0 0\n"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(step.act());
        // The daemon applies each change on its own worker.
        EXPECT_TRUE(port::testing::eventually([&] {
            return audiod("getTTSVolumeInt") == step.volume && audiod("getMuteInt") == step.mute;
        })) << audiod("getTTSVolumeInt") << audiod("getMuteInt") << readFile(root_ + "/host.log");
    }
}

// The audio daemon host serves the record forms of volume and mute itself
// and keeps what it was written: the speaker's level, mute state and flags.
TEST_F(LyrantSpeakerTest, AHostServingTheRecordFormsKeepsTheSpeakersRecords) {
    startDaemon();
    speaker = LyrantSpeakerMipc::create("SpeakMediaPlayer", "");
    ASSERT_TRUE(speaker);
    ASSERT_TRUE(speaker->setVolume(30));
    ASSERT_TRUE(speaker->setMute(true));
    const std::string log = readFile(root_ + "/data/audiohost/plugin.jsonl");
    EXPECT_EQ(1u, occurrences(log, R"("name":"SetVolume","value":"VolumeType=3;VolumeLevel=30;VolumeFlags=257")"))
        << log;
    EXPECT_EQ(1u, occurrences(log, R"("name":"SetMute","value":"MuteValue=1;MuteFlags=257")")) << log;
}

// Another client's change of the speaker's volume type is followed (music
// counts as the default type); the speaker's own requests (its flag) and
// flagless events are not.
TEST_F(LyrantSpeakerTest, AnotherClientsVolumeIsFollowed) {
    startDaemon();
    auto music = LyrantSpeakerMipc::create("AudioMediaPlayer", "");
    ASSERT_TRUE(music);
    orlinClientSDK::qvxCommon::sdkInterfaces::SpeakerInterface::SpeakerSettings settings;
    ASSERT_TRUE(music->getSpeakerSettings(&settings));
    const int before = settings.volume;
    struct Case {
        int type;
        uint32_t flags;
        uint32_t value;
        int expected;
    };
    for (const Case c : {Case{2, 0x101, 70, before}, Case{2, 0, 71, before}, Case{3, 0x1, 73, before},
                         Case{2, 0x1, 72, 72}, Case{1, 0x2, 20, 20}}) {
        music->onAudioVolumeUpdate(static_cast<corvane_audio_volume_type_e>(c.type), c.value,
                                   static_cast<corvane_audio_volume_flags_e>(c.flags));
        music->getSpeakerSettings(&settings);
        EXPECT_EQ(c.expected, settings.volume) << c.type << "/" << c.flags;
    }
}

// The audio daemon starts the ramp it is sent, and stops it when a fade-in
// with a gain above 100 sends the ramp disabled; a fade-in that is off
// sends nothing.
TEST_F(LyrantSpeakerTest, AnInvalidRampGainSendsTheRampDisabled) {
    startDaemon();
    speaker = LyrantSpeakerMipc::create("AlertsMediaPlayer", "");
    ASSERT_TRUE(speaker);
    using Fade = orlinClientSDK::qvxCommon::utils::mediaPlayer::SourceConfig::FadeInConfig;
    const std::string started = "StartAscendingAlarmVolume startGain:10endGain:90, durationInMs:2000:";
    const std::string stopped = "setAlarmVolumeRampSettings:StopAscendingAlarmVolume:";
    struct Case {
        Fade fade;
        const char *speakerLog;
    };
    EXPECT_TRUE(speaker->applyFadeIn(Fade{false, 150, 90, std::chrono::milliseconds(2000)}));
    EXPECT_EQ(0u, sdkLogs.count({"invalidAlarmRamp"}));
    const Case cases[] = {
        {Fade{true, 150, 90, std::chrono::milliseconds(2000)},
         "invalidAlarmRampStartGainValue, disable alarm ramp, val=150"},
        {Fade{true, 10, 101, std::chrono::milliseconds(2000)},
         "invalidAlarmRampEndGainValue, disable alarm ramp, val=101"},
    };
    size_t round = 0;
    for (const Case &c : cases) {
        ++round;
        EXPECT_TRUE(speaker->applyFadeIn(Fade{true, 10, 90, std::chrono::milliseconds(2000)}));
        ASSERT_TRUE(hostLogged(started, round)) << round;
        EXPECT_TRUE(speaker->applyFadeIn(c.fade));
        ASSERT_TRUE(hostLogged(stopped, round)) << round;
        EXPECT_EQ(1u, sdkLogs.count({c.speakerLog})) << round;
    }
    // No invalid form started a ramp of its own.
    const std::string log = readFile(root_ + "/host.log");
    EXPECT_EQ(round, occurrences(log, "StartAscendingAlarmVolume"));
    EXPECT_EQ(0u, occurrences(log, "invalidAlarmRamp"));
    // Only the two gains out of range are the speaker's errors.
    EXPECT_EQ(2u, sdkLogs.count({"invalidAlarmRamp"}));
}

TEST_F(LyrantSpeakerTest, BandLevelsReachTheSignalProcessingService) {
    startDaemon();
    speaker = LyrantSpeakerMipc::create("AudioMediaPlayer", "");
    ASSERT_TRUE(speaker);
    speaker->setEqualizerBandLevels({{eq::EqualizerBand::BASS, 2}, {static_cast<eq::EqualizerBand>(7), -1}});
    const std::string expected = R"({"bands":[{"name":"BASS","level":2},{"name":"UNKNOWN","level":-1}]})";
    EXPECT_EQ(expected, asp.last());
    std::string read;
    ASSERT_TRUE(lyrant::EqualizerMipcHandler::getInstance().mipcGetEqualizer(read));
    EXPECT_EQ(expected, read);
    EXPECT_EQ(-6, speaker->getMinimumBandLevel());
    EXPECT_EQ(6, speaker->getMaximumBandLevel());
}

}  // namespace
