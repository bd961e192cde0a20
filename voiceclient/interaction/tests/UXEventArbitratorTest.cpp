// The arbitrator's decisions as the UX event daemon receives them: a small
// daemon in another process records every PlayUXEvent and ClearUXEvent,
// whose JSON jq reads back as "<name> <intent> <preemptive> <suppress>
// <stopEarcon>". Publishers and clients are other processes too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>
#include <sstream>

#include "clientsdk/core/Focus.h"
#include "mipc.h"
#include "port/testbus.h"
#include "port/testing/bus_verdict.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/session.h"
#include "port/testing/temp_root.h"
#include "ujo_lurex.h"
#include "vantor/interaction/UXEventArbitrator.h"
#include "vantorutil/TaskClock.h"

// Feeds a UXEventArbitrator through its own methods and through messages from peer processes, then
// compares the requests that reach a recording daemon with expected lines. The fixture starts the
// daemon and four publishers, builds the arbitrator on hand-set fakes and runs its scheduled work
// on a manual clock; a second clock, which a test installs before it needs it, governs the
// arbitrator's waits. A typical test pokes one input and calls upToMarker, which raises a marker
// event and returns what was sent before it, so an empty list means the input sent nothing. Inputs
// that arrive from another process or thread are read with take instead, because the marker could
// overtake them. The arbitrator keeps state from one input to the next, so the order of steps and
// table rows within a test matters.
static ::testing::Environment* const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);
// The audio manager client's transport outlives the private bus.
static const bool kQuietEnd = port::testing::endWithVerdictWhenBusGoes(MipcSetTerminationHandler);

namespace corvane {
namespace vantorApp {
namespace {

namespace sdk = orlinClientSDK::qvxCommon::sdkInterfaces;
namespace metrics = orlinClientSDK::qvxCommon::utils::metrics;
using port::testing::eventually;
using port::testing::ProgramSession;
using Strings = std::vector<std::string>;

// Keeps only the activity name of each metric. Metrics can arrive on another thread while a test
// polls recorded(), so both methods take the mutex.
class Recorder : public metrics::MetricRecorderInterface {
public:
    void recordMetric(std::shared_ptr<metrics::MetricEvent> event) override {
        std::lock_guard<std::mutex> lock(mutex);
        // A null event adds no name, so the size of the list counts real metrics only.
        if (event) names.push_back(event->getActivityName());
    }
    // Returns a copy made under the lock, so the caller can compare it while further metrics
    // arrive.
    Strings recorded() {
        std::lock_guard<std::mutex> lock(mutex);
        return names;
    }
    std::mutex mutex;
    Strings names;
};

// The cloud connection as the error check sees it. The offline test's table uses 0 and 1 for not
// connected, and 2 is connected. It is atomic because a test changes it while the arbitrator's
// threads may read it.
struct Network : ux::NetworkStateProvider {
    int getConnectionStatus() override { return status; }
    std::atomic<int> status{0};
};
// Set to true to make a local volume change lose its earcon; see the end of the volume test.
struct Idle : ux::IdleStateIndicator {
    bool isActiveStreaming() override { return streaming; }
    std::atomic<bool> streaming{false};
};
// Registered by default. Tests that clear the flag get the pre-registration prompts, and their
// error check then needs no diagnostics answer.
struct Auth : AuthInfoRetriever {
    bool isDeviceRegistered() override { return registered; }
    std::string getDeviceAccountId() override { return "account"; }
    std::string getDeviceName() override { return "Kitchen"; }
    std::atomic<bool> registered{true};
};
// Accepts utterances by default. With canProcess false, the error check raises a prompt even
// though the cloud is connected.
struct Engine : ux::SelectedEngineObserver {
    bool canProcessUtterance() override { return canProcess; }
    bool isLocalEngineUnavailable() override { return localUnavailable; }
    std::atomic<bool> canProcess{true};
    std::atomic<bool> localUnavailable{false};
};

// The diagnostics wait's clock: it stands still until moved, and while held
// a waiter on it sleeps until woken. The answer's inferences reach the
// arbitrator as separate tasks, and the wait ends at the first wake-up that
// finds any: a waiter looking every few milliseconds could take the first
// inference of an answer without the next.
class HoldingClock : public util::ManualTaskClock {
public:
    // The result is a real steady-clock time at which the waiter looks again, not a time on the
    // test's clock. While held it lies an hour ahead, so in practice only a notification ends the
    // sleep; otherwise the manual clock decides.
    std::chrono::steady_clock::time_point wakeBy(TimePoint until) override {
        // Counted whether held or not, so a test can compare with an earlier reading to learn that
        // a wait has begun.
        ++m_sleeps;
        if (m_held) return std::chrono::steady_clock::now() + std::chrono::hours(1);
        return ManualTaskClock::wakeBy(until);
    }
    // Takes effect at the next wakeBy. A waiter already asleep keeps its hour until something
    // wakes it, so releasing the hold is not enough to end a wait.
    void hold(bool held) { m_held = held; }
    // How often a waiter went to sleep on this clock: each had read the
    // clock for its end before, so a move made after counts toward it.
    long sleeps() const { return m_sleeps.load(); }

private:
    std::atomic<bool> m_held{false};
    std::atomic<long> m_sleeps{0};
};

class UXEventArbitratorTest : public ::testing::Test {
protected:
    // The order counts: peers first, then the two IPC wrappers and the executor the arbitrator is
    // built from, then the wake word blocker, and the connection last. A failed ASSERT here ends
    // the set-up, and gtest then skips the test body.
    void SetUp() override {
        ASSERT_EQ(cued.waitFor("READY"), "READY");
        // Publishers run before the arbitrator subscribes to them.
        for (auto* peer : {&ledd, &speechui, &welcomerd, &displayd}) ASSERT_EQ(peer->waitFor("READY"), "READY");
        mipc = util::MipcWrapper::create("com.corvane.vantor");
        vipc = util::VipcWrapper::getInstance("com.corvane.vantor");
        ASSERT_TRUE(mipc && vipc);
        // Runs scheduled work on the manual clock, so the boot-up timer expires only when a test
        // advances `clock`.
        executor = util::ScheduledExecutor::create(clock);
        arbitrator = make();
        ASSERT_TRUE(arbitrator);
        // Each call becomes a line such as "0 block" or "1 unblock", the number being the reason
        // passed in. The callback captures the fixture and may run on another thread, hence the
        // lock.
        arbitrator->setWakeWordBlocker([this](int reason, bool block) {
            std::lock_guard<std::mutex> lock(blockMutex);
            blocks.push_back(std::to_string(reason) + (block ? " block" : " unblock"));
        });
        // Comes after the blocker is set, so no block or unblock caused by a connected peer is
        // missed.
        arbitrator->connectToZODudodUaemon();
    }
    // Drops the fixture's reference before the members are destroyed. Members go in reverse order
    // of declaration, so `blocks` and `blockMutex` would otherwise disappear while the arbitrator
    // could still call the blocker that uses them.
    void TearDown() override { arbitrator.reset(); }

    // The seventh and ninth arguments are null on purpose: create does without them, and SetUp
    // relies on that.
    std::shared_ptr<UXEventArbitrator> make() {
        return UXEventArbitrator::create(recorder, mipc, vipc, network, idle, executor, nullptr, auth, nullptr, engine);
    }

