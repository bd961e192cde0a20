// Automatic volume levelling: enabling by volume, alarm, content and TTS,
// device and maximum-gain indices, profiles by content type, the constant
// latency of every path, configuration defaults and the state record.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "port/testing/log_capture.h"
#include "voxdsp/avl.h"

namespace {

using voxdsp::AlignedBuffer;
using voxdsp::Frame;
using voxdsp::AutomaticVolumeLeveling::Config;
using voxdsp::AutomaticVolumeLeveling::Leveller;

constexpr int32_t kRate = 48000;
// 480 samples are 10 ms at 48 kHz.
constexpr int32_t kFrame = 480;

// Levellers are built from the addresses of these members, so a test declares the Fixture first
// and it outlives them.
struct Fixture {
    AlignedBuffer defaults, tts;
    Config config;
    Fixture() {
        defaults.resize(31, 16);
        tts.resize(31, 16);
        for (int32_t i = 0; i < 31; ++i) {
            // The two tables have different slopes so that a test can see which one was read:
            // entry 15 is -30 dB here and -15 dB in the speech table.
            defaults.ints()[i] = -2 * (30 - i);
            tts.ints()[i] = -(30 - i);
        }
        defaults.ints()[30] = 3;  // a positive entry counts as 0 dB
        for (int32_t k = 0; k < 3; ++k) {
            config.maxGain[k].resize(7, 16);
            // Each value is k + 3i, so its remainder by 3 names the table and the rest names the
            // index. A gain of 10 dB can only be table 1, entry 3.
            for (int32_t i = 0; i < 7; ++i) config.maxGain[k][i] = static_cast<float>(k + 3 * i);
        }
        config.bypassLimiter = false;
        config.enableForTTS = true;
    }
};

double db(float gain) { return 20.0 * std::log10(gain); }

TEST(AutomaticVolumeLeveling, EnablingByVolumeAlarmContentAndTts) {
    Fixture f;
    Leveller avl(&f.config, 2, kFrame, kRate, &f.defaults, &f.tts);
    struct Case {
        int32_t content, tts, volIndex, alarm;
        bool enabled;
    };
    // The volume window runs from 16 to 84 with both ends included. An alarm disables levelling
    // inside it too, and content 0 is levelled only through text to speech.
    for (const Case &k : {Case{2, 0, 50, 0, true}, Case{3, 0, 50, 0, true}, Case{2, 0, 10, 0, false},
                          Case{2, 0, 90, 0, false}, Case{2, 0, 50, 1, false}, Case{0, 0, 50, 0, false},
                          Case{0, 1, 50, 0, true}, Case{2, 0, 16, 0, true}, Case{2, 0, 84, 0, true}}) {
        avl.setSpeaker(k.content, k.tts, k.volIndex, k.alarm);
        EXPECT_EQ(avl.enabled(), k.enabled) << k.content << " " << k.tts << " " << k.volIndex << " " << k.alarm;
        // The limiter must follow the enabled state in each case, not only when levelling is
        // switched on.
        EXPECT_EQ(avl.limiter().limiting, k.enabled);
    }
    // The flag is a plain field, and the test calls setSpeaker afterwards to have it taken into
    // account.
    avl.enabledForMusic = true;
    avl.setSpeaker(0, 0, 50, 0);
    EXPECT_TRUE(avl.enabled());
    // Switching the mode off wins even though the music flag is still set and both content and
    // volume qualify.
    avl.setAVLMode(false);
    avl.setSpeaker(2, 0, 50, 0);
    EXPECT_FALSE(avl.enabled());
}

TEST(AutomaticVolumeLeveling, IndicesVolumesAndProfiles) {
    Fixture f;
    Leveller avl(&f.config, 2, kFrame, kRate, &f.defaults, &f.tts);
    avl.setSpeaker(2, 0, 0, 0);
    EXPECT_EQ(avl.deviceIndex(), 0);
    avl.setSpeaker(2, 0, 100, 0);
    EXPECT_EQ(avl.deviceIndex(), 30);
    EXPECT_EQ(avl.volumeDb(), 0);
    // The volume of 0 to 100 is scaled to the 31 entries: 50 · 30 / 100 = 15. The maximum-gain
    // index covers only the enabled window, so 16, 50 and 84 give 0, 3 and 6.
    avl.setSpeaker(2, 0, 50, 0);
    EXPECT_EQ(avl.deviceIndex(), 15);
    EXPECT_EQ(avl.volumeDb(), -30);
    EXPECT_EQ(avl.maxGainIndex(), 3);
    // Video: maxGain_video[3] = 1 + 9 = 10 dB; up threshold −11 dB, ratio 4;
    // noise gate below −28 dB.
    EXPECT_NEAR(db(avl.leveller().gainForLevel(-27.5f)), 10.0, 1e-4);
    // Below the threshold the gain is the distance times (1 - 1/ratio): 9 · 3/4 = 6.75 dB here and
    // 4 · 3/4 = 3 dB at -15. At -27.5 the formula would give 12.375 dB, so the maximum of 10 dB
    // applies.
    EXPECT_NEAR(db(avl.leveller().gainForLevel(-20.0f)), 6.75, 1e-4);
    EXPECT_NEAR(db(avl.leveller().gainForLevel(-15.0f)), 3.0, 1e-4);
    avl.setSpeaker(2, 0, 16, 0);
    EXPECT_EQ(avl.maxGainIndex(), 0);
    avl.setSpeaker(3, 0, 84, 0);
    EXPECT_EQ(avl.maxGainIndex(), 6);
    // FB: maxGain_FB[6] = 18 dB; down threshold −7 dB ratio 2; up −11 ratio
    // 34 (slope 33/34) up to the maximum.
    EXPECT_NEAR(db(avl.leveller().gainForLevel(-5.0f)), -1.0, 1e-4);
    // 16 dB below the threshold gives about 15.5 dB, still under the 18 dB maximum, so this checks
    // the slope and not the cap. The line before lies 2 dB above -7, and ratio 2 takes back half
    // of that.
    EXPECT_NEAR(db(avl.leveller().gainForLevel(-27.0f)), 16.0 * 33.0 / 34.0, 1e-4);
    avl.enabledForMusic = true;
    avl.setSpeaker(0, 0, 50, 0);
    // Music: maxGain_music[3] = 2 + 9 = 11 dB; up threshold −10 ratio 2.
    EXPECT_NEAR(db(avl.leveller().gainForLevel(-20.0f)), 5.0, 1e-4);
    // 30 dB below the threshold at ratio 2 would ask for 15 dB, so the cap of 11 dB decides.
    EXPECT_NEAR(db(avl.leveller().gainForLevel(-40.0f)), 11.0, 1e-4);
    // Text to speech: maximum gain 0 dB.
    avl.enabledForMusic = false;
    // The same volume of 50 now reads the speech table, giving -15 dB where video gave -30 dB.
    avl.setSpeaker(0, 1, 50, 0);
    EXPECT_TRUE(avl.enabled());
    EXPECT_EQ(avl.volumeDb(), -15);
    EXPECT_EQ(avl.leveller().gainForLevel(-40.0f), 1.0f);
}

// Feeds and returns channel 1 only, so the result also depends on the second channel being
// handled. A last part shorter than a frame is dropped.
std::vector<float> run(Leveller &avl, const std::vector<float> &signal) {
    Frame<float> in(2, kFrame), out(2, kFrame);
    std::vector<float> result;
    for (size_t start = 0; start + kFrame <= signal.size(); start += kFrame) {
        for (int32_t i = 0; i < kFrame; ++i) in.at(1, i) = signal[start + i];
        avl.process(in, out);
        result.insert(result.end(), &out.at(1, 0), &out.at(1, 0) + kFrame);
    }
    return result;
}

TEST(AutomaticVolumeLeveling, LatencyIsTheSameOnEveryPath) {
    Fixture f;
    std::vector<float> signal(4 * kFrame, 0.0f);
    // A single pulse makes the delay visible: it must reappear at 30 + 864 = 894, or at 798
    // without the limiter, both well inside the 1920 samples. The limiter thus accounts for 96
    // samples, 2 ms.
    signal[30] = 0.01f;
    for (const bool bypassLimiter : {false, true}) {
        f.config.bypassLimiter = bypassLimiter;
        Leveller active(&f.config, 2, kFrame, kRate, &f.defaults, &f.tts);
        const int32_t latency = active.getLatency();
        EXPECT_EQ(latency, bypassLimiter ? 768 : 864);
        active.setSpeaker(0, 0, 50, 0);  // music, not enabled: delays only
        std::vector<float> out = run(active, signal);
        // Compared exactly, since a path that only delays must neither scale the pulse nor leave
        // residue at other samples.
        for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], i == 30u + latency ? 0.01f : 0.0f) << i;
        Leveller bypassed(&f.config, 2, kFrame, kRate, &f.defaults, &f.tts);
        bypassed.bypass = true;
        out = run(bypassed, signal);
        for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], i == 30u + latency ? 0.01f : 0.0f) << i;
    }
}

