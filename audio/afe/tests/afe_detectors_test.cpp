// The detectors through the front end: built from "AFE.cfg", driven by
// processASR, registered and queried as the service does.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "afe_detectors.h"
#include "afe_test_support.h"
#include "generic_afe.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "tap_scene.h"
#include "ujo_log.h"
#include "voxdsp/afe_detection.h"

namespace {

using afetest::readFile;

using port::testing::LogCapture;
using port::testing::TempRoot;
using voxdsp::Frame;

constexpr int32_t kFrame = 128;
// The test program run with this argument builds the front end from
// "/cfg/AFE.cfg" of its PORT_ROOT and returns 3 when the build returns.
constexpr char kBuildChildFlag[] = "--afe-build-child";

voxdsp::AfeConfiguration configuration(int32_t mics) { return afetest::oneRateConfiguration(mics); }

// Gives each test its own temporary root with the two configuration files in place. The order is
// fixed: edit the configuration first, then call make(), which configures the front end from it.
class AfeDetectorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The last low-power state is static and outlives a front end, so each test has to clear
        // what the one before it left.
        voxdsp::LowPowerStateMonitor::resetLastState();
        root_.writeFile("/cfg/peq.json",
                        R"({"Bypass":false,"NumBiquads":4,"Biquad Definitions":[)"
                        R"({"FilterType":"HIGH_PASS","Fc":100,"Q":0.707,"GaindB":0}]})");
        writeConfig(fixture());
    }
    static std::string fixture() { return readFile(std::string(VOXDSP_TEST_FIXTURES) + "/detectors/AFE.cfg"); }
    void writeConfig(const std::string &text) { root_.writeFile("/cfg/AFE.cfg", text); }
    // Starts from the fixture text, not from the file now in the root, so a second call in one
    // test would drop the edit made by the first. Several edits have to be written together.
    void editConfig(const std::string &from, const std::string &to) {
        afetest::writeEditedConfig(root_, fixture(), {{from, to}});
    }
    // Uses EXPECT because a fatal ASSERT can only be used in a function returning void; after a
    // failed configure the caller still gets the object, and the test is marked as failed.
    std::unique_ptr<voxdsp::ProductAFE> make(int32_t mics = 2) {
        auto afe = std::make_unique<voxdsp::ProductAFE>();
        voxdsp::AfeConfigResult result;
        EXPECT_EQ(afe->configure(configuration(mics), &result), 1);
        return afe;
    }

    TempRoot root_;
};

using tapscene::drive;
using tapscene::tapScene;

TEST_F(AfeDetectorsTest, TapsThroughTheMicrophonePathReachTheCallback) {
    // Created before make() because the messages checked first are logged while the front end is
    // being configured.
    LogCapture log;
    auto afe = make();
    EXPECT_TRUE(log.contains("Tap Detect: Tap detection is enabled in AFE config."));
    std::vector<int32_t> kinds;
    int32_t record[3] = {9, 9, 9};
    ASSERT_EQ(afe->registerTapDetectionCallback([&](int32_t kind) { kinds.push_back(kind); }, record), 1);
    // Only in alarm mode: without an alarm the gate stays closed.
    drive(*afe, tapScene(1.5, {0.5}));
    EXPECT_TRUE(kinds.empty());
    voxdsp::TapDetectionResult result;
    afe->getTapDetectionResult(&result);
    // With alarm mode on and no alarm, the record reads -1, while the test without that
    // requirement ends with 0.
    EXPECT_EQ(result.words[0], -1);
    // The service's own tap entry answers its frame length through the same gate.
    Frame<float> frame(2, kFrame);
    // The full frame length comes back even though the closed gate keeps taps from being reported.
    EXPECT_EQ(afe->processTapDetection(frame), kFrame);
    EXPECT_EQ(afe->callTapDetector(1, 2), 0);
    afe->setTapDetectorHold(0);
    afe->setTapDetectorHold2(0);
    EXPECT_EQ(afe->unregisterTapDetectionCallback(), 1);
}