    // The next request the daemon got, as one line of JSON for jq; empty
    // when none came.
    std::string nextRequest() {
        // The trailing space in the prefix keeps the match to whole "GOT" lines. The wait ends
        // with an empty string when no request comes, which callers take as the end of the
        // sequence.
        const std::string line = cued.waitFor("GOT ");
        if (line.empty()) return "";
        std::istringstream words(line);
        std::string got, request, origin, text, flag;
        // Splits on white space, so it relies on the daemon printing the event's JSON without
        // blanks. A blank inside it would push part of the JSON into `flag`.
        words >> got >> request >> origin >> text >> flag;
        // The stop flag travels outside the event's JSON, so both are wrapped in one object: an
        // event {"name":"x"} with flag 1 becomes {"event":{"name":"x"},"stop":true}. The newline
        // keeps the objects one to a line.
        return "{\"event\":" + text + ",\"stop\":" + (flag == "1" ? "true" : "false") + "}\n";
    }
    // Requests read back by one jq run, one line each.
    static Strings decode(const std::string& json) {
        // Saves starting jq when no request arrived.
        if (json.empty()) return {};
        // `// false` supplies false for a field that is absent or null, so an event that leaves
        // out preemptive and suppressEarcon still yields five words. tostring is needed because
        // join mixes booleans with strings. A preemptive SET of volume-step-01 comes out as
        // "volume-step-01 SET true false false".
        const auto result = port::testing::runProgram(
            "/usr/bin/jq",
            {"-r", "[.event.name, .event.animationIntent, (.event.preemptive // false), "
                   "(.event.suppressEarcon // false), .stop] | map(tostring) | join(\" \")"},
            json);
        Strings out;
        std::istringstream lines(result.output);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) out.push_back(line);
        return out;
    }
    // The next `count` requests the daemon got.
    Strings take(size_t count) {
        // Collects raw JSON first and decodes it in one go, so jq starts once however many
        // requests are taken.
        std::string json;
        for (size_t i = 0; i < count; ++i) {
            const std::string next = nextRequest();
            // Stops at the first request that fails to come. The result is then shorter than
            // `count` and the caller's comparison fails, after one timeout instead of one for each
            // missing request.
            if (next.empty()) break;
            json += next;
        }
        return decode(json);
    }
    // What was sent up to a marker event, the marker left out. The requests
    // are gathered up to the first naming it and read back at once.
    Strings upToMarker() {
        // The marker takes the same path as other raised events, so events raised before it on
        // this thread arrive ahead of it. It needs open gates: in a block mode that drops events
        // it would never arrive.
        arbitrator->raiseUXEvent("marker");
        std::string json;
        // Ends without a marker too, once nextRequest gives up; what came until then is returned.
        for (std::string next = nextRequest(); !next.empty(); next = nextRequest()) {
            json += next;
            if (next.find("\"marker\"") != std::string::npos) break;
        }
        Strings out = decode(json);
        // Removes the marker only when it has exactly the expected form. A marker with other flags
        // stays in the list and makes the comparison fail.
        if (!out.empty() && out.back() == "marker SET false false false") out.pop_back();
        return out;
    }
    // Every task queued on the arbitrator's own thread before this one has
    // run: an answer without an inference is queued behind them, and logged.
    void drainArbitrator() {
        // The count is taken before the callback is queued. Earlier answers may have logged the
        // same text, so only a rise above this number shows that the new one was handled.
        const size_t before = log.count("Null Inference");
        UXEventArbitrator::ujoLurexCallback(nullptr, nullptr, arbitrator.get());
        ASSERT_TRUE(eventually([&] { return log.count("Null Inference") > before; }));
    }
    void completeBootup() {
        // Dialog states are ignored until boot-up is complete, so tests about them start here. The
        // one event this causes is consumed, which leaves the next upToMarker with the caller's
        // own events. Anything sent earlier would also show up and fail the check.
        arbitrator->handleBootupAnimations(false, 0);
        EXPECT_EQ(upToMarker(), Strings{"anim-start-phase2 CLEAR false false false"});
    }
    Strings blocked() {
        // Copies under the lock, because the blocker may be appending from another thread.
        std::lock_guard<std::mutex> lock(blockMutex);
        return blocks;
    }
    // The error check on its own thread, its waits on the test's clock: once
    // the diagnostics' answer has been taken in (`answers` lines logged with
    // `answered`), the wait is let run out.
    void errorCheck(const std::string& answered = "", size_t answers = 1) {
        // With an empty `answered`, the check runs without holding or moving the clock, for cases
        // that need no diagnostics. Otherwise the steps are: take the counts, hold the clock,
        // start the check, see the answer logged, see the wait asleep, then let the deadline pass.
        arbitrator->setWaitClock(waitClock);
        // Both counts must be read before the thread starts. An answer or a sleep that came first
        // would be part of the starting count, and the wait for one more would fail.
        const size_t before = answered.empty() ? 0 : log.count(answered);
        const long sleeps = waitClock->sleeps();
        std::atomic<bool> finished{false};
        waitClock->hold(!answered.empty());
        // The call blocks while it waits for the diagnostics, so it needs a thread of its own
        // while this one watches the log and moves the clock.
        std::thread check([&] {
            arbitrator->onWakewordFailedNotBlocked();
            finished = true;
        });
        if (!answered.empty()) {
            // `answers` guards against partial answers: for "inference 15 16" the clock stays put
            // until two new lines are logged, so the check decides with both.
            EXPECT_TRUE(eventually([&] { return log.count(answered) >= before + answers; }));
            // An answer that takes no lock can come before the wait has read
            // the clock for its end: the clock is moved once the wait sleeps.
            EXPECT_TRUE(eventually([&] { return finished.load() || waitClock->sleeps() > sleeps; }));
            // Released before the clock moves, so a waiter that wakes from here on is not sent
            // back to sleep for another hour.
            waitClock->hold(false);
            // Nothing else moves this clock, so these 200 ms must reach the end of the diagnostics
            // wait.
            waitClock->advance(std::chrono::milliseconds(200));
            // The held waiter is woken the way an answer without an
            // inference wakes it, until it has seen the deadline.
            EXPECT_TRUE(eventually([&] {
                // Each poll, 10 ms apart, sends another empty answer, so a wake-up that comes too
                // early does no harm. The extra "Null Inference" lines they log are why this
                // fixture compares counts of that text with an earlier reading.
                UXEventArbitrator::ujoLurexCallback(nullptr, nullptr, arbitrator.get());
                return finished.load();
            }, port::testing::kDefaultWait, std::chrono::milliseconds(10)));
        }
        // The thread uses `finished` by reference, so it has to end before this function returns.
        check.join();
    }
    // How the diagnostics' answer shows in the log: one line per inference.
    void errorCheckAnswering(const std::string& diagnostics) {
        // Picks the log text that proves the answer was taken in. "error 5 broken" waits for one
        // "Analyzer Failure", "none" for one "Null Inference", and "inference 15 16" for two
        // inference lines.
        std::istringstream words(diagnostics);
        std::string verb;
        words >> verb;
        if (verb == "error") return errorCheck("Analyzer Failure");
        if (verb == "none") return errorCheck("Null Inference");
        size_t inferences = 0;
        // Counts the numbers after the verb and stops at the first word that is not a number, or
        // at the end.
        for (int id; words >> id;) ++inferences;
        errorCheck("ujoLurexCallback:inference=", inferences);
    }

