// The software update controller against an update daemon
// "com.zephan.OTAUpdate" in another process, whose property writes it
// prints; the controller's waits pass on the test's clock.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/session.h"
#include "port/testing/temp_root.h"
#include "ujo_metric_reader.h"
#include "vantor/connectivity/SoftwareUpdateController.h"
#include "vantorutil/TaskClock.h"
#include "vantorutil/VipcWrapper.h"

namespace corvane {
namespace vantorApp {
namespace {

using port::testing::eventually;
using port::testing::ProgramSession;
using Strings = std::vector<std::string>;
using Mode = SoftwareUpdateController::UpdateMode;

// Every call of the controller's collaborators, in order.
struct Calls {
    // The lock is needed because calls arrive from the test's thread, from the executor's worker
    // when the user update block falls due, and from the delivery of daemon events.
    void add(const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex);
        list.push_back(call);
    }
    bool any() {
        std::lock_guard<std::mutex> lock(mutex);
        return !list.empty();
    }
    // Takes the list and empties it in one step, so each expectation covers only the calls made
    // since the previous one.
    Strings take() {
        std::lock_guard<std::mutex> lock(mutex);
        Strings out;
        out.swap(list);
        return out;
    }
    std::mutex mutex;
    Strings list;
};

struct Arbitrator : UXEventRaiserInterface {
    explicit Arbitrator(Calls& calls) : calls(calls) {}
    void raiseUXEvent(const std::string& name) override { calls.add("raise " + name); }
    void retractUXEvent(const std::string& name) override { calls.add("retract " + name); }
    void clearAllUXEvents() override { calls.add("clearAll"); }
    Calls& calls;
};

// Writes to the same list as the arbitrator, so a test can check that an indication is raised
// before the block mode changes. Conditions are recorded by name, as in "block UIO_BLOCK".
struct Blocking : BlockModeSetterInterface {
    explicit Blocking(Calls& calls) : calls(calls) {}
    void setBlockMode(blocking::BlockCondition condition) override {
        calls.add("block " + blocking::blockConditionToString(condition));
    }
    Calls& calls;
};

// Time passes only in the controller's sleeps, each one recorded.
struct TestClock : SoftwareUpdateController::Clock {
    std::chrono::steady_clock::time_point now() override { return at; }
    // Returns at once after moving the time on. The durations are kept in milliseconds, so a test
    // can check both the number of waits and their length.
    void sleepFor(std::chrono::milliseconds duration) override {
        at += duration;
        sleeps.push_back(duration.count());
    }
    std::chrono::steady_clock::time_point at{};
    std::vector<int64_t> sleeps;
};

class SoftwareUpdateControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The daemon runs in its own process, so its READY line is awaited before anything is
        // built that talks to it.
        ASSERT_EQ(daemon.waitFor("READY"), "READY");
        vipc = util::VipcWrapper::getInstance("com.corvane.vantor");
        ASSERT_TRUE(vipc && vipc->initServer(10));
        executor = util::ScheduledExecutor::create(taskClock);
        // The two numbers allow 15 polls 500 ms apart, 7.5 s on the test clock for an ordinary
        // check. The controller's waits use that clock, while its delayed tasks run on the
        // executor's separate task clock.
        controller = SoftwareUpdateController::create(vipc, executor, std::make_shared<Blocking>(calls),
                                                      std::make_shared<Arbitrator>(calls), 15,
                                                      std::chrono::milliseconds(500), clock);
        ASSERT_TRUE(controller);
    }
    // Waiting for the reply makes sure that the daemon has taken over the new value before the
    // test lets the controller read it.
    void own(const std::string& line) {
        ASSERT_TRUE(daemon.send(line));
        ASSERT_EQ(daemon.waitFor("OWN"), "OWN 1");
    }
    // The daemon's lines about writes since the last call.
    Strings writes() {
        // The daemon prints its lines in order, so once these two writes are acknowledged every
        // earlier write is in the list as well. The second one puts the marker back to its
        // starting value.
        own("set marker 1");
        own("set marker 0");
        Strings out;
        // Starts where the last call stopped. Only accepted and refused writes are kept; replies
        // such as "OWN 1" and the marker's own lines are left out.
        for (size_t i = seen; i < daemon.lines().size(); ++i) {
            const std::string& line = daemon.lines()[i];
            if ((line.rfind("SET ", 0) == 0 || line.rfind("REFUSED ", 0) == 0) && line.find("marker") == std::string::npos)
                out.push_back(line);
        }
        seen = daemon.lines().size();
        return out;
    }
    // Moves the task clock on and waits until everything due by then has run:
    // a marker task due last runs after them on the one worker.
    void advanceAndSettle(std::chrono::milliseconds by) {
        taskClock->advance(by);
        std::atomic<bool> ran{false};
        auto marker = executor->createTask(std::chrono::milliseconds(1), [&] { ran = true; });
        // Each call thus moves the clock by one millisecond more than it was asked to. Tests that
        // stop just short of a deadline have to allow for it.
        taskClock->advance(std::chrono::milliseconds(1));
        ASSERT_TRUE(eventually([&] { return ran.load(); }));
    }
    int64_t counted(const std::string& counter) {
        int64_t total = 0;
        for (const auto& event : port::metrics::readQmetEvents())
            if (event.source == "SoftwareUpdateController")
                for (const auto& c : event.counters)
                    if (c.first == counter) total += c.second;
        return total;
    }

