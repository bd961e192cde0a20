#include "vantorutil/UXEventClientLib.h"

#include "PeerProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "port/testing/deep_input.h"

using namespace corvane::util;
using namespace std::chrono_literals;

namespace {

using port::testing::eventually;

// Stores each event as its name and the status number, so FINISHED for "wake" becomes "wake=3".
// events() returns a copy made under the lock, which lets a test poll while callbacks are still
// adding entries.
class StatusRecorder : public UXEventQueueObserverInterface {
public:
    void onEventStatusChanged(const std::string& eventName, UxEventStatus status) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(eventName + "=" + std::to_string(static_cast<int>(status)));
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// With the stand-in UX event daemon in a process of its own.
class UXEventClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Made one level at a time, since mkdir does not create missing parents.
        mkdir((root.path() + "/dev").c_str(), 0755);
        mkdir((root.path() + "/dev/vipc").c_str(), 0755);
        cued = std::make_unique<vutiltest::PeerProcess>(std::vector<std::string>{VUTIL_PEER, "cued"});
        // A fatal failure in SetUp keeps the test body from running, so no test has to check for a
        // missing daemon, wrapper or client.
        ASSERT_TRUE(cued->start());
        wrapper = VipcWrapper::getInstance("com.corvane.vantor");
        ASSERT_TRUE(wrapper && wrapper->initServer(10));
        client = UXEventClientLib::create(wrapper);
        ASSERT_TRUE(client);
    }
    // The next request the daemon saw, or "" when none came.
    std::string nextRequest(int ms = 3000) {
        // Each call takes one line from the daemon's output. A test that sends several requests
        // must therefore read them in the order sent, or a later comparison meets an earlier
        // request's line.
        std::string line;
        return cued->readLine(line, ms) ? line : "";
    }
    // Members are destroyed from the last to the first: the client reference goes while the daemon
    // still runs, and the root goes after everything that may use its folders.
    port::testing::TempRoot root;
    port::testing::LogCapture log;
    std::unique_ptr<vutiltest::PeerProcess> cued;
    std::shared_ptr<VipcWrapper> wrapper;
    std::shared_ptr<UXEventClientLib> client;
};

}  // namespace

TEST(UXEventJsonUtil, WritesOnlyTheMembersThatApply) {
    // The name, animationIntent and custom are written even at their defaults; the remaining
    // members appear when they are set.
    UXEventJsonUtil bare("wake");
    EXPECT_EQ(bare.toJsonString(), R"({"name":"wake","animationIntent":"SET","custom":false})");

    UXEventJsonUtil immediate("i");
    immediate.immediate = true;
    EXPECT_EQ(immediate.toJsonString(), R"({"name":"i","animationIntent":"SET","immediate":true,"custom":false})");

    UXEventJsonUtil emptyList("e");
    // The flag decides whether the list is written, not its contents: set with no earcons it gives
    // an empty array, while an earcon added without the flag, as in the next case, is left out.
    emptyList.hasEarcons = true;
    EXPECT_EQ(emptyList.toJsonString(), R"({"name":"e","earcon":[],"animationIntent":"SET","custom":false})");

    UXEventJsonUtil hidden("h");
    hidden.earcons.push_back({"x", "/x.wav", 0, false});
    EXPECT_EQ(hidden.toJsonString(), R"({"name":"h","animationIntent":"SET","custom":false})");

    // The quote in the name checks escaping, and the offset 8589934592, which is 2 to the power
    // 33, would be lost in a 32-bit integer. The comparison is on the whole text, so the order of
    // the members counts too.
    UXEventJsonUtil full("fu\"ll");
    full.preemptive = full.immediate = full.autoStop = full.suppressEarcon = full.custom = true;
    full.hasEarcons = full.hasAnimation = true;
    full.earcons.push_back({"a", "/s/a.wav", 8589934592LL, true});
    full.earcons.push_back({"b", "/s/b.wav", -1, false});
    full.animation = {"spin", true, -7};
    full.animationIntent = "CLEAR_LAST";
    EXPECT_EQ(full.toJsonString(),
              R"({"name":"fu\"ll","earcon":[{"name":"a","fullPath":"/s/a.wav","offset":8589934592,"tts":true},)"
              R"({"name":"b","fullPath":"/s/b.wav","offset":-1,"tts":false}],"suppressEarcon":true,)"
              R"("animation":{"name":"spin","transparent":true,"groupId":-7},"animationIntent":"CLEAR_LAST",)"
              R"("preemptive":true,"immediate":true,"auto-stop":true,"custom":true})");
}

