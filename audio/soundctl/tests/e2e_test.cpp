// End to end on one device root: a client plays a tone on "Music" through
// libblendapi into audiohostd's mixer while "MainVolume" is set with
// busctl; the plug-in's batch turns the speaker curve's entry into the
// stream's gain, the played WAV carries it, the event announces it, the
// volumes file keeps it and a restarted host loads it again.
#include "BlendTestSupport.h"
#include "BusPeers.h"

#include "blendapi/MixerApi.h"
#include "port/testbus.h"
#include "port/testing/child.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

static ::testing::Environment *const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

namespace {

using namespace soundctltest;
using port::testing::eventually;

class EndToEnd : public blendtest::ShmdTest {
protected:
    void SetUp() override {
        ShmdTest::SetUp();
        ::mkdir((root_ + "/system").c_str(), 0755);
        ::mkdir((root_ + "/system/etc").c_str(), 0755);
        ::mkdir((root_ + "/data").c_str(), 0755);
        ::mkdir((root_ + "/data/mixer_meta").c_str(), 0755);
        std::ifstream in(CURVES_FILE);
        std::ofstream(root_ + "/system/etc/VolumeCurves.xml") << in.rdbuf();
        client_ = MipcOpen("com.test.e2eclient");
        ASSERT_NE(nullptr, client_);
        ASSERT_EQ(0, MipcSubscribeExt(client_, kAudiod, nullptr, EventLog::onEvent, &events_));
    }
    void TearDown() override {
        host_.reset();
        MipcClose(client_);
        ShmdTest::TearDown();
    }
    void startHost() {
        port::testing::Process::Options options;
        options.setEnv = {"PORT_ROOT=" + root_};
        host_.reset(new port::testing::Process({AUDIOHOSTD_PATH, "--unpaced"}, options));
        ASSERT_EQ("ready", host_->waitLine("ready", std::chrono::milliseconds(20000)));
    }
    std::string file(const std::string &path) const {
        std::ifstream in(root_ + path);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    std::string busctlSetVolume(int volume) {
        return port::testing::runProgram("/usr/bin/busctl", {"--system", "call", kAudiod, "/default", kAudiod,
                                                             "setMainVolumeInt", "i", std::to_string(volume)})
            .output;
    }
    bool musicGain(int volume) {
        const std::string line = "{\"call\":\"setStreamVolume\",\"stream\":\"Music\",\"volume\":" +
                                 std::to_string(volume) + ",";
        return eventually([&] { return file("/data/audiohost/plugin.jsonl").find(line) != std::string::npos; });
    }
    void play(tMixerHandle h, int blocks, std::vector<int16_t> &tone) {
        for (int b = 0; b < blocks; ++b) {
            int status = 0, size = 0;
            auto *block = static_cast<int16_t *>(MixerGetBufPlay(h, &status, &size));
            ASSERT_NE(block, nullptr) << status;
            for (int i = 0; i < size / 2; ++i) {
                const size_t frame = tone.size() / 2;
                block[i] = int16_t(std::lround(12000 * std::sin(2 * M_PI * 1000.0 * double(frame) / 48000)));
                tone.push_back(block[i]);
            }
            ASSERT_EQ(0, MixerReleaseBufPlay(h, uint32_t(size)));
        }
    }

    std::string control(const std::string &line) const { return hostControl(root_ + "/run/audiohost/control", line); }
    bool mixerGot(const std::string &json) {
        return eventually([&] { return file("/data/audiohost/plugin.jsonl").find(json) != std::string::npos; });
    }
    // The stream's WAV holds `samples` samples: the mixer played (and
    // mixed) that much of it.
    bool played(const std::string &name, size_t samples) const {
        return eventually([&] { return wavSamples(name) >= samples; });
    }
    size_t wavSamples(const std::string &name) const {
        struct stat st {};
        if (::stat(playedWav(name).c_str(), &st) != 0 || st.st_size < 44) return 0;
        return size_t(st.st_size - 44) / 2;
    }
    bool left(const std::string &name) {
        const std::string line = "{\"event\":\"left\",\"stream\":\"" + name.substr(1) + "\"";
        return eventually([&] { return file("/data/audiohost/actions.jsonl").find(line) != std::string::npos; },
                          std::chrono::milliseconds(10000));
    }
    std::string saveRaw(const std::string &name, const std::vector<int16_t> &samples) const {
        const std::string raw = root_ + "/" + name + ".raw";
        std::ofstream(raw, std::ios::binary)
            .write(reinterpret_cast<const char *>(samples.data()), std::streamsize(samples.size() * 2));
        return raw;
    }
    std::string playedWav(const std::string &name) const {
        return root_ + "/data/audiohost/Music-" + name.substr(1) + ".wav";
    }

    AspPeer asp_;
    MipcHandleStruct *client_ = nullptr;
    EventLog events_;
    std::unique_ptr<port::testing::Process> host_;
};

TEST_F(EndToEnd, MainVolumeSetWithBusctlScalesThePlayedTone) {
    startHost();
    // Volume 100 is the curve's last step: 90 on the speaker's music curve.
    EXPECT_EQ("u 0\n", busctlSetVolume(100));
    ASSERT_TRUE(musicGain(90)) << file("/data/audiohost/plugin.jsonl");
    ASSERT_TRUE(events_.waitFor("MainVolumeChanged 100 3"));
    tMixerHandle h = MixerOpenPlay(48000, 2, 16, "Music");
    ASSERT_NE(h, nullptr);
    const std::string name = MixerGetStreamName(h);
    std::vector<int16_t> tone;
    play(h, 10, tone);
    // 50 is step 15: 45.
    EXPECT_EQ("u 0\n", busctlSetVolume(50));
    ASSERT_TRUE(musicGain(45));
    ASSERT_TRUE(events_.waitFor("MainVolumeChanged 50 3"));
    play(h, 10, tone);
    MixerClose(h);
    const std::string left = "{\"event\":\"left\",\"stream\":\"" + name.substr(1) + "\"";
    ASSERT_TRUE(eventually([&] { return file("/data/audiohost/actions.jsonl").find(left) != std::string::npos; },
                           std::chrono::milliseconds(10000)));
    const std::string raw = root_ + "/tone.raw";
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char *>(tone.data()), std::streamsize(tone.size() * 2));
    // Every sample is the tone's at gain 90 or 45, the gain falls once, and
    // what was written after the change plays at 45.
    const std::string check = R"(
import sys, wave, array
w = wave.open(sys.argv[1])
played = array.array('h', w.readframes(w.getnframes()))
tone = array.array('h', open(sys.argv[2], 'rb').read())
assert len(played) == len(tone), (len(played), len(tone))
def at(t, g):
    return (abs(t) * g // 100) * (1 if t >= 0 else -1)
gains = []
for p, t in zip(played, tone):
    if t == 0:
        continue
    g = 90 if p == at(t, 90) else 45 if p == at(t, 45) else None
    assert g is not None, (p, t)
    if not gains or gains[-1] != g:
        gains.append(g)
assert gains[0] == 90 and gains[-1] == 45 and len(gains) == 2, gains
print('ok'))";
    const auto r = port::testing::runProgram(
        "/usr/bin/python3", {"-c", check, root_ + "/data/audiohost/Music-" + name.substr(1) + ".wav", raw}, "", true);
    EXPECT_EQ("ok\n", r.output);

