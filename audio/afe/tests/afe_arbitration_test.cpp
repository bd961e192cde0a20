// The device-arbitration measurement through the front end: the microphone
// path of tests/fixtures/mic_path with the arbitration VADs, fed the talker
// of tests/mic_scene_ref.py through processArbitration.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "afe_control.h"
#include "array_scene.h"
#include "dsp_reference.h"
#include "generic_afe.h"
#include "mic_path.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

namespace {

using port::testing::LogCapture;
using port::testing::TempRoot;
using voxdsp::Frame;

using arrayscene::kFrame;
using arrayscene::kMics;

std::string coefficientText(const std::vector<float> &values) {
    return arrayscene::numbers(values.data(), values.size(), ",\n");
}

// Opens inherited parts of ProductAFE to the tests. Both accessors dereference without a check, so
// they need a configured front end.
class Probe : public voxdsp::ProductAFE {
public:
    voxdsp::MicPath &mic() { return *micPath; }
    const voxdsp::AfeControl &state() const { return *control; }
};

class ArbitrationTest : public ::testing::Test {
protected:
    // Prepares the filter files, the microphone scene and the config text, but leaves AFE.cfg
    // unwritten: make() writes it, so a test can still edit the text first.
    void SetUp() override {
        const voxdsp_test::DspReference &scene = voxdsp_test::reference("mic_scene_ref.py");
        root_.writeFile("/cfg/asr_fb.txt", coefficientText(scene.f32("scene_prototype")));
        root_.writeFile("/cfg/fbf.txt", coefficientText(scene.f32("scene_fbf")));
        root_.writeFile("/cfg/fbf_v2.txt", coefficientText(scene.f32("scene_fbf_v2")));
        mic_ = scene.f32("scene_mic");
        std::ifstream in(std::string(VOXDSP_TEST_FIXTURES) + "/mic_path/AFE.cfg");
        std::stringstream text;
        text << in.rdbuf();
        config_ = text.str();
        edit("\"FilterBank\" : \"ASR FB\",", "\"FilterBank\" : \"ASR FB\", \"VAD\" : \"Arb\",");
        // The path names the VAD just above and this defines it; both replacements repeat the text
        // they matched, so nothing of the fixture is lost.
        edit("\"ASR FB\" : {", "\"Arb\" : { \"Ambient Gain\" : 0, \"Voice Gain\" : 0 }, \"ASR FB\" : {");
    }
    // Replaces the first match only. ASSERT_NE ends just this function, so after a missing match
    // the calling test runs on with the text unchanged.
    void edit(const std::string &from, const std::string &to) {
        const size_t at = config_.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        config_.replace(at, from.size(), to);
    }
    // Takes ownership of `fresh`, which lets a test pass a Probe. A failed configure is recorded,
    // but the object is still returned.
    std::unique_ptr<voxdsp::ProductAFE> make(voxdsp::ProductAFE *fresh = nullptr) {
        root_.writeFile("/cfg/AFE.cfg", config_);
        std::unique_ptr<voxdsp::ProductAFE> afe(fresh ? fresh : new voxdsp::ProductAFE());
        voxdsp::AfeConfigResult result;
        EXPECT_EQ(afe->configure(arrayscene::configuration(), &result), 1);
        return afe;
    }
    // `frames` frames of the scene's first second (the talker, no far end)
    // or of silence, through processArbitration; the best-to-listen report.
    voxdsp::ArbitrationData measure(voxdsp::AudioFrontEndBase &afe, size_t frames, bool talker) {
        Frame<float> m(kMics, kFrame);
        const size_t length = mic_.size() / kMics;
        for (size_t f = 0; f < frames; ++f) {
            // mic_ holds each microphone's samples in one run of `length`, so microphone c starts
            // at c * length and frame f lies f * kFrame further on.
            for (int32_t c = 0; c < kMics; ++c)
                for (int32_t j = 0; j < kFrame; ++j) m.at(c, j) = talker ? mic_[c * length + f * kFrame + j] : 0.0f;
            afe.processArbitration(m);
        }
        voxdsp::ArbitrationData data;
        afe.getArbitrationData(&data);
        return data;
    }

