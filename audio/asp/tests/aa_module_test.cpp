// The stand-alone module functions: the modules document and its errors,
// creation refused without a usable definition, the block's answers mapped
// to the interface's codes, and frames through the handle equal to the
// levelling block run directly on the same definition.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "voxdsp/asp/aa_module.h"
#include "voxdsp/avl_module.h"
#include "voxdsp/config_file.h"

using port::testing::LogCapture;
using port::testing::TempRoot;

namespace {

// Plants a modules document in a temporary root and drives the C-style leveller interface through
// it. Loading takes no handle and creation takes no document, so the loaded definitions live
// between the two calls and every successful creation here follows a successful load. Return codes
// carry the outcome: 0 for success, 1 for a failed load, 3 for a refused creation and 5 for a
// refused call on a handle. The last test runs the same definition twice, through a handle and on
// a directly built block, and demands identical samples.
const char *const kModulesPath = "/vendor/etc/audio-algorithms/StandAloneAAModules.cfg";

// A fixture that cannot be opened comes back as an empty string, which the table of document
// errors reads as "no file".
std::string fixture() {
    std::ifstream in(std::string(VOXDSP_ASP_FIXTURES) + "/StandAloneAAModules.cfg");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Changes the first occurrence only. When `from` is absent the text comes back unaltered and
// nothing is reported here, so the search strings must match the fixture's spacing exactly.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Two channels at 48000 Hz with 480 samples per channel make a frame of 10 ms.
AAModuleASP_CreateParams stereo() { return AAModuleASP_CreateParams{2, 48000, 480}; }

class AaModuleTest : public ::testing::Test {
protected:
    // Only writes the file; a test must still call AAModuleASP_LoadConfig before it can create
    // anything.
    void load(const std::string &text) { root_.writeFile(kModulesPath, text); }
    TempRoot root_{"aamod"};
    LogCapture log_;
};

// This is the interface's own version, 1.0; the block reports 2.0 through parameter 0. A null
// pointer is accepted and still answers 0.
TEST_F(AaModuleTest, VersionIsOneWithoutTrace) {
    float version = 0.0f;
    EXPECT_EQ(AAModuleASP_GetVersion(&version), 0);
    EXPECT_EQ(version, 1.0f);
    EXPECT_EQ(AAModuleASP_GetVersion(nullptr), 0);
    EXPECT_FALSE(log_.contains("AA Module"));
}

// Loading fails when the document cannot be parsed or lacks either section. Whether "AVL" leads to
// a definition is found out only at creation, which is why those two cases load with 0 and then
// create with 3.
TEST_F(AaModuleTest, ModulesDocumentErrorsLeaveNothingToCreateFrom) {
    struct Case {
        const char *what;
        std::string text;  // empty: no file
        int32_t load, create;
    };
    const Case cases[] = {
        {"no file", "", 1, 3},
        {"not JSON", "{ \"Standalone Modules\" : ", 1, 3},
        {"no definitions", "{ \"Standalone Modules\" : { \"AVL\" : \"Music AVL\" } }", 1, 3},
        {"no modules", "{ \"Module Definitions\" : {} }", 1, 3},
        {"no AVL role", replaced(fixture(), "\"AVL\" : \"Music AVL\"", "\"EQ\" : \"Music AVL\""), 0, 3},
        {"AVL names a missing definition", replaced(fixture(), "\"AVL\" : \"Music AVL\"", "\"AVL\" : \"Gone\""), 0, 3},
        {"good", fixture(), 0, 0},
    };
    for (const Case &c : cases) {
        // A new root per case keeps the previous document from being found by the next one.
        TempRoot root("aamod");
        if (!c.text.empty()) root.writeFile(kModulesPath, c.text);
        EXPECT_EQ(AAModuleASP_LoadConfig(), c.load) << c.what;
        AAModuleASP_Handle handle = nullptr;
        const AAModuleASP_CreateParams params = stereo();
        EXPECT_EQ(AAModuleASP_Create(nullptr, &params, &handle), c.create) << c.what;
        EXPECT_EQ(handle != nullptr, c.create == 0) << c.what;
        // The refused cases pass a null handle here, which destruction also answers with 0.
        EXPECT_EQ(AAModuleASP_Destroy(handle), 0);
    }
    // Among the cases only the sixth mentions 'Gone', so this line can come from nowhere else
    // although the log spans the whole loop.
    EXPECT_TRUE(log_.contains("Failed finding tag 'Gone' in node 'Module Definitions'"));
}

TEST_F(AaModuleTest, CreationRefusesReservedWordAndUnusableShapes) {
    load(fixture());
    ASSERT_EQ(AAModuleASP_LoadConfig(), 0);
    // A marker that is never followed: after each refusal it must still hold the same value, which
    // shows that a failed creation leaves the caller's handle alone. A null start value could not
    // tell that apart from being cleared.
    AAModuleASP_Handle untouched = reinterpret_cast<AAModuleASP_Handle>(0x1234);
    AAModuleASP_CreateParams params = stereo();
    int reserved = 0;
    EXPECT_EQ(AAModuleASP_Create(&reserved, &params, &untouched), 3);
    EXPECT_EQ(untouched, reinterpret_cast<AAModuleASP_Handle>(0x1234));
    EXPECT_EQ(AAModuleASP_Create(nullptr, nullptr, &untouched), 3);
    EXPECT_EQ(AAModuleASP_Create(nullptr, &params, nullptr), 3);
    // Zero channels, zero rate, zero frame length and a negative channel count, each with the
    // other values usable, so that one field alone causes the refusal.
    for (AAModuleASP_CreateParams bad : {AAModuleASP_CreateParams{0, 48000, 480}, AAModuleASP_CreateParams{2, 0, 480},
                                         AAModuleASP_CreateParams{2, 48000, 0}, AAModuleASP_CreateParams{-1, 48000, 480}}) {
        EXPECT_EQ(AAModuleASP_Create(nullptr, &bad, &untouched), 3) << bad.num_channels << " " << bad.frame_length;
        EXPECT_EQ(untouched, reinterpret_cast<AAModuleASP_Handle>(0x1234));
    }
}

TEST_F(AaModuleTest, ParametersAnswerZeroOrFiveWithOneTraceLineEach) {
    load(fixture());
    ASSERT_EQ(AAModuleASP_LoadConfig(), 0);
    AAModuleASP_Handle handle = nullptr;
    const AAModuleASP_CreateParams params = stereo();
    ASSERT_EQ(AAModuleASP_Create(nullptr, &params, &handle), 0);
    // Drops the lines from loading and creation so that the counts below cover just the parameter
    // calls.
    log_.clear();
    const int32_t volume = 55, size = 4, unknown = 12;
    int32_t index = -1;
    float blockVersion = 0.0f;
    EXPECT_EQ(AAModuleASP_SetParam(handle, 2, &volume, &size), 0);
    EXPECT_EQ(AAModuleASP_GetParam(handle, 2, &index, nullptr), 0);
    EXPECT_EQ(index, 20);  // the 7th entry of the percent table, of 30 steps
    EXPECT_EQ(AAModuleASP_GetParam(handle, 0, &blockVersion, nullptr), 0);
    EXPECT_EQ(blockVersion, 2.0f);
    EXPECT_EQ(AAModuleASP_SetParam(handle, unknown, &volume, &size), 5);
    EXPECT_EQ(AAModuleASP_SetParam(handle, 2, nullptr, &size), 5);
    EXPECT_EQ(AAModuleASP_SetParam(handle, 2, &volume, nullptr), 5);
    EXPECT_EQ(AAModuleASP_GetParam(handle, unknown, &index, nullptr), 5);
    EXPECT_EQ(AAModuleASP_GetParam(handle, 2, nullptr, nullptr), 5);
    // Refused calls are traced as well: one accepted and three refused sets make four, two
    // accepted and two refused gets make four. The null-handle calls come after the counts and are
    // not part of them.
    EXPECT_EQ(log_.count("SetParam AA Module"), 4u);
    EXPECT_EQ(log_.count("GetParam AA Module"), 4u);
    // A null handle is refused, never followed.
    EXPECT_EQ(AAModuleASP_SetParam(nullptr, 2, &volume, &size), 5);
    EXPECT_EQ(AAModuleASP_GetParam(nullptr, 2, &index, nullptr), 5);
    EXPECT_EQ(AAModuleASP_Process(nullptr, nullptr, nullptr), 5);
    EXPECT_EQ(AAModuleASP_Reset(nullptr), 5);
    EXPECT_EQ(AAModuleASP_Reset(handle), 0);
    EXPECT_TRUE(log_.contains("Reset AA Module"));
    EXPECT_EQ(AAModuleASP_Destroy(handle), 0);
    EXPECT_TRUE(log_.contains("Destroying AA Module"));
    EXPECT_TRUE(log_.contains("Delete AVL"));
    EXPECT_EQ(AAModuleASP_Destroy(nullptr), 0);
}

// Frames through the handle equal the block's own output on the same
// definition and settings: the handle reaches the block with the caller's
// layout and parameters unchanged.
TEST_F(AaModuleTest, FramesThroughTheHandleEqualTheBlockRunDirectly) {
    load(fixture());
    ASSERT_EQ(AAModuleASP_LoadConfig(), 0);
    AAModuleASP_Handle handle = nullptr;
    const AAModuleASP_CreateParams params = stereo();
    ASSERT_EQ(AAModuleASP_Create(nullptr, &params, &handle), 0);
    voxdsp::JsonConfigFile file;
    const voxdsp::JsonNode *root = file.parse(voxdsp::kAfeConfigDirectory, voxdsp::kStandaloneModulesFileName);
    ASSERT_NE(root, nullptr);
    // Built from the same file and the same role name but as a separate object, so the two
    // levellers share no signal history.
    voxdsp::AvlModule direct(voxdsp::AvlModuleParams{2, 48000, 480},
                             voxdsp::findModuleDefinition(voxdsp::findStandaloneModules(root),
                                                          voxdsp::findModuleDefinitions(root), "AVL"));
    const int32_t volume = 120, size = 4;
    const uint8_t on = 1, one = 1;
    // Both levellers get the same two settings before the first frame; a difference here would
    // make every later comparison meaningless.
    ASSERT_EQ(AAModuleASP_SetParam(handle, 2, &volume, &size), 0);
    ASSERT_EQ(AAModuleASP_SetParam(handle, 6, &on, &one), 0);
    ASSERT_EQ(direct.setParam(2, &volume, &size), 0);
    ASSERT_EQ(direct.setParam(6, &on, &one), 0);
    // Samples are stored channel after channel: indices 0 to 479 hold the first channel and 480 to
    // 959 the second.
    std::vector<float> in(2 * 480), viaHandle(in.size()), viaBlock(in.size());
    double energyIn = 0.0, energyOut = 0.0;
    for (int frame = 0; frame < 50; ++frame) {
        for (int i = 0; i < 480; ++i) {
            // Time runs on across frames, so frame 1 starts at 480 / 48000 = 0.01 s and the tones
            // have no jump at a frame border. The 50 frames cover half a second.
            const double t = (frame * 480 + i) / 48000.0;
            in[static_cast<size_t>(i)] = static_cast<float>(0.05 * std::sin(2 * M_PI * 440 * t));
            in[static_cast<size_t>(480 + i)] = static_cast<float>(0.2 * std::sin(2 * M_PI * 1000 * t));
        }
        ASSERT_EQ(AAModuleASP_Process(handle, in.data(), viaHandle.data()), 0);
        direct.process(in.data(), viaBlock.data());
        // An exact comparison of floats without tolerance, which is fair because both sides should
        // do the same arithmetic. It stops at the first frame that differs, as later ones would
        // follow from it.
        ASSERT_EQ(viaHandle, viaBlock) << "frame " << frame;
        for (size_t i = 0; i < in.size(); ++i) {
            energyIn += in[i] * in[i];
            energyOut += viaHandle[i] * viaHandle[i];
        }
    }
    EXPECT_GT(energyOut, 0.01 * energyIn);  // the block produced sound, not silence
    EXPECT_EQ(log_.count("Process AA Module"), 50u);
    EXPECT_EQ(AAModuleASP_Destroy(handle), 0);
}

}  // namespace