    // Declared first, so it exists before the log capture and the peer processes start and is
    // removed after they have ended.
    port::testing::TempRoot root{"uxa"};
    port::testing::LogCapture log;
    // The UX event daemon of these tests. It reports each request as a "GOT" line and can be told
    // to act as if an earcon were playing.
    ProgramSession cued{VUTIL_PEER, {"cued"}};
    // This and the next three each publish under one daemon's name. They send events and requests
    // on command and answer with lines such as "SENT 1" or "CALLED 1".
    ProgramSession ledd{UX_PEER, {"vipc", "com.corvane.ledd"}};
    ProgramSession speechui{UX_PEER, {"vipc", "com.corvane.speechui"}};
    ProgramSession welcomerd{UX_PEER, {"vipc", "com.corvane.welcomerd"}};
    ProgramSession displayd{UX_PEER, {"vipc", "com.corvane.displayd"}};
    std::shared_ptr<util::MipcWrapper> mipc;
    std::shared_ptr<util::VipcWrapper> vipc;
    // Drives the scheduled executor only. It is separate from `waitClock`, so running a wait out
    // cannot fire the boot-up timer.
    std::shared_ptr<util::ManualTaskClock> clock = std::make_shared<util::ManualTaskClock>();
    // Has no effect until a test or errorCheck passes it to setWaitClock.
    std::shared_ptr<HoldingClock> waitClock = std::make_shared<HoldingClock>();
    std::shared_ptr<util::ScheduledExecutor> executor;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<Network> network = std::make_shared<Network>();
    std::shared_ptr<Idle> idle = std::make_shared<Idle>();
    std::shared_ptr<Auth> auth = std::make_shared<Auth>();
    std::shared_ptr<Engine> engine = std::make_shared<Engine>();
    std::shared_ptr<UXEventArbitrator> arbitrator;
    std::mutex blockMutex;
    Strings blocks;
};

// Each row nulls one argument. Numbers 0 to 5 are the argument's position; 6 stands for the
// eighth, as the seventh is optional and null throughout. The last argument, the engine, is null
// in each row as well, yet has no message of its own here.
TEST_F(UXEventArbitratorTest, CreateRefusesEachMissingCollaborator) {
    struct Row {
        int missing;
        const char* logged;
    } rows[] = {{0, "null metricRecorder"}, {1, "null mipcWrapper"},         {2, "null vipcWrapper"},
                {3, "null networkStateProvider"}, {4, "null idleStateIndicator"}, {5, "null scheduledExecutor"},
                {6, "null authInfoRetriever"}};
    for (const auto& row : rows) {
        auto result = UXEventArbitrator::create(
            row.missing == 0 ? nullptr : recorder, row.missing == 1 ? nullptr : mipc,
            row.missing == 2 ? nullptr : vipc, row.missing == 3 ? nullptr : network, row.missing == 4 ? nullptr : idle,
            row.missing == 5 ? nullptr : executor, nullptr, row.missing == 6 ? nullptr : auth, nullptr, nullptr);
        EXPECT_FALSE(result) << row.logged;
        // The log is not cleared between rows. That works because each row looks for a different
        // text.
        EXPECT_TRUE(log.contains(row.logged)) << row.logged;
    }
}

// An empty name is refused when raised, while the block gates act later, when the event is sent.
// The disco animation is cleared once, ahead of the next event, and not again before the one after
// it.
TEST_F(UXEventArbitratorTest, QueueGatesDropEventsAtSendingTimeAndDiscoIsClearedFirst) {
    arbitrator->raiseUXEvent("");
    EXPECT_TRUE(log.contains("event name not specified"));
    arbitrator->onDiscoMode();
    arbitrator->raiseUXEvent("tap-generic");
    arbitrator->retractUXEvent("tap-generic");
    EXPECT_EQ(upToMarker(), (Strings{"zzz-disco SET false false false", "zzz-disco CLEAR false false false",
                                     "tap-generic SET false false false", "tap-generic CLEAR false false false"}));

    // Gates apply when the event is sent: both are dropped, by the stand-by
    // gate or by the factory reset's, whichever holds when each is sent.
    arbitrator->enterBlockMode(blocking::DEVICE_STANDBY_BLOCK);
    arbitrator->raiseUXEvent("dropped");
    arbitrator->onFactoryResetStateChanged(1, 0);
    arbitrator->raiseUXEvent("dropped");
    // Both must have been handled before the gates open again: the first
    // may meet the stand-by gate or, handled late, the factory reset's.
    drainArbitrator();
    EXPECT_TRUE(log.contains("factoryreset started so block all the other earcons"));
    // Ends the factory reset, but stand-by mode is still on; the next line replaces it with the
    // update mode. "kept" must get through whether it is sent before or after exitBlockMode.
    arbitrator->onFactoryResetStateChanged(0, 0);
    arbitrator->enterBlockMode(blocking::OTA_BLOCK);
    arbitrator->raiseUXEvent("kept");
    arbitrator->exitBlockMode();
    EXPECT_EQ(upToMarker(), Strings{"kept SET false false false"});

    arbitrator->clearAllUXEvents();
    // Asks for as many requests as the list has entries, so `cleared` is never longer than the
    // list it is indexed against below.
    const Strings cleared = take(UXEventArbitrator::clearableEvents().size());
    // Pins the length of the clearable list. Adding or removing a clearable event means changing
    // this number and the 71 in the low-power row of OtherInputsAndTheirEvents, which is 69 plus
    // two.
    ASSERT_EQ(cleared.size(), 69u);
    for (size_t i = 0; i < cleared.size(); ++i)
        EXPECT_EQ(cleared[i], UXEventArbitrator::clearableEvents()[i] + " CLEAR false true false");
}

// The expected steps fit thirty steps over a volume of 0 to 100: 50 gives 50 * 30 / 100 = 15, and
// 30 gives 9, written 09. Volume 1 comes to 0.3 and still gets step 01, so only 0 or mute yields
// volume-muted. All of these events are preemptive; the rows differ in whether the earcon is
// suppressed, which depends on source, speaker type and step.
TEST_F(UXEventArbitratorTest, VolumeStepsAndWhenTheirEarconIsSuppressed) {
    using Source = sdk::SpeakerManagerObserverInterface::Source;
    const auto speaker = sdk::ChannelVolumeType::QVX_SPEAKER_VOLUME;
    const auto alerts = sdk::ChannelVolumeType::QVX_ALERTS_VOLUME;
    struct Row {
        Source source;
        sdk::ChannelVolumeType type;
        int volume;
        bool mute;
        Strings expected;
    } rows[] = {
        // The sound is off at first: a directive's change is not heard.
        {Source::DIRECTIVE, speaker, 50, false, {"volume-step-15 SET true true false"}},
        {Source::DIRECTIVE, speaker, 1, false, {"volume-step-01 SET true false false"}},
        {Source::LOCAL_API, speaker, 100, false, {"volume-step-30 SET true false false"}},
        {Source::LOCAL_API, alerts, 30, false, {"volume-step-09 SET true true false"}},
        {Source::LOCAL_API, speaker, 0, false, {"volume-muted SET true false false"}},
        {Source::DIRECTIVE, speaker, 40, false, {"volume-step-12 SET true true false"}},
        {Source::DIRECTIVE, speaker, 40, true, {"volume-muted SET true false false"}},
        {Source::LOCAL_API, speaker, 101, false, {}},
    };
    for (const auto& row : rows) {
        sdk::SpeakerInterface::SpeakerSettings settings;
        // The setting holds eight signed bits. The out-of-range 101 still fits below 127, so it
        // reaches the range check unchanged.
        settings.volume = static_cast<int8_t>(row.volume);
        settings.mute = row.mute;
        arbitrator->onSpeakerSettingsChanged(row.source, row.type, settings);
        // Reads back after each row, so a wrong or extra event is reported with the volume that
        // caused it.
        EXPECT_EQ(upToMarker(), row.expected) << row.volume;
    }
    EXPECT_TRUE(log.contains("invalid volume settings"));

    // Streaming audio or a playing earcon suppress a local change too.
    sdk::SpeakerInterface::SpeakerSettings settings;
    settings.volume = 20;
    idle->streaming = true;
    arbitrator->onSpeakerSettingsChanged(Source::LOCAL_API, speaker, settings);
    EXPECT_EQ(upToMarker(), Strings{"volume-step-06 SET true true false"});
    // Streaming is turned off again, so that only the playing earcon can explain the suppression
    // in the next check.
    idle->streaming = false;
    ASSERT_TRUE(cued.send("playing 1"));
    // The daemon must have confirmed the playing state before the volume changes, or the
    // arbitrator could still find nothing playing.
    ASSERT_EQ(cued.waitFor("PLAYING"), "PLAYING 1");
    arbitrator->onSpeakerSettingsChanged(Source::LOCAL_API, speaker, settings);
    EXPECT_EQ(upToMarker(), Strings{"volume-step-06 SET true true false"});
}

TEST_F(UXEventArbitratorTest, DialogStatesAndCallsWithTheOutboundRingingRules) {
    using D = sdk::DialogUXStateObserverInterface::DialogUXState;
    using C = sdk::CallStateObserverInterface::CallState;
    arbitrator->onDialogUXStateChanged(D::LISTENING);  // before boot-up completes: ignored
    // Also proves that the LISTENING above was ignored, since its check allows nothing but the
    // phase 2 clear.
    completeBootup();
    arbitrator->onDialogUXStateChanged(D::LISTENING);
    arbitrator->onDialogUXStateChanged(D::THINKING);
    arbitrator->onDialogUXStateChanged(D::SPEAKING);
    arbitrator->onDialogUXStateChanged(D::FINISHED);
    EXPECT_EQ(upToMarker(), (Strings{"listening SET false false false", "thinking SET false false false",
                                     "talking SET false false false", "speech-end SET false false false"}));

    // The outbound call starts to ring. The four dialog changes that follow produce no thinking
    // and no talking event, only a speech-end cleared with CLEAR_LAST and then one set.
    arbitrator->onCallStateChange(C::CONNECTING);
    arbitrator->onDialogUXStateChanged(D::THINKING);
    arbitrator->onDialogUXStateChanged(D::SPEAKING);
    arbitrator->onDialogUXStateChanged(D::IDLE);
    arbitrator->onDialogUXStateChanged(D::IDLE);
    arbitrator->onCallStateChange(C::CALL_CONNECTED);
    arbitrator->onCallStateChange(C::CALL_DISCONNECTED);
    arbitrator->onCallStateChange(C::INBOUND_RINGING);
    // What NONE means depends on the state before it. After INBOUND_RINGING it clears
    // call-incoming; after CALL_CONNECTED, two lines down, it raises call-connected-end-error,
    // where CALL_DISCONNECTED raised the plain call-connected-end.
    arbitrator->onCallStateChange(C::NONE);
    arbitrator->onCallStateChange(C::CALL_CONNECTED);
    arbitrator->onCallStateChange(C::NONE);
    EXPECT_EQ(upToMarker(),
              (Strings{"call-outbound-ringing SET false false false", "speech-end CLEAR_LAST false false false",
                       "speech-end SET false false false", "call-connected SET false false false",
                       "call-connected-end SET false false false", "call-incoming SET false false false",
                       "call-incoming CLEAR false false false", "call-connected SET false false false",
                       "call-connected-end-error SET false false false"}));
}

// A reminder shares the timer's event name, and state 7 selects the short, preemptive form. State
// 2 withdraws the event with CLEAR_LAST. States 9 and 10 and an unknown type send nothing.
TEST_F(UXEventArbitratorTest, AlertsRaiseTheirTypesNames) {
    struct Row {
        const char* type;
        int state;
        Strings expected;
    } rows[] = {
        {"ALARM", 1, {"ready-alarm SET false false false"}},
        {"TIMER", 7, {"ready-timer-short SET true false false"}},
        {"REMINDER", 6, {"ready-timer SET false false false"}},
        {"TIMER", 2, {"ready-timer CLEAR_LAST false false false"}},
        {"ALARM", 9, {}},
        {"ALARM", 10, {}},
        {"OTHER", 1, {}},
    };
    for (const auto& row : rows) {
        arbitrator->onAlertStateChange("token", row.type, row.state, "");
        EXPECT_EQ(upToMarker(), row.expected) << row.type << " " << row.state;
    }
    // Shows that a row without an event was logged as unhandled; the log spans the whole loop, so
    // it does not tell which one.
    EXPECT_TRUE(log.contains("unhandledAlertStateChange"));
}

TEST_F(UXEventArbitratorTest, BootupTimerExpiryWithAndWithoutDoNotDisturbAndTheFirstConnection) {
    // Shows phase 3, blocks the wake word and starts the timer. The expiry below undoes the block.
    arbitrator->handleBootupAnimations(true, 1);
    EXPECT_EQ(upToMarker(), (Strings{"anim-start-phase2 CLEAR false false false",
                                     "anim-start-phase3 SET false false false"}));
    // Stops one millisecond short, which pins the timeout exactly: nothing may be sent here, and
    // the next millisecond has to fire it.
    clock->advance(UXEventArbitrator::BOOTUP_TIMEOUT - std::chrono::milliseconds(1));
    EXPECT_EQ(upToMarker(), Strings{});
    clock->advance(std::chrono::milliseconds(1));
    // The expiry's events are taken by number, since a marker raised at once could get ahead of
    // them.
    EXPECT_EQ(take(3), (Strings{"anim-start-phase2 CLEAR false false false", "anim-start-phase3 CLEAR false false false",
                                "anim-start-error SET false false false"}));
    EXPECT_TRUE(eventually([&] { return log.contains("OZLConnectionTimedOut"); }));
    // One block from the start of boot-up and one unblock from the expiry, both with reason 0.
    EXPECT_EQ(blocked(), (Strings{"0 block", "0 unblock"}));

    // With do-not-disturb on, the expiry raises no error animation.
    arbitrator->onDoNotDisturbSettingChange(true);
    // The same call as at the start of the test, but under do-not-disturb it sends no phase
    // events, so the next check sees only the setting's own event.
    arbitrator->handleBootupAnimations(true, 1);
    EXPECT_EQ(upToMarker(), Strings{"do-not-disturb SET false false false"});
    clock->advance(UXEventArbitrator::BOOTUP_TIMEOUT);
    EXPECT_EQ(take(2), (Strings{"anim-start-phase2 CLEAR false false false",
                                "anim-start-phase3 CLEAR false false false"}));
    EXPECT_EQ(upToMarker(), Strings{});
    arbitrator->onDoNotDisturbSettingChange(false);
    EXPECT_EQ(upToMarker(), Strings{"do-not-disturb CLEAR false false false"});

    // The first connection completes boot-up once, and the timer no longer fires.
    arbitrator->handleBootupAnimations(true, 0);
    arbitrator->setSetupResult(1);
    arbitrator->onConnectionStatusChanged(sdk::ConnectionStatusObserverInterface::Status::CONNECTED,
                                          std::vector<sdk::ConnectionStatusObserverInterface::EngineConnectionStatus>{});
    EXPECT_EQ(upToMarker(),
              (Strings{"oobe-setup-mode-on CLEAR false false false", "anim-start-success SET false false false",
                       "anim-start-phase2 CLEAR false false false", "setup-success SET false false false",
                       "authenticated-setup-mode CLEAR false false false"}));
    // Twice the timeout passes and a second connection is reported. Neither may add an event, so
    // the check below sees only what the last boot-up call sends.
    clock->advance(UXEventArbitrator::BOOTUP_TIMEOUT * 2);
    arbitrator->onConnectionStatusChanged(sdk::ConnectionStatusObserverInterface::Status::CONNECTED,
                                          std::vector<sdk::ConnectionStatusObserverInterface::EngineConnectionStatus>{});
    arbitrator->handleBootupAnimations(true, 1);  // already connected
    EXPECT_EQ(upToMarker(), Strings{"anim-start-phase2 CLEAR false false false"});
}

TEST_F(UXEventArbitratorTest, PeersRequestsEventsAndTheCallStateOnBothIpcs) {
    // The second value is the reply to the peer: 1 for a request the arbitrator knows, 0 for an
    // unknown name.
    const std::vector<std::pair<std::string, std::string>> requests = {
        {"WakewordBlockRequest", "CALLED 1"}, {"WakewordUnblockRequest", "CALLED 1"},
        {"RestoreUXStateRequest", "CALLED 1"}, {"AudioFocusRelease", "CALLED 1"}, {"SomethingElse", "CALLED 0"}};
    // Makes the restore's error check end in the pre-registration prompt, which needs no
    // diagnostics answer.
    auth->registered = false;
    for (const auto& row : requests) {
        ASSERT_TRUE(ledd.send("request " + row.first));
        EXPECT_EQ(ledd.waitFor("CALLED"), row.second) << row.first;
    }
    // Peers' requests block and unblock with reason 1, whereas boot-up and setup use 0.
    EXPECT_EQ(blocked(), (Strings{"1 block", "1 unblock"}));
    // The restore replays the microphones' state and the error check.
    EXPECT_EQ(upToMarker(), (Strings{"mics-off-end SET true false false", "error-noprofilepreregistration SET false true false"}));

    ASSERT_TRUE(ledd.send("subscribe com.corvane.vantor CallStateChanged"));
    ASSERT_EQ(ledd.waitFor("SUBSCRIBED"), "SUBSCRIBED 1");
    // A second, independent reader of the system bus: the same state change must go out as a D-Bus
    // signal as well as an event to ledd.
    ProgramSession monitor("/usr/bin/dbus-monitor", {"--system", "member='CallStateChanged'"});
    // dbus-monitor prints NameAcquired once it is connected. Changing the state before that could
    // lose the signal.
    ASSERT_FALSE(monitor.waitFor("NameAcquired").empty());
    arbitrator->onCallStateChange(sdk::CallStateObserverInterface::CallState::INBOUND_RINGING);
    EXPECT_EQ(ledd.waitFor("EVENT CallStateChanged"), "EVENT CallStateChanged s:INBOUND_RINGING");
    EXPECT_FALSE(monitor.waitFor("INBOUND_RINGING").empty());
    ASSERT_TRUE(ledd.send("getstr CallState"));
    EXPECT_EQ(ledd.waitFor("VALUE"), "VALUE INBOUND_RINGING");
    // Asks for the state through a D-Bus method call, so event, signal, readable value and method
    // are all checked against one change.
    const auto busctl = port::testing::runProgram(
        "/usr/bin/busctl", {"--system", "call", "com.corvane.vantor", "/default", "com.corvane.vantor", "getCallStateStr"});
    EXPECT_NE(busctl.output.find("INBOUND_RINGING"), std::string::npos) << busctl.output;
    EXPECT_EQ(upToMarker(), Strings{"call-incoming SET false false false"});

    // Events of the setup and display daemons.
    for (const char* line : {"event playUXEvent s:oobe-setup-mode-on", "event clearUXEvent s:oobe-setup-mode-on i:1",
                             "event clearUXEvent s:setup-mode-cancel", "event playUXEvent", "event clearUXEvent i:1"}) {
        ASSERT_TRUE(welcomerd.send(line));
        ASSERT_EQ(welcomerd.waitFor("SENT"), "SENT 1") << line;
    }
    // Five events were sent but three come out: the two without a string for the name are dropped.
    // The integer 1 after a name becomes the stop flag, the last word.
    EXPECT_EQ(take(3), (Strings{"oobe-setup-mode-on SET false false false", "oobe-setup-mode-on CLEAR false false true",
                                "setup-mode-cancel CLEAR false false false"}));
    // The display type itself is used as the event name.
    ASSERT_TRUE(displayd.send("event displayTypeChanged s:display-round"));
    EXPECT_EQ(take(1), Strings{"display-round SET false false false"});
    // Unreadable payloads and animation reports: logged, dropped.
    ASSERT_TRUE(ledd.send("event startedAnimation"));
    ASSERT_TRUE(ledd.send("event startedAnimation s:active-start"));
    ASSERT_TRUE(ledd.send("event finishedAnimation i:3"));
    // Only "1234" counts as a usable time stamp. A negative number, trailing letters, a value
    // beyond 64 bits and zero are each recorded under the NO_TIMESTAMP name.
    for (const char* stamp : {"1234", "-5", "12abc", "99999999999999999999", "0"})
        ASSERT_TRUE(ledd.send(std::string("event startedAnimation s:active-start s:") + stamp));
    // Eight reports were sent and five recorded: the ones without a name, without a stamp or with
    // a number for the name leave no metric.
    EXPECT_TRUE(eventually([&] { return recorder->recorded().size() == 5; }));
    EXPECT_EQ(recorder->recorded(),
              (Strings{"CUSTOM-UX_EVENT_LISTENING", "CUSTOM-UX_EVENT_LISTENING_NO_TIMESTAMP",
                       "CUSTOM-UX_EVENT_LISTENING_NO_TIMESTAMP", "CUSTOM-UX_EVENT_LISTENING_NO_TIMESTAMP",
                       "CUSTOM-UX_EVENT_LISTENING_NO_TIMESTAMP"}));
    EXPECT_TRUE(log.contains("VipcGetStringParamFailed duration value"));
    // The speech UI's report counts as the LED controller's.
    ASSERT_TRUE(speechui.send("event startedAnimation s:active-start s:88"));
    EXPECT_TRUE(eventually([&] { return recorder->recorded().size() == 6; }));
    EXPECT_EQ(recorder->recorded().back(), "CUSTOM-UX_EVENT_LISTENING");
    EXPECT_EQ(upToMarker(), Strings{});

    // D-Bus publishers; a test earcon passes the factory-reset gate.
    ProgramSession ota(UX_PEER, {"mipc", "com.zephan.OTAUpdate"});
    ProgramSession testing(UX_PEER, {"mipc", "com.corvane.testingFrameworkd"});
    // These publishers appear after the arbitrator has subscribed, the reverse of the order in
    // SetUp, and their events must still arrive.
    ASSERT_EQ(ota.waitFor("READY"), "READY");
    ASSERT_EQ(testing.waitFor("READY"), "READY");
    ASSERT_TRUE(ota.send("event playUXEvent s:ota-check"));
    ASSERT_TRUE(ota.send("event clearUXEvent s:ota-check"));
    EXPECT_EQ(take(2), (Strings{"ota-check SET false false false", "ota-check CLEAR false false false"}));
    ProgramSession smartHome(UX_PEER, {"mipc", "com.kiln42.smarthomeux"});
    ASSERT_EQ(smartHome.waitFor("READY"), "READY");
    ASSERT_TRUE(smartHome.send("event playUXEvent s:smarthome-ring"));
    ASSERT_TRUE(smartHome.send("event clearUXEvent s:smarthome-ring i:1"));
    EXPECT_EQ(take(2), (Strings{"smarthome-ring SET false false false", "smarthome-ring CLEAR false false true"}));
    // Closes the gate that drops ordinary events, so no marker can be used from here on.
    arbitrator->onFactoryResetStateChanged(1, 0);
    ASSERT_TRUE(testing.send("event playTestEarconEvent s:chime"));
    // Reads the raw line, because decode leaves out the earcon list. The requested name goes into
    // that list, while the event itself is called TestEarconEvent.
    const std::string line = cued.waitFor("GOT PlayUXEvent");
    EXPECT_NE(line.find("TestEarconEvent"), std::string::npos) << line;
    EXPECT_NE(line.find("\"earcon\":[{\"name\":\"chime\""), std::string::npos) << line;
}

// With a registered account, inferences 15 and 16 together ask to restart router and device, 17
// with 16 asks for new Wi-Fi details, and 16 alone asks for the router. 15 alone changes nothing:
// the prompt is the general one. Without registration the diagnostics are not consulted, and the
// cloud and network states alone pick the prompt.
TEST_F(UXEventArbitratorTest, OfflinePromptsFollowTheDecisionTableAndTheDiagnostics) {
    struct Row {
        const char* diagnostics;
        bool registered;
        int cloud;
        int network;
        std::string expected;
    } rows[] = {
        {"inference 15 16", true, 0, 2, "network-offline-restart-router-device"},
        {"inference 17 16", true, 0, 2, "network-offline-update-wifi-info"},
        {"inference 16", true, 0, 2, "network-offline-restart-router"},
        {"inference 15", true, 0, 2, "error-noorlinpostlaunchmsg"},
        {"error 5 broken", true, 0, 1, "error-nowifipostlaunchmsg"},
        {"inference 16", false, 0, 0, "error-noprofilepreregistration"},
        {"inference 16", false, 0, 2, "error-regprelaunchmsg"},
        {"inference 16", false, 1, 1, "error-nowifiprelaunchmsg"},
    };
    for (const auto& row : rows) {
        // The answer must be in place before the check starts, because the check is what sets off
        // the diagnostics.
        root.writeFile("/data/lurex/answer", std::string(row.diagnostics) + "\n");
        auth->registered = row.registered;
        network->status = row.cloud;
        arbitrator->onNetworkConnectionStateChanged(static_cast<NetworkConnectionState>(row.network));
        if (row.registered)
            errorCheckAnswering(row.diagnostics);
        else
            errorCheck();  // no diagnostics before registration
        EXPECT_EQ(upToMarker(), Strings{row.expected + " SET false false false"}) << row.diagnostics;
    }
    // Connected to the cloud: nothing unless the engine refuses the utterance.
    network->status = 2;
    auth->registered = false;
    // The account is unregistered, which gave a prompt in the rows above. Being connected to the
    // cloud takes precedence, so nothing is sent.
    errorCheck();
    EXPECT_EQ(upToMarker(), Strings{});
    engine->canProcess = false;
    errorCheck();
    EXPECT_EQ(upToMarker(), Strings{"error-donotsendvoicerecordingmsg SET false false false"});
    // Error prompts suppressed by the settings: the prompt without its earcon.
    struct Suppressing : ux::ErrorSuppressionSource {
        bool suppressesErrorPrompts() override { return true; }
    };
    arbitrator->init_phase_2(nullptr, nullptr, std::make_shared<Suppressing>());
    errorCheck();
    EXPECT_EQ(upToMarker(), Strings{"error-donotsendvoicerecordingmsg SET false true false"});
    // The gate closed: no check at all.
    arbitrator->onErrorPromptGateChanged(2);
    // Runs on the test's own thread: with the gate closed there is no wait that would need the
    // clock moved.
    arbitrator->onWakewordFailedNotBlocked();
    EXPECT_EQ(upToMarker(), Strings{});
}

TEST_F(UXEventArbitratorTest, DiagnosticsWithoutAnAnswerTimeOutAndALateBitIsTakenNextTime) {
    root.writeFile("/data/lurex/answer", "none\n");
    network->status = 0;
    // Network up and cloud down, so the timed-out check falls back to the same general prompt as
    // inference 15 alone in the table above.
    arbitrator->onNetworkConnectionStateChanged(NetworkConnectionState::CONNECTED_TO_INTERNET);
    errorCheckAnswering("none");
    EXPECT_EQ(upToMarker(), Strings{"error-noorlinpostlaunchmsg SET false false false"});
    EXPECT_TRUE(log.contains("ujoLurex_analyzeAsync Timed out"));
    // A bit set after a check gave up stays for the next one.
    ujoLurex_inference_t late{16, 4, 0};
    UXEventArbitrator::ujoLurexCallback(nullptr, &late, arbitrator.get());
    arbitrator->raiseUXEvent("settle");
    EXPECT_EQ(take(1), Strings{"settle SET false false false"});
    root.writeFile("/data/lurex/answer", "error 3\n");
    // Makes sure the late inference has been taken in before the next check starts.
    ASSERT_TRUE(eventually([&] { return log.contains("ujoLurexCallback:inference=16"); }));
    // This answer carries no inference of its own. The router prompt can only come from the late
    // 16, since 16 alone selects it in the decision table.
    errorCheckAnswering("error 3");
    EXPECT_EQ(upToMarker(), Strings{"network-offline-restart-router SET false false false"});
}

TEST_F(UXEventArbitratorTest, EarconFocusFromTheFocusManager) {
    namespace fm = orlinClientSDK::qvxCommon::focusManager;
    auto manager = std::make_shared<fm::FocusManager>(fm::FocusManager::getDefaultAudioChannels());
    arbitrator->init_phase_2(manager, nullptr);
    arbitrator->setWaitClock(waitClock);  // the grant is waited for however slow its thread
    ProgramSession& cuedClient = ledd;
    ASSERT_TRUE(cuedClient.send("subscribe com.corvane.vantor AudioFocusChanged"));
    ASSERT_EQ(cuedClient.waitFor("SUBSCRIBED"), "SUBSCRIBED 1");
    ASSERT_TRUE(cuedClient.send("request AudioFocusRequest"));
    EXPECT_EQ(cuedClient.waitFor("EVENT"), "EVENT AudioFocusChanged s:FOREGROUND");
    // A second request is answered from the held state.
    ASSERT_TRUE(cuedClient.send("request AudioFocusRequest"));
    EXPECT_EQ(cuedClient.waitFor("EVENT"), "EVENT AudioFocusChanged s:FOREGROUND");
    ASSERT_TRUE(cuedClient.send("request AudioFocusRelease"));
    ASSERT_EQ(cuedClient.waitFor("CALLED"), "CALLED 1");
    // The loss of focus is logged after the release was answered, so it is polled for.
    EXPECT_TRUE(eventually([&] { return log.contains("newFocus=NONE"); }));
}

// The focus waits' clock: it stands still, so no deadline passes on its own,
// but the first pause taken after `skipNextPause` passes at once (the clock
// jumps to its end) and its length is kept.
class PauseSkippingClock : public util::TaskClock {
public:
    TimePoint now() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_now;
    }
    // Sleeps last 2 ms of real time, so a waiter keeps checking its condition while the test's
    // time stands still. If a skip is armed, a pause of 50 ms from time T records 50 and sets the
    // clock to T + 50.
    std::chrono::steady_clock::time_point wakeBy(TimePoint until) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A deadline that has already passed needs no jump and must not use up the skip.
        if (m_skip && until > m_now) {
            m_pauses.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(until - m_now).count());
            m_now = until;
            // One skip per arming, so the wait for the next grant keeps its deadline and cannot
            // time out.
            m_skip = false;
        }
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    }
    void skipNextPause() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_skip = true;
    }
    std::vector<long> pauses() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pauses;
    }