    TempRoot root_;
    std::string config_;
    std::vector<float> mic_;
};

// Silence and talker each get their own front end, so neither reading carries state from the
// other.
TEST_F(ArbitrationTest, TheTalkerRaisesTheVoiceEnergyOverSilence) {
    LogCapture log;
    auto quiet = make();
    const voxdsp::ArbitrationData silence = measure(*quiet, 100, false);
    auto afe = make();
    const voxdsp::ArbitrationData talk = measure(*afe, 100, true);
    EXPECT_GT(talk.wakewordEnergy, silence.wakewordEnergy) << log.dump();
    EXPECT_GT(talk.wakewordEnergy, 0);
    EXPECT_FALSE(log.contains("VAD for Best to Listen not instantiated"));
}

// Without the microphone high-pass there is no measurement: the VADs keep
// their state.
TEST_F(ArbitrationTest, WithoutTheHighPassNothingIsMeasured) {
    edit("\"HPF\" : \"Mic HPF\",", "");
    auto afe = make();
    // Read before a frame is processed, as the values that 50 frames of talker must leave alone.
    voxdsp::ArbitrationData before;
    afe->getArbitrationData(&before);
    const voxdsp::ArbitrationData after = measure(*afe, 50, true);
    EXPECT_EQ(after.wakewordEnergy, before.wakewordEnergy);
    EXPECT_EQ(after.ambientEnergy, before.ambientEnergy);
    EXPECT_EQ(after.sequence, before.sequence);
}

// The input source reaches the interference canceller whether or not
// arbitration is configured; the front end keeps it only with arbitration.
TEST_F(ArbitrationTest, ActiveInputSourceReachesTheInterferenceCanceller) {
    edit("\"AEC\" : \"ASR AEC\",", "\"AEC\" : \"ASR AEC\", \"AIC\" : \"ASR AIC\", \"InterferenceLocalizer\" : \"Localizer\",");
    for (bool arbitration : {true, false}) {
        // Edits to config_ add up, so the pass with arbitration has to come first: this one
        // removes the VAD that SetUp added.
        if (!arbitration) edit("\"VAD\" : \"Arb\",", "");
        // The downcast holds because make() returns the very object passed in, which was built as
        // a Probe.
        auto afe = std::unique_ptr<Probe>(static_cast<Probe *>(make(new Probe()).release()));
        ASSERT_TRUE(afe->mic().aic);
        afe->setActiveInputSource(2);
        EXPECT_EQ(afe->mic().aic->activeInputSource(), 2);
        // Without arbitration the state keeps 0 although the canceller received 2.
        EXPECT_EQ(afe->state().activeInputSource, arbitration ? 2 : 0);
    }
}

// With the adaptive reference canceller the reference beams the volume asks
// for are kept; a count other than its references is refused without ending
// the process.
TEST_F(ArbitrationTest, ReferenceBeamsOfTheAdaptiveReferenceCanceller) {
    edit("\"BeamSelector\" : \"SNR Selector\",",
         "\"BeamSelector\" : \"SNR Selector\", \"ARA\" : \"ASR AEC\", \"RefBeamSelector\" : \"Ref Selector\",");
    LogCapture log;
    auto afe = std::unique_ptr<Probe>(static_cast<Probe *>(make(new Probe()).release()));
    ASSERT_TRUE(afe->mic().ara) << log.dump();
    ASSERT_EQ(afe->mic().araReferences, 2);
    // Volume 80 selects beams 2 and 3, one for each of the two references.
    afe->setSpeakerVolumeIndex(80);
    EXPECT_EQ(afe->state().araReferenceBeams, std::vector<int32_t>({2, 3}));
    EXPECT_TRUE(log.contains("setAraReferenceBeam received refbeam index=2 3 "));
    // One beam for two references does not fit, so the pair stored by the volume change has to
    // survive.
    const int32_t one[] = {4};
    afe->setAraReferenceBeam(one, 1);
    EXPECT_TRUE(log.contains("Error: setAraReferenceBeam mismatch in number of refs"));
    EXPECT_EQ(afe->state().araReferenceBeams, std::vector<int32_t>({2, 3}));
}

}  // namespace
