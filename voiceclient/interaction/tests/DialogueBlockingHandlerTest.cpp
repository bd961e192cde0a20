// Taps and failed wake words under each blocking condition. Entering a
// condition stops the activities on the handler's thread after every task
// queued before it, so the stop count also marks when earlier responses
// are complete.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "ujo_metric_reader.h"
#include "vantor/interaction/DialogueBlockingHandler.h"
#include "vantorutil/MetricsQueue.h"

namespace corvane {
namespace vantorApp {
namespace {

using port::testing::eventually;
using Strings = std::vector<std::string>;
using blocking::BlockCondition;

struct Stopper : ForegroundActivityStopper {
    void stopForeground() override { ++stops; }
    std::atomic<int> stops{0};
};

class Recorder : public DialogueBlockingObserver {
public:
    void onBlockedByUpdate() override { add("update"); }
    void onBlockedByDay0OtaTimeout() override { add("day0Timeout"); }
    void onBlockedByDay0OtaPause() override { add("day0Pause"); }
    void onBlockedByDay0OtaFailure() override { add("day0Failure"); }
    void onBlockedByAssetDownload() override { add("assetDownload"); }
    void onWakewordFailedNotBlocked() override { add("notBlocked"); }
    Strings take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        Strings out;
        out.swap(m_calls);
        return out;
    }

private:
    void add(const std::string& call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
    }
    std::mutex m_mutex;
    Strings m_calls;
};

class DialogueBlockingHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        handler = DialogueBlockingHandler::create(stopper);
        ASSERT_TRUE(handler);
        handler->addObserver(recorder);
    }
    // The handler's records reach the metrics files on the process's
    // metrics queue: they are all written before the root goes, or a late
    // one would make its folders anew and leave them behind.
    void TearDown() override {
        handler.reset();
        EXPECT_TRUE(util::waitForQueuedMetrics(port::testing::scaled(port::testing::kDefaultWait)));
    }
    // Applies `condition` and waits until it is in force.
    void enter(BlockCondition condition) {
        const int before = stopper->stops;
        handler->enterBlockMode(condition);
        ASSERT_TRUE(eventually([&] { return stopper->stops == before + 1; }));
    }
    // What the observers heard once every queued response has run.
    Strings heard() {
        enter(blocking::NOT_BLOCKED);
        return recorder->take();
    }
    // The counters of the button records once every one of `expected` holds
    // its value: the records reach the file in no fixed order.
    std::map<std::string, int64_t> counted(const std::map<std::string, int64_t>& expected) {
        std::map<std::string, int64_t> out;
        EXPECT_TRUE(eventually([&] {
            out.clear();
            for (const auto& event : port::metrics::readQmetEvents()) {
                if (event.source != "buttons") continue;
                for (const auto& c : event.counters) out[c.first] += c.second;
                const auto press = event.strings.find("buttonPress");
                EXPECT_TRUE(press != event.strings.end() && press->second == "uber");
            }
            for (const auto& entry : expected) {
                const auto found = out.find(entry.first);
                if (found == out.end() || found->second != entry.second) return false;
            }
            return true;
        }));
        return out;
    }

    port::testing::TempRoot root{"dbh"};
    port::testing::LogCapture log;
    std::shared_ptr<Stopper> stopper = std::make_shared<Stopper>();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<DialogueBlockingHandler> handler;
};

TEST_F(DialogueBlockingHandlerTest, NoHandlerWithoutTheInteractionManager) {
    EXPECT_FALSE(DialogueBlockingHandler::create(nullptr));
    EXPECT_TRUE(log.containsAll({"createFailed", "nullInteractionManager"}));
}