private:
    std::mutex m_mutex;
    TimePoint m_now = std::chrono::steady_clock::now();
    bool m_skip = false;
    std::vector<long> m_pauses;
};

// Grants the focus manager takes back before the request has looked at them:
// the request pauses 50 ms and asks again, three times in all.
TEST_F(UXEventArbitratorTest, EarconFocusLostRightAfterTheGrantIsAskedForAgain) {
    namespace fm = orlinClientSDK::qvxCommon::focusManager;
    // The request stops after three grants, so `grants` is the smaller of losses + 1 and 3. Two
    // losses leave the third grant standing and report FOREGROUND; three or five losses use up all
    // attempts and report NONE.
    struct Case {
        int losses;
        const char* reported;
        int grants;
    };
    const Case cases[] = {{1, "FOREGROUND", 2}, {2, "FOREGROUND", 3}, {3, "NONE", 3}, {5, "NONE", 3}};
    ASSERT_TRUE(ledd.send("subscribe com.corvane.vantor AudioFocusChanged"));
    ASSERT_EQ(ledd.waitFor("SUBSCRIBED"), "SUBSCRIBED 1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.losses);
        // The counts below are exact numbers for one case, so lines from the case before must go.
        log.clear();
        // A fresh clock for each case starts with an empty list of pauses. It hides the fixture's
        // `clock` inside the loop.
        auto clock = std::make_shared<PauseSkippingClock>();
        arbitrator->setWaitClock(clock);
        auto manager = std::make_shared<fm::FocusManager>(fm::FocusManager::getDefaultAudioChannels());
        arbitrator->init_phase_2(manager, nullptr);
        std::atomic<int> grants{0};
        // The request is held once the grant is in while the focus manager
        // ends the activity, until the arbitrator has been told.
        arbitrator->setFocusAnswerHold([&] {
            // The increment counts the grant in either case and compares the number before it.
            // With two losses, calls one and two see 0 and 1 and lose the focus, and the third
            // sees 2 and returns.
            if (grants++ >= c.losses) return;
            // Read before the activity is stopped, so the loss cannot slip into the starting
            // count.
            const size_t before = log.count("newFocus=NONE");
            manager->stopAllActivities();
            EXPECT_TRUE(eventually([&] { return log.count("newFocus=NONE") > before; }));
            // Armed only after the loss has been reported, so the wait that it shortens is the
            // pause before the retry.
            clock->skipNextPause();
        });
        ASSERT_TRUE(ledd.send("request AudioFocusRequest"));
        EXPECT_EQ(ledd.waitFor("EVENT"), std::string("EVENT AudioFocusChanged s:") + c.reported);
        EXPECT_EQ(grants.load(), c.grants);
        // A pause follows each lost grant, the third included, although no further request comes
        // after that one. Five allowed losses therefore still give three pauses.
        const size_t retries = static_cast<size_t>(std::min(c.losses, 3));
        EXPECT_EQ(log.count("WaitToRetryAcquireFocus"), retries);
        EXPECT_EQ(clock->pauses(), std::vector<long>(retries, 50));
        EXPECT_EQ(log.count("newFocus=FOREGROUND"), static_cast<size_t>(c.grants));
        // The hook refers to variables of this loop pass, so it is removed before they go out of
        // scope.
        arbitrator->setFocusAnswerHold(nullptr);
        if (std::string(c.reported) == "FOREGROUND") {
            // The channel is held for real: giving it back ends the activity.
            ASSERT_TRUE(ledd.send("request AudioFocusRelease"));
            ASSERT_EQ(ledd.waitFor("CALLED"), "CALLED 1");
            // One NONE for each grant taken back and one for the release: a single loss gives two.
            EXPECT_TRUE(eventually([&] { return log.count("newFocus=NONE") == static_cast<size_t>(c.losses + 1); }));
        }
    }
}