TEST_F(AfeDetectorsTest, TapsWithoutTheAlarmRequirement) {
    editConfig("\"Only In Alarm Mode\" : true", "\"Only In Alarm Mode\" : false");
    auto afe = make();
    std::vector<int32_t> kinds;
    int32_t record[3] = {9, 9, 9};
    ASSERT_EQ(afe->registerTapDetectionCallback([&](int32_t kind) { kinds.push_back(kind); }, record), 1);
    // The first two taps are 0.2 s apart and count as one double tap; the third comes 1.3 s later
    // and stands alone, hence 2 and then 1. The scene runs a second past the last tap so that its
    // window can close.
    drive(*afe, tapScene(3.0, {0.5, 0.7, 2.0}));
    EXPECT_EQ(kinds, std::vector<int32_t>({2, 1}));
    // Each report overwrites the record, so it now describes the last tap, the single one, and not
    // the double tap before it.
    EXPECT_EQ(record[0], 1);
    EXPECT_EQ(record[1], 0);
    voxdsp::TapDetectionResult result;
    afe->getTapDetectionResult(&result);
    EXPECT_EQ(result.words[0], 0);
    // A hold (button press) discards the next tap.
    afe->setTapDetectorHold(1);
    // The hold is not released before this scene, so its tap must leave the count at the two
    // earlier reports.
    drive(*afe, tapScene(1.0, {0.3}));
    EXPECT_EQ(kinds.size(), 2u);
}

// Too few microphones is not a configuration error: make() still expects configure() to return 1.
// Only the tap entries change, answering 0 for calls and -1 for the record.
TEST_F(AfeDetectorsTest, OneMicrophoneDisablesTaps) {
    LogCapture log;
    auto afe = make(1);
    EXPECT_TRUE(log.contains("WARNING: Number of Mics specified (1) does not support Tap Detector operation."));
    EXPECT_TRUE(log.contains("Tap Detect: Tap detection is disabled in AFE config."));
    int32_t record[3];
    EXPECT_EQ(afe->registerTapDetectionCallback([](int32_t) {}, record), 0);
    voxdsp::TapDetectionResult result;
    result.words[0] = 4;
    afe->getTapDetectionResult(&result);
    EXPECT_EQ(result.words[0], -1);
    EXPECT_EQ(afe->callTapDetector(0, 0), 0);
    EXPECT_TRUE(log.contains("Tap Detector API called, but module not present."));
}

TEST_F(AfeDetectorsTest, AnUnknownTapTypeEndsTheProcess) {
    std::string text = fixture();
    // The lengths 34 and 22 are those of the exact strings searched for and must change with them.
    // If the fixture no longer contains one, find() returns npos and replace() throws. The type
    // and its section are renamed together, so the unknown type still has a matching section.
    text.replace(text.find("\"TapDetector\" : \"ILD Tap Detector\""), 34, "\"TapDetector\" : \"Energy Tap Detector\"");
    text.replace(text.find("\"ILD Tap Detector\" : {"), 22, "\"Energy Tap Detector\" : {");
    writeConfig(text);
    // A fresh process (this program re-executed, not a fork of one whose
    // threads may hold locks) builds the front end from the same root; its
    // log comes back on its standard error.
    const port::testing::ProgramResult child =
        port::testing::runProgram("/proc/self/exe", {kBuildChildFlag}, "", true);
    // The child returns 3 if configure() comes back, so 0 means the process ended inside it.
    EXPECT_EQ(child.code, 0);
    // The tap record's reader meets the type first.
    EXPECT_NE(child.output.find("Error: Tap Detector type not supported"), std::string::npos) << child.output;
}

// A single front end is driven through both scenes, so the second starts from state 1 and the taps
// produce a real change.
TEST_F(AfeDetectorsTest, LowPowerDetectorStatesCallbacksAndLedRing) {
    // The frame file has to exist before the front end runs, since the ring writer does not create
    // it.
    const std::string led = root_.writeFile(voxdsp::LedRingIndicator::kFramePath, "");
    LogCapture log;
    auto afe = make();
    EXPECT_TRUE(log.contains("Getting Low Power Mode Sound Detector (LPMSD) configuration"));
    std::vector<int32_t> states;
    EXPECT_EQ(afe->registerLPMSDCallback(nullptr, 0), 0);
    ASSERT_EQ(afe->registerLPMSDCallback([&](int32_t state) { states.push_back(state); }, 5), 1);
    ASSERT_EQ(afe->registerLPMSDCallback2([](int32_t) {}, 5), 1);
    // A quiet room: the detector settles on state 1 after its hangover.
    drive(*afe, tapScene(3.0, {}));
    EXPECT_EQ(afe->getLPMSDDetection(), 1);
    // Three seconds of quiet give one call, not one per frame: the callback reports changes of
    // state.
    EXPECT_EQ(states, std::vector<int32_t>({1}));
    EXPECT_TRUE(log.contains("LPMSD: In High Power "));
    // The ring is written off the audio thread, so the file may lag behind the state and is
    // polled.
    EXPECT_TRUE(port::testing::eventually(
        [&] { return readFile(led) == voxdsp::LedRingIndicator::frameText(1); }));
    // Taps are sound: state 0.
    drive(*afe, tapScene(1.0, {0.2, 0.5}));
    EXPECT_EQ(afe->getLPMSDDetection(), 0);
    EXPECT_EQ(states, std::vector<int32_t>({1, 0}));
    EXPECT_TRUE(log.contains("LPMSD: In Low Power "));
    EXPECT_EQ(afe->unregisterLPMSDCallback(), 1);
    EXPECT_EQ(afe->unregisterLPMSDCallback2(), 1);
}

