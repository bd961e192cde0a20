/*
 * Runs the calibrator against a recording platform layer and capture files made by the Python
 * reference script. The fixture puts its own OS object into Vp::mosi, so the downloads, plays and
 * captures asked for end up in a list, and log lines tell when the background analysis is done.
 * The tests take the manager's part: they start the workflow, issue play and capture ids and
 * report each capture as failed or complete. Fitted skew and drift are read back from the log and
 * compared with numpy's line through the same matched bursts.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "oxad/BurstDetection.h"
#include "oxad/Calibrator.h"
#include "oxad/testing/TestOSInterface.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"

namespace Oxad {
namespace {

// Records what the calibrator asks of the platform.
class RecordingOS : public test::TestOSInterface {
public:
    // The content id and player version go into the record, so the expected list also proves that
    // the tone's own fields reached the platform.
    bool downloadAudio(const AudioResource &resource, const DownloadAudioInfo &info, int playerVersion) override {
        std::lock_guard<std::mutex> lock(mCalls);
        calls.push_back("download " + resource.url + " " + info.contentId + " v" + std::to_string(playerVersion));
        return true;
    }
    bool playAudio(long long commonTimeNs, const DownloadAudioInfo &info) override {
        std::lock_guard<std::mutex> lock(mCalls);
        // The play time depends on the clock, so it is kept apart from the call text, which the
        // test compares literally.
        playAt = commonTimeNs;
        calls.push_back("play " + info.id);
        return true;
    }
    void captureAudio(long long durationNs, const std::string &captureId) override {
        std::lock_guard<std::mutex> lock(mCalls);
        calls.push_back("capture " + std::to_string(durationNs) + " " + captureId);
    }
    // Despite its name this is the mutex; it guards the list and the play time below.
    std::mutex mCalls;
    std::vector<std::string> calls;
    long long playAt = 0;
};

// The tests depend on several of these values: version 3 shows up in the download record, the 5 s
// length in the capture length, and the 0 to 3 s search with the 40 ms window is repeated when the
// test computes its own fit.
std::shared_ptr<CalibrationTone> tone(const std::string &name) {
    auto t = std::make_shared<CalibrationTone>();
    t->url = "https://tones.example/" + name;
    t->contentId = name;
    t->clientId = 0;
    t->playerVersion = 3;
    t->durationSec = 5;
    t->searchStartSec = 0;
    t->searchEndSec = 3;
    t->matchWindowMs = 40;
    return t;
}

void makeCapture(const std::string &path, const char *dtype, double delay, double driftPpm) {
    // The delay and drift follow the six common arguments. std::to_string keeps six decimals, so
    // 0.012 is passed as 0.012000 and anything below a millionth would be lost.
    auto result = port::testing::runProgram("/usr/bin/python3",
                                            {BURST_REFERENCE_PY, path, dtype, "1", "16000", "bursts", "0",
                                             std::to_string(delay), std::to_string(driftPpm)},
                                            "", true);
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(result.code, 0) << result.output;
}

// The analysis reads and fits whole captures on its own thread: waited for
// with a bound that fits that work, not the default's few seconds.
constexpr std::chrono::milliseconds kAnalysis{30000};

class CalibratorTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        runtime_ = std::make_unique<test::EngineRuntime>(false);
        // The pointer is saved after the runtime has been built, so TearDown puts back what was in
        // place with that runtime, and does so before the runtime goes.
        saved_ = Vp::mosi;
        Vp::mosi = &os_;
    }
    void TearDown() override {
        Vp::mosi = saved_;
        runtime_.reset();
        PortRootTest::TearDown();
    }
    std::unique_ptr<test::EngineRuntime> runtime_;
    RecordingOS os_;
    OSInterface *saved_ = nullptr;
};

TEST_F(CalibratorTest, EmptyToneListIsRefused) {
    // The tones are checked in the constructor, so a calibrator with nothing to play cannot come
    // into being.
    EXPECT_THROW(Calibrator({}, false), std::invalid_argument);
    EXPECT_TRUE(os_.logged("Calibrator:Constructor:empty list of calibration tones to play", 1));
}

// The manager's side: one calibrator per indication, capture ids it issued.
TEST_F(CalibratorTest, FailedCaptureSkipsToNextToneAndFitMatchesNumpy) {
    std::string playback = root_ + "/playback.raw", reference = root_ + "/reference.raw";
    makeCapture(reference, "int16", 0.0, 0.0);
    makeCapture(playback, "int32", 0.012, 150.0);

    // The same differences the calibrator will fit, and numpy's line through them.
    auto refTimes = DiamondBurstDetector<int16_t>(reference, 1, 16000, false, 40).getBurstTimes(0, 3);
    auto playTimes = DiamondBurstDetector<int32_t>(playback, 1, 16000, false, 40).getBurstTimes(0, 3);
    auto matched = DefaultBurstMatcher(40).matchBursts(refTimes, playTimes);
    ASSERT_EQ(matched.size(), 2u);
    ASSERT_GE(matched[0].size(), 5u);
    std::ostringstream points;
    // Nine significant digits carry a float through text unchanged, so numpy fits exactly the
    // values the calibrator sees.
    points.precision(9);
    for (size_t i = 0; i < matched[0].size(); ++i) points << matched[0][i] << " " << matched[1][i] << "\n";
    // polyfit returns the slope before the intercept; the script prints them the other way round,
    // so the intercept is read as skew and the slope as drift.
    auto fit = port::testing::runProgram(
        "/usr/bin/python3",
        {"-c", "import sys, numpy; a = numpy.loadtxt(sys.stdin, ndmin=2); "
               "s, i = numpy.polyfit(a[:,0], a[:,1], 1); print('%.9f %.9f' % (i, s))"},
        points.str(), true);
    ASSERT_EQ(fit.code, 0) << fit.output;
    double wantSkew = 0, wantDrift = 0;
    std::istringstream(fit.output) >> wantSkew >> wantDrift;
    // The capture was made with 150 ppm drift; this confirms that the reference fit itself is
    // sensible before the calibrator is measured against it.
    EXPECT_NEAR(wantDrift, 150e-6, 30e-6);

    {
        Calibrator calibrator({tone("first"), tone("second")}, false);
        calibrator.continueCalibrationWorkflow();
        calibrator.captureCalibrationTone("play-1", "cap-1");
        EXPECT_GE(os_.playAt, os_.currentCommonTimeNs() + 900000000LL - 5000000000LL);
        // A failed capture uses up the first tone and makes the calibrator download the second by
        // itself, after which no further tone is left.
        calibrator.registerToneCaptureComplete(false, "cap-1", "", "", {}, {});
        EXPECT_TRUE(os_.logged("Calibrator:registerToneCaptureComplete:tone capture failed. Trying next tone.", 3));
        EXPECT_FALSE(calibrator.hasNextCalibrationTone());
        long long before = os_.currentCommonTimeNs();
        calibrator.captureCalibrationTone("play-2", "cap-2");
        // The play is set at least one second ahead, with half a second allowed for the time the
        // call itself takes.
        EXPECT_GE(os_.playAt, before + 1000000000LL);
        EXPECT_LT(os_.playAt, before + 1500000000LL);
        // The middle number of each triple is the encoding: 2 goes with the int32 playback file
        // and 1 with the int16 reference.
        calibrator.registerToneCaptureComplete(true, "cap-2", playback, reference, {1, 2, 16000}, {1, 1, 16000});
        ASSERT_TRUE(os_.waitForLog("Calibrator:analyzeAggregateResults:about to event the final results", kAnalysis));
    }
    // Each capture is asked for before its play, so that recording is under way when the tone
    // starts, and lasts 6 s for a 5 s tone.
    std::vector<std::string> expected{"download https://tones.example/first first v3", "capture 6000000000 cap-1",
                                      "play play-1", "download https://tones.example/second second v3",
                                      "capture 6000000000 cap-2", "play play-2"};
    EXPECT_EQ(os_.calls, expected);
    ASSERT_TRUE(os_.logged("Calibrator:analyzeAudioCapture:skew ")) << os_.dumpLogs();
    double skew = 0, drift = 0;
    for (const test::LogRecord &r : os_.logs()) {
        // sscanf leaves both values alone on lines that do not match, so the result of the
        // analysis survives the loop over all records.
        std::sscanf(r.text.c_str(), "Calibrator:analyzeAudioCapture:skew %lf and drift %lf", &skew, &drift);
    }
    EXPECT_NEAR(skew, wantSkew, 2e-6);
    EXPECT_NEAR(drift, wantDrift, 2e-6);
    EXPECT_FALSE(std::ifstream(playback).good());  // both captures removed after analysis
    EXPECT_FALSE(std::ifstream(reference).good());
}

TEST_F(CalibratorTest, UnknownEncodingsAndTooFewPairs) {
    std::string playback = root_ + "/p.raw", reference = root_ + "/r.raw";
    makeCapture(reference, "int16", 0.0, 0.0);
    makeCapture(playback, "int16", 0.0, 0.0);
    {
        Calibrator calibrator({tone("a"), tone("b"), tone("c")}, false);
        calibrator.continueCalibrationWorkflow();
        // A playback encoding that is not recognized ends the analysis with the files still there;
        // the next report uses the same two.
        calibrator.registerToneCaptureComplete(true, "x", playback, reference, {1, 3, 16000}, {1, 1, 16000});
        ASSERT_TRUE(os_.waitForLog("cannot recognize encoding 3 on playback file " + playback, kAnalysis));
        calibrator.registerToneCaptureComplete(true, "y", playback, reference, {1, 1, 16000}, {1, 7, 16000});
        ASSERT_TRUE(os_.waitForLog("cannot recognize encoding 7 on reference file " + reference, kAnalysis));
        EXPECT_FALSE(std::ifstream(playback).good());  // read and removed
        EXPECT_TRUE(std::ifstream(reference).good());  // left in place
        // Neither file exists, so there are no bursts to pair: the matching failure is logged, and
        // as this was the last of the three tones the final results still follow.
        calibrator.registerToneCaptureComplete(true, "z", root_ + "/none", root_ + "/none2", {1, 1, 16000},
                                               {1, 1, 16000});
        ASSERT_TRUE(os_.waitForLog("Calibrator:analyzeAggregateResults:about to event", kAnalysis));
    }
    EXPECT_TRUE(os_.logged("Calibrator:analyzeAudioCapture:burst matching failed", 1));
}

TEST(CalibratorMath, LinearRegression) {
    // The result is the intercept, then the slope. The points rise by 0.002 per step, and going
    // back one step from 0.010 at 1 gives 0.008 at 0.
    auto line = Calibrator::linearRegression({1, 2, 3}, {0.010f, 0.012f, 0.014f});
    EXPECT_NEAR(line[1], 0.002f, 1e-6);
    EXPECT_NEAR(line[0], 0.008f, 1e-6);
    line = Calibrator::linearRegression({1, 3}, {5, 9});
    EXPECT_FLOAT_EQ(line[1], 2.0f);
    EXPECT_FLOAT_EQ(line[0], 3.0f);
}

}  // namespace
}  // namespace Oxad
