// glowctl as a process, driven through its three interfaces at once:
// binder clients (glowcmd processes holding tokens), socket-IPC requests,
// properties and events from this process's VipcWrapper, beam events from a
// python process owning "com.zephan.mzsp" and "BeamDirection" through
// busctl. What the ring shows is read from the LED HAL's recording.
#include <gtest/gtest.h>

#include <cutils/properties.h>
#include <port/led/led_recording.h>
#include <port/testing/child.h>
#include <port/testing/eventually.h>
#include <port/testing/process.h>
#include <port/testing/signals.h>
#include <port/testing/temp_root.h>
#include <port/testbus.h>
#include <ujo_vipc.h>
#include <vantorutil/VipcWrapper.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using corvane::util::VipcPayload;
using corvane::util::VipcWrapper;
using port::testing::eventually;
using port::testing::Process;
using port::testing::signalsPending;
using port::testing::TempRoot;
using Strings = std::vector<std::string>;

::testing::Environment* const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

// rawPropertyRead connects with the same number written out, so the two have to be changed
// together.
constexpr auto kLedd = static_cast<corvane::vipcDefs::VipcServiceUuids>(129);
// SetUp writes 1 here, which makes each test begin as a first launch. The daemon itself writes 0,
// so a second start within a test counts as a restart.
constexpr const char* kFirstLaunch = "firsttime.glowctl.launch";
// The daemon takes its starting brightness from here and stores changes back, so tests read it to
// see what would survive a restart.
constexpr const char* kBrightness = "persist.ledbrightness.bootup";
constexpr const char* kShutdownGrace = "glowctl.shutdown.grace_seconds";

// "a", "b" and "c" are plain red, green and blue and sit in different layers, so one LED's colour
// tells which layer is seen. "fade" does not loop and ends after 60 ms, which makes it the one to
// use for finish events. "beam" lights only the first of twelve LEDs, so its turning shows as a
// different LED being red.
const char* const kResources = R"({"animations": {
  "a":    {"loop": true, "frames": [{"ms": 20, "fill": "ff0000"}]},
  "b":    {"loop": true, "frames": [{"ms": 20, "fill": "00ff00"}]},
  "c":    {"loop": true, "frames": [{"ms": 20, "fill": "0000ff"}]},
  "fade": {"frames": [{"ms": 30, "fill": "102030"}, {"ms": 30, "fill": "000000"}]},
  "beam": {"loop": true, "beam": true, "frames": [{"ms": 40, "leds": ["ff0000", "000000", "000000", "000000",
           "000000", "000000", "000000", "000000", "000000", "000000", "000000", "000000"]}]},
  "anim_start_phase2": {"loop": true, "frames": [{"ms": 20, "fill": "010101"}]},
  "still": {"frames": [{"ms": 600000, "fill": "ff0000"}]},
  "dark": {"frames": [{"ms": 20, "fill": "000000"}]}
}})";
// "still" is written once and then left for ten minutes: the engine writes
// nothing more until woken. "dark" is blank for good from its first frame.
const char* const kLayers = R"({"numberOfLayers": 3,
  "Layers": {"0": ["a", "fade", "still"], "1": ["b", "beam"], "2": ["c", "anim_start_phase2", "dark"]}})";
// "set_brightness_table" is left out: it must not be served.
const char* const kRequests = R"({"anim": ["set_animation", "unset_animation"], "beam": ["beam_index"],
  "bright": ["set_brightness", "set_anim_store", "set_animation"], "odd": [3, "no_such_request"]})";

// The socket-IPC library reads the root once per process, so a test binary
// run as one process shares one root; each test starts its own daemon.
TempRoot& root() {
    static TempRoot instance("glowd");
    return instance;
}

// A file that does not exist yet reads as empty, so the log can be polled before the daemon has
// written to it.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A glowcmd process in its interactive mode: one client token for its life.
class Client {
public:
    // The constructor returns only after "ready" was read or the wait gave up, so tests have to
    // check ready() before trusting any result.
    Client() : process_({GLOWCMD, "-i"}) { ready_ = process_.waitLine("ready") == "ready"; }
    bool ready() const { return ready_; }
    pid_t pid() const { return process_.pid(); }
    // SIGKILL leaves the process no chance to stop its animations, so the daemon has to learn of
    // the end through binder death.
    void kill() { process_.kill(SIGKILL); }

    // The result of one operation; notices that came before it are counted.
    std::string call(const std::string& line) {
        // The first word names the operation and the reply begins with it: "start a" is answered
        // by "start 0", and "0" is returned.
        const std::string op = line.substr(0, line.find(' '));
        if (!process_.writeLine(line)) return "<dead>";
        std::string reply;
        while (process_.readLine(reply)) {
            // Release notices share the output with the replies and may arrive ahead of one, so
            // they are counted here and the reading goes on.
            if (reply == "released") {
                ++released_;
                continue;
            }
            // The space is part of the comparison, so "stop" does not accept a reply to "stopall".
            // Other lines are dropped.
            if (reply.compare(0, op.size() + 1, op + " ") == 0) return reply.substr(op.size() + 1);
        }
        return "<none>";
    }
    // Notices received so far (a ping makes sure earlier ones were read).
    int released() {
        call("ping");
        return released_;
    }

private:
    Process process_;
    bool ready_ = false;
    // Counts over the client's whole life and is never set back, so tests compare with running
    // totals.
    int released_ = 0;
};

// What the daemon sent over the socket IPC, as "<event> <params>".
struct EventLog {
    std::mutex mutex;
    Strings events;
    void add(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(line);
    }
    // Returns a copy and leaves the list as it is, so the same event can be looked for more than
    // once.
    Strings taken() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    // Looks through everything received since the list was last cleared. An event that came before
    // this call counts as well, and the order of events is not checked.
    bool has(const std::string& line) {
        return eventually([&] {
            const auto all = taken();
            return std::find(all.begin(), all.end(), line) != all.end();
        });
    }
};

