// Layer configuration: what each layer shows as animations start and stop,
// the list the engine receives, and malformed files.
#include <gtest/gtest.h>

#include <cutils/properties.h>
#include <port/testing/eventually.h>
#include <port/testing/log_capture.h>
#include <port/testing/temp_root.h>

#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "ConfigManager.h"

namespace {

using corvane::ConfigManager;
using corvane::Looper;
using port::testing::eventually;
using port::testing::LogCapture;
using Names = std::vector<std::string>;

// Only layers 0 and 1 count, because numberOfLayers is 2, so "z" in layer 2 is never known. "a"
// stands in both counted layers on purpose. The order inside a layer is its ranking: an earlier
// name hides a later one.
const char* const kLayers = R"({"numberOfLayers": 2,
  "Layers": {"0": ["a", "b", "anim_start_phase2"], "1": ["x", "y", "a"], "2": ["z"]}})";

// Start and stop notices go to the manager, which works out what each layer shows and passes the
// list on through looper_ to the callback that fills updates_. The manager's own state can
// therefore be checked at once, while the engine's list has to be waited for.
class Layers : public ::testing::Test {
protected:
    void SetUp() override {
        root_.writeFile("/system/etc/led-resources/layer_config.json", kLayers);
        looper_.start();
    }
    // The manager holds a pointer to looper_, which is declared last and so destroyed first.
    // Dropping the manager here keeps it from outliving the looper.
    void TearDown() override { manager_.reset(); }

    ConfigManager& manager(const std::string& file = "layer_config.json") {
        // Each call replaces the previous manager, so a reference returned earlier must not be
        // used after it.
        manager_ = std::make_shared<ConfigManager>(
            [this](const Names& names) {
                std::lock_guard<std::mutex> lock(mutex_);
                updates_.push_back(names);
                return status_;
            },
            &looper_);
        // The result of init() is not looked at, so tests with malformed files can go on and see
        // how the manager behaves afterwards.
        manager_->init(root_.at("/system/etc/led-resources/" + file));
        return *manager_;
    }
    // The list the engine received last, once the looper has run the update.
    bool engineShows(const Names& expected) {
        return eventually([&] {
            std::lock_guard<std::mutex> lock(mutex_);
            // Only the last update is compared, so lists sent in between may be passed over. An
            // expected empty list still needs an update to have arrived: having received nothing
            // is not the same as having been told to show nothing.
            return !updates_.empty() && updates_.back() == expected;
        });
    }
    size_t updateCount() {
        std::lock_guard<std::mutex> lock(mutex_);
        return updates_.size();
    }
    std::string readNode(const std::string& devicePath) {
        std::stringstream text;
        // The file is opened anew for each read, so a value written in between is seen. A missing
        // file gives an empty string.
        text << std::ifstream(root_.at(devicePath)).rdbuf();
        return text.str();
    }

    port::testing::TempRoot root_{"layers"};
    std::mutex mutex_;
    std::vector<Names> updates_;
    int status_ = 0;
    std::shared_ptr<ConfigManager> manager_;
    Looper looper_;
};

TEST_F(Layers, LayerShowsItsBestPlacedActiveAnimation) {
    ConfigManager& m = manager();
    struct Step {
        bool start;
        const char* name;
        Names shown;
    };
    // In layer 0, b shows until a starts, because a is listed first, and b returns when a stops.
    // In layer 1, x hides y in the same way. "a" is counted in layer 0 only, so it never competes
    // with x or y.
    const std::vector<Step> steps = {
        {true, "b", {"b"}},        {true, "a", {"a"}}, {false, "a", {"b"}},
        {true, "a", {"a"}},        {false, "b", {"a"}},  // the layer keeps showing a
        {true, "y", {"a", "y"}},   {true, "x", {"a", "x"}}, {false, "a", {"x"}},
        {false, "x", {"y"}},       {false, "y", {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.start ? "start " : "stop ") + s.name);
        if (s.start) {
            m.onAnimationStarted(s.name, 0, 1);
        } else {
            m.onAnimationStopped(s.name);
        }
        EXPECT_EQ(m.getActiveAnimations(), s.shown);
        // Where a step leaves the list as it was, such as stopping the hidden b, the update from
        // an earlier step already satisfies this.
        EXPECT_TRUE(engineShows(s.shown));
    }
}

TEST_F(Layers, UnknownNamesAndLayersBeyondTheCountAreIgnored) {
    LogCapture log;
    ConfigManager& m = manager();
    // "a" listed twice keeps its first place; "z" sits in a layer beyond the count.
    EXPECT_EQ(m.names(), (Names{"a", "b", "anim_start_phase2", "x", "y", "a"}));
    m.onAnimationStarted("z", 0, 0);
    m.onAnimationStopped("q");
    EXPECT_TRUE(log.contains("onAnimationStarted for unknown animation z ignored.")) << log.dump();
    EXPECT_TRUE(log.contains("onAnimationStopped for unknown animation q ignored."));
    EXPECT_EQ(updateCount(), 0u);
    // An unknown name answers 1 to both questions, while a known one that was never started
    // answers -1 for pass-through. The zeros after the start below can therefore only come from
    // that start.
    EXPECT_EQ(m.getPassThrough("z"), 1);
    EXPECT_EQ(m.getFinishOnBlank("z"), 1);
    EXPECT_EQ(m.getPassThrough("a"), -1);
    m.onAnimationStarted("a", 0, 0);
    EXPECT_EQ(m.getPassThrough("a"), 0);
    EXPECT_EQ(m.getFinishOnBlank("a"), 0);
    m.onAnimationStopped("a");
    EXPECT_EQ(m.getFinishOnBlank("a"), 0);  // kept while inactive
}

