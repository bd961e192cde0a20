// The front end's tap path and low-power state: gating by the alarm states,
// reporting with its callback, holds, echo removal with the reference, and
// the LED ring frame file written off the audio thread.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "voxdsp/afe_detection.h"

namespace {

using port::testing::LogCapture;
using voxdsp::Frame;
using voxdsp::TapPath;

// At 16 kHz a frame lasts 8 ms, so the 2.0 s captures below are exactly 250 frames and time t
// falls in frame t * 125.
constexpr int32_t kFrame = 128;  // tap blocks of 64 samples, two per frame
constexpr int32_t kBlock = 64;
constexpr int32_t kRate = 16000;

// Builds the detector setup shared by the TapPath tests. The alarm mode is the one setting taken
// as an argument; a test that needs another value changes the returned copy before it makes a path
// from it.
voxdsp::TapDetectorConfig tapConfig(bool onlyInAlarm) {
    voxdsp::TapDetectorConfig c;
    c.numTapMics = 2;
    c.frontEndValues[0] = kRate;
    c.frontEndValues[1] = kFrame;
    c.frameLength = kBlock;
    // The tap times in the tests are chosen against this window. Taps at 0.5 s and 0.7 s are 0.2 s
    // apart and pair up, while a lone tap at 0.5 s stays pending until about 0.9 s, which leaves
    // room for a hold at 0.6 s.
    c.doubleTapWindowSec = 0.4f;
    c.onlyInAlarmMode = onlyInAlarm;
    c.pressLockoutSec = 1.0f;
    c.tapHangoverSec = 0.008f;
    c.lookbackFrames = 2;
    c.micVarianceWindowSec = 0.1f;
    c.micVarianceThreshold = 0.5f;
    // Capture::tap() puts 0.05 of the burst on the second microphone, a nominal level difference
    // of 26 dB, so its taps lie above both this threshold and the overall one of 15 dB.
    c.ildThresholdDb = 10.0f;
    c.ildOverallThresholdDb = 15.0f;
    c.micPowerThresholdDb = -50.0f;
    c.ildEps = -100.0f;
    c.smoothingCoefficient = 0.5f;
    c.coherenceStartHz = 200;
    c.coherenceEndHz = 2000;
    c.coherenceSmoothingTc = 0.01f;
    c.coherenceAttackTcSec = 0.05f;
    c.coherenceThreshold = 0.5f;
    c.hfCoherenceStartHz = 2000;
    c.hfCoherenceEndHz = 6000;
    c.hfCoherenceThreshold = 0.3f;
    c.coherenceEpsilon = 1e-10f;
    c.hfCoherenceEpsilon = 1e-10f;
    c.bandpassBypass = true;
    c.aecFilters.resize(2);
    // These must equal the gains Capture::tap() applies to the two microphones. With echo set, the
    // reference times 1.0 and 0.05 is then exactly what each microphone received, and subtracting
    // it leaves just the room noise.
    const float gains[2] = {1.0f, 0.05f};
    for (int m = 0; m < 2; ++m) {
        c.aecFilters[m].filters.resize(1);
        c.aecFilters[m].filters[0].resize(4, 16);
        c.aecFilters[m].filters[0][0] = gains[m];  // the echo path: a plain gain
    }
    return c;
}

// Microphones 0 and 1 with room noise; transients loud at microphone 0.
struct Capture {
    // Samples are indexed by channel first, then by time. The reference stays all zero unless
    // tap() is called with echo set.
    std::vector<std::vector<float>> mic, ref;
    explicit Capture(double seconds)
        : mic(2, std::vector<float>(static_cast<size_t>(seconds * kRate))),
          ref(1, std::vector<float>(static_cast<size_t>(seconds * kRate))) {
        // The fixed seed makes runs repeatable, and captures of equal length start from the same
        // noise. One generator fills both channels in turn, so their noise differs and is not a
        // common signal.
        std::mt19937 rng(9);
        std::normal_distribution<float> noise(0.0f, 0.001f);
        for (auto &ch : mic)
            for (float &s : ch) s = noise(rng);
    }
    // A transient at microphone 0, 26 dB weaker at 1; as echo it also
    // enters the reference.
    void tap(double at, bool echo) {
        // The seed comes from the tap time, so 0.5 s gives seed 500 and the same burst in
        // whichever capture it is placed. Different times give different bursts.
        std::mt19937 rng(static_cast<unsigned>(at * 1000));
        std::normal_distribution<float> burst(0.0f, 1.0f);
        const size_t start = static_cast<size_t>(at * kRate);
        // The burst lasts 30 ms and decays with a 3 ms time constant; by the last sample the
        // envelope is about 0.5 * e^-10, or 0.00002, well under the noise of 0.001. The writes are
        // not bounds checked, so a tap must start at least 480 samples before the end of the
        // capture.
        for (size_t n = 0; n < 480; ++n) {
            const float v = 0.5f * std::exp(-static_cast<float>(n) / 48.0f) * burst(rng);
            mic[0][start + n] += v;
            mic[1][start + n] += 0.05f * v;
            if (echo) ref[0][start + n] += v;
        }
    }
    // Rounds down to whole frames: 1.5 s is 24000 samples, or 187.5 frames, so 187 are played and
    // the last 64 samples are left out. Because of this, fill() never reads past the end for an
    // index below the result.
    size_t frames() const { return mic[0].size() / kFrame; }
    void fill(size_t f, Frame<float> &m, Frame<float> &r) const {
        for (int32_t c = 0; c < 2; ++c)
            for (int32_t j = 0; j < kFrame; ++j) m.at(c, j) = mic[c][f * kFrame + j];
        for (int32_t j = 0; j < kFrame; ++j) r.at(0, j) = ref[0][f * kFrame + j];
    }
};

// Returns a path that is already enabled and whose alarm gate is open, so tests can register at
// once. A test that wants the gate calls configure() again with the last argument true; that gate
// is separate from onlyInAlarmMode in the detector's configuration.
std::unique_ptr<TapPath> makePath(const voxdsp::TapDetectorConfig &config, int32_t mode) {
    auto path = std::make_unique<TapPath>(std::make_unique<voxdsp::IldTapDetector>(config), kFrame,
                                          std::vector<int32_t>{0, 1}, std::vector<int32_t>{0, 1}, mode);
    path->configure(true, false, 1, false);
    return path;
}

// Registration receives a pointer to the storage and a lambda that refers to the kinds, so a Calls
// object has to outlive the frames that may report into it. The storage starts at 7 so that an
// expected 1 or 0 proves a write took place.
struct Calls {
    std::vector<int32_t> kinds;
    int32_t storage[3] = {7, 7, 7};
};

// Plays a whole capture through the path. Nothing is reset in between, so a second run on the same
// path continues with the state the first one left. The default hold frame of -1 matches no index
// and therefore sets no hold.
void run(TapPath &path, const Capture &capture, Calls *calls, int32_t holdAtFrame = -1) {
    Frame<float> m(2, kFrame), r(1, kFrame);
    for (size_t f = 0; f < capture.frames(); ++f) {
        // The hold is set before its frame is processed, so that frame already runs under it.
        if (static_cast<int32_t>(f) == holdAtFrame) path.setHold(1, true);
        capture.fill(f, m, r);
        path.process(m, &r);
    }
    (void)calls;
}

// One path is used for all four runs and the kinds add up over them: none, then {1}, then {1, 2},
// then unchanged once the callback is gone.
TEST(TapPath, AlarmGateAndReportingWithCallback) {
    const voxdsp::TapDetectorConfig config = tapConfig(true);
    auto path = makePath(config, voxdsp::kTapMicOnly);
    path->configure(true, false, 1, true);  // taps only while an alarm sounds
    Calls calls;
    LogCapture log;
    ASSERT_EQ(path->registerCallback([&](int32_t kind) { calls.kinds.push_back(kind); }, calls.storage), 1);
    EXPECT_TRUE(log.contains("Tap Detect API: Registered callback and result storage."));
    Capture capture(2.0);
    capture.tap(0.5, false);
    // No alarm: the gate stays closed (the alarm is required).
    run(*path, capture, &calls);
    EXPECT_TRUE(calls.kinds.empty());
    // The capture keeps every message since it was created, so this absence has to be checked
    // before the alarm opens the gate and the reset is logged.
    EXPECT_FALSE(log.contains("tap_detection_reset"));

    // With the alarm sounding: a single tap, reported with its record.
    path->setAlarm(true);
    run(*path, capture, &calls);
    EXPECT_TRUE(log.contains("tap_detection_reset"));
    ASSERT_EQ(calls.kinds, std::vector<int32_t>({1}));
    EXPECT_TRUE(log.contains("Tap Detector: SINGLE TAP detected"));
    EXPECT_TRUE(log.contains("Tap Detected: invoking callback"));
    EXPECT_TRUE(log.contains("ILD 0: "));
    EXPECT_EQ(calls.storage[0], 1);
    EXPECT_EQ(calls.storage[1], 0);
    voxdsp::TapDetectionResult result;
    // getResult() gives the state after the latest frame, not the last tap. The tap is settled
    // about 0.4 s after 0.5 s, and the run goes on to 2.0 s, so 0 is expected here although the
    // storage still holds 1.
    path->getResult(&result);
    EXPECT_EQ(result.words[0], 0);  // the frames after the tap report none

    // Two taps in the window: a double tap.
    Capture twice(2.0);
    twice.tap(0.5, false);
    twice.tap(0.7, false);
    run(*path, twice, &calls);
    // The pair adds a single 2. An extra 1 would mean that the first tap was reported before the
    // window had shown whether a second would follow.
    EXPECT_EQ(calls.kinds, std::vector<int32_t>({1, 2}));
    EXPECT_TRUE(log.contains("Tap Detector: DOUBLE TAP detected"));

    // The capture replayed next gave a single tap earlier, so an unchanged count shows that
    // unregistering stopped the call.
    ASSERT_EQ(path->unregisterCallback(), 1);
    run(*path, capture, &calls);
    EXPECT_EQ(calls.kinds.size(), 2u);
}

// Here the path's gate is open but the detector's own alarm mode is on. Frames are accepted and
// their full length returned, yet the result is -1, which differs from the 0 that stands for no
// tap.
TEST(TapPath, AlarmOnlyWithoutAlarmReportsMinusOneAndNoCallback) {
    auto path = makePath(tapConfig(true), voxdsp::kTapMicOnly);
    path->configure(true, false, 1, false);  // detection runs without an alarm
    Calls calls;
    ASSERT_EQ(path->registerCallback([&](int32_t kind) { calls.kinds.push_back(kind); }, calls.storage), 1);
    Capture capture(1.5);
    capture.tap(0.5, false);
    Frame<float> m(2, kFrame), r(1, kFrame);
    // The loop is written out instead of using run() because the result must be read after each
    // frame; afterwards only the last one would be left.
    for (size_t f = 0; f < capture.frames(); ++f) {
        capture.fill(f, m, r);
        EXPECT_EQ(path->processMicOnly(m), kFrame);
        voxdsp::TapDetectionResult result;
        path->getResult(&result);
        ASSERT_EQ(result.words[0], -1) << f;
    }
    EXPECT_TRUE(calls.kinds.empty());
}

TEST(TapPath, HoldDuringTheWindowCancelsThePendingTap) {
    auto path = makePath(tapConfig(false), voxdsp::kTapMicOnly);
    Calls calls;
    ASSERT_EQ(path->registerCallback([&](int32_t kind) { calls.kinds.push_back(kind); }, calls.storage), 1);
    Capture capture(2.0);
    capture.tap(0.5, false);
    // 0.6 * 16000 / 128 is 75, so the hold starts 0.1 s after the tap, while its 0.4 s window is
    // still open and nothing has been reported.
    run(*path, capture, &calls, static_cast<int32_t>(0.6 * kRate / kFrame));
    EXPECT_TRUE(path->hold(1));
    EXPECT_TRUE(calls.kinds.empty());
    // The same capture without the hold reports the tap.
    auto free = makePath(tapConfig(false), voxdsp::kTapMicOnly);
    // The first path is still on hold, so the comparison needs a new one. Its callback adds to the
    // same list, which was just checked to be empty, so the 1 can only come from here.
    ASSERT_EQ(free->registerCallback([&](int32_t kind) { calls.kinds.push_back(kind); }, calls.storage), 1);
    run(*free, capture, &calls);
    EXPECT_EQ(calls.kinds, std::vector<int32_t>({1}));
}

// Both paths receive the same microphone and reference frames and differ in mode alone. The tap
// reported by the microphone-only path shows that the transient is detectable, so the silence of
// the other comes from the echo removal.
TEST(TapPath, EchoOfTheReferenceIsRemovedBeforeDetection) {
    Capture capture(1.5);
    capture.tap(0.5, true);  // the transient is playback reaching both microphones
    Calls withRef, micOnly;
    auto reference = makePath(tapConfig(false), voxdsp::kTapWithReference);
    auto plain = makePath(tapConfig(false), voxdsp::kTapMicOnly);
    reference->registerCallback([&](int32_t kind) { withRef.kinds.push_back(kind); }, withRef.storage);
    plain->registerCallback([&](int32_t kind) { micOnly.kinds.push_back(kind); }, micOnly.storage);
    run(*reference, capture, &withRef);
    run(*plain, capture, &micOnly);
    EXPECT_TRUE(withRef.kinds.empty());
    EXPECT_EQ(micOnly.kinds, std::vector<int32_t>({1}));
    // Frames of different lengths are refused.
    LogCapture log;
    // The reference is 64 samples long against 128 for the microphones, and the message must give
    // both lengths.
    Frame<float> m(2, kFrame), shorter(1, kFrame / 2);
    reference->process(m, &shorter);
    EXPECT_TRUE(log.contains("Tap Detector: Frame lengths of mic (128) and ref (64) do not match!"));
}

// One configuration with an unreachable variance threshold is used in both modes. The second path
// still reports the tap, which rules out the other thresholds as the cause of the first one's
// silence.
TEST(TapPath, MicrophoneOnlyResultsNeedTheLevelVariance) {
    voxdsp::TapDetectorConfig config = tapConfig(false);
    config.micVarianceThreshold = 1e6f;  // no tap moves the level that much
    Capture capture(1.5);
    capture.tap(0.5, false);
    Calls gated, withRef;
    auto micOnly = makePath(config, voxdsp::kTapMicOnly);
    auto reference = makePath(config, voxdsp::kTapWithReference);
    micOnly->registerCallback([&](int32_t kind) { gated.kinds.push_back(kind); }, gated.storage);
    reference->registerCallback([&](int32_t kind) { withRef.kinds.push_back(kind); }, withRef.storage);
    run(*micOnly, capture, &gated);
    run(*reference, capture, &withRef);
    EXPECT_TRUE(gated.kinds.empty());
    EXPECT_EQ(withRef.kinds, std::vector<int32_t>({1}));  // the reference form has no level gate
}

// Each refused call has one thing wrong, so the message or the zero can be tied to that cause:
// first the callback, then the storage, and last the disabled detector with valid arguments.
TEST(TapPath, RegistrationNeedsAnEnabledDetectorAndValidArguments) {
    auto path = makePath(tapConfig(false), voxdsp::kTapMicOnly);
    LogCapture log;
    int32_t storage[3];
    EXPECT_EQ(path->registerCallback(nullptr, storage), 0);
    EXPECT_TRUE(log.contains("Tap Detect API: Undefined callback!"));
    EXPECT_EQ(path->registerCallback([](int32_t) {}, nullptr), 0);
    EXPECT_TRUE(log.contains("Tap Detect API: Bad pointer to result!"));
    path->configure(false, false, 0, false);
    EXPECT_EQ(path->registerCallback([](int32_t) {}, storage), 0);
    EXPECT_EQ(path->unregisterCallback(), 0);
    voxdsp::TapDetectionResult result;
    // Preset to a value the detector does not return here, so that the -1 below proves getResult()
    // wrote the answer even with detection disabled.
    result.words[0] = 5;
    path->getResult(&result);
    EXPECT_EQ(result.words[0], -1);
}

// A file that cannot be opened reads as an empty string rather than an error, so the polling
// checks simply try again.
std::string readAll(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The state line is logged when the state changes, while the ring is written on update counts that
// are multiples of 30. The calls to update() vary one condition at a time to keep the two rules
// apart.
TEST(LowPowerStateMonitor, LogsChangesAndLightsTheRingThroughTheFrameFile) {
    port::testing::TempRoot root;
    const std::string frame = root.writeFile(voxdsp::LedRingIndicator::kFramePath, "");
    // The last state is shared by all monitors in the process. Without this reset, a state left by
    // an earlier test could hide the first change; the reset at the end does the same for later
    // tests.
    voxdsp::LowPowerStateMonitor::resetLastState();
    LogCapture log;
    {
        voxdsp::LowPowerStateMonitor monitor;
        monitor.update(1, 30, true, false);
        EXPECT_TRUE(log.contains("LPMSD: In High Power "));
        EXPECT_EQ(voxdsp::LowPowerStateMonitor::lastState(), 1);
        const std::string green = voxdsp::LedRingIndicator::frameText(1);
        // Twelve groups of six hex digits make 72 characters, followed by a newline.
        EXPECT_EQ(green, std::string(72, ' ').replace(0, 72, [] {
            std::string s;
            for (int i = 0; i < 12; ++i) s += "00FF00";
            return s;
        }()) + "\n");
        EXPECT_TRUE(port::testing::eventually([&] { return readAll(frame) == green; }));
        monitor.update(0, 31, true, false);  // not a multiple of 30: no LED write
        EXPECT_TRUE(log.contains("LPMSD: In Low Power "));
        monitor.update(0, 60, true, true);  // diagnostics running: no LED write
        monitor.update(0, 90, false, false);  // debug off
        // The three updates since the first each break one condition, so none may have added a
        // request. Checking this before the file matters, because a write still under way would
        // not show in the file yet.
        EXPECT_EQ(monitor.led().requested(), 1u);
        EXPECT_EQ(readAll(frame), green);
        // The state is still 0, so nothing is logged, but 120 is a multiple of 30 and the ring now
        // catches up with the change made at count 31.
        monitor.update(0, 120, true, false);
        EXPECT_TRUE(port::testing::eventually(
            [&] { return readAll(frame) == voxdsp::LedRingIndicator::frameText(0); }));
        // One line for the change to 1 and one for the change to 0; the updates at 60, 90 and 120
        // repeat state 0.
        EXPECT_EQ(log.count("LPMSD: In"), 2u);
    }
    // Without the LED driver the file is never created.
    std::remove(frame.c_str());
    {
        voxdsp::LowPowerStateMonitor monitor;
        monitor.update(1, 0, true, false);
        // The write happens off the calling thread, so its error can arrive after update() has
        // returned and has to be waited for.
        EXPECT_TRUE(log.waitFor("Error executing system command to light up LEDs"));
    }
    std::ifstream missing(frame);
    EXPECT_FALSE(missing.good());
    voxdsp::LowPowerStateMonitor::resetLastState();
}

}  // namespace