    ASSERT_TRUE(eventually([&] { return file("/data/mixer_meta/audiodVolumes").find("50\tMainVolume") == 0; }));
    host_->kill(SIGTERM);
    startHost();
    int volume = 0;
    EXPECT_EQ(0, MipcGetIntProperty(client_, kAudiod, "MainVolume", &volume));
    EXPECT_EQ(50, volume);
}

// The gains a played WAV went through, in order, against the tone written:
// each sample is the tone's at one of the gains (a chain of percentages,
// each truncated toward zero) and the printed list is where it changed.
constexpr const char *kGainSequence = R"(
import sys, wave, array
w = wave.open(sys.argv[1])
played = array.array('h', w.readframes(w.getnframes()))
tone = array.array('h', open(sys.argv[2], 'rb').read())
assert len(played) == len(tone), (len(played), len(tone))
def at(t, g):
    return (abs(t) * g // 100) * (1 if t >= 0 else -1)
gains = {'90': lambda t: at(t, 90), '18': lambda t: at(at(t, 90), 20)}
seen = []
for p, t in zip(played, tone):
    if t == 0:
        continue
    g = [k for k, f in gains.items() if f(t) == p]
    assert g, (p, t)
    if not seen or seen[-1] not in g:
        seen.append(g[0])
print(' '.join(seen)))";

// Two streams of this process, bound to focus sessions 1 and 2: session 2
// on top ducks session 1's stream to 20 %, an exclusive request pauses it
// (the mixer takes none of its blocks while it serves the other), and each
// release gives it back; session 2's stream plays at its volume throughout.
TEST_F(EndToEnd, FocusDucksPausesAndResumesTheStreamsOfItsSessionOnly) {
    startHost();
    EXPECT_EQ("u 0\n", busctlSetVolume(100));
    ASSERT_TRUE(musicGain(90));
    tMixerHandle a = MixerOpenPlay(48000, 2, 16, "Music");
    tMixerHandle b = MixerOpenPlay(48000, 2, 16, "Music");
    ASSERT_TRUE(a != nullptr && b != nullptr);
    const std::string nameA = MixerGetStreamName(a), nameB = MixerGetStreamName(b);
    ASSERT_EQ("ok", control("session " + nameA.substr(1) + " 1"));
    ASSERT_EQ("ok", control("session " + nameB.substr(1) + " 2"));
    const std::string me = std::to_string(::getpid());
    auto request = [&](const std::string &fields) {
        return MipcSetStringProperty(client_, kAudiod, "AUDIO_FOCUS_REQUEST", (me + ":" + fields).c_str());
    };
    auto release = [&](int session) {
        return MipcSetStringProperty(client_, kAudiod, "AUDIO_FOCUS_RELEASE", (me + ":" + std::to_string(session)).c_str());
    };
    auto focusCall = [&](const std::string &call, const std::string &tail) {
        return mixerGot("{\"call\":\"" + call + "\",\"pid\":" + me + ",\"session\":1" + tail + "}");
    };
    std::vector<int16_t> toneA, toneB;
    auto playBoth = [&](int blocks) {
        play(a, blocks, toneA);
        play(b, blocks, toneB);
        ASSERT_TRUE(played(nameA, toneA.size()) && played(nameB, toneB.size()));
    };
    ASSERT_EQ(0, request("1:0:0:0"));
    playBoth(4);
    ASSERT_EQ(0, request("2:0:0:0"));
    ASSERT_TRUE(focusCall("duckFocusStream", ",\"level\":20"));
    playBoth(4);
    ASSERT_EQ(0, release(2));
    ASSERT_TRUE(focusCall("duckFocusStream", ",\"level\":100"));
    playBoth(4);

    ASSERT_EQ(0, request("2:0:1:0"));
    ASSERT_TRUE(focusCall("pauseFocusStream", ""));
    play(a, 2, toneA);
    play(b, 2, toneB);
    ASSERT_TRUE(played(nameB, toneB.size()));
    EXPECT_LT(wavSamples(nameA), toneA.size());
    ASSERT_EQ(0, release(2));
    ASSERT_TRUE(focusCall("resumeFocusStream", ""));
    ASSERT_TRUE(played(nameA, toneA.size()));
    MixerClose(a);
    MixerClose(b);
    ASSERT_TRUE(left(nameA) && left(nameB));
    const auto gainsA = port::testing::runProgram(
        "/usr/bin/python3", {"-c", kGainSequence, playedWav(nameA), saveRaw("a", toneA)}, "", true);
    EXPECT_EQ("90 18 90\n", gainsA.output);
    const auto gainsB = port::testing::runProgram(
        "/usr/bin/python3", {"-c", kGainSequence, playedWav(nameB), saveRaw("b", toneB)}, "", true);
    EXPECT_EQ("90\n", gainsB.output);
}

// "EnableLineout" sends what plays to the line out from then on: the line
// out's WAV is silent where the mix played before and the mix after. The
// button service's mute silences the microphone's record stream until it
// is unmuted.
TEST_F(EndToEnd, LineOutCarriesTheMixOnlyWhileOnAndAMutedMicRecordsSilence) {
    startHost();
    tMixerHandle h = MixerOpenPlay(48000, 2, 16, "Music");
    ASSERT_NE(h, nullptr);
    const std::string name = MixerGetStreamName(h);
    std::vector<int16_t> tone;
    play(h, 3, tone);
    ASSERT_TRUE(played(name, tone.size()));
    const size_t before = tone.size();
    ASSERT_EQ(0, MipcSetIntProperty(client_, kAudiod, "EnableLineout", 1));
    ASSERT_TRUE(mixerGot("{\"call\":\"enableLineOut\",\"state\":1}"));
    play(h, 3, tone);
    ASSERT_TRUE(played(name, tone.size()));
    MixerClose(h);
    ASSERT_TRUE(left(name));
    // The host writes the line out's WAV after the mix's: both hold the
    // same length once it has caught up.
    const auto fileBytes = [&](const char *path) {
        struct stat st {};
        return ::stat((root_ + path).c_str(), &st) == 0 ? st.st_size : off_t(0);
    };
    ASSERT_TRUE(eventually([&] {
        const off_t mix = fileBytes("/data/audiohost/mix.wav");
        return mix > 44 && fileBytes("/data/audiohost/lineout.wav") == mix;
    }));
    const std::string check = R"(
import sys, wave, array
def samples(path):
    w = wave.open(path)
    return array.array('h', w.readframes(w.getnframes()))
mix, line, before = samples(sys.argv[1]), samples(sys.argv[2]), int(sys.argv[3])
assert len(mix) == len(line), (len(mix), len(line))
assert any(mix[:before]) and not any(line[:before]), (before, len(mix), [i for i, v in enumerate(line) if v][:3], [i for i, v in enumerate(mix) if v][:3])
assert line[before:] == mix[before:] and any(line[before:])
print('ok'))";
    const auto r = port::testing::runProgram("/usr/bin/python3",
                                             {"-c", check, root_ + "/data/audiohost/mix.wav",
                                              root_ + "/data/audiohost/lineout.wav", std::to_string(before)},
                                             "", true);
    EXPECT_EQ("ok\n", r.output) << file("/data/audiohost/plugin.jsonl") << file("/data/audiohost/actions.jsonl");

