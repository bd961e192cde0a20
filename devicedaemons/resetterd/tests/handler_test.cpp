// The reset handler in this process, against real peers: the LED
// controller and the voice client (vutil_peer), the button daemon (a D-Bus
// connection of this process sending as "com.zephan.buttond"), the network
// manager command, and to-do items through the event manager. Waits are
// shortened; the peers satisfy them unless a test is about one.
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <mipc.h>
#include <ujo_eventmgr.h>
#include <ujo_metric_reader.h>

#include <fstream>
#include <mutex>
#include <set>

#include "peers.h"
#include "port/testbus.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "resetterd/handler.h"
#include "resetterd/silent_player.h"

// Registered before main, so the bus is there when SetUp opens its connections and starts the
// first peer. gtest deletes the environment itself.
static ::testing::Environment *const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

namespace {

using namespace std::chrono_literals;
using resetterd::FactoryResetHandler;
using resetterd_test::playedHeads;
using resetterd_test::startPeer;
using resetterd_test::systemEarcons;

// The handler's clock as a test moves it: it stands still until moved and
// tells when a waiter on it sleeps until a given time (the executor until
// its next task, a wait until its end).
class TestClock : public corvane::util::ManualTaskClock {
public:
    // Runs on the waiting threads while the test thread reads the set, hence the mutex. It is
    // released before the base class is called, so a waiter holds no lock here while the test
    // looks for it. Entries stay in the set after their wait has ended, until forgetSleepers() is
    // called.
    std::chrono::steady_clock::time_point wakeBy(TimePoint until) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_untils.insert(until);
        }
        return ManualTaskClock::wakeBy(until);
    }
    // Waits (bounded) until a waiter sleeps until `until`.
    bool waitForSleeperUntil(TimePoint until) {
        return port::testing::eventually([&] {
            std::lock_guard<std::mutex> lock(m_mutex);
            // An exact match is possible because the clock stands still: a test that computes
            // now() plus the delay arrives at the very time point the waiter uses.
            return m_untils.count(until) > 0;
        });
    }
    // Waits (bounded) until a waiter sleeps for more than an hour: the
    // executor with no task left.
    bool waitForIdleSleeper() {
        const TimePoint far = now() + std::chrono::hours(1);
        return port::testing::eventually([&] {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The set is ordered, so its last entry is the latest wake-up time. An idle sleep from
            // before the first task would satisfy this too, unless forgetSleepers() has dropped
            // it.
            return !m_untils.empty() && *m_untils.rbegin() > far;
        });
    }
    void forgetSleepers() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_untils.clear();
    }

private:
    std::mutex m_mutex;
    std::set<TimePoint> m_untils;
};