TEST_F(DialogueBlockingHandlerTest, ATapIsAnsweredByTheCondition) {
    const struct {
        int condition;
        bool blocked;
        Strings heard;
    } rows[] = {
        {blocking::NOT_BLOCKED, false, {}},
        {blocking::DEVICE_INITIATED_BLOCK, false, {}},
        {blocking::OTA_BLOCK, true, {"update"}},
        {blocking::KIVS_BLOCK, true, {"assetDownload"}},
        {blocking::DAY0_OTA_TIMEDOUT_BLOCK, true, {"day0Timeout"}},
        {blocking::DAY0_OTA_PAUSED_BLOCK, true, {"day0Pause"}},
        {blocking::DAY0_OTA_FAILED_BLOCK, true, {"day0Failure"}},
        {blocking::UIO_BLOCK, true, {"update"}},
        {blocking::QVX_CONNECTING_BLOCK, true, {}},
        {blocking::DEVICE_STANDBY_BLOCK, true, {}},
        {10, false, {}},
        {-1, false, {}},
    };
    for (const auto& row : rows) {
        enter(static_cast<BlockCondition>(row.condition));
        EXPECT_EQ(handler->isTapBlocked(), row.blocked) << row.condition;
        EXPECT_EQ(heard(), row.heard) << row.condition;
    }
    // Each entered condition stopped the activities once, and so did each
    // return to NOT_BLOCKED.
    EXPECT_EQ(stopper->stops, 24);
    const auto counters = counted(
        {{"uberButtonBlockedByDay0OTA", 3}, {"speechRecognizedBlockedByUio", 2}, {"uberButtonBlockedByKIVSDownload", 1}});
    EXPECT_EQ(counters.count("wakewordFailedNotBlocked"), 0u);
    EXPECT_TRUE(log.contains("tapToStart blocked by replay earcon event for downloading assets.", 3));
    EXPECT_TRUE(log.contains("tapToStart blocked by Day-0 OTA network failure.", 3));
}

TEST_F(DialogueBlockingHandlerTest, AFailedWakeWordIsAnsweredByTheCondition) {
    const struct {
        int condition;
        Strings heard;
    } rows[] = {
        {blocking::NOT_BLOCKED, {"notBlocked"}},
        {blocking::DEVICE_INITIATED_BLOCK, {}},
        {blocking::OTA_BLOCK, {}},
        {blocking::KIVS_BLOCK, {}},
        {blocking::DAY0_OTA_TIMEDOUT_BLOCK, {"day0Timeout"}},
        {blocking::DAY0_OTA_PAUSED_BLOCK, {}},
        {blocking::DAY0_OTA_FAILED_BLOCK, {"day0Failure"}},
        {blocking::UIO_BLOCK, {"update"}},
        {blocking::QVX_CONNECTING_BLOCK, {}},
        {blocking::DEVICE_STANDBY_BLOCK, {}},
    };
    for (const auto& row : rows) {
        enter(static_cast<BlockCondition>(row.condition));
        handler->onWakewordFailed();
        EXPECT_EQ(heard(), row.heard) << row.condition;
    }
    counted({{"wakewordFailedNotBlocked", 1}, {"uberButtonBlockedByDay0OTA", 2}, {"speechRecognizedBlockedByUio", 1}});
    EXPECT_TRUE(log.contains("speechRecognized failed for no reason.", 3));
}

// Leaving a condition stops nothing and unblocks taps; an interaction
// manager that is gone only skips the stop.
TEST_F(DialogueBlockingHandlerTest, ExitUnblocksAndAGoneManagerIsSkipped) {
    enter(blocking::OTA_BLOCK);
    handler->exitBlockMode();
    enter(blocking::NOT_BLOCKED);  // after the exit on the handler's thread
    EXPECT_FALSE(handler->isTapBlocked());
    EXPECT_EQ(stopper->stops, 2);

    auto alone = DialogueBlockingHandler::create(std::make_shared<Stopper>());  // gone at once
    ASSERT_TRUE(alone);
    alone->addObserver(recorder);
    alone->enterBlockMode(blocking::KIVS_BLOCK);
    EXPECT_TRUE(eventually([&] { return alone->isTapBlocked(); }));
    EXPECT_TRUE(eventually([&] { return recorder->take().size() == 1; }));
}

}  // namespace
}  // namespace vantorApp
}  // namespace corvane
