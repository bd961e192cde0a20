// The animation engine: frame stepping and its timing, composition of
// layers, the active list and its notifications, beam events and the
// animation thread, judged from what the LED HAL recorded.
#include <gtest/gtest.h>

#include <cutils/properties.h>
#include <port/led/led_recording.h>
#include <port/testing/eventually.h>
#include <port/testing/log_capture.h>
#include <port/testing/temp_root.h>
#include <pwrsvc.h>
#include <vantorutil/PowerResource.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Leds.h"

namespace {

using corvane::AnimationFrame;
using corvane::Leds;
using port::testing::eventually;
using port::testing::LogCapture;
using Names = std::vector<std::string>;

constexpr int64_t kMs = 1000000;
constexpr const char* kBrightness = "persist.ledbrightness.bootup";
constexpr const char* kUnsetBrightness = "persist.ledbrightness.unset";

// 12 LEDs, the HAL's default ring.
const char* const kResources = R"({"animations": {
  "red":   {"loop": true, "frames": [{"ms": 100, "fill": "ff0000"}, {"ms": 50, "fill": "0000ff"}]},
  "green": {"loop": true, "frames": [{"ms": 30, "fill": "00c800"}]},
  "half":  {"loop": true, "frames": [{"ms": 40, "fill": "800000"}]},
  "fade":  {"frames": [{"ms": 20, "fill": "102030"}, {"ms": 20, "fill": "000000"}]},
  "beam":  {"loop": true, "beam": true, "frames": [{"ms": 60, "leds": ["ff0000", "000000", "000000", "000000",
            "000000", "000000", "000000", "000000", "000000", "000000", "000000", "000000"]}]},
  "zero":  {"frames": [{"ms": 10, "fill": "ffffff"}, {"ms": 0, "fill": "ffffff"}]},
  "red-green": {"loop": true, "frames": [{"ms": 70, "fill": "ffff00"}]}
}})";

struct Recorder : corvane::AnimationListener {
    void onAnimationFinished(const char* name) override { add("finished " + std::string(name)); }
    void onAnimationStarted(const char* name) override { add("started " + std::string(name)); }
    void onAnimationStopped(const char* name) override { add("stopped " + std::string(name)); }
    void add(const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
    }
    Names taken() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    std::mutex mutex;
    Names events;
};

// The LED device is one per process and keeps the HAL's recording file of
// the root it was opened in, so the whole suite shares one root and each
// test reads the frames recorded since it began.
class Engine : public ::testing::Test {
protected:
    // Made on first use and removed when the process ends.
    static port::testing::TempRoot* sharedRoot() {
        static port::testing::TempRoot root("leds");
        static const bool written = [] {
            root.writeFile("/system/etc/led-resources/glowres_ring.json", kResources);
            return true;
        }();
        (void)written;
        return &root;
    }
    void SetUp() override {
        root_ = sharedRoot();
        base_ = port::led::readRecording().size();
    }
    std::vector<port::led::RecordedFrame> readRecording() const {
        auto frames = port::led::readRecording();
        frames.erase(frames.begin(), frames.begin() + static_cast<long>(std::min(base_, frames.size())));
        return frames;
    }

    // An engine on a clock the test moves.
    Leds& engine(const char* brightness = kBrightness) {
        leds_ = std::make_unique<Leds>("ring", brightness, [this] { return now_.load(); });
        leds_->add(recorder_);
        return *leds_;
    }
    static uint8_t redOf(const port::led::RecordedFrame& frame, size_t led = 0) { return frame.leds.at(led).red; }

    port::testing::TempRoot* root_ = nullptr;
    size_t base_ = 0;
    std::atomic<int64_t> now_{1000 * kMs};
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
    std::unique_ptr<Leds> leds_;
};

TEST_F(Engine, EmptyListWritesNothingAndSleepsUntilWoken) {
    Leds& leds = engine();
    EXPECT_EQ(leds.step(), Leds::kForever);
    EXPECT_TRUE(readRecording().empty());
}