TEST(UXEventStatus, TextsMapExactly) {
    const std::pair<const char*, UxEventStatus> cases[] = {
        {"NOT_STARTED", UxEventStatus::NOT_STARTED},
        {"STARTED", UxEventStatus::STARTED},
        {"STOPPED", UxEventStatus::STOPPED},
        {"FINISHED", UxEventStatus::FINISHED},
        {"ERROR", UxEventStatus::ERROR},
        {"error", UxEventStatus::ERROR},
        {"", UxEventStatus::ERROR},
        {"started", UxEventStatus::ERROR},
    };
    // Matching is exact and case-sensitive. Any other text in the table, the empty one included,
    // becomes ERROR, so "started" does not count as STARTED.
    for (const auto& c : cases) EXPECT_EQ(uxEventStatusFromString(c.first), c.second) << c.first;
}

TEST(UXEventClientNoWrapper, CreateAndFallbacks) {
    port::testing::LogCapture log;
    EXPECT_FALSE(UXEventClientLib::create(nullptr));
    EXPECT_TRUE(log.contains("UXEventClientLib::create Failed: null vipcWrapper", 1));

    UXEventClientLib bare(nullptr);
    // Starts at a value that is neither 0 nor 1, so the check after the failed call shows that the
    // output was left untouched.
    int playing = 7;
    EXPECT_FALSE(bare.getIsEarconPlaying(playing));
    EXPECT_EQ(playing, 7);
    EXPECT_FALSE(bare.sendPlayUXEvent("x"));

    // A client that knows the current earcon some other way.
    struct Known : UXEventClientLib {
        Known() : UXEventClientLib(nullptr) {}
        std::string earcon;
        // The base class's getIsEarconPlaying gets the name through this override, which is why it
        // can succeed without a wrapper: "chime" gives 1 and "NONE" gives 0.
        bool getCurrentEarcon(std::string& out) override {
            out = earcon;
            return true;
        }
    } known;
    known.earcon = "chime";
    ASSERT_TRUE(known.getIsEarconPlaying(playing));
    EXPECT_EQ(playing, 1);
    known.earcon = "NONE";
    ASSERT_TRUE(known.getIsEarconPlaying(playing));
    EXPECT_EQ(playing, 0);

    // Status payloads as the wrapper hands them over.
    auto observer = std::make_shared<StatusRecorder>();
    known.addObserver(observer);
    // The listener needs the event name first and the status second. The payload with both reaches
    // the observer; the one without a status and the empty one are each logged under the part that
    // was missing, leaving a single recorded event.
    VipcPayload both("");
    both.addStringParam("wake");
    both.addStringParam("FINISHED");
    known.vipcBroadcastEventListener(both);
    VipcPayload noStatus("");
    noStatus.addStringParam("wake");
    known.vipcBroadcastEventListener(noStatus);
    VipcPayload nothing("");
    known.vipcBroadcastEventListener(nothing);
    EXPECT_EQ(observer->events(), (std::vector<std::string>{"wake=3"}));
    EXPECT_TRUE(log.contains("vipcBroadcastEventListener Failed: eventstatus retrieval failed", 1));
    EXPECT_TRUE(log.contains("vipcBroadcastEventListener Failed: eventName retrieval failed", 1));
}

TEST_F(UXEventClientTest, RequestsReachTheDaemon) {
    ASSERT_TRUE(client->sendPlayUXEvent("wake"));
    // The line holds the request name, the caller's origin name, the event text and a number.
    EXPECT_EQ(nextRequest(), "GOT PlayUXEvent com.corvane.vantor wake 0");
    EXPECT_TRUE(log.contains("UXEventClientLib::sendPlayUXEvent asking VantorApp to play UX event wake", 1));
    ASSERT_TRUE(client->sendClearUXEvent("wake", 1));
    EXPECT_EQ(nextRequest(), "GOT ClearUXEvent com.corvane.vantor wake 1");
    // The number is not passed on as given: 2 arrives at the daemon as 0, while the 1 above
    // arrived as 1.
    ASSERT_TRUE(client->sendClearUXEvent("wake", 2));
    EXPECT_EQ(nextRequest(), "GOT ClearUXEvent com.corvane.vantor wake 0");

    // The daemon has no handler for the error event: unknown request.
    EXPECT_FALSE(client->sendPlayErrorUXEvent(true));
    // The rejected call leaves no line in the daemon's output, so the next read gets the custom
    // event that follows.
    EXPECT_TRUE(log.contains("Error executing VIPC call. Reason: -6", 4));

    // Valid JSON goes as given, arrays included.
    ASSERT_TRUE(client->sendPlayCustomUXEvent(std::string("[1, 2]")));
    EXPECT_EQ(nextRequest(), "GOT PlayUXEvent com.corvane.vantor [1, 2] 0");
    std::vector<Earcon> earcons = {{"e", "/e.wav", 5, false}};
    Animation spin{"spin", false, 2};
    // This overload takes the parts instead of finished JSON and sends them in the form
    // UXEventJsonUtil writes, with custom set to true.
    ASSERT_TRUE(client->sendPlayCustomUXEvent("custom", spin, earcons));
    EXPECT_EQ(nextRequest(),
              R"(GOT PlayUXEvent com.corvane.vantor {"name":"custom","earcon":[{"name":"e","fullPath":"/e.wav",)"
              R"("offset":5,"tts":false}],"animation":{"name":"spin","transparent":false,"groupId":2},)"
              R"("animationIntent":"SET","custom":true} 0)");
    ASSERT_TRUE(client->sendClearCustomUXEvent(R"({"name":"custom"})", 1));
    EXPECT_EQ(nextRequest(), R"(GOT ClearUXEvent com.corvane.vantor {"name":"custom"} 1)");
}

