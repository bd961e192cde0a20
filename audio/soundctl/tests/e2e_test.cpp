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

}  // namespace