TEST_F(Engine, SteppingFollowsFrameLengthsAndCarriesLateness) {
    Leds& leds = engine();
    ASSERT_EQ(leds.updateActiveAnimations({"red"}), 0);
    const int64_t start = now_;
    EXPECT_EQ(leds.step(), 100 * kMs);
    // 0.3 ms before the frame ends: the floor of 1 ms applies, the 0.7 ms
    // it adds is carried as drift.
    now_ = start + 100 * kMs - 300000;
    EXPECT_EQ(leds.step(), kMs);
    EXPECT_EQ(leds.drift(), 700000);
    // At the next step the drift is counted: 1.4 ms late into the blue frame.
    now_ = start + 100 * kMs + 700000;
    EXPECT_EQ(leds.step(), 50 * kMs - 1400000);
    EXPECT_EQ(leds.drift(), 0);
    // The blue frame runs from where the red one was due to end (100 ms),
    // so its lateness is not counted a second time: due at 150 ms.
    now_ = start + 150 * kMs;
    EXPECT_EQ(leds.step(), 100 * kMs);
    // Far overdue, 119.3 ms past the next red frame's due start (150 ms):
    // that red frame and 19.3 ms of the next blue one have passed.
    now_ = start + 269300000;
    EXPECT_EQ(leds.step(), 30700000);

    const auto frames = readRecording();
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(redOf(frames[0]), 255);
    EXPECT_EQ(redOf(frames[1]), 255);
    EXPECT_EQ(frames[2].leds[0].blue, 255);
    EXPECT_EQ(redOf(frames[3]), 255);
    EXPECT_EQ(redOf(frames[4]), 0);
    EXPECT_EQ(frames[4].leds[0].blue, 255);
}

TEST_F(Engine, FrameOfLengthZeroNeverReachesTheEngine) {
    Leds& leds = engine();
    ASSERT_EQ(leds.updateActiveAnimations({"green"}), 0);
    LogCapture log;
    EXPECT_EQ(leds.updateActiveAnimations({"green", "zero"}), -2);
    EXPECT_TRUE(log.contains("getResourcesForAnimations: animation zero not found")) << log.dump();
    EXPECT_TRUE(log.contains("updateActiveAnimations: Can't find resources for some animations"));
    EXPECT_EQ(leds.getActiveNames(), Names{"green"});
    EXPECT_EQ(leds.step(), 30 * kMs);  // the previous animation plays on
}

TEST(Compose, FrontToBackBlending) {
    struct Case {
        const char* what;
        corvane::RGB888 top, below;
        size_t visible;
        corvane::RGB888 expected;
    };
    const Case cases[] = {
        {"a fully bright LED hides the lower layer", {255, 0, 0}, {0, 200, 0}, 2, {255, 0, 0}},
        // 1 - 128/255 = 0.498...: 200 * 0.498 = 99.6, truncated.
        {"a half bright LED lets about half through", {128, 0, 0}, {0, 200, 0}, 2, {128, 99, 0}},
        {"a dark LED lets everything through", {0, 0, 0}, {10, 20, 30}, 2, {10, 20, 30}},
        {"only the visible frames are drawn", {0, 0, 0}, {10, 20, 30}, 1, {0, 0, 0}},
        {"the lower layer fills a channel up to 255 at most", {0, 0, 200}, {0, 0, 255}, 2, {0, 0, 255}},
    };
    for (const Case& c : cases) {
        AnimationFrame top(2), below(2), out(2);
        top[1] = c.top;
        below[1] = c.below;
        Leds::composeFrames({&top, &below}, out, c.visible);
        EXPECT_EQ(out[1].r, c.expected.r) << c.what;
        EXPECT_EQ(out[1].g, c.expected.g) << c.what;
        EXPECT_EQ(out[1].b, c.expected.b) << c.what;
        EXPECT_TRUE(out[0].isEmptyLed()) << c.what;
    }
}

TEST_F(Engine, TwoLayersAreComposedOneIsShownAsItIs) {
    Leds& leds = engine();
    ASSERT_EQ(leds.updateActiveAnimations({"half", "green"}), 0);
    EXPECT_EQ(leds.step(), 30 * kMs);  // the earliest frame end of both
    ASSERT_EQ(leds.updateActiveAnimations({"beam"}), 0);
    leds.onBeamEvent(3);
    leds.step();
    const auto frames = readRecording();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(redOf(frames[0]), 128);
    EXPECT_EQ(frames[0].leds[0].green, 99);
    EXPECT_EQ(frames[0].leds[0].brightness, 80);
    // A single frame keeps its beam offset.
    EXPECT_EQ(redOf(frames[1], 3), 255);
    EXPECT_EQ(redOf(frames[1], 0), 0);
}