// The do-not-disturb setting, changed as the cloud or the user would.
class DoNotDisturb : public orlinClientSDK::settings::DoNotDisturbSetting {
public:
    explicit DoNotDisturb(bool on) : orlinClientSDK::settings::DoNotDisturbSetting(on) {}
    // Accepts the request but leaves the value alone; the tests change it through change().
    orlinClientSDK::settings::LocalChangeResult setLocalChange(const bool&) override {
        return orlinClientSDK::settings::LocalChangeResult::ENQUEUED;
    }
    bool setQvxChange(const bool&) override { return true; }
    bool clearData(const bool&) override { return true; }
    // Stores the value before it notifies, so an observer that reads the setting from its callback
    // gets the new one.
    void change(bool on, orlinClientSDK::settings::SettingNotifications notification) {
        m_value = on;
        notifyObservers(notification);
    }
};

TEST_F(UXEventArbitratorTest, DoNotDisturbFromTheDeviceSettings) {
    using orlinClientSDK::settings::SettingNotifications;
    ASSERT_TRUE(ledd.send("subscribe com.corvane.vantor doNotDisturbSettingChanged"));
    ASSERT_EQ(ledd.waitFor("SUBSCRIBED"), "SUBSCRIBED 1");
    // Without the setting the observer cannot be added: logged and counted.
    arbitrator->init_phase_2(nullptr, std::make_shared<UXEventArbitrator::DeviceSettingsManager>(nullptr));
    EXPECT_TRUE(log.contains("Unable to Add DND Observer"));
    EXPECT_EQ(ledd.waitFor("EVENT"), "EVENT doNotDisturbSettingChanged i:0");

    auto manager = std::make_shared<UXEventArbitrator::DeviceSettingsManager>(nullptr);
    auto dnd = std::make_shared<DoNotDisturb>(true);
    // The setting has to be in the manager before init_phase_2, which attaches the observer to it
    // and reports its current value.
    ASSERT_TRUE(manager->addSetting<orlinClientSDK::settings::DO_NOT_DISTURB>(dnd));
    arbitrator->init_phase_2(nullptr, manager);
    EXPECT_EQ(ledd.waitFor("EVENT"), "EVENT doNotDisturbSettingChanged i:1");
    // If this stage sent an event, it would be read in place of the next one, and the leftover 0
    // would then fail the check for 1 further down.
    dnd->change(false, SettingNotifications::LOCAL_CHANGE_IN_PROGRESS);  // not yet
    dnd->change(false, SettingNotifications::QVX_CHANGE);
    EXPECT_EQ(ledd.waitFor("EVENT"), "EVENT doNotDisturbSettingChanged i:0");
    dnd->change(true, SettingNotifications::LOCAL_CHANGE);
    EXPECT_EQ(ledd.waitFor("EVENT"), "EVENT doNotDisturbSettingChanged i:1");
    // The LED daemon's end of the listening animation brings it back.
    ASSERT_TRUE(ledd.send("event finishedAnimation s:other-end"));
    ASSERT_TRUE(ledd.send("event finishedAnimation s:active-end"));
    // The clear comes from the change to off, the first set from the change to on, and the second
    // from the end of the active animation. "other-end" adds nothing, nor did the value read by
    // init_phase_2.
    EXPECT_EQ(take(3), (Strings{"do-not-disturb CLEAR false false false", "do-not-disturb SET false false false",
                                "do-not-disturb SET false false false"}));
    EXPECT_EQ(upToMarker(), Strings{});
}

