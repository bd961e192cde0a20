// Animation stores built from resource files: frames, looping and holding,
// blank and constant frames, the beam handler and the refusals.
#include <gtest/gtest.h>

#include <port/testing/deep_input.h>
#include <port/testing/temp_root.h>

#include <stdexcept>

#include "glowres/AnimationStore.h"

namespace {

using corvane::AnimationFrame;
using corvane::AnimationStore;

const char* const kResources = R"({"animations": {
  "spin":  {"loop": true, "beam": true, "frames": [
             {"ms": 10, "leds": ["ff0000", "000000", "000000", "000000"]},
             {"ms": 20, "leds": ["000000", "ff0000", "000000", "000000"]}]},
  "fade":  {"frames": [{"ms": 5, "fill": "102030"}, {"ms": 5, "fill": "000000"}]},
  "zero":  {"frames": [{"ms": 0, "fill": "ffffff"}]},
  "short": {"frames": [{"ms": 5, "leds": ["ffffff"]}]},
  "hex":   {"frames": [{"ms": 5, "fill": "gg0000"}]},
  "spin-fade": {"frames": [{"ms": 7, "fill": "ffffff"}]}
}})";

class Glowres : public ::testing::Test {
protected:
    void SetUp() override { root_.writeFile("/system/etc/led-resources/glowres_ring.json", kResources); }
    port::testing::TempRoot root_{"glowres"};
};

TEST_F(Glowres, LoopingAnimationStartsOverAndIsNeverConstant) {
    auto store = AnimationStore::getAnimationStore(4, "ring");
    EXPECT_EQ(store, AnimationStore::getAnimationStore(4, "ring"));
    auto spin = store->getAnimation("spin");
    ASSERT_NE(spin, nullptr);
    spin->start();
    EXPECT_EQ(spin->getCurrentFrame(), nullptr);
    AnimationFrame* first = spin->getNextFrame();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getLengthMs(), 10u);
    EXPECT_EQ((*first)[0].r, 0xff);
    EXPECT_FALSE(first->isEmpty());
    EXPECT_EQ(spin->getNextFrame()->getLengthMs(), 20u);
    EXPECT_FALSE(spin->isCurrentFrameConstant());
    EXPECT_EQ(spin->getNextFrame(), first);
    EXPECT_EQ(store->getAnimation("spin-fade")->getName(), "spin-fade");
}

TEST_F(Glowres, OneShotAnimationHoldsItsLastFrame) {
    auto fade = AnimationStore::getAnimationStore(4, "ring")->getAnimation("fade");
    ASSERT_NE(fade, nullptr);
    fade->start();
    const AnimationFrame& lit = *fade->getNextFrame();
    EXPECT_EQ(lit[3].g, 0x20);
    EXPECT_FALSE(fade->isCurrentFrameBlank());
    EXPECT_FALSE(fade->isCurrentFrameConstant());
    AnimationFrame* last = fade->getNextFrame();
    EXPECT_TRUE(fade->isCurrentFrameBlank());
    EXPECT_TRUE(fade->isCurrentFrameConstant());
    EXPECT_TRUE(last->isEmpty());
    EXPECT_EQ(fade->getNextFrame(), last);
    fade->start();
    EXPECT_FALSE(fade->isCurrentFrameConstant());
}

TEST_F(Glowres, MalformedAnimationsAreLeftOut) {
    auto store = AnimationStore::getAnimationStore(4, "ring");
    for (const char* name : {"zero", "short", "hex", "none"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(store->getAnimation(name), nullptr);
    }
    auto off = store->getOffAnimation();
    ASSERT_NE(off, nullptr);
    off->start();
    off->getNextFrame();
    EXPECT_TRUE(off->isCurrentFrameBlank());
    EXPECT_TRUE(off->isCurrentFrameConstant());
}

TEST_F(Glowres, BeamHandlerRotatesBeamAnimationsOnly) {
    auto store = AnimationStore::getAnimationStore(4, "ring");
    auto beam = store->getBeamHandler();
    ASSERT_TRUE(static_cast<bool>(beam));
    beam(5);  // LED 5 of a 4-LED ring is LED 1
    auto spin = store->getAnimation("spin");
    spin->start();
    const AnimationFrame& frame = *spin->getNextFrame();
    EXPECT_EQ(frame.getBeamOffset(), 1);
    EXPECT_EQ(frame[1].r, 0xff);
    EXPECT_EQ(store->getAnimation("fade")->frames()[0].getBeamOffset(), 0);
    beam(-1);
    EXPECT_EQ(frame.getBeamOffset(), 0);
}

TEST_F(Glowres, RefusedDeviceNames) {
    for (const char* name : {"missing", "../ring", "a/b", ".."}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(AnimationStore::getAnimationStore(4, name), std::invalid_argument);
    }
    root_.writeFile("/system/etc/led-resources/glowres_broken.json", "{\"animations\": [");
    EXPECT_THROW(AnimationStore::getAnimationStore(4, "broken"), std::invalid_argument);
    // Nested far past the JSON limit: refused unparsed.
    root_.writeFile("/system/etc/led-resources/glowres_deep.json",
                    "{\"animations\": " + port::testing::nestedJsonObjects(port::testing::kHostileDepth) + "}");
    try {
        AnimationStore::getAnimationStore(4, "deep");
        ADD_FAILURE() << "taken";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "malformed resources for device deep: Nesting too deep.");
    }
}

TEST_F(Glowres, NoLedsGiveEmptyFrames) {
    auto spin = AnimationStore::getAnimationStore(0, "ring")->getAnimation("spin");
    ASSERT_NE(spin, nullptr);
    spin->start();
    EXPECT_EQ(spin->getNextFrame()->getNoOfLeds(), 0u);
}

}  // namespace