    // Declared first, so the temporary root is in place before the other members are built and is
    // removed after they are gone.
    port::testing::TempRoot root{"ota"};
    port::testing::LogCapture log;
    // The starting values matter: isUpdateAvailable at 0 is read as no answer yet, and an empty
    // updateVersion means that no update is in progress.
    ProgramSession daemon{UX_PEER,
                          {"vipc", "com.zephan.OTAUpdate", "str:updateVersion=", "int:checkForUpdates=-1",
                           "int:isUpdateAvailable=0", "int:startUpdate=-1", "int:marker=0"}};
    size_t seen = 0;
    Calls calls;
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    std::shared_ptr<util::ManualTaskClock> taskClock = std::make_shared<util::ManualTaskClock>();
    std::shared_ptr<util::ScheduledExecutor> executor;
    std::shared_ptr<util::VipcWrapper> vipc;
    // Declared last, so the fixture lets go of the controller before the wrapper, the executor and
    // the daemon that it works with.
    std::shared_ptr<SoftwareUpdateController> controller;
};

TEST_F(SoftwareUpdateControllerTest, ChecksPollTheDaemonUpToTheirLimit) {
    // Never answered: 15 polls 500 ms apart, then failed; the indication lasts
    // at least 3 s (here the polls took longer).
    EXPECT_EQ(controller->checkForUpdate(), 3);
    EXPECT_EQ(writes(), Strings{"SET checkForUpdates 0"});
    EXPECT_EQ(clock->sleeps, std::vector<int64_t>(15, 500));
    EXPECT_EQ(calls.take(), (Strings{"raise ota-check", "retract ota-check"}));

    // The day-zero check polls 110 times.
    clock->sleeps.clear();
    // The argument selects the kind of check and is also the value written to the daemon. 110
    // polls at 500 ms make 55 s of test time, which pass at once.
    EXPECT_EQ(controller->checkForUpdates(1), 3);
    EXPECT_EQ(writes(), Strings{"SET checkForUpdates 1"});
    EXPECT_EQ(clock->sleeps.size(), 110u);

    // Answers of the daemon.
    for (const auto& row : std::vector<std::pair<int, int>>{{3, 0}, {4, 2}, {2, 3}}) {
        own("set isUpdateAvailable " + std::to_string(row.first));
        clock->sleeps.clear();
        EXPECT_EQ(controller->checkForUpdates(0), row.second) << row.first;
        EXPECT_TRUE(clock->sleeps.empty());
    }
    // Five checks have run by now, but exactly one of them may add to this counter.
    EXPECT_TRUE(eventually([&] { return counted("checkForUpdates") == 1; }));

    // A refused write is tried again at the next poll, which it used up.
    own("set isUpdateAvailable 4");
    ASSERT_TRUE(daemon.send("refuse checkForUpdates 1"));
    ASSERT_EQ(daemon.waitFor("REFUSING"), "REFUSING 1");
    // Discards the writes of the checks above, so the next expectation sees only those of the
    // refused check.
    writes();
    clock->sleeps.clear();
    EXPECT_EQ(controller->checkForUpdates(0), 2);
    EXPECT_EQ(writes(), (Strings{"REFUSED checkForUpdates 0", "SET checkForUpdates 0"}));
    // The first poll went to the refused write and was followed by one wait. The second write was
    // accepted and found the answer 4 already there.
    EXPECT_EQ(clock->sleeps, std::vector<int64_t>{500});

    // An update in progress: no check, the indication still held 3 s.
    own("setstr updateVersion 4711");
    clock->sleeps.clear();
    // With no polls to fill the time, the whole 3 s are slept in one piece. In the first check 15
    // polls had already taken 7.5 s, so nothing was added.
    EXPECT_EQ(controller->checkForUpdate(), 1);
    EXPECT_EQ(writes(), Strings{});
    EXPECT_EQ(clock->sleeps, std::vector<int64_t>{3000});
}

