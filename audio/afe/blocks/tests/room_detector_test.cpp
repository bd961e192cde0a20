// Room position detection: the windows around the direct-path peaks and the
// smoothed classification against numpy with network weights the test
// writes; rounds start only above the ERLE threshold; hysteresis.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp_reference.h"
#include "port/testing/log_capture.h"
#include "voxdsp/room_detector.h"
#include "voxdsp/serial_aec.h"

namespace {

using voxdsp::RoomPositionDetector;
using voxdsp::SBFrame;
using voxdsp_test::reference;

// Steps a RoomPositionDetector frame by frame, at first over a scripted response source and in the
// last test over a residual-reference canceller. The detector takes its ERLE from the error frame
// the source gives back; above the threshold, a round of 4 * 3 + 2 = 14 process() calls identifies
// the responses of slots 0, 1 and 2, and phase() is 0 again at its end. Windows of 32 samples from
// the three responses make up the 96 features, which the network turns into three outputs, and
// their smoothed values decide the position. Results are therefore read on round boundaries.
constexpr int32_t kSpeakers = 3, kLength = 32, kPreRoll = 4, kResponse = 256, kBins = 64;

const voxdsp_test::DspReference &ref() { return reference("room_ref.py"); }

// Hands out prepared responses, one per read, and an error frame that is
// the microphone scaled by `residual`.
class FakeSource : public voxdsp::RoomResponseSource {
public:
    // The residual is kept as a pointer, so the float has to outlive the detector that owns this
    // source. The tests declare it ahead of the detector, which makes it the later one to be
    // destroyed.
    FakeSource(std::vector<float> responses, float *residual) : all_(std::move(responses)), residual_(residual) {}
    // The loudspeaker frame and the flag are ignored, so tests can leave the loudspeakers silent.
    // The ERLE follows from the factor alone: -20 * log10(0.01) = 40 dB, and a factor of 0.5 gives
    // 6.02 dB.
    void process(const SBFrame &mic, const SBFrame &, SBFrame &error, bool) override {
        // The microphone frame sets the loop length, so the error frame must be at least as large.
        for (int32_t i = 0; i < mic.total; ++i)
            for (int32_t l = 0; l < 4; ++l) {
                error.data[i].re[l] = mic.data[i].re[l] * *residual_;
                error.data[i].im[l] = mic.data[i].im[l] * *residual_;
            }
    }
    // Keeps the slot and drops the microphone; the order and number of entries later show which
    // loudspeakers were identified in which rounds.
    void startIdentification(int32_t microphone, int32_t slot) override { starts.push_back(slot); }
    void readResponse(std::vector<float> &response) override {
        // The read count runs on across rounds and wraps at the number of whole responses held.
        // With six of them, read 7 counted from zero gives response 1, samples 256 to 511. At
        // least one whole response is needed, or the modulus would be zero.
        const size_t at = (reads++ % (all_.size() / kResponse)) * kResponse;
        response.assign(all_.begin() + static_cast<std::ptrdiff_t>(at),
                        all_.begin() + static_cast<std::ptrdiff_t>(at + kResponse));
    }
    std::vector<int32_t> starts;
    size_t reads = 0;

private:
    std::vector<float> all_;
    float *residual_;
};

void setInts(voxdsp::AlignedBuffer &buffer, std::vector<int32_t> values) {
    buffer.resize(static_cast<int32_t>(values.size()), 16);
    for (size_t i = 0; i < values.size(); ++i) buffer.ints()[i] = values[i];
}

void fillConfig(voxdsp::RadConfig &c) {
    // Index 1 picks the second microphone channel, so the microphone frames need two channels, as
    // micFrame() makes them.
    setInts(c.micIndexes, {1});
    setInts(c.spkIndexes, {0, 1, 2});
    c.m_erleThreshold = 20.0f;
    c.m_impRespSelLength = kLength;
    c.m_impRespPreRoll = kPreRoll;
    c.m_dnnConfidenceTh = 0.5f;
    c.m_dnnConfidenceTh_Wall = 0.6f;
    c.m_roomDetSmoothFactor = 0.6f;
    c.roomDetHysteresis = 0.1f;
    c.m_roomDetHistoryBufferSize = 5;
    c.m_erleComputeLowBand = 4;
    c.m_erleComputeHighBand = 40;
    // There is one size more than there are activations: layer i maps sizes[i] inputs to sizes[i +
    // 1] outputs. The first size has to equal the 3 * 32 = 96 features and the last one the three
    // classes.
    const std::vector<int32_t> sizes = ref().i32("sizes");
    const std::vector<int32_t> acts = ref().i32("activations");
    const std::vector<float> weights = ref().f32("weights");
    const std::vector<float> biases = ref().f32("biases");
    c.dnn.inputSize = sizes.front();
    c.dnn.outputSize = sizes.back();
    c.dnn.numLayers = static_cast<int32_t>(acts.size());
    // Offsets into the flat weight and bias arrays. A layer uses in * out weights and out biases,
    // so with sizes 96, 16 and 3 the second layer would begin at weight 1536 and bias 16.
    size_t w = 0, b = 0;
    for (size_t i = 0; i < acts.size(); ++i) {
        voxdsp::RadDnnLayer layer;
        layer.inSize = sizes[i];
        layer.outSize = sizes[i + 1];
        layer.weights.assign(weights.begin() + w, weights.begin() + w + sizes[i] * sizes[i + 1]);
        layer.bias.assign(biases.begin() + b, biases.begin() + b + sizes[i + 1]);
        layer.activation = acts[i];
        w += sizes[i] * sizes[i + 1];
        b += sizes[i + 1];
        c.dnn.layers.push_back(std::move(layer));
    }
    c.dnn.meanVector = ref().f32("mean");
    c.dnn.scalingVector = ref().f32("scale");
}

// Both channels hold the same non-zero real parts, from 0.1 up to 0.1 * (1 + 3 + 15) = 1.9, so the
// bands used for the ERLE carry energy. FakeSource scales all lanes alike, hence the choice of
// bands does not change the ratio.
SBFrame micFrame() {
    SBFrame mic(2, kBins);
    for (int32_t c = 0; c < 2; ++c)
        for (int32_t g = 0; g < kBins / 4; ++g)
            for (int32_t l = 0; l < 4; ++l) mic.at(c, g).re[l] = 0.1f * (1 + l + g);
    return mic;
}

TEST(RoomPositionDetector, WindowsAndSmoothedClassesMatchNumpy) {
    voxdsp::RadConfig config;
    fillConfig(config);
    float residual = 0.01f;  // 40 dB ERLE
    auto source = std::make_unique<FakeSource>(ref().f32("responses"), &residual);
    // Taken before the move, because the detector owns the source afterwards; the pointer is good
    // for as long as the detector lives.
    FakeSource *fake = source.get();
    RoomPositionDetector detector(config, std::move(source));
    EXPECT_EQ(detector.position(), RoomPositionDetector::kWall);
    EXPECT_EQ(detector.confidence(), 0);
    EXPECT_EQ(detector.positionNames().at("Free Position"), 2);
    const SBFrame mic = micFrame();
    const SBFrame speakers(3, kBins);
    const std::vector<double> features = ref().f64("features");
    const std::vector<double> outputs = ref().f64("outputs");
    const std::vector<double> smoothed = ref().f64("smoothed");
    const std::vector<int32_t> positions = ref().i32("positions");
    for (size_t round = 0; round < positions.size(); ++round) {
        // One whole round per pass. Smoothing carries over from round to round, so the passes need
        // the same detector and the order of the reference.
        for (int32_t f = 0; f < 4 * kSpeakers + 2; ++f) detector.process(mic, speakers);
        EXPECT_NEAR(detector.erle(), 40.0f, 1e-3f);
        EXPECT_EQ(detector.phase(), 0);
        const std::vector<float> &mine = detector.features();
        // Checked first, since the reference offset below uses this size: entry 5 of round 2 is
        // features[2 * 96 + 5], which is features[197].
        ASSERT_EQ(mine.size(), static_cast<size_t>(kSpeakers * kLength));
        for (size_t i = 0; i < mine.size(); ++i)
            ASSERT_FLOAT_EQ(mine[i], static_cast<float>(features[round * mine.size() + i])) << round << " " << i;
        for (int32_t j = 0; j < 3; ++j) {
            EXPECT_NEAR(detector.outputs()[j], outputs[round * 3 + j], 1e-5) << round;
            EXPECT_NEAR(detector.smoothed()[j], smoothed[round * 3 + j], 1e-5) << round;
        }
        EXPECT_EQ(detector.position(), positions[round]) << round;
    }
    // The cast cuts off the fraction, so a smoothed 0.639 reads as 63. The value belongs to the
    // position in force, which need not be the largest class when a threshold or the hysteresis
    // holds an earlier one.
    EXPECT_EQ(detector.confidence(), static_cast<int32_t>(100.0f * detector.smoothed()[detector.position()]));
    // Four rounds with three starts each, in loudspeaker order; a missed or extra round would
    // change the length of the list.
    EXPECT_EQ(fake->starts, std::vector<int32_t>({0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2}));
    // The two counts add up to 5, the history size set in fillConfig, and not to the four rounds
    // run.
    EXPECT_EQ(detector.historyCount(RoomPositionDetector::kFree), 1);
    EXPECT_EQ(detector.historyCount(RoomPositionDetector::kWall), 4);
    // The second response peaks at index 2: two zeros start its window.
    EXPECT_EQ(detector.features()[kLength], 0.0f);
    // With a pre-roll of 4 the window begins at 2 - 4 = -2, so entries 0 and 1 lie before the
    // response and entry 2 is its first sample.
    EXPECT_EQ(detector.features()[kLength + 1], 0.0f);
    EXPECT_NE(detector.features()[kLength + 2], 0.0f);
}

TEST(RoomPositionDetector, AFixedPeakIndexPlacesEveryWindow) {
    voxdsp::RadConfig config;
    fillConfig(config);
    config.m_impRespMaxPeakIdx = 50;
    float residual = 0.01f;
    RoomPositionDetector detector(config, std::make_unique<FakeSource>(ref().f32("responses"), &residual));
    const std::vector<float> responses = ref().f32("responses");
    const std::vector<double> expected = ref().f64("fixed_windows");
    std::vector<float> out(kLength);
    for (int32_t s = 0; s < kSpeakers; ++s) {
        // Calls window() directly, so neither the ERLE nor the network has a part in the result.
        // It writes through the bare pointer, which needs room for kLength floats.
        detector.window(std::vector<float>(responses.begin() + s * kResponse, responses.begin() + (s + 1) * kResponse),
                        out.data());
        for (int32_t i = 0; i < kLength; ++i) EXPECT_FLOAT_EQ(out[i], static_cast<float>(expected[s * kLength + i]));
    }
}

TEST(RoomPositionDetector, LowErleNeverStartsARound) {
    voxdsp::RadConfig config;
    fillConfig(config);
    float residual = 0.5f;  // 6 dB
    auto source = std::make_unique<FakeSource>(ref().f32("responses"), &residual);
    FakeSource *fake = source.get();
    RoomPositionDetector detector(config, std::move(source));
    const SBFrame mic = micFrame();
    const SBFrame speakers(3, kBins);
    // Enough frames for 14 rounds of 14, so the empty start list shows that the 20 dB threshold
    // held them back.
    for (int32_t f = 0; f < 200; ++f) detector.process(mic, speakers);
    EXPECT_EQ(detector.phase(), 0);
    EXPECT_TRUE(fake->starts.empty());
    EXPECT_EQ(detector.position(), RoomPositionDetector::kWall);
    EXPECT_NEAR(detector.erle(), 6.02f, 0.01f);
    // A silent microphone gives an ERLE of 0.
    SBFrame silent(2, kBins);
    // The fake error is zero as well, which makes the ratio 0 / 0; the expected value is 0, not
    // NaN. It drops there from 6.02 in a single frame, so earlier frames do not linger in it.
    detector.process(silent, speakers);
    EXPECT_EQ(detector.erle(), 0.0f);
}

// A network whose outputs are its last biases, whatever the input.
void constantNetwork(voxdsp::RadConfig &config, std::vector<float> outputs) {
    voxdsp::RadDnnLayer layer;
    layer.inSize = kSpeakers * kLength;
    layer.outSize = 3;
    layer.weights.assign(static_cast<size_t>(layer.inSize * 3), 0.0f);
    layer.bias = outputs;
    layer.activation = 0;
    // Throws out the layers loaded by fillConfig, so this has to run after it.
    config.dnn.layers.clear();
    config.dnn.layers.push_back(std::move(layer));
    config.dnn.numLayers = 1;
}

TEST(RoomPositionDetector, HysteresisKeepsTheCurrentPosition) {
    struct Case {
        float hysteresis;
        std::vector<float> outputs;
        int32_t expected;
    };
    // The third class leads the wall by 0.55 - 0.4 = 0.15, which is short of a hysteresis of 0.2
    // but beyond 0.1. In the third case the lead is 0.35, yet 0.45 misses the confidence threshold
    // of 0.5. The last case clears both.
    const Case cases[] = {{0.2f, {0.1f, 0.4f, 0.55f}, RoomPositionDetector::kWall},
                          {0.1f, {0.1f, 0.4f, 0.55f}, RoomPositionDetector::kFree},
                          {0.1f, {0.45f, 0.1f, 0.45f}, RoomPositionDetector::kWall},  // below threshold
                          {0.1f, {0.7f, 0.1f, 0.2f}, RoomPositionDetector::kCorner}};
    for (const Case &c : cases) {
        voxdsp::RadConfig config;
        fillConfig(config);
        // With a factor of 1 the smoothed values take on the outputs in full, so the single round
        // of 14 frames below is enough.
        config.m_roomDetSmoothFactor = 1.0f;
        config.roomDetHysteresis = c.hysteresis;
        constantNetwork(config, c.outputs);
        float residual = 0.01f;
        RoomPositionDetector detector(config, std::make_unique<FakeSource>(ref().f32("responses"), &residual));
        const SBFrame mic = micFrame();
        const SBFrame speakers(3, kBins);
        for (int32_t f = 0; f < 14; ++f) detector.process(mic, speakers);
        EXPECT_EQ(detector.position(), c.expected) << c.hysteresis << " " << c.outputs[2];
    }
}

TEST(RoomPositionDetector, LogsThePositionEveryThousandFrames) {
    voxdsp::RadConfig config;
    fillConfig(config);
    config.m_roomDetLogEnable = true;
    float residual = 0.01f;
    RoomPositionDetector detector(config, std::make_unique<FakeSource>(ref().f32("responses"), &residual));
    port::testing::LogCapture log;
    const SBFrame mic = micFrame();
    const SBFrame speakers(3, kBins);
    // The frame count runs from 0 to 1000, so the last frame is the one that logs the second line.
    // The position is checked only in the first line, as rounds have run by the time of the
    // second.
    for (int32_t f = 0; f < 1001; ++f) detector.process(mic, speakers);
    EXPECT_TRUE(log.contains("0Final Room Detection: Wall"));
    EXPECT_TRUE(log.contains("1000Final Room Detection: "));
    EXPECT_TRUE(log.contains("current ERLE: 40.0"));
}

// The residual-reference canceller as the response source: one stage per
// loudspeaker, each microphone hearing every loudspeaker a frame late.
std::unique_ptr<voxdsp::ConfSBAEC> stageRecord(int32_t inputs) {
    std::unique_ptr<voxdsp::ConfSBAEC> r(new voxdsp::ConfSBAEC);
    r->m_nBands = kBins;
    // The serial stages take both microphones, while the rrcAec record is made for one.
    r->m_nInputs = inputs;
    r->m_nRefs = 1;
    r->m_nInputsToAdapt = inputs;
    r->m_samplingRate = 16000;
    r->m_deciRate = 16;
    r->m_refSigEnThresh = 1e-6f;
    r->m_stepSizeErrorScale = 1.0f;
    voxdsp::ConfSBCanceler c;
    c.enable = true;
    c.m_nRefsPerInput = 1;
    c.m_taiLen = 64;
    c.m_maxStepSize = 0.5f;
    c.m_stepSizeRednScale = 2.0f;
    c.m_adaptBandLoHz = 0;
    c.m_adaptBandHiHz = 8000;
    c.m_leakyFactor = 1.0f;
    c.divFactorThd = 1.0f;
    c.regFactorScale = 1e-4f;
    r->cancellers.push_back(std::move(c));
    return r;
}

void fillRrc(voxdsp::RadConfig &config) {
    voxdsp::ConfRRCAEC &r = config.rrc;
    r.serialAec.numAecs = kSpeakers;
    r.serialAec.nBands = kBins;
    setInts(r.serialAec.micIndexes, {0, 1});
    for (int32_t s = 0; s < kSpeakers; ++s) {
        r.serialAec.aecs.push_back(stageRecord(2));
        // The list is added before it is filled, and in step with aecs, so stage s finds its
        // single reference s at the same index.
        r.serialAec.refIndexes.emplace_back();
        setInts(r.serialAec.refIndexes.back(), {s});
    }
    r.rrcAec = stageRecord(1);
    r.adaptBandLoHz = 200;
    r.adaptBandHiHz = 7000;
    r.nBands = kBins;
    r.samplingRate = 16000;
    r.deciRate = 32;  // oversampling 4: four taps per band in the response
    r.firstTailLength = 128;
}

TEST(RoomPositionDetector, RunsOnTheResidualReferenceCanceller) {
    port::testing::LogCapture quiet;
    voxdsp::RadConfig config;
    fillConfig(config);
    fillRrc(config);
    // Three serial stages each take the others' echo for noise: a few dB.
    config.m_erleThreshold = 3.0f;
    RoomPositionDetector detector(config, voxdsp::makeRrcResponseSource(config.rrc));
    SBFrame mic(2, kBins), speakers(kSpeakers, kBins), previous(kSpeakers, kBins);
    uint32_t seed = 3;
    auto next = [&seed] {
        // A linear congruential generator that relies on unsigned wrap-around. Read as a signed
        // number and divided by 2^31 it gives values from -1 to 1, the same ones on each run.
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(seed)) / 2147483648.0f;
    };
    int32_t rounds = 0;
    float best = 0.0f;
    for (int32_t f = 0; f < 1500; ++f) {
        // Saved before the new loudspeaker values are drawn, because the microphones below mix the
        // previous frame with gains 0.5, 0.4 and 0.3.
        for (int32_t i = 0; i < speakers.total; ++i) previous.data[i] = speakers.data[i];
        for (int32_t g = 0; g < kBins / 4; ++g)
            for (int32_t l = 0; l < 4; ++l) {
                for (int32_t s = 0; s < kSpeakers; ++s) {
                    speakers.at(s, g).re[l] = next();
                    speakers.at(s, g).im[l] = next();
                }
                for (int32_t m = 0; m < 2; ++m) {
                    float re = 0.001f * next(), im = 0.001f * next();
                    for (int32_t s = 0; s < kSpeakers; ++s) {
                        re += (0.5f - 0.1f * s) * previous.at(s, g).re[l];
                        im += (0.5f - 0.1f * s) * previous.at(s, g).im[l];
                    }
                    mic.at(m, g).re[l] = re;
                    mic.at(m, g).im[l] = im;
                }
            }
        const int32_t before = detector.phase();
        detector.process(mic, speakers);
        best = std::max(best, detector.erle());
        // Counts just the step from the last phase, 13, back to 0. Frames that wait in phase 0 are
        // not counted.
        if (before == 4 * kSpeakers + 1 && detector.phase() == 0) ++rounds;
    }
    // The canceller converges, rounds run, and the classifier sees the
    // windows of the identified responses.
    EXPECT_GT(best, 3.0f);
    EXPECT_GT(rounds, 0);
    // The responses depend on how the canceller adapted, so only their presence is checked, not
    // their values.
    float energy = 0.0f;
    for (float v : detector.features()) energy += v * v;
    EXPECT_GT(energy, 0.0f);
    EXPECT_GT(detector.smoothed()[0] + detector.smoothed()[1] + detector.smoothed()[2], 0.0f);
}

}  // namespace