// The light authentication service's events, from a publisher process.
TEST_F(UXEventArbitratorTest, AuthenticationEventsCheckTheDeviceName) {
    // Runs the publisher once per event and checks that it exited with 0. The ASSERT leaves only
    // the lambda, so the test goes on after a failure.
    auto publish = [](const char* event) {
        ASSERT_EQ(port::testing::runProgram(RUVO_EVENT_PUBLISHER, {"2", "1", event, "u32:0"}).code, 0);
    };
    auth->registered = false;
    publish("1");
    publish("4");
    publish("8");
    // Waits for the last event's effect only. The checks after it read the log at once and expect
    // the earlier events to be there by then.
    ASSERT_TRUE(eventually([&] { return log.contains("null CapabilitiesDelegate"); }));
    EXPECT_TRUE(log.containsAll({"UJO Register Event Rcvd"}));
    EXPECT_TRUE(log.contains("UJO Token_updated Event Rcvd"));
    // Only the name update asked for the name: the registration came unregistered.
    EXPECT_EQ(log.count("null CapabilitiesDelegate"), 1u);
}

namespace bt = orlinClientSDK::qvxCommon::utils::bluetooth;
namespace btd = orlinClientSDK::qvxCommon::sdkInterfaces::bluetooth;

// A Bluetooth device of one category.
class Device : public btd::BluetoothDeviceInterface {
public:
    // The category is the one property that varies; the other answers are fixed.
    explicit Device(btd::DeviceCategory category) : category(category) {}
    std::string getMac() const override { return "00:11:22:33:44:55"; }
    std::string getFriendlyName() const override { return "phone"; }
    // Stays CONNECTED even when a test fires a disconnection. The arbitrator must go by the state
    // carried in the event, not by this one.
    btd::DeviceState getDeviceState() override { return btd::DeviceState::CONNECTED; }
    MetaData getDeviceMetaData() override { return {}; }
    bool isPaired() override { return true; }
    // A default-constructed future has no shared state, so a caller must not wait on it or read
    // it. The same holds for unpair, connect and disconnect.
    std::future<bool> pair() override { return {}; }
    std::future<bool> unpair() override { return {}; }
    bool isConnected() override { return true; }
    std::future<bool> connect() override { return {}; }
    std::future<bool> disconnect() override { return {}; }
    bool setPairingPin(const std::string&) override { return false; }
    std::vector<std::shared_ptr<btd::services::SDPRecordInterface>> getSupportedServices() override { return {}; }
    std::shared_ptr<btd::services::BluetoothServiceInterface> getService(std::string) override { return nullptr; }
    btd::MediaStreamingState getStreamingState() override { return btd::MediaStreamingState::IDLE; }
    bool toggleServiceConnection(bool, std::shared_ptr<btd::services::BluetoothServiceInterface>) override {
        return false;
    }
    btd::DeviceCategory getDeviceCategory() override { return category; }
    const btd::DeviceCategory category;
};