    MipcHandleStruct *button = MipcOpen("com.zephan.buttond");
    ASSERT_NE(button, nullptr);
    tMixerHandle mic = MixerOpenRec("micAsr");
    ASSERT_NE(mic, nullptr);
    // Reads blocks until one is (or is not) all silence; false when none
    // comes within many ring fulls.
    auto readUntil = [&](bool silent) {
        for (int i = 0; i < 256; ++i) {
            int status = 0, size = 0;
            auto *block = static_cast<int16_t *>(MixerGetBufRec(mic, &status, &size));
            if (block == nullptr) return false;
            const bool quiet = std::all_of(block, block + size / 2, [](int16_t v) { return v == 0; });
            MixerReleaseBufRec(mic);
            if (quiet == silent) return true;
        }
        return false;
    };
    ASSERT_TRUE(readUntil(false));
    ASSERT_EQ(0, MipcCreateAndSendEventWithParameters(button, "muteStateChanged", "%d", 9));
    ASSERT_TRUE(mixerGot("{\"call\":\"setMicMuteState\",\"state\":1}"));
    ASSERT_TRUE(readUntil(true));
    // Once silent, it stays silent while muted.
    for (int i = 0; i < 4; ++i) {
        int status = 0, size = 0;
        auto *block = static_cast<int16_t *>(MixerGetBufRec(mic, &status, &size));
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(std::all_of(block, block + size / 2, [](int16_t v) { return v == 0; }));
        MixerReleaseBufRec(mic);
    }
    ASSERT_EQ(0, MipcCreateAndSendEventWithParameters(button, "muteStateChanged", "%d", 8));
    ASSERT_TRUE(mixerGot("{\"call\":\"setMicMuteState\",\"state\":0}"));
    EXPECT_TRUE(readUntil(false));
    MixerClose(mic);
    MipcClose(button);
}

}  // namespace