TEST(AutomaticVolumeLeveling, ConfigDefaultsBypassAndStateRecord) {
    Fixture f;
    f.config.bypass = true;
    f.config.downCompThresh[0] = 3.0f;  // positive: default −7 dB
    f.config.upCompRatio[0] = -2.0f;    // not positive: default 34
    // The capture has to exist before the leveller, because the messages checked below are logged
    // while it is constructed.
    port::testing::LogCapture log;
    Leveller avl(&f.config, 2, kFrame, kRate, &f.defaults, &f.tts);
    EXPECT_TRUE(avl.bypass);
    EXPECT_TRUE(log.contains("AVL setting, AVL Bypass: 1")) << log.dump();
    EXPECT_TRUE(log.contains("Rudodudir setting, loudness HPF freq: 60")) << log.dump();
    // Without a record the shared bypass value of the last record holds.
    Leveller second(nullptr, 1, kFrame, kRate, &f.defaults, &f.tts);
    // The order matters here: this leveller has no record and takes the value that the one before
    // it left. It must be built before the record with bypass = false further down replaces that
    // value.
    EXPECT_TRUE(second.bypass);
    avl.setAVLMode(true);
    EXPECT_FALSE(avl.bypass);
    avl.setSpeaker(3, 0, 50, 0);
    // At -5 dB the default threshold of -7 and ratio 2 give -1 dB. At -12 dB, one dB below -11,
    // ratio 34 gives 1 - 1/34 dB. Neither figure would come out if the record's 3.0 and -2.0 had
    // been kept.
    EXPECT_NEAR(db(avl.leveller().gainForLevel(-5.0f)), -1.0, 1e-4);
    EXPECT_NEAR(db(avl.leveller().gainForLevel(-12.0f)), 1.0 - 1.0 / 34.0, 1e-4);
    const std::string text = avl.getStateText();
    // The keys are matched together with the tab after the colon, so a change in the text's layout
    // fails this check as well.
    for (const char *key : {"\"Enabled\":\ttrue", "\"ContentType\":\t3", "\"VolIndex\":\t50", "\"DeviceIndex\":\t15",
                            "\"Volume dB\":\t-30", "\"EnabledForMusic\":\tfalse", "\"InAlarm\":\tfalse"})
        EXPECT_NE(text.find(key), std::string::npos) << key << "\n" << text;
    f.config.bypass = false;
    Leveller reset(&f.config, 1, kFrame, kRate, &f.defaults, &f.tts);
    EXPECT_FALSE(reset.bypass);

    // Bad frames: refused; a missing table gives 0 dB.
    Leveller noTables(nullptr, 2, kFrame, kRate, nullptr, nullptr);
    noTables.setSpeaker(2, 0, 50, 0);
    EXPECT_EQ(noTables.volumeDb(), 0);
    Frame<float> narrow(1, kFrame), out(2, kFrame);
    // The 2.0 is a marker: a one-channel input to a two-channel leveller must be refused without
    // touching the output.
    out.at(0, 0) = 2.0f;
    noTables.process(narrow, out);
    EXPECT_EQ(out.at(0, 0), 2.0f);
}

}  // namespace