TEST_F(UXEventClientTest, MalformedJsonIsRefusedWithoutSending) {
    // Offsets count from 0 and point at where parsing stopped. In {"a":1} x the stray x is at 8;
    // in {"a":tru} the closing brace at 8 stands where the final e was due.
    struct Case {
        std::string json;
        const char* expected;
    } cases[] = {
        {"{",
         "UXEventClientLib::sendPlayCustomUXEvent Error parsing json string, offset 1, code Missing a name for "
         "object member.. "},
        {"",
         "UXEventClientLib::sendPlayCustomUXEvent Error parsing json string, offset 0, code The document is "
         "empty.. "},
        {R"({"a":1} x)",
         "UXEventClientLib::sendPlayCustomUXEvent Error parsing json string, offset 8, code The "
         "document root must not be followed by other values.. "},
        {R"({"a":tru})",
         "UXEventClientLib::sendPlayCustomUXEvent Error parsing json string, offset 8, code Invalid "
         "value.. "},
    };
    // RapidJSON's texts end in a full stop of their own.
    for (const auto& c : cases) {
        EXPECT_FALSE(client->sendPlayCustomUXEvent(c.json)) << c.json;
        // The four expected texts all differ, so a message left in the log by an earlier case
        // cannot satisfy a later one.
        EXPECT_TRUE(log.contains(c.expected, 1)) << c.expected;
    }
    EXPECT_FALSE(client->sendClearCustomUXEvent("{\"unterminated", 1));
    EXPECT_TRUE(log.contains("UXEventClientLib::sendClearCustomUXEvent Error parsing json string, offset", 1));
    // Nested far past the JSON limit: refused unparsed.
    EXPECT_FALSE(client->sendPlayCustomUXEvent(port::testing::nestedJsonObjects(port::testing::kHostileDepth)));
    EXPECT_TRUE(log.contains("UXEventClientLib::sendPlayCustomUXEvent Error parsing json string: Nesting too deep.", 1));
    // No line may have come from any of the refused calls above. The wait is short because silence
    // is the expected result and the whole time is spent on it.
    EXPECT_EQ(nextRequest(300), "");
}

TEST_F(UXEventClientTest, StatusEventsReachObservers) {
    auto first = std::make_shared<StatusRecorder>();
    auto second = std::make_shared<StatusRecorder>();
    client->addObserver(first);
    client->addObserver(second);
    ASSERT_TRUE(client->sendPlayUXEvent("wake"));
    // Events arrive some time after the send returns, so both recorders are polled before their
    // entries are read.
    ASSERT_TRUE(eventually([&] { return first->events().size() == 1 && second->events().size() == 1; }));
    EXPECT_EQ(first->events()[0], "wake=1");
    // Drops the test's own reference without removing the observer from the client; the first
    // observer must still get the next event.
    second.reset();
    ASSERT_TRUE(client->sendClearUXEvent("wake", 0));
    ASSERT_TRUE(eventually([&] { return first->events().size() == 2; }));
    EXPECT_EQ(first->events()[1], "wake=4");
}

TEST_F(UXEventClientTest, EarconStateIsReadFromTheDaemon) {
    // Neither 0 nor 1, so the 0 checked below must have been written by the call.
    int playing = -1;
    std::string earcon;
    ASSERT_TRUE(client->getIsEarconPlaying(playing));
    EXPECT_EQ(playing, 0);
    ASSERT_TRUE(client->getCurrentEarcon(earcon));
    EXPECT_EQ(earcon, "NONE");
    ASSERT_TRUE(client->sendPlayUXEvent("chime"));
    ASSERT_TRUE(client->getCurrentEarcon(earcon));
    EXPECT_EQ(earcon, "chime");
    // Only the preemptive queue plays.
    ASSERT_TRUE(client->sendPlayUXEvent("preemptive"));
    ASSERT_TRUE(client->getIsEarconPlaying(playing));
    EXPECT_EQ(playing, 1);

    // A second client of the same wrapper cannot subscribe twice; once the
    // first is gone its subscription is too.
    EXPECT_FALSE(UXEventClientLib::create(wrapper));
    EXPECT_TRUE(log.contains("UXEventClientLib::create Failed: initializeVipc failed", 1));
    // The old client has to be gone before create runs. Assigning the new one directly would call
    // create while the old subscription still stands, and it would fail as it did just above.
    client.reset();
    client = UXEventClientLib::create(wrapper);
    EXPECT_TRUE(client);
}