TEST_F(SoftwareUpdateControllerTest, RunningVersionAgainstTheGivenOne) {
    const struct {
        const char* running;
        const char* given;
        bool differs;
    } rows[] = {{"123", "0123", false}, {"0", "0", false}, {"123", "124", true},    {"123", "", true},
                {"abc", "0", false},     {"", "1", true},   {"4294967419", "123", false}};
    for (const auto& row : rows) {
        // An empty running version is played by a file without the key, not by a key with an empty
        // value.
        if (*row.running)
            root.writeFile("/devinfo.json", std::string("{\"1\":\"") + row.running + "\"}");
        else
            root.writeFile("/devinfo.json", "{}");
        EXPECT_EQ(controller->getUpdateStatus(row.given), row.differs) << row.running << " " << row.given;
    }
    EXPECT_TRUE(log.contains("Failed to get Software Version. return value=-1"));
    EXPECT_TRUE(log.contains("Empty update"));
}

TEST_F(SoftwareUpdateControllerTest, StatusesReachTheBlockingModeAndTheUserUpdateBlock) {
    own("setstr updateVersion 9.1");
    EXPECT_EQ(controller->getUpdateInProgress(), "");  // no user update: the daemon is not asked
    EXPECT_EQ(controller->applyUpdate(), "9.1");
    EXPECT_EQ(writes(), Strings{"SET startUpdate 0"});
    EXPECT_EQ(controller->getUpdateInProgress(), "9.1");
    // 9 s after the start the device is blocked for the user update, not before.
    advanceAndSettle(SoftwareUpdateController::USER_UPDATE_BLOCK_DELAY - std::chrono::milliseconds(2));
    EXPECT_EQ(calls.take(), Strings{});
    advanceAndSettle(std::chrono::milliseconds(1));
    EXPECT_EQ(calls.take(), Strings{"block UIO_BLOCK"});

    // A failed user update ends its mode, while the day-zero mode survives every status, so later
    // ones are still handled as day-zero. Values without a meaning, such as 5 and -2, cause no
    // call at all.
    const struct {
        Mode mode;
        int status;
        Strings expected;
        Mode after;
    } rows[] = {
        {Mode::USER_INITIATED, 0, {"raise anim_start_error_short", "block NOT_BLOCKED"}, Mode::NONE},
        {Mode::USER_INITIATED, 2, {"raise anim_start_error_short", "block NOT_BLOCKED"}, Mode::NONE},
        {Mode::DAY_ZERO, 0, {"raise anim_start_error_short", "raise error-dayzerootatimeout", "block DAY0_OTA_TIMEDOUT_BLOCK"}, Mode::DAY_ZERO},
        {Mode::DAY_ZERO, 1, {"raise anim_start_error_short", "raise error-dayzerootapause", "block DAY0_OTA_PAUSED_BLOCK"}, Mode::DAY_ZERO},
        {Mode::DAY_ZERO, 2, {"raise anim_start_error_short", "raise error-dayzerootafail", "block DAY0_OTA_FAILED_BLOCK"}, Mode::DAY_ZERO},
        {Mode::DAY_ZERO, 3, {"clearAll", "block OTA_BLOCK"}, Mode::DAY_ZERO},
        {Mode::DAY_ZERO, -1, {"block NOT_BLOCKED"}, Mode::DAY_ZERO},
        {Mode::DAY_ZERO, 5, {}, Mode::DAY_ZERO},
        {Mode::DAY_ZERO, -2, {}, Mode::DAY_ZERO},
    };
    for (const auto& row : rows) {
        // The mode is set anew for each row, since a user update's failure has just reset it to
        // NONE. The calls this makes are thrown away; the task clock stands still, so no delayed
        // block can slip in.
        controller->applyUpdate(row.mode);
        calls.take();
        controller->onOtaStatusChanged(row.status);
        EXPECT_EQ(calls.take(), row.expected) << row.status;
        EXPECT_EQ(controller->updateMode(), row.after) << row.status;
    }
    // Drops the start writes made by the loop.
    writes();
    // Status 2 parked the user-update block; status 0 leaves it armed.
    controller->applyUpdate();
    controller->onOtaStatusChanged(2);
    calls.take();
    // Twice the delay leaves no doubt that the block was parked and not merely late. Blocks armed
    // by the loop's user updates would show up here as well.
    advanceAndSettle(SoftwareUpdateController::USER_UPDATE_BLOCK_DELAY * 2);
    EXPECT_EQ(calls.take(), Strings{});
    controller->applyUpdate();
    controller->onOtaStatusChanged(0);
    calls.take();
    advanceAndSettle(SoftwareUpdateController::USER_UPDATE_BLOCK_DELAY);
    EXPECT_EQ(calls.take(), Strings{"block UIO_BLOCK"});

    // A refused start parks the block and keeps the mode.
    ASSERT_TRUE(daemon.send("refuse startUpdate 1"));
    ASSERT_EQ(daemon.waitFor("REFUSING"), "REFUSING 1");
    // The empty result reports the refused write. The mode stays USER_INITIATED, so the next call
    // still asks the daemon and gets its 9.1.
    EXPECT_EQ(controller->applyUpdate(), "");
    EXPECT_EQ(controller->updateMode(), Mode::USER_INITIATED);
    EXPECT_EQ(controller->getUpdateInProgress(), "9.1");
    advanceAndSettle(SoftwareUpdateController::USER_UPDATE_BLOCK_DELAY * 2);
    EXPECT_EQ(calls.take(), Strings{});
}