TEST_F(UXEventArbitratorTest, OtherInputsAndTheirEvents) {
    using orlinClientSDK::ocsdkEqualizerInterfaces::EqualizerState;
    auto phone = std::make_shared<Device>(btd::DeviceCategory::PHONE);
    auto remote = std::make_shared<Device>(btd::DeviceCategory::REMOTE_CONTROL);
    auto gadget = std::make_shared<Device>(btd::DeviceCategory::GADGET);
    auto btEvent = [](std::shared_ptr<btd::BluetoothDeviceInterface> device, btd::DeviceState state) {
        return bt::BluetoothEvent(bt::BluetoothEventType::DEVICE_STATE_CHANGED, device, state);
    };
    // Rows run from top to bottom on one arbitrator, and some follow on from the ones above, such
    // as notification off after on or the locale failing after it started.
    const struct {
        const char* name;
        std::function<void()> input;
        Strings expected;
    } rows[] = {
        {"notification on", [&] { arbitrator->onSetIndicator(1); },
         {"notification-incoming SET false false false", "notification-on SET false false false"}},
        {"notification off", [&] { arbitrator->onSetIndicator(0); }, {"notification-off CLEAR false false false"}},
        {"notification other", [&] { arbitrator->onSetIndicator(7); }, {}},
        {"mics off", [&] { arbitrator->onMicrophoneStateChanged(true); },
         {"mics-off-start SET true false false", "mics-off-on SET true false false"}},
        {"privacy", [&] { arbitrator->onPrivacyEarcon(false); }, {"privacy-off-earcon SET true false false"}},
        {"setup mode off", [&] { arbitrator->onSetupModeChanged(false); },
         {"setup-mode-cancel CLEAR_LAST false false false"}},
        {"low power", [&] { arbitrator->onEnterLowPowerMode(); }, {}},
        {"blocked by update", [&] { arbitrator->onBlockedByUpdate(); }, {"error-noorlinblockuio SET false false false"}},
        {"quillet mic off", [&] { arbitrator->onQuilletMicOff(); },
         {"quillet-mic-on CLEAR false false false", "quillet-mic-off SET false false false"}},
        {"scanning", [&] { arbitrator->onEventFired(bt::BluetoothEvent(bt::BluetoothEventType::SCANNING_STATE_CHANGED, nullptr, btd::DeviceState::IDLE, 0, nullptr, nullptr, true)); },
         {"discovery-in-progress SET false false false"}},
        {"phone connected", [&] { arbitrator->onEventFired(btEvent(phone, btd::DeviceState::CONNECTED)); },
         {"bluetooth-connected SET false false false"}},
        {"remote offline", [&] { arbitrator->onEventFired(btEvent(remote, btd::DeviceState::DISCONNECTED)); }, {}},
        {"gadget", [&] { arbitrator->onEventFired(btEvent(gadget, btd::DeviceState::CONNECTED)); }, {}},
        {"no device", [&] { arbitrator->onEventFired(btEvent(nullptr, btd::DeviceState::CONNECTED)); }, {}},
        {"equalizer", [&] { arbitrator->onEqualizerSameStateChanged(EqualizerState{}); },
         {"equalizer-change SET true false false"}},
        {"locale started", [&] { arbitrator->onSettingsChanged(0, false, false); },
         {"settings-change-in-progress SET false false false"}},
        {"locale failed", [&] { arbitrator->onSettingsChanged(4, false, false); },
         {"settings-change-failed CLEAR_LAST false false false"}},
        {"locale in setup", [&] { arbitrator->onSettingsChanged(0, true, false); },
         {"settings-change-in-progress CLEAR_LAST false false false"}},
    };
    for (const auto& row : rows) {
        row.input();
        Strings sent = upToMarker();
        if (std::string(row.name) == "low power") {
            // Every event cleared, then setup mode's light off and power save on.
            ASSERT_EQ(sent.size(), 71u);
            // Indices 0 to 68 are the clears of the whole clearable list, so these two events are
            // the ones that follow it.
            EXPECT_EQ(sent[69], "oobe-setup-mode-on CLEAR false false false");
            EXPECT_EQ(sent[70], "power-save SET false false false");
            // This row's empty `expected` is a placeholder and must not be compared.
            continue;
        }
        EXPECT_EQ(sent, row.expected) << row.name;
    }
    EXPECT_TRUE(log.contains("bt device is null"));
    EXPECT_TRUE(log.contains("EqualizerMode: =NONE"));
    // Once connected to the cloud, a remote control is announced too.
    arbitrator->onConnectionStatusChanged(sdk::ConnectionStatusObserverInterface::Status::CONNECTED,
                                          std::vector<sdk::ConnectionStatusObserverInterface::EngineConnectionStatus>{});
    // Throws away what the connection itself sent, so the next check sees the Bluetooth event
    // alone.
    upToMarker();
    // The same input as the "remote offline" row, which sent nothing. Only the cloud connection
    // made in between differs.
    arbitrator->onEventFired(btEvent(remote, btd::DeviceState::DISCONNECTED));
    EXPECT_EQ(upToMarker(), Strings{"bluetooth-disconnected SET false false false"});

    // Setup blocks the wake word until it ends; the cloud connection unblocks it outside setup.
    arbitrator->onSetupStateChange(OOBE_STARTED);
    arbitrator->onSetupStateChange(SETUP_COMPLETE);
    EXPECT_EQ(blocked(), (Strings{"0 unblock", "0 block", "0 unblock"}));
}