TEST_F(Engine, PowerIsHeldWhileAnimatingAndReleasedWhenIdle) {
    ASSERT_TRUE(corvane::util::PowerResourceGuard::init("glowctl", 1));
    Leds& leds = engine();
    LogCapture log;
    leds.init(true);  // nothing to show: the thread waits without the resource
    ASSERT_TRUE(log.waitFor("Active Resources size is 0"));
    EXPECT_TRUE(eventually([] { return pwr_port_process_refcount() == 0; }));
    ASSERT_EQ(leds.updateActiveAnimations({"red"}), 0);  // 100 ms frames
    EXPECT_TRUE(eventually([] { return pwr_port_process_refcount() == 1; }));
    leds_.reset();
    EXPECT_EQ(pwr_port_process_refcount(), 0);
}

// Values a device's layer configuration gives its animations.
class EngineWithLayers : public Engine {
protected:
    void SetUp() override {
        Engine::SetUp();
        root_->writeFile("/system/etc/led-resources/leds_layers.json",
                         R"({"numberOfLayers": 2, "Layers": {"0": ["half", "fade"], "1": ["green"]}})");
        looper_.start();
        manager_ = std::make_shared<corvane::ConfigManager>(
            [this](const Names& names) {
                std::lock_guard<std::mutex> lock(mutex_);
                updates_.push_back(names);
                return 0;
            },
            &looper_);
        manager_->init(root_->at("/system/etc/led-resources/leds_layers.json"));
        engine().setConfigManager(manager_.get());
    }
    void TearDown() override {
        leds_.reset();
        manager_.reset();
    }
    bool managerSent(const Names& names) {
        return eventually([&] {
            std::lock_guard<std::mutex> lock(mutex_);
            return !updates_.empty() && updates_.back() == names;
        });
    }

    // What the manager's callback touches outlives the looper, whose end
    // waits for a callback still running: declared the other way round, a
    // late callback wrote into a record already destroyed.
    std::mutex mutex_;
    std::vector<Names> updates_;
    corvane::Looper looper_;
    std::shared_ptr<corvane::ConfigManager> manager_;
};

TEST_F(EngineWithLayers, OpaqueLayerHidesTheLayersBelow) {
    manager_->onAnimationStarted("half", 0, 1);
    ASSERT_EQ(leds_->updateActiveAnimations({"half", "green"}), 0);
    leds_->step();
    const auto frames = readRecording();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(redOf(frames[0]), 128);
    EXPECT_EQ(frames[0].leds[0].green, 0);
}

TEST_F(EngineWithLayers, BlankConstantFrameFinishesTheAnimation) {
    manager_->onAnimationStarted("fade", 1, 1);
    ASSERT_TRUE(managerSent({"fade"}));
    ASSERT_EQ(leds_->updateActiveAnimations({"fade"}), 0);
    LogCapture log;
    EXPECT_EQ(leds_->step(), 20 * kMs);
    EXPECT_FALSE(log.contains("Finished fade"));
    now_ += 20 * kMs;
    leds_->step();  // the last frame, dark and held
    EXPECT_TRUE(log.contains("Finished fade")) << log.dump();
    EXPECT_EQ(recorder_->taken(), (Names{"started fade", "finished fade"}));
    EXPECT_TRUE(managerSent({}));  // stopped through the layer configuration
    // The off animation is dark and constant too, but never finishes.
    ASSERT_EQ(leds_->updateActiveAnimations({}), 0);
    leds_->step();
    now_ += 1000 * kMs;
    leds_->step();
    EXPECT_EQ(log.count("Finished"), 1u);
}

TEST_F(Engine, CombinedResourceReplacesTheListWithoutStartedNotices) {
    Leds& leds = engine();
    ASSERT_EQ(leds.updateActiveAnimations({"red", "green"}), 0);
    EXPECT_EQ(leds.step(), 70 * kMs);
    EXPECT_EQ(leds.getActiveNames(), (Names{"red", "green"}));
    EXPECT_TRUE(recorder_->taken().empty());
    EXPECT_EQ(readRecording().at(0).leds[0].green, 255);
}