TEST_F(AfeDetectorsTest, RoomModeCallbackAndUspdAnswers) {
    // Renaming the key keeps the file well formed but leaves no low-power detector selected, so
    // registration and the state query below both answer 0.
    editConfig("\"LowPowerModeSoundDetector\" : \"LPSD\"", "\"Unused\" : \"LPSD\"");
    auto afe = make();
    EXPECT_EQ(afe->registerLPMSDCallback([](int32_t) {}, 0), 0);
    EXPECT_EQ(afe->getLPMSDDetection(), 0);
    LogCapture log;
    // Starts at a value no call below passes as a mode, so that the later 2 must have been written
    // by the notification.
    int32_t room = -5;
    std::vector<int32_t> modes;
    EXPECT_EQ(afe->registerRoomDetectionCallback(nullptr, &room), 0);
    EXPECT_TRUE(log.contains("Register Room Detection Callback: Invalid inputs"));
    EXPECT_EQ(afe->registerRoomDetectionCallback([&](int32_t m) { modes.push_back(m); }, nullptr), 0);
    EXPECT_EQ(afe->notifyRoomMode(2), 0);  // nothing registered
    ASSERT_EQ(afe->registerRoomDetectionCallback([&](int32_t m) { modes.push_back(m); }, &room), 1);
    EXPECT_EQ(afe->notifyRoomMode(0), 0);  // the current room EQ index
    EXPECT_EQ(afe->notifyRoomMode(2), 1);
    EXPECT_EQ(room, 2);
    // Only the change to mode 2 was delivered. The earlier call with 2 had no callback to reach,
    // and mode 0 was already current.
    EXPECT_EQ(modes, std::vector<int32_t>({2}));
    EXPECT_TRUE(log.contains("New Room Mode Detected. Executing roomDetection callback"));
    EXPECT_EQ(afe->unregisterRoomDetectionCallback(), 1);
    EXPECT_EQ(afe->notifyRoomMode(1), 0);

    // These answers belong to a front end that was not asked for USPD; the next test sets the
    // request flag and gets different codes from the same entries.
    EXPECT_EQ(afe->uspdQuery(), -126);
    EXPECT_EQ(afe->uspdSetParameter(0, 1), -126);
    EXPECT_EQ(afe->uspdSetParameter2(3, 1), -126);
    EXPECT_EQ(afe->getBasebandFrame(), -126);
    EXPECT_EQ(afe->uspdRegisterCallback([](int32_t) {}), 0);
    EXPECT_EQ(afe->uspdRegisterCallback2([](int32_t) {}), 0);
}

// Had USPD been asked for, the entries would say it is not available here.
TEST_F(AfeDetectorsTest, UspdAskedForIsUnavailable) {
    // Deriving from the front end lets the test set the request flag itself. It does so after
    // configure(), so the answers depend on the flag and not on an edited configuration file.
    struct UspdAfe : voxdsp::ProductAFE {
        void askForUspd() { detectors->uspdRequested = true; }
    } afe;
    voxdsp::AfeConfigResult result;
    ASSERT_EQ(afe.configure(configuration(2), &result), 1);
    afe.askForUspd();
    LogCapture log;
    // With the flag set the query changes from -126 to 0 and the other calls from -126 to -127,
    // while registering a callback answers 0 in both cases.
    EXPECT_EQ(afe.uspdQuery(), 0);
    EXPECT_EQ(afe.uspdSetParameter(4, 50), -127);
    EXPECT_EQ(afe.uspdSetParameter2(3, 1), -127);
    EXPECT_EQ(afe.getBasebandFrame(), -127);
    EXPECT_TRUE(log.contains("[getBasebandFrame] HAS_USPD not defined"));
    EXPECT_EQ(afe.uspdRegisterCallback([](int32_t) {}), 0);
}

}  // namespace

// The child of AnUnknownTapTypeEndsTheProcess, in a process of its own.
static int buildChild() {
    ujoLog_setLevel(0);
    voxdsp::ProductAFE afe;
    voxdsp::AfeConfigResult result;
    afe.configure(configuration(2), &result);
    // Reached only when configure() returns, which the parent test counts as a failure because it
    // expects exit code 0.
    return 3;
}

int main(int argc, char **argv) {
    // Has to come before the test framework starts. Otherwise the child would run the whole suite,
    // including the test that launched it, and start further children.
    if (argc == 2 && std::string(argv[1]) == kBuildChildFlag) return buildChild();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