// The update daemon's status events reach the controller through the
// registry; a status that is not an integer is dropped.
TEST_F(SoftwareUpdateControllerTest, StatusEventsFromTheDaemonThroughTheRegistry) {
    EXPECT_FALSE(OtaObserverRegistry::create(nullptr));
    auto registry = OtaObserverRegistry::create(vipc);
    ASSERT_TRUE(registry);
    registry->addObserver(controller);
    // The first event carries a string and the second no argument at all, so both are dropped. The
    // valid one comes last: once its calls have arrived, the bad ones have been handled and the
    // log can be counted.
    for (const char* line : {"event otaUpdateStatusChanged s:three", "event otaUpdateStatusChanged",
                             "event otaUpdateStatusChanged i:3"}) {
        ASSERT_TRUE(daemon.send(line));
        ASSERT_EQ(daemon.waitFor("SENT"), "SENT 1") << line;
    }
    // The event is delivered from outside the test's thread, so the list is read under its lock.
    // Waiting for both calls keeps take() from returning only the first.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(calls.mutex);
        return calls.list.size() == 2;
    }));
    EXPECT_EQ(calls.take(), (Strings{"clearAll", "block OTA_BLOCK"}));
    EXPECT_EQ(log.count("otaStatusChangedCallbackFailed"), 2u);
}

// Runs without the fixture and its daemon process, because creation has to fail before the daemon
// is needed. Each call leaves out exactly one collaborator, so each log text belongs to one of
// them. The clock argument is omitted and takes its default.
TEST(SoftwareUpdateControllerCreate, RefusesEachMissingCollaborator) {
    port::testing::LogCapture log;
    Calls calls;
    auto vipc = std::shared_ptr<util::VipcWrapper>(util::VipcWrapper::getInstance("com.corvane.vantor"));
    auto executor = util::ScheduledExecutor::create();
    auto blocking = std::make_shared<Blocking>(calls);
    auto arbitrator = std::make_shared<Arbitrator>(calls);
    const std::chrono::milliseconds interval(500);
    EXPECT_FALSE(SoftwareUpdateController::create(nullptr, executor, blocking, arbitrator, 15, interval));
    EXPECT_FALSE(SoftwareUpdateController::create(vipc, executor, nullptr, arbitrator, 15, interval));
    EXPECT_FALSE(SoftwareUpdateController::create(vipc, nullptr, blocking, arbitrator, 15, interval));
    EXPECT_FALSE(SoftwareUpdateController::create(vipc, executor, blocking, nullptr, 15, interval));
    for (const char* logged : {"create:nullVipcWrapper", "createFailed:nullBlockingController",
                               "createFailed:reason=nullScheduledExecutor", "createFailed:reason=nullUxEventArbitrator"})
        EXPECT_TRUE(log.contains(logged)) << logged;
}

}  // namespace
}  // namespace vantorApp
}  // namespace corvane