TEST_F(Layers, FirstStartEndsTheBootAnimationOnce) {
    const std::string node = "/sys/bus/i2c/devices/0-003f/boot_animation";
    root_.writeFile(node, "1\n");
    ConfigManager& m = manager();
    m.onAnimationStarted("b", 0, 1);
    EXPECT_EQ(readNode(node), "0\n");
    // The node is set back to 1 so that a second write by the manager would show. Neither another
    // animation nor a stop and a new start may bring one.
    root_.writeFile(node, "1\n");
    m.onAnimationStarted("a", 0, 1);
    m.onAnimationStopped("a");
    m.onAnimationStarted("a", 0, 1);
    EXPECT_EQ(readNode(node), "1\n");
}

TEST_F(Layers, Phase2SetsTheStartPropertyEachTime) {
    ConfigManager& m = manager();
    for (int round = 0; round < 2; ++round) {
        // Setting the property back to 0 in each round proves that the 1 read below was written by
        // this round's start.
        ASSERT_EQ(property_set("com.corvane.vantor.VANTOR_START", "0"), 0);
        m.onAnimationStarted("anim_start_phase2", 0, 1);
        char value[92] = {};
        property_get("com.corvane.vantor.VANTOR_START", value, "");
        EXPECT_STREQ(value, "1");
        m.onAnimationStopped("anim_start_phase2");
    }
}

TEST_F(Layers, FailedEngineUpdateIsLoggedAndStateKept) {
    LogCapture log;
    ConfigManager& m = manager();
    // The callback returns this to the looper's task, so it has to be set before the notice that
    // causes the update.
    status_ = -2;
    m.onAnimationStarted("b", 0, 1);
    // The failure is logged when the looper runs the update, after onAnimationStarted may have
    // returned, hence the wait.
    EXPECT_TRUE(log.waitFor("updateLeds:updateActiveAnimations failed: status = -2")) << log.dump();
    EXPECT_EQ(m.getActiveAnimations(), Names{"b"});
}

TEST_F(Layers, DumpListsEachLayer) {
    ConfigManager& m = manager();
    m.onAnimationStarted("a", 0, 1);
    LogCapture log;
    m.dumpState();
    EXPECT_TRUE(log.contains("Number of layers=2"));
    EXPECT_TRUE(log.contains("Layer 0: a(active)\tb(inactive)\tanim_start_phase2(inactive)\t")) << log.dump();
}

TEST_F(Layers, MalformedFilesShowNothing) {
    struct Case {
        const char* name;
        const char* text;
        const char* line;
    };
    // Each case has its own message, and the general one follows it. In the last two layer cases a
    // valid "a" comes before the fault, yet names() must be empty: a file is taken whole or not at
    // all.
    const std::vector<Case> cases = {
        {"not json", "{", "Failed to parse the Led Config file"},
        {"no count", R"({"Layers": {"0": ["a"]}})", "Failed to get number of layers"},
        {"no layers", R"({"numberOfLayers": 1, "Layers": []})", "Failed to get the layers"},
        {"layer not array", R"({"numberOfLayers": 2, "Layers": {"0": ["a"], "1": "b"}})",
         "Layer is not an array, exiting"},
        {"name not string", R"({"numberOfLayers": 1, "Layers": {"0": ["a", 3]}})", "Animation name is not a string"},
        {"missing file", nullptr, "Failed to parse the Led Config file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.text) root_.writeFile("/system/etc/led-resources/bad.json", c.text);
        LogCapture log;
        // The capture has to exist before this call, because init() parses the file and logs
        // inside it.
        ConfigManager& m = manager(c.text ? "bad.json" : "none.json");
        EXPECT_TRUE(log.contains(c.line)) << log.dump();
        EXPECT_TRUE(log.contains("Failed to parse config file"));
        EXPECT_TRUE(m.names().empty());
        m.onAnimationStarted("a", 0, 1);  // names of a discarded layer lead nowhere
        EXPECT_TRUE(m.getActiveAnimations().empty());
    }
    // The count covers all cases together, as updates_ belongs to the fixture and not to one
    // manager.
    EXPECT_EQ(updateCount(), 0u);
}

}  // namespace

namespace {

// Tasks posted before start() are kept and then run in the order they were posted.
TEST(LooperTest, RunsTasksInOrderWithoutThePrivilegeForItsPriority) {
    port::testing::LogCapture log;
    std::mutex mutex;
    std::vector<int> ran;
    {
        corvane::Looper looper;
        for (int i = 0; i < 5; ++i) {
            // The index is captured by value, as the loop has moved on by the time the task runs.
            looper.post([&, i] {
                std::lock_guard<std::mutex> lock(mutex);
                ran.push_back(i);
            });
        }
        looper.start();
        EXPECT_TRUE(port::testing::eventually([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return ran.size() == 5;
        }));
    }
    // The looper is gone at the end of the inner block, so no task can touch the vector and it is
    // read without the lock.
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
    // Root may raise its own priority, so the message is expected only for other users.
    if (geteuid() != 0) {
        EXPECT_TRUE(log.contains("Could not set the looper's nice value -10")) << log.dump();
    }
}

}  // namespace