// Each test sets up files and properties, starts its own daemon, drives it through clients,
// requests or D-Bus calls, and judges it by its log file, its events and the LED recording. Files
// and properties a test wants to change for start-up have to be changed before start(), after
// SetUp has written the usual ones. The temporary root and the recording are shared by all tests
// of the process, so leftovers have to be removed or skipped.
class Glowd : public ::testing::Test {
protected:
    void SetUp() override {
        // Creates the shared root before the first file or property is touched.
        root();
        logFile_ = root().at("/log/" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // A log left from an earlier run would satisfy logHas() before the new daemon had done
        // anything.
        std::remove(logFile_.c_str());
        root().writeFile("/system/etc/led-resources/glowres_ring.json", kResources);
        root().writeFile("/system/etc/led-resources/layer_config_ring.json", kLayers);
        root().writeFile("/system/etc/ledmipcconfig.json", kRequests);
        root().makeDir("/data/glowctl");
        // A test that failed halfway may have left the hold in place, which would block the next
        // daemon's engine. The lux file goes too, so automatic brightness runs only in tests that
        // write one.
        std::remove(root().at("/data/ledhal/hold").c_str());
        std::remove(root().at("/data/alshal/lux").c_str());
        property_set(kFirstLaunch, "1");
        property_set(kBrightness, "80");
        property_set(kShutdownGrace, "");
        // The recording goes on across tests, so its present length marks where this test's frames
        // begin.
        base_ = port::led::readRecording().size();
    }
    void TearDown() override {
        if (daemon_ && daemon_->running()) daemon_->kill(SIGKILL);
        // The daemon's log is printed only for a failed test, after the daemon has been killed.
        if (HasFailure()) std::fprintf(stderr, "--- daemon log\n%s", log().c_str());
    }

    void launch() {
        Process::Options options;
        options.setEnv = {"PORT_LOG_LEVEL=1"};
        options.stderrTo = Process::Options::Stderr::ToFile;
        options.stderrFile = logFile_;
        // Taken before the process starts. A test that launches twice writes both daemons into one
        // log, and the first one's line must not make the second look ready.
        created_ = logCount("Created glowCtl");
        daemon_ = std::make_unique<Process>(Strings{GLOWCTL}, options);
    }
    // Starts the daemon and waits until every interface serves.
    void start() {
        launch();
        // A failed assertion leaves only this helper and not the test that called it, so the test
        // carries on and fails at its next check.
        ASSERT_TRUE(eventually([&] { return logCount("Created glowCtl") > created_; })) << log();
    }
    // SIGTERM; the exit code (-1 when it did not exit in time or normally).
    int terminate(std::chrono::milliseconds limit = std::chrono::milliseconds(8000)) {
        ::kill(daemon_->pid(), SIGTERM);
        // The signal only asks for the end, so the process is waited for here and its status
        // turned into a code.
        return exitCode(daemon_->wait(limit));
    }
    static int exitCode(int status) {
        // kNotEnded is tested first because it is no wait status and must not be taken apart as
        // one. A daemon ended by a signal also gives -1.
        return status != Process::kNotEnded && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string log() const { return readFile(logFile_); }
    bool logHas(const std::string& needle, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const {
        return eventually([&] { return log().find(needle) != std::string::npos; }, limit);
    }
    size_t logCount(const std::string& needle) const {
        const std::string text = log();
        size_t count = 0;
        // The search moves on by one character each time, so overlapping matches would be counted
        // too.
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
        return count;
    }

    std::vector<port::led::RecordedFrame> frames() const {
        auto all = port::led::readRecording();
        // The smaller of the two lengths is used, so a recording shorter than base_ gives an empty
        // list instead of an erase past its end.
        all.erase(all.begin(), all.begin() + static_cast<long>(std::min(base_, all.size())));
        return all;
    }
    // The colour of LED `led` in `frame`, as "rrggbb".
    static std::string colour(const port::led::RecordedFrame& frame, size_t led = 0) {
        if (frame.leds.size() <= led) return "none";
        const auto& s = frame.leds[led];
        char text[8];
        // Two digits per part keep small values comparable: red, green and blue of 1 become
        // "010101".
        std::snprintf(text, sizeof text, "%02x%02x%02x", s.red, s.green, s.blue);
        return text;
    }
    // The colour of LED `led` in the last frame written.
    std::string shown(size_t led = 0) const {
        const auto all = frames();
        // "none" says that the daemon has written no frame at all, which differs from "000000", a
        // blank frame that was really written.
        return all.empty() ? "none" : colour(all.back(), led);
    }
    bool shows(const std::string& expected, size_t led = 0) const {
        // The engine writes frames in its own time after a call has returned, so the colour is
        // polled.
        return eventually([&] { return shown(led) == expected; });
    }
    // With "still" shown (the engine waiting ten minutes for its next frame),
    // leaves the engine stuck in the held LED HAL: "dark" is reported
    // finished in the step that then writes the frame, and that write waits
    // for the hold to be lifted, whatever the shutdown does meanwhile.
    bool holdTheEngine(Client& client) {
        // The hold has to be in place before "dark" is started, otherwise its frame could be
        // written before anything stops it.
        root().writeFile("/data/ledhal/hold", "");
        client.call("start dark");
        return logHas("Finished dark");
    }

    std::shared_ptr<VipcWrapper> wrapper() {
        // One wrapper serves all tests of the process, kept alive by the static pointer.
        static auto instance = VipcWrapper::getInstance("com.corvane.vantor");
        return instance;
    }
    // Subscribes to the daemon's events (once per test process).
    std::shared_ptr<EventLog> subscribeEvents() {
        static auto events = std::make_shared<EventLog>();
        // The static makes the subscriptions happen on the first call only. The callbacks stay in
        // force for later tests and later daemons, and keep adding to the same list.
        static const bool subscribed = [&] {
            bool all = true;
            for (const char* name : {"startedAnimation", "stoppedAnimation", "finishedAnimation"}) {
                // The call stands on the left of the && so that it is made even if an earlier
                // subscription failed.
                all = wrapper()->subscribe(
                          "com.corvane.ledd", name,
                          [](std::string event, VipcPayload& payload, void*) {
                              std::string text;
                              payload.getStringParam(text);
                              events->add(event + " " + text);
                          },
                          nullptr) &&
                      all;
            }
            return wrapper()->subscribe(
                       "com.corvane.ledd", "LEDBrightnessChanged",
                       [](std::string event, VipcPayload& payload, void*) {
                           // If the parameter cannot be read, the event is recorded with -1 and so
                           // does not match an expected brightness.
                           int value = -1;
                           payload.getIntParam(value);
                           events->add(event + " " + std::to_string(value));
                       },
                       nullptr) &&
                   all;
        }();
        EXPECT_TRUE(subscribed);
        std::lock_guard<std::mutex> lock(events->mutex);
        // Events from the previous test are dropped here, under the lock because a callback may be
        // adding one at this moment.
        events->events.clear();
        return events;
    }

    std::string logFile_;
    size_t created_ = 0;
    // Index of the first frame that belongs to the daemon under test. A test that starts a second
    // daemon moves it forward itself.
    size_t base_ = 0;
    std::unique_ptr<Process> daemon_;
};

// ------------------------------------------------------------ binder holders

TEST_F(Glowd, TwoClientsShareAnAnimationUntilTheLastStops) {
    start();
    Client first, second;
    ASSERT_TRUE(first.ready() && second.ready());
    EXPECT_EQ(first.call("start a"), "0");
    EXPECT_EQ(second.call("start a"), "0");
    EXPECT_EQ(first.call("active"), "a ");
    EXPECT_TRUE(logHas("AnimationFileName: a Usage Count = 2"));
    EXPECT_TRUE(shows("ff0000"));

    // The first stop lowers the count from 2 to 1, so the ring keeps showing a. Only the client
    // that let go is told.
    EXPECT_EQ(first.call("stop"), "0");
    EXPECT_EQ(first.call("active"), "a ");
    EXPECT_EQ(first.released(), 1);
    EXPECT_EQ(second.released(), 0);
    EXPECT_TRUE(logHas("AnimationFileName: a Usage Count = 1"));

    // The last holder's stop takes the count to zero, which removes a from the layers and blanks
    // the ring.
    EXPECT_EQ(second.call("stop"), "0");
    EXPECT_EQ(second.call("active"), "off");
    EXPECT_EQ(second.released(), 1);
    EXPECT_EQ(first.released(), 1);
    EXPECT_TRUE(shows("000000"));
    EXPECT_EQ(terminate(), 0);
}

// The second start from the same client is noted in the log but not counted, so the usage stays at
// 1 and a single stop turns a off.
TEST_F(Glowd, RepeatedStartFromOneClientIsHeldOnce) {
    start();
    Client client;
    ASSERT_TRUE(client.ready());
    client.call("start a");
    client.call("start a");
    EXPECT_EQ(client.call("active"), "a ");
    EXPECT_TRUE(logHas("multiple startAnimation from same binder"));
    EXPECT_TRUE(logHas("AnimationFileName: a Usage Count = 1"));
    client.call("stop");
    EXPECT_EQ(client.call("active"), "off");
    EXPECT_EQ(client.released(), 1);
}

TEST_F(Glowd, AKilledClientReleasesOnlyItsOwnHold) {
    start();
    Client doomed, survivor;
    ASSERT_TRUE(doomed.ready() && survivor.ready());
    doomed.call("start a");
    survivor.call("start a");
    doomed.call("start b");
    // The names come in layer order, a from layer 0 and b from layer 1, whoever started them.
    EXPECT_EQ(survivor.call("active"), "a b ");
    doomed.kill();
    // The log line marks the arrival of the death, not the end of the clean-up, so the result is
    // still polled below.
    ASSERT_TRUE(logHas("Received binder death for a linked process"));
    // The death releases the dead client from a (shared) and then b, its
    // own: b is stopped and nobody else is told.
    EXPECT_TRUE(eventually([&] { return survivor.call("active") == "a "; }));
    EXPECT_EQ(survivor.released(), 0);
    EXPECT_TRUE(shows("ff0000"));
}

// One stop goes through the client's animations from a onward, letting go of each, and ends after
// the first that nobody else holds. The first call ends at a. The second passes the shared b and
// ends at c.
TEST_F(Glowd, StopReleasesUpToTheFirstAnimationItAloneHeld) {
    start();
    Client client, other;
    ASSERT_TRUE(client.ready() && other.ready());
    client.call("start a");
    client.call("start b");
    other.call("start b");
    client.call("start c");
    client.call("stop");
    // Released from a only: a stopped, b and c kept.
    EXPECT_EQ(client.call("active"), "b c ");
    EXPECT_EQ(client.released(), 1);
    client.call("stop");
    // Released from b (shared, kept) and then c (its last): c stopped.
    EXPECT_EQ(client.call("active"), "b ");
    // The total of three is one notice from the first stop and two from the second, for b and c.
    EXPECT_EQ(client.released(), 3);
    EXPECT_EQ(other.released(), 0);
}

// Stopping by name changes the layers but not the holds, so it sends no notices. Stopping all ends
// each hold: first had one, on a, and second had two, on a and c, which gives one and two notices.
TEST_F(Glowd, StopAllReleasesEveryHolderAndStopByNameNone) {
    start();
    Client first, second;
    ASSERT_TRUE(first.ready() && second.ready());
    first.call("start a");
    second.call("start a");
    second.call("start c");
    EXPECT_EQ(first.call("stopname c"), "0");
    // Stopped in the layers, still held: nobody is told.
    EXPECT_EQ(first.call("active"), "a c ");
    EXPECT_TRUE(shows("ff0000"));
    // A name that is not known is no error to the caller.
    EXPECT_EQ(first.call("stopname nosuch"), "0");
    EXPECT_EQ(first.call("stopall"), "0");
    EXPECT_EQ(first.call("active"), "off");
    EXPECT_EQ(first.released(), 1);
    EXPECT_EQ(second.released(), 2);
    EXPECT_TRUE(shows("000000"));
}

TEST_F(Glowd, BinderOperationsAndBadNames) {
    start();
    Client client;
    ASSERT_TRUE(client.ready());
    EXPECT_EQ(client.call("ping"), "0");
    // INT32_MIN is the value of Android's UNKNOWN_ERROR status.
    EXPECT_EQ(client.call("handoff"), std::to_string(INT32_MIN));
    EXPECT_EQ(client.call("ledcount"), "12");
    EXPECT_EQ(client.call("getbrightness"), "80");
    EXPECT_EQ(client.call("setbrightness 40"), "0");
    EXPECT_EQ(client.call("getbrightness"), "40");
    EXPECT_TRUE(eventually([] {
        char value[PROPERTY_VALUE_MAX] = {};
        property_get(kBrightness, value, "");
        return std::string(value) == "40";
    }));
    // Without a light sensor automatic brightness does not start.
    EXPECT_EQ(client.call("autostart"), "0");
    EXPECT_EQ(client.call("autostop"), "0");
    EXPECT_TRUE(logHas("Auto brightness service has already been running or cannot get started."));
    EXPECT_EQ(client.call("start nosuch"), "0");
    EXPECT_TRUE(logHas("Animation nosuch not in map. Checkentry in layer_config file(s)"));
    EXPECT_EQ(client.call("active"), "off");
    // A single call of the command passes no token.
    auto once = port::testing::runProgram(GLOWCMD, {"start", "a"});
    EXPECT_EQ(once.code, 0);
    EXPECT_EQ(once.output, "start 0\n");
    // The command has already ended, yet a stays active: without a token the daemon has no death
    // to notice and nothing to release it for.
    EXPECT_EQ(client.call("active"), "a ");
    // Text where a number belongs ends the command with code 2.
    EXPECT_EQ(port::testing::runProgram(GLOWCMD, {"setbrightness", "x"}).code, 2);
    // The second boot phase starts with its animation.
    property_set("com.corvane.vantor.VANTOR_START", "0");
    client.call("start anim_start_phase2");
    EXPECT_TRUE(eventually([] {
        char value[PROPERTY_VALUE_MAX] = {};
        property_get("com.corvane.vantor.VANTOR_START", value, "");
        return std::string(value) == "1";
    }));
    // The daemon ending is no release of what the client holds.
    EXPECT_EQ(client.call("active"), "a anim_start_phase2 ");
    EXPECT_EQ(terminate(), 0);
    // The ping inside released() can no longer reach the daemon. It still reads the client's
    // remaining output, where a late notice would show.
    EXPECT_EQ(client.released(), 0);
    EXPECT_EQ(logCount("Received binder death"), 0u);
}

// ------------------------------------------------------ socket-IPC requests

struct RequestCase {
    const char* name;
    // A function per row, because the calls differ in the number and the types of their
    // parameters.
    std::function<bool(VipcWrapper&)> send;
    bool result;
};

TEST_F(Glowd, RequestsWithMissingAndNegativeParameters) {
    start();
    ASSERT_TRUE(logHas("VipcService Started"));
    // Subscribing has to come before the first request, as events sent earlier would not be
    // received.
    auto events = subscribeEvents();
    auto& w = *wrapper();
    // Only two rows are accepted: a name without the integer, which starts c, and set_anim_store.
    // A required parameter that is missing, empty or negative is refused. So is a request left out
    // of kRequests, and one that is listed there but that the daemon does not know.
    const std::vector<RequestCase> cases = {
        {"set_animation, no int", [](VipcWrapper& v) { return v.sendRequestInternal(kLedd, "", "set_animation",
                                                                                     std::string("c")); }, true},
        {"set_animation, empty", [](VipcWrapper& v) { return v.sendRequestInternal(kLedd, "", "set_animation",
                                                                                    std::string(""), 1); }, false},
        {"set_animation, none", [](VipcWrapper& v) { return v.sendRequestInternal(kLedd, "", "set_animation"); },
         false},
        {"unset_animation, none", [](VipcWrapper& v) { return v.sendRequestInternal(kLedd, "", "unset_animation"); },
         false},
        {"beam_index, negative", [](VipcWrapper& v) { return v.sendRequestInternal(kLedd, "", "beam_index", -1); },
         false},
        {"beam_index, none", [](VipcWrapper& v) { return v.sendRequestInternal(kLedd, "", "beam_index"); }, false},
        {"set_brightness, negative",
         [](VipcWrapper& v) { return v.sendRequestInternal(kLedd, "", "set_brightness", -5); }, false},
        {"set_brightness, none", [](VipcWrapper& v) { return v.sendRequestInternal(kLedd, "", "set_brightness"); },
         false},
        {"set_anim_store", [](VipcWrapper& v) { return v.sendRequestInternal(kLedd, "", "set_anim_store"); }, true},
        {"not listed", [](VipcWrapper& v) { return v.sendRequestInternal(kLedd, "", "set_brightness_table"); },
         false},
        {"listed, unknown", [](VipcWrapper& v) { return v.sendRequestInternal(kLedd, "", "no_such_request"); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.send(w), c.result);
    }
    EXPECT_TRUE(logHas("Error getting Int Parameter"));
    EXPECT_TRUE(logHas("Error getting String Parameter"));
    // This start comes from the first row. None of the refused rows changed it, so c is still
    // shown.
    EXPECT_TRUE(events->has("startedAnimation c"));
    EXPECT_TRUE(shows("0000ff"));

    // set_animation with passThrough 1 over c: a and c blend.
    EXPECT_TRUE(w.sendRequestInternal(kLedd, "", "set_animation", std::string("a"), 1));
    EXPECT_TRUE(events->has("startedAnimation a"));
    // a is opaque: nothing of c shows through it.
    EXPECT_TRUE(shows("ff0000"));
    // Both stayed active, a only covering c, so taking a away brings c back without a new request.
    EXPECT_TRUE(w.sendRequestInternal(kLedd, "", "unset_animation", std::string("a")));
    EXPECT_TRUE(events->has("stoppedAnimation a"));
    EXPECT_TRUE(shows("0000ff"));

    EXPECT_TRUE(w.sendRequestInternal(kLedd, "", "set_brightness", 40));
    EXPECT_TRUE(events->has("LEDBrightnessChanged 40"));
    char value[PROPERTY_VALUE_MAX] = {};
    // Read without waiting, so this relies on the daemon storing the brightness before it sends
    // the event.
    property_get(kBrightness, value, "");
    EXPECT_STREQ(value, "40");
    // c loops and keeps the engine writing frames, so the new brightness appears in one of the
    // next ones.
    EXPECT_TRUE(eventually([&] {
        const auto all = frames();
        return !all.empty() && all.back().leds[0].brightness == 40;
    }));
}

// Two frames of 30 ms without a loop come to an end by themselves, so finished and stopped arrive
// with no request to stop.
TEST_F(Glowd, FinishedAnimationsAreReported) {
    start();
    ASSERT_TRUE(logHas("VipcService Started"));
    auto events = subscribeEvents();
    ASSERT_TRUE(wrapper()->sendRequestInternal(kLedd, "", "set_animation", std::string("fade"), 0));
    EXPECT_TRUE(events->has("startedAnimation fade"));
    EXPECT_TRUE(events->has("finishedAnimation fade"));
    EXPECT_TRUE(events->has("stoppedAnimation fade"));
}

// Reads a string property with a raw synchronous call, function id 4.
std::string rawPropertyRead(const std::string& name, int32_t* status) {
    ujoVipc_clientConfig_t config{};
    config.service_uuid = 129;
    // Events are of no interest to this connection, so its handler accepts and drops them.
    config.handler = [](ujoVipc_parameter_t*) { return 0; };
    int32_t handle = UJO_VIPC_INVALID_HANDLE;
    // The connection is tried repeatedly until it is made or the wait runs out.
    if (!eventually([&] { return ujoVipc_connect(&handle, &config) == 0; })) return "<no connection>";
    std::vector<uint8_t> request;
    // The request holds two strings, the property's name and an empty one. Each is written as the
    // bytes 1 and 0, four bytes of length and the text. "Pattern" takes 6 + 7 = 13 bytes and the
    // empty string 6, so the request is 19 bytes long.
    for (const std::string& text : {name, std::string()}) {
        request.push_back(1);
        request.push_back(0);
        const auto length = static_cast<uint32_t>(text.size());
        // The length goes out lowest byte first, so 7 becomes 07 00 00 00.
        for (int i = 0; i < 4; ++i) request.push_back(static_cast<uint8_t>(length >> (8 * i)));
        request.insert(request.end(), text.begin(), text.end());
    }
    uint8_t reply[256] = {};
    ujoVipc_rpcSyncParams_t call{};
    call.function_id = 4;
    call.request = request.data();
    call.request_length = static_cast<uint32_t>(request.size());
    call.response = reply;
    // Goes in as the room in the buffer and is read after the call as the length of the reply.
    call.response_size = sizeof reply;
    // This field is used in both directions: it goes in as the kind of buffer, and what the call
    // leaves in it is handed to the caller as the status.
    call.response_mode = UJO_VIPC_RESPONSE_USER_BUFFER;
    const int rc = ujoVipc_rpcSync(handle, &call);
    // Disconnected before the reply is judged, so the early returns below leave no connection
    // open.
    ujoVipc_disconnect(&handle);
    *status = call.response_mode;
    // A reply shorter than the six bytes in front of the text has no complete length to read.
    if (rc != 0 || call.response_size < 6 || reply[0] != 1) return "<bad reply>";
    // The top byte is made unsigned before the shift, since 128 or more shifted by 24 would not
    // fit a signed int.
    const uint32_t length = reply[2] | reply[3] << 8 | reply[4] << 16 | static_cast<uint32_t>(reply[5]) << 24;
    if (6 + length > call.response_size) return "<bad reply>";
    return std::string(reinterpret_cast<const char*>(reply + 6), length);
}

TEST_F(Glowd, Properties) {
    start();
    ASSERT_TRUE(logHas("VipcService Started"));
    auto& w = *wrapper();
    int count = 0;
    EXPECT_TRUE(w.readIntProperty(kLedd, "LedCount", count));
    EXPECT_EQ(count, 12);
    // The number of LEDs can be read but not set.
    EXPECT_FALSE(w.setIntProperty(kLedd, "LedCount", 3));
    // The write is accepted but has no effect on the value: the end of the test still reads 80.
    EXPECT_TRUE(w.setIntProperty(kLedd, "TrueBrightness", 3));
    EXPECT_TRUE(w.setIntProperty(kLedd, "BrightnessTable", 3));
    int table = 0;
    // Only the success of the read matters here; the value is not compared.
    EXPECT_TRUE(w.readIntProperty(kLedd, "BrightnessTable", table));

    EXPECT_TRUE(w.setStringProperty(kLedd, "Pattern", "b"));
    EXPECT_TRUE(shows("00ff00"));
    // Setting the pattern again adds c to b instead of replacing it, so reading it back gives both
    // names in layer order.
    EXPECT_TRUE(w.setStringProperty(kLedd, "Pattern", "c"));
    std::string pattern;
    EXPECT_TRUE(eventually([&] { return w.readStringProperty(kLedd, "Pattern", pattern, 128) && pattern == "b,c"; }))
        << pattern;
    // Begins at -1, so the 0 expected below can only have come from a completed call.
    int32_t status = -1;
    EXPECT_EQ(rawPropertyRead("Pattern", &status), "b,c");
    EXPECT_EQ(status, 0);
    // passThrough 0 from the property: b hides c.
    EXPECT_EQ(shown(), "00ff00");
    int trueBrightness = -1;
    EXPECT_TRUE(w.readIntProperty(kLedd, "TrueBrightness", trueBrightness));
    EXPECT_EQ(trueBrightness, 80);
}

// --------------------------------------------------------------- D-Bus side

const char* const kMzsp = R"(
import sys, dbus
bus = dbus.SystemBus()
bus.request_name("com.zephan.mzsp")
print("ready", flush=True)
for line in sys.stdin:
    message = dbus.lowlevel.SignalMessage("/default", "com.zephan.mzsp", "beam_index")
    message.append(dbus.Int32(int(line)))
    bus.send_message(message)
    bus.flush()
    print("sent", flush=True)
)";

std::string busctl(const std::string& args) {
    std::istringstream words(args);
    // The "--" ends busctl's own options, without which the argument -1 would be taken for one.
    Strings argv = {"--system", "call", "--", "com.corvane.ledd", "/default", "com.corvane.ledd"};
    for (std::string word; words >> word;) argv.push_back(word);
    return port::testing::runProgram("/usr/bin/busctl", argv).output;
}

TEST_F(Glowd, BeamEventsAndTheBeamDirectionProperty) {
    start();
    ASSERT_TRUE(logHas("MipcMonitor object->start() called"));
    // In the reply "ui" is the type signature, an unsigned and a signed number, followed by the
    // two values. Before any event the direction is -1.
    EXPECT_EQ(busctl("getBeamDirectionInt"), "ui 0 -1\n");
    Client client;
    ASSERT_TRUE(client.ready());
    client.call("start beam");
    // With no direction set, the red LED stays where the frame puts it, at index 0. An index of 3
    // turns the picture so that LED 3 is red.
    EXPECT_TRUE(shows("ff0000", 0));

    Process mzsp({"/usr/bin/python3", "-c", kMzsp});
    // "ready" is printed after the bus name has been requested, so the signals that follow come
    // from its owner.
    ASSERT_EQ(mzsp.waitLine("ready"), "ready");
    ASSERT_TRUE(mzsp.writeLine("3"));
    // "sent" follows the flush, so the signal has left the helper once this line is read.
    ASSERT_EQ(mzsp.waitLine("sent"), "sent");
    EXPECT_TRUE(eventually([] { return busctl("getBeamDirectionInt") == "ui 0 3\n"; }));
    EXPECT_TRUE(shows("ff0000", 3));
    // A negative index from the event is ignored.
    ASSERT_TRUE(mzsp.writeLine("-1"));
    ASSERT_EQ(mzsp.waitLine("sent"), "sent");
    ASSERT_TRUE(mzsp.writeLine("5"));
    ASSERT_EQ(mzsp.waitLine("sent"), "sent");
    EXPECT_TRUE(eventually([] { return busctl("getBeamDirectionInt") == "ui 0 5\n"; }));
    // Writing the property reaches the engine unchecked, -1 included.
    EXPECT_EQ(busctl("setBeamDirectionInt i 7"), "u 0\n");
    EXPECT_TRUE(shows("ff0000", 7));
    EXPECT_EQ(busctl("setBeamDirectionInt i -1"), "u 0\n");
    EXPECT_EQ(busctl("getBeamDirectionInt"), "ui 0 -1\n");
}

// ----------------------------------------------------- start-up and signals

TEST_F(Glowd, FirstLaunchKeepsTheBootPatternARestartTurnsItOff) {
    start();
    EXPECT_TRUE(logHas("First time launch since boot, keep led pattern as it is"));
    char value[PROPERTY_VALUE_MAX] = {};
    property_get(kFirstLaunch, value, "");
    // The daemon has used up the mark that SetUp wrote. The property is not set again, which is
    // what makes the second start a restart.
    EXPECT_STREQ(value, "0");
    // The ring is left alone until an animation starts: the first frame the
    // engine writes is that animation's (the ring turned off would come first).
    Client client;
    ASSERT_TRUE(client.ready());
    client.call("start a");
    ASSERT_TRUE(shows("ff0000"));
    EXPECT_EQ(colour(frames().front()), "ff0000");
    EXPECT_EQ(terminate(), 0);

    // Without moving the mark, the last frame of the first daemon could be taken for the blank one
    // expected from the second.
    base_ = port::led::readRecording().size();
    start();
    EXPECT_TRUE(logHas("Not a First time launch, turn OFF LED"));
    EXPECT_TRUE(shows("000000"));
    EXPECT_EQ(terminate(), 0);
}

TEST_F(Glowd, SecondSigtermIsIgnored) {
    // The shutdown is held as long as the test wants: the timer (an hour)
    // must not be what ends it.
    property_set(kShutdownGrace, "3600");
    start();
    Client client;
    ASSERT_TRUE(client.ready());
    // "still" has to be showing before the hold is set, because it leaves the engine with nothing
    // to write.
    client.call("start still");
    ASSERT_TRUE(shows("ff0000"));
    // The engine is held in the HAL, so the shutdown waits for it.
    ASSERT_TRUE(holdTheEngine(client));
    ::kill(daemon_->pid(), SIGTERM);
    // The timer's line proves that the first signal has begun the shutdown, so the second one
    // arrives during it.
    ASSERT_TRUE(logHas("GlowCtl - shutdown timer set for 3600 second(s)"));
    ::kill(daemon_->pid(), SIGTERM);
    // Dealt with before the shutdown may go on: dropped when ignored, or
    // taken by a thread that runs its handler first.
    ASSERT_TRUE(eventually([&] { return !signalsPending(daemon_->pid()); }));
    // Lifting the hold lets the engine finish its write, and the shutdown then ends in the normal
    // way with code 0.
    std::remove(root().at("/data/ledhal/hold").c_str());
    EXPECT_EQ(exitCode(daemon_->wait(std::chrono::milliseconds(8000))), 0);
    // A single line means that the handler did not run for the second signal.
    EXPECT_EQ(logCount("GlowCtl - received signal 15 (Terminated) "), 1u);
    EXPECT_TRUE(logHas("Returning EXIT_SUCCESS"));
}

TEST_F(Glowd, SigtermBeforeTheControllerExistsIsOnlyLogged) {
    // The layer file is a pipe: start-up waits in it until the test writes.
    const std::string layers = root().at("/system/etc/led-resources/layer_config_ring.json");
    // The ordinary file from SetUp has to go first, as mkfifo fails on a path that exists.
    std::remove(layers.c_str());
    ASSERT_EQ(::mkfifo(layers.c_str(), 0644), 0);
    // launch() and not start(), which would wait for the controller while the controller waits for
    // the pipe.
    launch();
    ASSERT_TRUE(logHas("Initing and parsing the config file"));
    ::kill(daemon_->pid(), SIGTERM);
    // Taken (its handler run) while the controller is still being made.
    ASSERT_TRUE(eventually([&] { return !signalsPending(daemon_->pid()); }));
    {
        // Opening a pipe for writing waits until the other side has it open. The end of this block
        // closes it, which gives the reader its end of file and lets the parsing finish.
        std::ofstream out(layers);
        out << kLayers;
    }
    ASSERT_TRUE(logHas("Created glowCtl"));
    EXPECT_TRUE(logHas("GlowCtl - received signal 15 (Terminated) "));
    // Still serving.
    Client client;
    ASSERT_TRUE(client.ready());
    EXPECT_EQ(client.call("ping"), "0");
    // The early signal was not kept for later either: no shutdown begins once the controller
    // exists.
    EXPECT_EQ(logCount("shutdown timer set"), 0u);
    // The pipe must not stay behind, because the next test's SetUp writes its layer file at this
    // path.
    std::remove(layers.c_str());
    // The same signal now finds a controller and leads to a normal end.
    EXPECT_EQ(terminate(), 0);
}

TEST_F(Glowd, AShutdownHeldByTheLedHalIsCutShort) {
    // Short, because here the timer is what ends the daemon. The hold stays in place throughout,
    // so the engine never finishes by itself.
    property_set(kShutdownGrace, "1");
    start();
    Client client;
    ASSERT_TRUE(client.ready());
    client.call("start still");
    ASSERT_TRUE(shows("ff0000"));
    ASSERT_TRUE(holdTheEngine(client));
    // Code 1 tells the forced end from a normal one. The limit of 20 seconds is far above the
    // grace period of one.
    EXPECT_EQ(terminate(std::chrono::milliseconds(20000)), 1);
    EXPECT_TRUE(logHas("GlowCtl - shutdown timer set for 1 second(s)"));
    EXPECT_TRUE(logHas("GlowCtl - received forced shutdown signal 14 (Alarm clock), forcing exit"));
    // The process has ended and its log is complete, so there is no reason to wait for text that
    // should be missing.
    EXPECT_FALSE(logHas("Returning EXIT_SUCCESS", std::chrono::milliseconds(0)));
    std::remove(root().at("/data/ledhal/hold").c_str());
}

// ------------------------------------------------------ configuration files

TEST_F(Glowd, HiddenFilesAndRefusedDevicesAreSkipped) {
    root().writeFile("/system/etc/led-resources/.layer_config_x.json", kLayers);
    // The exclamation mark is what makes the device name unacceptable. The hidden file above is
    // skipped earlier, so its name does not even reach the log.
    root().writeFile("/system/etc/led-resources/layer_config_bad!.json", kLayers);
    start();
    // Every file was read before the controller was made.
    EXPECT_EQ(log().find("layer_config_x.json"), std::string::npos);
    EXPECT_TRUE(logHas("Invalid device name bad!"));
    Client client;
    ASSERT_TRUE(client.ready());
    client.call("start a");
    EXPECT_TRUE(shows("ff0000"));
    // The root is shared, so both files would be met by the daemons of later tests. The ring's own
    // files may stay, as SetUp writes them anew.
    std::remove(root().at("/system/etc/led-resources/.layer_config_x.json").c_str());
    std::remove(root().at("/system/etc/led-resources/layer_config_bad!.json").c_str());
}

TEST_F(Glowd, TwoDevicesAndTheLastFileOwnsASharedName) {
    // Two devices a and b each defining x in its own colour; the ring's
    // own file is set aside.
    const std::string folder = "/system/etc/led-resources/";
    // Not put back here, because the next SetUp writes it again.
    std::remove(root().at(folder + "layer_config_ring.json").c_str());
    root().writeFile(folder + "layer_config_a.json", R"({"numberOfLayers": 1, "Layers": {"0": ["x", "only_a"]}})");
    root().writeFile(folder + "layer_config_b.json", R"({"numberOfLayers": 1, "Layers": {"0": ["x"]}})");
    root().writeFile(folder + "glowres_a.json", R"({"animations": {
      "x": {"loop": true, "frames": [{"ms": 20, "fill": "ff0000"}]},
      "only_a": {"loop": true, "frames": [{"ms": 20, "fill": "0000ff"}]}}})");
    root().writeFile(folder + "glowres_b.json",
                     R"({"animations": {"x": {"loop": true, "frames": [{"ms": 20, "fill": "00ff00"}]}}})");
    start();
    const std::string text = log();
    // The order in which a folder lists its files is not fixed, so the log is used to find out
    // which of the two was read first.
    const size_t atA = text.find("layer_config_a.json");
    const size_t atB = text.find("layer_config_b.json");
    ASSERT_NE(atA, std::string::npos);
    ASSERT_NE(atB, std::string::npos);
    const bool aFirst = atA < atB;
    Client client;
    ASSERT_TRUE(client.ready());
    // The binder start goes to the file loaded last.
    client.call("start x");
    // With a read first, b's file is the last one and its x is green. In the other order a's x
    // wins and is red.
    EXPECT_TRUE(shows(aFirst ? "00ff00" : "ff0000"));
    client.call("stop");
    // The socket-IPC side acts on the first device.
    EXPECT_TRUE(wrapper()->setStringProperty(kLedd, "Pattern", aFirst ? "only_a" : "x"));
    EXPECT_TRUE(shows(aFirst ? "0000ff" : "00ff00"));
    EXPECT_EQ(terminate(), 0);
    // Later tests expect the ring to be the only device, so the files of both devices are removed.
    for (const char* name : {"layer_config_a.json", "layer_config_b.json", "glowres_a.json", "glowres_b.json"}) {
        std::remove(root().at(folder + name).c_str());
    }
}

TEST_F(Glowd, WithoutLayerFilesTheDaemonServesBinderOnly) {
    std::remove(root().at("/system/etc/led-resources/layer_config_ring.json").c_str());
    start();
    EXPECT_TRUE(logHas("Failed to find any config files in directory led-resources."));
    EXPECT_TRUE(logHas("No LED device: the socket-IPC and D-Bus interfaces are not started"));
    Client client;
    ASSERT_TRUE(client.ready());
    // The call itself succeeds even with no device; the missing animation is only logged.
    EXPECT_EQ(client.call("start a"), "0");
    EXPECT_TRUE(logHas("Animation a not in map"));
    EXPECT_EQ(client.call("active"), "off");
    EXPECT_EQ(terminate(), 0);
}

TEST_F(Glowd, MalformedRequestFileServesNoRequests) {
    // The text breaks off inside the array, so no part of it is used, not even the complete first
    // name.
    root().writeFile("/system/etc/ledmipcconfig.json", "{\"anim\": [\"set_animation\"");
    start();
    EXPECT_TRUE(logHas("Failed to parse the Led Config file"));
    EXPECT_TRUE(logHas("Could not register any Service Request"));
    EXPECT_TRUE(logHas("Controller:127 Failed to start VipcService"));
    // Binder still serves.
    Client client;
    ASSERT_TRUE(client.ready());
    EXPECT_EQ(client.call("ping"), "0");
    EXPECT_EQ(terminate(), 0);
}

// -------------------------------------------------------- auto-brightness

TEST_F(Glowd, AutoBrightnessFollowsScriptedLux) {
    // Written before the start, because the manager starts together with the controller and needs
    // a sensor at that moment.
    root().writeFile("/data/alshal/lux", "0 0 400\n");
    start();
    ASSERT_TRUE(logHas("VipcService Started"));
    auto events = subscribeEvents();
    // Started with the controller: from 100 % down by at most 1/60 per
    // 50 ms step toward the dark room's brightness.
    EXPECT_TRUE(logHas("Setting Brightness to 98"));
    EXPECT_TRUE(logHas("Setting Brightness to 96"));
    ASSERT_TRUE(eventually([&] { return !events->taken().empty(); }));
    // Three events give at least two pairs of neighbours to compare in the loop.
    ASSERT_TRUE(eventually([&] { return events->taken().size() >= 3; }));
    int last = -1;
    for (const auto& event : events->taken()) {
        // No animation has been started yet, so each event received up to here has to be a change
        // of brightness.
        ASSERT_EQ(event.rfind("LEDBrightnessChanged ", 0), 0u) << event;
        const int value = std::atoi(event.c_str() + std::strlen("LEDBrightnessChanged "));
        if (last >= 0) {
            // Each step is about 1.67 percent, more than one whole number, so values may not
            // repeat on the way down. Rounded to whole numbers, a step is at most two.
            EXPECT_LT(value, last);
            EXPECT_GE(value, last - 2);
        }
        last = value;
    }
    Client client;
    ASSERT_TRUE(client.ready());
    // A looping animation is needed for the ring to show the change, because brightness is
    // recorded only with the frames that are written.
    client.call("start a");
    EXPECT_TRUE(eventually([&] {
        const auto all = frames();
        return !all.empty() && all.back().leds[0].brightness < 96;
    }));
    EXPECT_EQ(client.call("autostart"), "0");
    EXPECT_TRUE(logHas("Auto brightness service has already been running or cannot get started."));
    EXPECT_EQ(client.call("autostop"), "0");
    EXPECT_TRUE(logHas("Auto brightness service stops running"));
    // Asked after the manager has stopped, so the value no longer moves and has to equal the
    // stored property exactly.
    const std::string stopped = client.call("getbrightness");
    char value[PROPERTY_VALUE_MAX] = {};
    property_get(kBrightness, value, "");
    EXPECT_EQ(stopped, value);
    EXPECT_LT(std::atoi(value), 96);
    EXPECT_EQ(client.call("autostart"), "0");
    // The first of the two lines comes from the start with the controller, the second from the
    // restart after autostop.
    EXPECT_TRUE(eventually([&] { return logCount("Auto brightness service starts running") == 2; }));
}

TEST_F(Glowd, LuxRangeOfOnePointDisablesAutoBrightness) {
    // The first number is the light and the other two are the range. With 100 at both ends the
    // range is empty and there is nothing to scale the light by, so even an explicit autostart is
    // refused.
    root().writeFile("/data/alshal/lux", "50 100 100\n");
    start();
    EXPECT_TRUE(logHas("Ambient Light Engine Config: empty lux range"));
    Client client;
    ASSERT_TRUE(client.ready());
    client.call("autostart");
    EXPECT_TRUE(logHas("Auto brightness service has already been running or cannot get started."));
}

}  // namespace