TEST_F(UXEventArbitratorTest, RestoreReplaysTheLastDialogMicrophonesErrorAndCall) {
    using D = sdk::DialogUXStateObserverInterface::DialogUXState;
    // Without this the LISTENING below would be ignored and there would be no dialog state to
    // restore.
    completeBootup();
    // Connected, so the error check inside the restore does not wait for diagnostics.
    network->status = 2;
    arbitrator->onNetworkConnectionStateChanged(NetworkConnectionState::CONNECTED_TO_INTERNET);
    arbitrator->onMicrophoneStateChanged(true);
    arbitrator->onDialogUXStateChanged(D::LISTENING);
    arbitrator->onCallStateChange(sdk::CallStateObserverInterface::CallState::CALL_CONNECTED);
    upToMarker();
    engine->canProcess = false;  // the error check's one prompt when connected
    arbitrator->restoreUXState();
    // The replay has a fixed order: dialog, microphones, error, call. The error prompt comes with
    // its earcon suppressed, whereas the same prompt from a failed wake word in the offline test
    // has it on.
    EXPECT_EQ(upToMarker(), (Strings{"listening SET false false false", "mics-off-start SET true false false",
                                     "mics-off-on SET true false false",
                                     "error-donotsendvoicerecordingmsg SET false true false",
                                     "call-connected SET false false false"}));
}

// A focus manager that refuses or never answers.
class SilentFocus : public sdk::FocusManagerInterface {
public:
    // With `accept` false a request is refused at once. With true it is accepted, but the activity
    // is never told of a focus change, so the requester waits until its deadline.
    explicit SilentFocus(bool accept) : accept(accept) {}
    // The name is stored before the counter rises, so a thread that sees the new count also finds
    // the entry written.
    bool acquireChannel(const std::string& channel, std::shared_ptr<Activity> activity) override {
        acquired.push_back(channel + " " + activity->getInterface());
        ++acquires;
        return accept;
    }
    // Returns a future that is already fulfilled, so a caller waiting for the release is not held
    // up. The counter lets the test show that no release was asked for.
    std::future<bool> releaseChannel(const std::string&, std::shared_ptr<sdk::ChannelObserverInterface>) override {
        ++released;
        std::promise<bool> done;
        done.set_value(true);
        return done.get_future();
    }
    void modifyContentType(const std::string&, const std::string&, sdk::ContentType) override {}
    void stopForegroundActivity() override {}
    void stopAllActivities() override {}
    const bool accept;
    Strings acquired;  // read after the request was answered
    std::atomic<int> acquires{0};
    std::atomic<int> released{0};
};

TEST_F(UXEventArbitratorTest, EarconFocusRefusedOrNotAnsweredIsReportedNone) {
    ASSERT_TRUE(ledd.send("subscribe com.corvane.vantor AudioFocusChanged"));
    ASSERT_EQ(ledd.waitFor("SUBSCRIBED"), "SUBSCRIBED 1");
    arbitrator->setWaitClock(waitClock);
    for (bool accept : {false, true}) {
        auto focus = std::make_shared<SilentFocus>(accept);
        arbitrator->init_phase_2(focus, nullptr);
        // Read before the request, so that a higher count can only mean that the wait for this
        // grant has begun.
        const long sleeps = waitClock->sleeps();
        ASSERT_TRUE(ledd.send("request AudioFocusRequest"));
        if (accept) {
            // The grant never comes: the wait runs out on the test's clock,
            // moved once the wait has read it for its end and sleeps.
            ASSERT_TRUE(eventually([&] { return focus->acquires.load() == 1 && waitClock->sleeps() > sleeps; }));
            // Only the accepted request has a wait to run out; the refused one is answered without
            // the clock moving. The 500 ms must reach the end of that wait.
            waitClock->advance(std::chrono::milliseconds(500));
        }
        EXPECT_EQ(ledd.waitFor("EVENT"), "EVENT AudioFocusChanged s:NONE");
        // Exactly one entry: a refusal or a timeout is not tried again, unlike a grant that was
        // given and then lost.
        EXPECT_EQ(focus->acquired, Strings{"Earcon UXEventArbitrator"});
        // Nothing held: a release asks nothing of the focus manager.
        ASSERT_TRUE(ledd.send("request AudioFocusRelease"));
        ASSERT_EQ(ledd.waitFor("CALLED"), "CALLED 1");
        arbitrator->raiseUXEvent("settle");  // the release ran before it on the main executor
        EXPECT_EQ(take(1), Strings{"settle SET false false false"});
        EXPECT_EQ(focus->released.load(), 0);
    }
    EXPECT_TRUE(log.contains("UnableToAcquireChannel"));
    EXPECT_TRUE(log.contains("FocusTransitionTimedOut"));
}

}  // namespace
}  // namespace vantorApp
}  // namespace corvane
