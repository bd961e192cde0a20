// The stand-alone AVL module: volume to index through the percent table,
// the parameters it stores and forwards, the state text, and sample blocks
// channel after channel through the levelling block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "port/testing/log_capture.h"
#include "voxdsp/avl_module.h"
#include "voxdsp/json_tree.h"

namespace {

using voxdsp::AvlModule;
using voxdsp::AvlModuleParams;

// These tests drive one AvlModule, built from a small JSON configuration, through its numbered
// parameter calls and its block processing. The fixture makes the tables with steps, parses the
// text into a node tree and hands that tree to the module, so each test starts with a new module
// and an empty log. Values go in through setParam and come back through getParam, while the
// captured log shows what reached the speaker side.
std::string steps(int count, int from, int step) {
    std::string s;
    // No comma before the first number and none after the last, as JSON requires: steps(3, 0, 10)
    // gives "0,10,20".
    for (int i = 0; i < count; ++i) s += (i ? "," : "") + std::to_string(from + i * step);
    return s;
}

class AvlModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both volume tables run from -30 to 0 by ones and the percent table from 0 to 300 by
        // tens, 31 entries each.
        const std::string text = R"({"Bypass AVL":false,"AVL_music_volTab":[)" + steps(31, -30, 1) +
                                 R"(],"AVL_TTS_volTab":[)" + steps(31, -30, 1) + R"(],"AVL_Music_volPercentTab":[)" +
                                 steps(31, 0, 10) + "]}";
        node_ = voxdsp::parseJsonText(text.c_str());
        ASSERT_NE(node_, nullptr);
        AvlModuleParams p;
        p.numChannels = 2;
        p.samplingRate = 48000;
        p.frameLength = 480;
        module_.reset(new AvlModule(p, node_));
    }
    void TearDown() override {
        // The module was built on the tree, so it goes before the tree is freed.
        module_.reset();
        voxdsp::freeJsonTree(node_);
    }
    int32_t volumeIndex() {
        // Starting at -1 exposes a read that reports success but writes nothing.
        int32_t v = -1;
        EXPECT_EQ(module_->getParam(2, &v), 0);
        return v;
    }
    port::testing::LogCapture log_;
    voxdsp::JsonNode *node_ = nullptr;
    std::unique_ptr<AvlModule> module_;
};

TEST_F(AvlModuleTest, VolumeBecomesAnIndexThroughThePercentTable) {
    const int32_t size = 4;
    struct Case {
        int32_t volume, index;
    };
    // The expected indexes fit the position of the first percent entry not below the volume, times
    // 100/30, rounded. Volume 15 stops at 20, position 2, 6.67, so 7; 301 lies past the last
    // entry, position 31, 103.33, so 103.
    for (const Case &c : {Case{55, 20}, Case{15, 7}, Case{0, 0}, Case{301, 103}, Case{300, 100}}) {
        EXPECT_EQ(module_->setParam(2, &c.volume, &size), 0);
        EXPECT_EQ(volumeIndex(), c.index) << c.volume;
    }
    EXPECT_TRUE(log_.contains("setSpeaker: volIndex = 100"));
}

TEST_F(AvlModuleTest, ParametersAreStoredForwardedAndReadBack) {
    const int32_t size = 1;
    const uint8_t on = 1;
    const int32_t music = 3;
    EXPECT_EQ(module_->setParam(3, &music, &size), 0);
    EXPECT_EQ(module_->setParam(4, &on, &size), 0);
    EXPECT_EQ(module_->setParam(5, &on, &size), 0);
    EXPECT_EQ(module_->setParam(7, &on, &size), 0);
    EXPECT_EQ(module_->setParam(9, &on, &size), 0);
    EXPECT_TRUE(log_.contains("setSpeaker: inAlarm = true"));
    EXPECT_TRUE(log_.contains("setSpeaker: Rudodudir Music Normalization = Yes"));
    uint8_t b = 0;
    int32_t i = 0;
    float f = 0.0f;
    EXPECT_EQ(module_->getParam(3, &i), 0);
    EXPECT_EQ(i, 3);
    for (int32_t type : {4, 5, 7, 9}) {
        // Cleared for each type, so the 1 read for the previous type cannot pass for this one.
        b = 0;
        EXPECT_EQ(module_->getParam(type, &b), 0);
        EXPECT_EQ(b, 1) << type;
    }
    // The mode clears the direct flag.
    EXPECT_EQ(module_->setParam(6, &on, &size), 0);
    // Here b still holds the 1 read for type 9, so the 0 below must come from this call.
    EXPECT_EQ(module_->getParam(7, &b), 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(module_->getParam(0, &f), 0);
    EXPECT_EQ(f, 2.0f);
    EXPECT_EQ(module_->getParam(1, &f), 0);
    EXPECT_TRUE(std::isfinite(f));
    // Types outside the tables and null pointers.
    EXPECT_EQ(module_->setParam(8, &on, &size), -1);
    // Reading and writing accept different types: 1 and 8 can be read, but setting them is
    // refused.
    EXPECT_EQ(module_->setParam(1, &on, &size), -1);
    EXPECT_EQ(module_->setParam(2, nullptr, &size), -1);
    EXPECT_EQ(module_->setParam(2, &music, nullptr), -1);
    EXPECT_EQ(module_->getParam(10, &i), -1);
    EXPECT_EQ(module_->getParam(2, nullptr), -1);
}

TEST_F(AvlModuleTest, StateTextIsCompactJsonWithinItsLimit) {
    // One zeroed byte beyond the limit keeps the text terminated even at full length.
    std::vector<char> text(AvlModule::kStateTextLimit + 1, 0);
    EXPECT_EQ(module_->getParam(8, text.data()), 0);
    const std::string s(text.data());
    EXPECT_EQ(s.front(), '{');
    EXPECT_NE(s.find("\"VolIndex\""), std::string::npos);
    EXPECT_EQ(s.find('\n'), std::string::npos);
}

TEST_F(AvlModuleTest, BlocksRunChannelAfterChannel) {
    // Channel 0 fills the first 480 samples and channel 1 the next 480. The 7.0 fill makes an
    // unwritten right channel fail the zero check.
    std::vector<float> in(2 * 480), out(2 * 480, 7.0f);
    for (int i = 0; i < 480; ++i) {
        in[static_cast<size_t>(i)] = 0.1f * std::sin(0.05f * static_cast<float>(i));
        in[static_cast<size_t>(480 + i)] = 0.0f;
    }
    // The return value counts samples per channel, 480, not the 960 in the block.
    for (int k = 0; k < 10; ++k) EXPECT_EQ(module_->process(in.data(), out.data()), 480);
    double left = 0.0, right = 0.0;
    for (int i = 0; i < 480; ++i) {
        left += std::fabs(out[static_cast<size_t>(i)]);
        right += std::fabs(out[static_cast<size_t>(480 + i)]);
    }
    // The left input's magnitudes sum to about 31, so this bound rules out silence without fixing
    // the gain.
    EXPECT_GT(left, 1.0);
    EXPECT_EQ(right, 0.0);
    module_->reset();
    // Destroyed here so the log can be checked; the reset in TearDown then finds an empty pointer.
    module_.reset();
    EXPECT_TRUE(log_.contains("Delete AVL"));
}

}  // namespace