// Fixture that creates the handler in the test process and plays its surroundings. SetUp opens the
// connections and shortens the waits; a test then starts the voice client, changes settings_ or
// calls useTestClock(), and after that calls create(), which hands the settings over. Events
// follow only once the handler exists, because helpers such as online() wait for lines that it
// logs. Results are read from the log, the recorded reset calls, the metrics and the peers'
// answers.
class HandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        property_set("persist.vantor.locale", "en-US");
        systemEarcons(root_, "en-US");
        ledd_ = startPeer({"ledd"});
        mipc_ = corvane::util::MipcWrapper::create("com.corvane.factoryreset");
        // A second connection of this process carries the button daemon's name, so that button
        // events reach the handler as if they came from that daemon.
        buttond_ = corvane::util::MipcWrapper::create("com.zephan.buttond");
        vipc_ = corvane::util::VipcWrapper::getInstance("com.corvane.factoryreset");
        ASSERT_TRUE(mipc_ && buttond_ && vipc_ && vipc_->initServer(10));
        // These limits apply where a peer does not satisfy a wait: the test becomes slower but
        // does not hang.
        settings_.activitiesWait = 3000ms;
        settings_.uxWait = 3000ms;
        settings_.internetWait = 3000ms;
        // Creation makes ten attempts when the network manager fails, so with this delay the
        // pauses add up to about 100 ms.
        settings_.netMgrRetryDelay = 10ms;
    }
    void TearDown() override {
        // The handler was created with the server's wrapper and has to be gone before the server
        // is shut down. The check below covers a SetUp that failed before it had a wrapper.
        handler_.reset();
        if (vipc_) vipc_->deInitServer();
    }
    // With false the peer is started with "noprops", for the test in which the handler cannot read
    // the client's properties. The subscriptions are confirmed before create() is called, so the
    // events of the first reset are not missed.
    void startVantor(bool properties = true) {
        vantor_ = startPeer(properties ? std::vector<std::string>{"vantor"} : std::vector<std::string>{"vantor", "noprops"});
        for (const char *event : {"FactoryResetStarted", "FactoryResetFailed"}) {
            vantor_->writeLine(std::string("subscribe com.corvane.factoryreset ") + event);
            ASSERT_EQ("SUBSCRIBED 1", vantor_->waitLine("SUBSCRIBED"));
        }
    }
    void create() {
        handler_ = FactoryResetHandler::create(mipc_, vipc_, settings_);
        ASSERT_TRUE(handler_) << log_.dump();
    }
    // The handler's waits and delays on the test's clock.
    void useTestClock() { settings_.clock = clock_; }
    // Lets the next scheduled task (the `scheduled`-th so far) fall due.
    void runScheduled(size_t scheduled) {
        // The count covers the whole captured log, so `scheduled` is the running total and not the
        // number since the last call: the second task needs 2. Clearing the log in between would
        // break this.
        ASSERT_TRUE(port::testing::eventually([&] { return log_.count("schedule - task due in") >= scheduled; }));
        // Holds the clock back until the executor really sleeps until the due time. With the clock
        // standing still, that is exactly now plus the task delay.
        ASSERT_TRUE(clock_->waitForSleeperUntil(clock_->now() + settings_.taskDelay));
        // Forgetting comes before the advance. Once the clock moves, the waiters may record new
        // sleeps at once, and those must be kept for the checks that follow.
        clock_->forgetSleepers();
        clock_->advance(settings_.taskDelay);
    }
    // The peers that satisfy the bounded waits.
    void satisfyWaits() {
        vantorSays("event StoppedAllActivities");
        online();
    }
    // Returns once the handler has logged the new state, so a reset requested afterwards finds the
    // internet available. An older line of the same text would satisfy the wait too, so a test
    // that goes online twice clears the log in between.
    void online() {
        ASSERT_EQ(0, port::testing::runProgram(UJO_NETMGR, {"portal", "0"}).code);
        ASSERT_TRUE(log_.waitFor("captive portal state = CAPTIVE_PORTAL_AUTHENTICATED")) << log_.dump();
    }
    void vantorSays(const std::string &line) {
        vantor_->writeLine(line);
        // The peer answers a "prop" line with PROP and an "event" line with SENT. Requests are
        // answered with CALLED, so the tests write those to the peer directly.
        ASSERT_EQ(line.compare(0, 4, "prop") == 0 ? "PROP 1" : "SENT 1",
                  vantor_->waitLine(line.compare(0, 4, "prop") == 0 ? "PROP" : "SENT"));
    }
    // An empty name leaves out the string parameter and a null state the integer, which is how the
    // malformed events are built. The event is freed here after sending.
    void button(const std::string &name, const int *state) {
        MipcEventHandleStruct *event = MipcNewEvent(buttond_->handle(), "button");
        ASSERT_NE(nullptr, event);
        if (!name.empty()) MipcAddStringParam(event, name.c_str());
        if (state != nullptr) MipcAddIntParam(event, *state);
        EXPECT_EQ(0, MipcSendEvent(buttond_->handle(), event));
        MipcEventFree(event);
    }
    // A plain number selects this overload, while nullptr can only convert to the pointer of the
    // other one and so stands for a missing state.
    void button(const std::string &name, int state) { button(name, &state); }
    // The size is passed along with the bytes, so NULs inside or at the end of the payload are
    // part of the item.
    void todo(const std::string &payload) {
        ujoEventMgr_publisherHandle_t publisher = nullptr;
        ASSERT_EQ(0, ujoEventMgr_registerPublisher(11, &publisher));
        ujoEventMgr_publishParams_t params{};
        ujoEventMgr_setPublishParams(payload.data(), static_cast<uint32_t>(payload.size()), &params);
        EXPECT_EQ(0, ujoEventMgr_publish(&publisher, 1, 1, &params));
        ujoEventMgr_deregisterPublisher(&publisher);
    }
    // The file is read afresh at each call and holds one line per reset since the start of the
    // test; a missing file means no reset so far.
    std::vector<std::string> resetCalls() {
        std::ifstream in(root_.at("/factoryreset/calls"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Waits for at least this many resets. A surplus passes here, so tests that need an exact
    // number compare resetCalls() as well.
    bool resetsReach(size_t count, std::chrono::milliseconds limit = 10000ms) {
        return port::testing::eventually([&] { return resetCalls().size() >= count; }, limit);
    }
    // Metrics of the daemon, each as "<counter> <name>=<value>...".
    std::vector<std::string> metrics() {
        std::vector<std::string> out;
        for (const auto &record : port::metrics::readRecords(port::metrics::qmetFile())) {
            if (std::string((*record)["program"].GetString()) != "factory-reset") continue;
            std::string line;
            for (const auto &point : (*record)["datapoints"].GetArray()) {
                if (!line.empty()) line += " ";
                line += point["name"].GetString();
                // Only text values are added. The counter's own value is not text, so its point
                // shows as the bare name, giving for example "factoryResetAttempted
                // cause=BUTTON_PRESS type=SHALLOW".
                if (point["value"].IsString()) line += std::string("=") + point["value"].GetString();
            }
            out.push_back(line);
        }
        return out;
    }
    std::string property(const char *name) {
        char value[PROPERTY_VALUE_MAX] = {0};
        property_get(name, value, "");
        return value;
    }

    // Declared before the peers and the handler and therefore destroyed after them, since they
    // work with files under this root.
    port::testing::TempRoot root_{"frh"};
    port::testing::LogCapture log_;
    // The reset's sounds through the silent player: these tests are about
    // the reset, and script plays the engine cannot be made to give.
    FactoryResetHandler::Settings settings_ = [] {
        FactoryResetHandler::Settings settings;
        settings.ux.engine = std::make_shared<resetterd::SilentPlaybackEngine>();
        return settings;
    }();
    // Exists in each test but has no effect until useTestClock() puts it into the settings;
    // without that the handler's waits take real time.
    std::shared_ptr<TestClock> clock_ = std::make_shared<TestClock>();
    std::unique_ptr<port::testing::Process> ledd_;
    std::unique_ptr<port::testing::Process> vantor_;
    std::shared_ptr<corvane::util::MipcWrapper> mipc_;
    std::shared_ptr<corvane::util::MipcWrapper> buttond_;
    std::shared_ptr<corvane::util::VipcWrapper> vipc_;
    std::unique_ptr<FactoryResetHandler> handler_;
};

const char *const kAttemptShallow = "factoryResetAttempted cause=BUTTON_PRESS type=SHALLOW";

TEST_F(HandlerTest, ActionButtonHoldPlaysTheUxThenTheLongHoldResets) {
    startVantor();
    create();
    satisfyWaits();
    // State 13 is logged as STATE_HOLD_FR and starts the light, the sound and the started event.
    // State 7, STATE_SUPER_LONG, then runs the reset.
    button("uber", 13);
    button("uber", 7);
    ASSERT_TRUE(resetsReach(1)) << log_.dump();
    EXPECT_EQ(std::vector<std::string>{"deep=0"}, resetCalls());
    EXPECT_EQ("EVENT FactoryResetStarted SHALLOW -1", vantor_->waitLine("EVENT"));
    EXPECT_EQ("GOT set_animation factory-reset", ledd_->waitLine("GOT"));
    EXPECT_EQ(std::vector<std::string>{"en-US/shallow"}, playedHeads(root_));
    ASSERT_TRUE(log_.waitFor("factory reset request - OK"));
    EXPECT_TRUE(resetterd_test::loggedAll(log_, {"FactoryResetHandler::handleFRButtonEvent - button = uber, state = STATE_HOLD_FR",
                                  "button = uber, state = STATE_SUPER_LONG",
                                  "orlinConnState = DISCONNECTED, setup-mode privilages = SetupModeEnabled, "
                                  "acceptFRRequest = ACCEPTED",
                                  "FactoryResetHandler::performPreFactoryResetOperations - type = SHALLOW. cause = "
                                  "BUTTON_PRESS",
                                  "accepting current UX play request", "starting factory reset UX",
                                  "FactoryResetHandler::factoryResetTheDevice - type = SHALLOW cause = BUTTON_PRESS",
                                  "earcon playback completed", "device has valid internet"}))
        << log_.dump();
    // The client reported its activities as stopped before the buttons were pressed, so the
    // handler has nothing to wait for and does not log this line.
    EXPECT_FALSE(log_.contains("waiting for vantor app to stop all activities"));
    ASSERT_TRUE(port::testing::eventually([&] { return metrics().size() == 2; }));
    EXPECT_EQ((std::vector<std::string>{kAttemptShallow, "factoryResetSucceeded cause=BUTTON_PRESS type=SHALLOW"}),
              metrics());
    // A shallow reset leaves the property unset; the deep kinds write their name into it.
    EXPECT_EQ("", property("persist.corvane.factoryreset"));
}

TEST_F(HandlerTest, LongHoldAloneWaitsForTheUxAndTheInternetThenResets) {
    startVantor();
    // Neither the UX nor the network comes up in this test, so both waits run to their end, on the
    // test's clock and not in real time.
    settings_.uxWait = 400ms;
    settings_.internetWait = 400ms;
    useTestClock();
    create();
    button("uber", 7);
    runScheduled(1);
    // Each wait ends at its length on the clock, then the next begins.
    ASSERT_TRUE(log_.waitFor("waiting for earcon playback to complete")) << log_.dump();
    // With the task run at T, the first wait sleeps until T + 400 ms and the second until T + 800
    // ms. The two times differ, so a remembered entry of the first cannot pass for the second.
    ASSERT_TRUE(clock_->waitForSleeperUntil(clock_->now() + settings_.uxWait));
    clock_->advance(settings_.uxWait);
    ASSERT_TRUE(log_.waitFor("waiting for device to have internet")) << log_.dump();
    ASSERT_TRUE(clock_->waitForSleeperUntil(clock_->now() + settings_.internetWait));
    // The first wait is over and the second has just begun. A reset here would mean that the
    // handler did not wait for the internet.
    EXPECT_TRUE(resetCalls().empty());
    clock_->advance(settings_.internetWait);
    ASSERT_TRUE(resetsReach(1)) << log_.dump();
    EXPECT_FALSE(log_.contains("FactoryResetStarted"));
    EXPECT_FALSE(log_.contains("sending 'factory reset started' event"));
    EXPECT_TRUE(playedHeads(root_).empty());
    ASSERT_TRUE(port::testing::eventually([&] { return !metrics().empty(); }));
    // No UX was started, so there is no factoryResetAttempted record and the success stands alone.
    EXPECT_EQ((std::vector<std::string>{"factoryResetSucceeded cause=BUTTON_PRESS type=SHALLOW"}), metrics());
}

TEST_F(HandlerTest, TwoDeepCombinationsWithinTheTaskDelayRunOnce) {
    startVantor();
    settings_.taskDelay = 300ms;
    useTestClock();
    create();
    satisfyWaits();
    // The clock does not move between the two presses, so both fall within the task delay however
    // slow the machine is.
    button("comboDeepFR", 14);
    button("comboDeepFR", 14);
    // The second combination replaced the first one's task before it fell due.
    runScheduled(2);
    ASSERT_TRUE(resetsReach(1)) << log_.dump();
    EXPECT_EQ("EVENT FactoryResetStarted SUPER_DEEP -1", vantor_->waitLine("EVENT"));
    EXPECT_EQ("SUPER_DEEP", property("persist.corvane.factoryreset"));
    EXPECT_EQ((std::vector<std::string>{"en-US/deep", "en-US/shallow"}), playedHeads(root_));
    // The executor has no task left: nothing more runs.
    ASSERT_TRUE(clock_->waitForIdleSleeper());
    // Checked after the executor has gone idle; straight after the first reset a second one could
    // still have been pending.
    EXPECT_EQ(std::vector<std::string>{"deep=1"}, resetCalls());
    EXPECT_EQ(1u, log_.count("type = SUPER_DEEP cause = BUTTON_PRESS"));
    // Both triggers were accepted and counted.
    EXPECT_EQ(2u, log_.count("button = comboDeepFR, state = STATE_HOLD_DEEP_FR"));
}

TEST_F(HandlerTest, DeregistrationByRequestAndByToDoItemWithinTheUxWindow) {
    startVantor();
    create();
    satisfyWaits();
    // The deregistration arrives by two routes, first as a request of the voice client and further
    // down as a to-do item. Both have to end in the same DEEP type.
    vantor_->writeLine("request 139 deregistration");
    EXPECT_EQ("CALLED 1", vantor_->waitLine("CALLED"));
    ASSERT_TRUE(resetsReach(1)) << log_.dump();
    EXPECT_EQ("DEEP", property("persist.corvane.factoryreset"));
    EXPECT_EQ("EVENT FactoryResetStarted DEEP -1", vantor_->waitLine("EVENT"));
    EXPECT_EQ((std::vector<std::string>{"en-US/deep", "en-US/shallow"}), playedHeads(root_));
    // Type at byte 5, NUL-terminated.
    todo(std::string("\x01\x02\x03\x04\x05NAMS\0", 10));
    ASSERT_TRUE(resetsReach(2)) << log_.dump();
    EXPECT_EQ((std::vector<std::string>{"deep=1", "deep=1"}), resetCalls());
    // The second sequence ran without sounds.
    EXPECT_TRUE(log_.contains("factory reset UX recently played. rejecting this request"));
    // Still the deep and the shallow sound of the first sequence; a second playback would have
    // made it four.
    EXPECT_EQ(2u, playedHeads(root_).size());
    EXPECT_EQ(2u, log_.count("device de-registered callback received"));
    // Each of the two sequences records an attempt and a success, even though the second one
    // played no sounds.
    ASSERT_TRUE(port::testing::eventually([&] { return metrics().size() == 4; }));
    const auto recorded = metrics();
    EXPECT_EQ(2, std::count(recorded.begin(), recorded.end(),
                            std::string("factoryResetAttempted cause=DEREGISTRATION type=DEEP")));
}

TEST_F(HandlerTest, SoundsPlayAgainOnceTheUxWindowIsOver) {
    startVantor();
    settings_.uxWindow = 3000ms;
    useTestClock();
    create();
    satisfyWaits();
    vantorSays("event KnoblessFactoryReset");
    runScheduled(1);
    ASSERT_TRUE(resetsReach(1)) << log_.dump();
    // This request comes one task delay after the first and so inside the window: the reset runs
    // again but its sounds do not.
    vantorSays("event KnoblessFactoryReset");
    runScheduled(2);
    ASSERT_TRUE(resetsReach(2)) << log_.dump();
    EXPECT_TRUE(log_.contains("factory reset UX recently played. rejecting this request"));
    EXPECT_EQ(1u, playedHeads(root_).size());
    // One task delay of the window has passed on the clock; the rest now.
    clock_->advance(settings_.uxWindow - settings_.taskDelay);
    vantorSays("event KnoblessFactoryReset");
    runScheduled(3);
    ASSERT_TRUE(resetsReach(3)) << log_.dump();
    // Three resets, but two playbacks of the single shallow sound.
    EXPECT_EQ(2u, playedHeads(root_).size());
    EXPECT_EQ(2u, log_.count("accepting current UX play request"));
}

TEST_F(HandlerTest, RefusalsSpareOnlyDeregistration) {
    startVantor();
    // The properties are set before the handler is created. A connected client with setup mode
    // disabled is the combination in which requests are refused.
    vantorSays("prop ConnectionStatus CONNECTED");
    vantorSays("prop SetupModePrivilegesSetting SetupModeDisabled");
    useTestClock();
    create();
    satisfyWaits();
    button("uber", 13);
    button("uber", 7);
    button("comboDeepFR", 14);
    vantorSays("event KnoblessFactoryReset");
    ASSERT_TRUE(log_.waitFor("vol combo fr hold "));
    // The four are the hold, the long hold, the deep combination and the knobless event. Waiting
    // for all of them makes sure that the deregistration below comes last.
    ASSERT_TRUE(port::testing::eventually([&] { return log_.count("acceptFRRequest = REJECTED") == 4; })) << log_.dump();
    vantor_->writeLine("request 139 deregistration");
    // The deregistration is the first task ever scheduled, which shows that the four refused
    // requests left none behind.
    runScheduled(1);
    ASSERT_TRUE(resetsReach(1)) << log_.dump();
    // The executor has no task left: nothing more runs.
    ASSERT_TRUE(clock_->waitForIdleSleeper());
    EXPECT_EQ(std::vector<std::string>{"deep=1"}, resetCalls());
    // Refused requests are not counted as attempts, so the deregistration's two records are all
    // there is.
    ASSERT_TRUE(port::testing::eventually([&] { return metrics().size() == 2; }));
    EXPECT_EQ((std::vector<std::string>{"factoryResetAttempted cause=DEREGISTRATION type=DEEP",
                                        "factoryResetSucceeded cause=DEREGISTRATION type=DEEP"}),
              metrics());
}

TEST_F(HandlerTest, UnreadablePropertiesAcceptTheRequest) {
    // The peer runs without its properties, so the check of the connection state gets no answer. A
    // failed read has to count as permission, or a device with an unresponsive client could not be
    // reset.
    startVantor(false);
    create();
    satisfyWaits();
    vantorSays("event KnoblessFactoryReset");
    ASSERT_TRUE(resetsReach(1)) << log_.dump();
    EXPECT_EQ(std::vector<std::string>{"deep=0"}, resetCalls());
    EXPECT_TRUE(log_.contains("FactoryResetHandler::evaluateFRRequest - unable to get ConnectionStatus vipc prop. "
                              "allowing FR"));
}

TEST_F(HandlerTest, EachResetCodeWithItsMetricAndEvent) {
    startVantor();
    create();
    satisfyWaits();
    // Each row has the code the reset returns, the log text that follows and the metric of the
    // outcome. A null metric marks a code for which just the attempt is recorded. The log texts
    // must match the handler's output to the letter, including its spelling, and differ from row
    // to row, so a line of an earlier row cannot satisfy a later wait.
    const struct {
        int code;
        const char *log;
        const char *metric;
    } cases[] = {
        {-20, "factory reset request - CANCELED",
         "factoryResetFailed cause=BUTTON_PRESS type=SHALLOW reason=UJO_STATUS_CANCELED"},
        {-11, "factory reset request - BAD_PARAM",
         "factoryResetFailed cause=BUTTON_PRESS type=SHALLOW reason=UJO_STATUS_BAD_PARAM"},
        {-1, "factory reset request - GENERAL_ERROR",
         "factoryResetFailed cause=BUTTON_PRESS type=SHALLOW reason=UJO_STATUS_GENERAL_ERROR"},
        {-5, "facroty reset request - -5", nullptr},
        {0, "factory reset request - OK", "factoryResetSucceeded cause=BUTTON_PRESS type=SHALLOW"},
    };
    size_t resets = 0;
    for (const auto &c : cases) {
        // The result is written before the request is sent, because the recorded reset answers
        // with what the file holds at that time.
        root_.writeFile("/factoryreset/result", std::to_string(c.code));
        const size_t before = metrics().size();
        vantorSays("event KnoblessFactoryReset");
        ASSERT_TRUE(resetsReach(++resets)) << c.code << log_.dump();
        ASSERT_TRUE(log_.waitFor(c.log)) << c.code;
        EXPECT_EQ("EVENT FactoryResetStarted SHALLOW -1", vantor_->waitLine("EVENT")) << c.code;
        if (c.code != 0) {
            // The two blanks belong to the text: this event carries an empty string where the
            // started event names the type.
            EXPECT_EQ("EVENT FactoryResetFailed  -1", vantor_->waitLine("EVENT")) << c.code;
        }
        // The records add up over the rows: 2 after -20, then 4, 6, 7 after -5, which has no
        // outcome metric, and 9 after the success.
        const size_t expected = before + (c.metric ? 2 : 1);
        ASSERT_TRUE(port::testing::eventually([&] { return metrics().size() == expected; })) << c.code;
        EXPECT_EQ(kAttemptShallow, metrics()[before]);
        if (c.metric) {
            EXPECT_EQ(c.metric, metrics()[before + 1]);
        }
    }
    // Four of the five codes are failures, and -5 sends the event although it has no metric of its
    // own.
    EXPECT_EQ(4u, log_.count("sending 'FactoryResetFailed' event"));
}

TEST_F(HandlerTest, TheResetWaitsForTheInternetAndNetworkLossClearsIt) {
    startVantor();
    // An hour: only the network coming up can end the wait while the test runs.
    settings_.internetWait = std::chrono::hours(1);
    create();
    vantorSays("event StoppedAllActivities");
    // The request comes before the network does, so the sequence has to stop at the wait for the
    // internet, where online() releases it.
    vantorSays("event KnoblessFactoryReset");
    ASSERT_TRUE(log_.waitFor("waiting for device to have internet")) << log_.dump();
    online();
    ASSERT_TRUE(resetsReach(1)) << log_.dump();
    // This change keeps the connection, while the next one, with 3, is logged as
    // NET_STATE_DISCONNECTED and takes the internet away again.
    ASSERT_EQ(0, port::testing::runProgram(UJO_NETMGR, {"set", "1", "0", "wlan0"}).code);
    ASSERT_TRUE(log_.waitFor("network state keep connected")) << log_.dump();
    ASSERT_EQ(0, port::testing::runProgram(UJO_NETMGR, {"set", "3", "0", "wlan0"}).code);
    ASSERT_TRUE(log_.waitFor("Current active network state = NET_STATE_DISCONNECTED")) << log_.dump();
    // The lines awaited next were all logged once already. Without clearing, the waits would
    // return on the old ones and prove nothing about the second round.
    log_.clear();
    vantorSays("event KnoblessFactoryReset");
    ASSERT_TRUE(log_.waitFor("waiting for device to have internet")) << log_.dump();
    ASSERT_EQ(0, port::testing::runProgram(UJO_NETMGR, {"portal", "2"}).code);
    ASSERT_TRUE(log_.waitFor("captive portal state = CAPTIVE_PORTAL_FAILED")) << log_.dump();
    online();
    // The first reset is still in the recorded calls, so the second brings the count to 2.
    ASSERT_TRUE(resetsReach(2)) << log_.dump();
}

TEST_F(HandlerTest, ActivitiesWaitIsBounded) {
    startVantor();
    // The client never reports its activities as stopped, so this wait has to run out. The test's
    // clock is not in use, and the 300 ms pass in real time.
    settings_.activitiesWait = 300ms;
    create();
    online();
    vantorSays("event KnoblessFactoryReset");
    ASSERT_TRUE(resetsReach(1)) << log_.dump();
    EXPECT_TRUE(log_.contains("waiting for vantor app to stop all activities"));
    // The sound plays all the same once the wait has ended; a silent client only delays the UX.
    EXPECT_EQ(std::vector<std::string>{"en-US/shallow"}, playedHeads(root_));
}

TEST_F(HandlerTest, MalformedButtonEventsAndToDoItems) {
    startVantor();
    useTestClock();
    create();
    satisfyWaits();
    button("uber", nullptr);
    ASSERT_TRUE(log_.waitFor("failed to get button state from mipcEventHandle")) << log_.dump();
    button("", nullptr);
    ASSERT_TRUE(log_.waitFor("failed to get button event name from mipcEventHandle")) << log_.dump();
    // Here the name is unknown while the state is valid, and in the next event it is the other way
    // round. Both are ignored without a metric.
    button("volumeUp", 13);
    button("uber", 99);
    // Five bytes end before the type begins. The next item has the type but lacks its closing NUL,
    // and both are reported as malformed. The third is well formed with a type nobody handles.
    todo(std::string("\x01\x02\x03\x04\x05", 5));
    todo(std::string("\x01\x02\x03\x04\x05NAMS", 9));
    // The literal is split because A, B, C and D are hex digits: written in one piece they would
    // be read as part of the \x05 escape. "NAMS" needs no split, since N is not a hex digit.
    todo(std::string("\x01\x02\x03\x04\x05" "ABCD\0", 10));
    ASSERT_TRUE(log_.waitFor("Todo item is of type=ABCD, ignoring.")) << log_.dump();
    EXPECT_EQ(2u, log_.count("Todo item payload is malformed"));
    // Button events are handled in order: once this one's line is there, so
    // were the two before it, and none of them left a task.
    button("uber", nullptr);
    ASSERT_TRUE(port::testing::eventually([&] { return log_.count("failed to get button state") == 2; }));
    EXPECT_EQ(0u, log_.count("schedule - task due in"));
    EXPECT_TRUE(resetCalls().empty());
    EXPECT_FALSE(log_.contains("button = uber"));
    // The two records come from the two events with a name but no state. The event without a name
    // adds none.
    ASSERT_TRUE(port::testing::eventually([&] { return metrics().size() == 2; }));
    EXPECT_EQ((std::vector<std::string>{"failedToGetButtonState buttonName=uber", "failedToGetButtonState buttonName=uber"}),
              metrics());
}

TEST_F(HandlerTest, NetworkManagerFailingTenTimesFailsCreation) {
    ASSERT_EQ(0, port::testing::runProgram(UJO_NETMGR, {"init-error", "-3"}).code);
    EXPECT_FALSE(FactoryResetHandler::create(mipc_, vipc_, settings_));
    // Each attempt, the last one included, is followed by the pause of 10 ms, hence ten of both
    // lines.
    EXPECT_EQ(10u, log_.count("ujoNetMgr_init attempt "));
    EXPECT_EQ(10u, log_.count("Sleeping for 10 ms before next try"));
    EXPECT_TRUE(resetterd_test::loggedAll(log_, {"ujoNetMgr_init failed. attempt = 10. error = -3",
                                  "ujoNetMgr_init faiiled in all attempts. init failed. Exiting",
                                  "factoruyResetHandler init failed. exiting application"}));
    // Creation without one of the two wrappers gives an empty pointer too and logs which of them
    // was missing.
    EXPECT_FALSE(FactoryResetHandler::create(nullptr, vipc_, settings_));
    EXPECT_TRUE(log_.contains("FactoryResetHandler::create - mipcWrapper = nullptr"));
    EXPECT_FALSE(FactoryResetHandler::create(mipc_, nullptr, settings_));
    EXPECT_TRUE(log_.contains("FactoryResetHandler::create - init failed. vipcWrapper = nullptr"));
}

// Checks the last valid value and the first one beyond it: types end at 2, causes at 1, network
// states at 4 and portal states at 2. Values outside, negative ones included, have to give
// "UNKNOWN" rather than read past a table, as these names go into logs and metrics.
TEST(ResetNames, TypesCausesAndStates) {
    EXPECT_STREQ("SUPER_DEEP", resetterd::resetTypeName(2));
    EXPECT_STREQ("UNKNOWN", resetterd::resetTypeName(3));
    EXPECT_STREQ("UNKNOWN", resetterd::resetTypeName(-1));
    EXPECT_STREQ("DEREGISTRATION", resetterd::resetCauseName(1));
    EXPECT_STREQ("UNKNOWN", resetterd::resetCauseName(2));
    EXPECT_STREQ("NET_STATE_UNKNOWN", resetterd::networkStateName(4));
    EXPECT_STREQ("UNKNOWN", resetterd::networkStateName(5));
    EXPECT_STREQ("CAPTIVE_PORTAL_FAILED", resetterd::captivePortalStateName(2));
    EXPECT_STREQ("UNKNOWN", resetterd::captivePortalStateName(3));
}

}  // namespace