TEST_F(Engine, ReplacingStopsTheOldBeforeStartingTheNew) {
    Leds& leds = engine();
    ASSERT_EQ(leds.updateActiveAnimations({"red"}), 0);
    LogCapture log;
    ASSERT_EQ(leds.updateActiveAnimations({"green"}), 0);
    EXPECT_EQ(leds.updateActiveAnimations({"green"}), 0);  // no change, no notice
    EXPECT_EQ(recorder_->taken(), (Names{"started red", "stopped red", "started green"}));
    const std::string text = log.dump();
    ASSERT_NE(text.find("Stop  red"), std::string::npos) << text;
    EXPECT_LT(text.find("Stop  red"), text.find("Start green"));
    // An empty list plays the off animation.
    ASSERT_EQ(leds.updateActiveAnimations({}), 0);
    leds.step();
    const auto frames = readRecording();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].leds[0].red | frames[0].leds[0].green | frames[0].leds[0].blue, 0);
}

TEST_F(Engine, BeamIndexWakesOnceAndNotForTheOffAnimation) {
    Leds& leds = engine();
    LogCapture log;
    leds.onBeamEvent(2);  // nothing active
    EXPECT_EQ(leds.getBeamIndex(), 2);
    ASSERT_EQ(leds.updateActiveAnimations({"beam"}), 0);
    leds.onBeamEvent(4);
    leds.onBeamEvent(4);
    EXPECT_EQ(log.count("Notifying AnimationThread"), 1u) << log.dump();
    EXPECT_EQ(log.count("Received beam index is same as previous beam index, ignoring event"), 1u);
    EXPECT_TRUE(log.contains("No active resource ignoring beam index event"));
    ASSERT_EQ(leds.updateActiveAnimations({}), 0);
    leds.onBeamEvent(5);
    EXPECT_EQ(leds.getBeamIndex(), 5);
    EXPECT_TRUE(log.contains("Off animation is playing, no need to play beam index event"));
    EXPECT_EQ(log.count("Notifying AnimationThread"), 1u);
}

TEST_F(Engine, BrightnessPropertyAtStart) {
    {
        LogCapture log;
        engine(kUnsetBrightness);
        EXPECT_TRUE(log.contains("Could not find brightness setting, using default")) << log.dump();
        EXPECT_EQ(property_get_int32(kUnsetBrightness, -1), 80);
    }
    property_set(kBrightness, "35");
    leds_.reset();
    engine().updateActiveAnimations({"red"});
    leds_->step();
    EXPECT_EQ(readRecording().at(0).leds[0].brightness, 35);
}

TEST_F(Engine, ThreadOffAfterRestartRendersAtOnceAndStops) {
    Leds& leds = engine();
    leds.init(false);
    ASSERT_TRUE(eventually([this] { return readRecording().size() == 1; }));
    EXPECT_EQ(redOf(readRecording()[0]), 0);
    leds.init(false);  // a second start keeps the one thread
    ASSERT_EQ(leds.updateActiveAnimations({"red"}), 0);
    ASSERT_TRUE(eventually([this] {
        const auto frames = readRecording();
        return !frames.empty() && frames.back().leds[0].red == 255;
    }));
    LogCapture log;
    leds.stopAnimationThreads();
    EXPECT_TRUE(log.contains("stopAnimationThreads"));
    const size_t written = readRecording().size();
    leds.wake();
    EXPECT_EQ(readRecording().size(), written);
}

TEST_F(Engine, FirstLaunchKeepsTheBootPatternUntilAnAnimationStarts) {
    LogCapture log;
    Leds& leds = engine();
    leds.init(true);
    EXPECT_TRUE(log.waitFor("Active Resources size is 0")) << log.dump();
    EXPECT_TRUE(readRecording().empty());
    ASSERT_EQ(leds.updateActiveAnimations({"green"}), 0);
    EXPECT_TRUE(eventually([this] { return !readRecording().empty(); }));
    leds_.reset();
    EXPECT_TRUE(log.contains("~Leds done"));
}

}  // namespace
