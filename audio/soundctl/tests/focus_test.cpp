// The audio focus stack against a host that records what it is asked to do
// and which events it sends: ducking, pausing and losing by the attributes
// of the request above, regaining on release, the listener and observer
// reports, session ids and the text forms of the requests.
#include "FocusStack.h"

#include "mipc.h"
#include "port/testing/log_capture.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using namespace audioctrl;
using port::testing::LogCapture;

// The tests drive an AudioFocusStack directly and compare what its host was asked to do. The host
// turns callbacks into lines of text, notifications in one vector and mixer calls in another, so
// comparing a whole vector checks order and the absence of extra calls. The fixture's take methods
// empty those vectors, which limits a check to what happened since the last one, while stateOf
// reads the resulting state from the stack's records. The last test leaves the stack out and asks
// single records for their next state.
class RecordingHost : public AudioFocusHost {
public:
    // The pid is joined to the event name with no space, and the session and event follow:
    // "AUDIO_FOCUS_EVENT_CB100 1 4" tells pid 100 that its session 1 is paused. The expectations
    // below use 0 for gained, 1 for released, 3 for ducked, 4 for paused and 5 for lost.
    void notifyAudioFocusChanged(int pid, unsigned int sessionId, int event) override {
        events.push_back("AUDIO_FOCUS_EVENT_CB" + std::to_string(pid) + " " + std::to_string(sessionId) + " " +
                         std::to_string(event));
    }
    // Here the pid is the observer's and the second number is the group of the focus owner, so
    // "AUDIO_FOCUS_STACK_EVENT_CB20 3 0" tells observer 20 that group 3 gained focus.
    void notifyAudioFocusStackChanged(int pid, int groupId, int event) override {
        events.push_back("AUDIO_FOCUS_STACK_EVENT_CB" + std::to_string(pid) + " " + std::to_string(groupId) + " " +
                         std::to_string(event));
    }
    void duckVolume(int pid, unsigned int s, int level) override {
        mixer.push_back("duck " + std::to_string(pid) + " " + std::to_string(s) + " " + std::to_string(level));
    }
    void unduckVolume(int pid, unsigned int s) override {
        mixer.push_back("unduck " + std::to_string(pid) + " " + std::to_string(s));
    }
    void pauseStream(int pid, unsigned int s) override {
        mixer.push_back("pause " + std::to_string(pid) + " " + std::to_string(s));
    }
    void resumeStream(int pid, unsigned int s) override {
        mixer.push_back("resume " + std::to_string(pid) + " " + std::to_string(s));
    }
    // Events and mixer calls are kept apart, so the order between a notification and a mixer call
    // is not checked, just the order within each kind.
    std::vector<std::string> events;
    std::vector<std::string> mixer;
};

// A stack whose mixer refuses to duck: the session is paused instead.
class NoDuckStack : public AudioFocusStack {
public:
    using AudioFocusStack::AudioFocusStack;
    // This replaces the stack's own method, not the host's. It returns false without calling the
    // host, so no "duck" line reaches the host's mixer list.
    bool duckVolume(int, unsigned int) override { return false; }
};

// The typed calls use these pids while the text requests spell them out as "100" and "200"; both
// spellings must stay equal. kA mostly plays the session below and kB the one that comes above it.
constexpr int kA = 100, kB = 200;

class FocusStackTest : public ::testing::Test {
protected:
    // The log mask is a global, so the old value is saved before the first assertion can end SetUp
    // and TearDown can put it back. The two listeners go in through the text form "pid:group" and
    // the typed form, which covers both entry points.
    void SetUp() override {
        savedMask_ = g_kiln42_log_mask;
        g_kiln42_log_mask = MIPC_LOG_ERROR | MIPC_LOG_WARNING | MIPC_LOG_INFO;
        ASSERT_EQ(0, stack_.registerAudioFocusListener("100:1"));
        ASSERT_EQ(0, stack_.registerAudioFocusListener(kB, 2));
    }
    void TearDown() override { g_kiln42_log_mask = savedMask_; }
    // Swapping with an empty vector both returns the lines and clears the host, so the next call
    // gives just what came after this one.
    std::vector<std::string> takeEvents() {
        std::vector<std::string> out;
        out.swap(host_.events);
        return out;
    }
    std::vector<std::string> takeMixer() {
        std::vector<std::string> out;
        out.swap(host_.mixer);
        return out;
    }
    // A session without a record gives -100, so a missing record fails the comparison instead of
    // passing for a state.
    int stateOf(int pid, unsigned int session) {
        for (const Record &r : stack_.records()) {
            if (r->doesMatch(pid, session)) return r->state();
        }
        return -100;
    }

    uint32_t savedMask_ = 0;
    LogCapture log_;
    // The host is declared before the stack that holds its address: members are built in this
    // order and destroyed in reverse, so the host outlives the stack.
    RecordingHost host_;
    AudioFocusStack stack_{&host_};
};

using Strings = std::vector<std::string>;

// B's request is the same in all rows and A's differs, which shows that A's own attributes decide
// between ducking and pausing under a shared request. The rows use local stacks, so nothing
// carries over from one to the next.
TEST_F(FocusStackTest, SharedRequestDucksOrPausesTheSessionBelowAndReleaseGivesFocusBack) {
    struct Case {
        const char *name;
        // The text is pid:session:life span:request type:flag, so "100:1:1:0:3" is session 1 of
        // pid 100 with life span 1, type 0 and flag 3.
        const char *requestA;
        Strings mixerOnB;
        int eventA;
        // Release undoes what the request did: an unduck follows a duck and a resume follows a
        // pause.
        Strings mixerOnRelease;
    };
    // Bit 0 of the flag makes the session pause. Flag 3 has it set (3 & 1 is 1) and pauses like
    // flag 1; flag 0 does not and is ducked to level 20.
    const Case cases[] = {
        {"ducked", "100:1:0:0:0", {"duck 100 1 20"}, 3, {"unduck 100 1"}},
        {"flag bit 0 pauses", "100:1:0:0:1", {"pause 100 1"}, 4, {"resume 100 1"}},
        {"flag 3 pauses", "100:1:1:0:3", {"pause 100 1"}, 4, {"resume 100 1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        AudioFocusStack stack(&host);
        // The last argument is a group id, not a session, although the numbers happen to match
        // here. Without a registration the owner would get no events.
        stack.registerAudioFocusListener(kA, 1);
        stack.registerAudioFocusListener(kB, 2);
        ASSERT_EQ(0, stack.requestAudioFocus(c.requestA));
        EXPECT_EQ(Strings{"AUDIO_FOCUS_EVENT_CB100 1 0"}, host.events);
        host.events.clear();
        ASSERT_EQ(0, stack.requestAudioFocus("200:2:0:0:0"));
        EXPECT_EQ(c.mixerOnB, host.mixer);
        // The session below is told of its loss before the new top is told of its gain.
        EXPECT_EQ((Strings{"AUDIO_FOCUS_EVENT_CB100 1 " + std::to_string(c.eventA), "AUDIO_FOCUS_EVENT_CB200 2 0"}),
                  host.events);
        host.events.clear();
        host.mixer.clear();
        ASSERT_EQ(0, stack.releaseAudioFocus("200:2"));
        EXPECT_EQ(c.mixerOnRelease, host.mixer);
        // On release the order is the releasing session first, with 1, then the session that
        // regains focus, with 0.
        EXPECT_EQ((Strings{"AUDIO_FOCUS_EVENT_CB200 2 1", "AUDIO_FOCUS_EVENT_CB100 1 0"}), host.events);
        ASSERT_EQ(1u, stack.records().size());
        EXPECT_EQ(kFocusGained, stack.records()[0]->state());
    }
}

TEST_F(FocusStackTest, ExclusiveRequestsPauseOrTakeFocus) {
    // Transient exclusive: paused; permanent exclusive: lost, and lost it
    // stays lost until the top goes.
    ASSERT_EQ(0, stack_.requestAudioFocus(kA, 1, kLifeSpanTransient, kRequestMayShare, kFocusFlagNone));
    // A's flag would let it be ducked under a shared request; the exclusive type of the request
    // above pauses it all the same.
    ASSERT_EQ(0, stack_.requestAudioFocus(kB, 2, kLifeSpanTransient, kRequestExclusive, kFocusFlagNone));
    EXPECT_EQ(kFocusPaused, stateOf(kA, 1));
    EXPECT_EQ(Strings{"pause 100 1"}, takeMixer());
    takeEvents();

    // A paused session under a permanent exclusive request stays paused.
    ASSERT_EQ(0, stack_.requestAudioFocus(kB, 2, kLifeSpanPermanent, kRequestExclusive, kFocusFlagNone));
    // B is already on top, so its request replaces the attributes in place. A gained session would
    // become lost under them, but a paused one is kept paused, and B has nothing new to hear
    // either.
    EXPECT_EQ(kFocusPaused, stateOf(kA, 1));
    EXPECT_TRUE(takeEvents().empty()) << "nothing changed state";

    ASSERT_EQ(0, stack_.releaseAudioFocus(kB, 2));
    EXPECT_EQ((Strings{"AUDIO_FOCUS_EVENT_CB200 2 1", "AUDIO_FOCUS_EVENT_CB100 1 0"}), takeEvents());
    // The release has also left mixer lines behind; they are dropped here so that the emptiness
    // check after the next request sees just that request.
    takeMixer();

    // A gained session under a permanent exclusive request loses focus:
    // the mixer is not asked to do anything, the owner is told.
    ASSERT_EQ(0, stack_.requestAudioFocus(kB, 3, kLifeSpanPermanent, kRequestExclusive, kFocusFlagNone));
    // Session 3 is a new session of the same pid. A was gained when the permanent exclusive
    // request came, so this time it is lost and hears event 5.
    EXPECT_EQ(kFocusLost, stateOf(kA, 1));
    EXPECT_TRUE(takeMixer().empty());
    EXPECT_EQ((Strings{"AUDIO_FOCUS_EVENT_CB100 1 5", "AUDIO_FOCUS_EVENT_CB200 3 0"}), takeEvents());
    // A lost session stays lost under a further shared request.
    ASSERT_EQ(0, stack_.requestAudioFocus(300, 4, kLifeSpanTransient, kRequestMayShare, kFocusFlagNone));
    // Only the session directly below the new top reacts: session 3 is ducked while A, further
    // down, is left lost.
    EXPECT_EQ(kFocusLost, stateOf(kA, 1));
    EXPECT_EQ(kFocusDucked, stateOf(kB, 3));
    ASSERT_EQ(0, stack_.releaseAudioFocus(300, 4));
    ASSERT_EQ(0, stack_.releaseAudioFocus(kB, 3));
    // With session 4 and then session 3 released, A is the top again, and being on top gives focus
    // back even to a lost session.
    EXPECT_EQ(kFocusGained, stateOf(kA, 1));
}

TEST_F(FocusStackTest, RepeatedTopRequestChangesNothingUnlessItsAttributesDemand) {
    ASSERT_EQ(0, stack_.requestAudioFocus("100:1:0:0:0"));
    ASSERT_EQ(0, stack_.requestAudioFocus("200:2:0:0:0"));
    takeEvents();
    takeMixer();
    // The same session with the same attributes is accepted with 0, but neither the session below
    // nor the top is notified a second time.
    ASSERT_EQ(0, stack_.requestAudioFocus("200:2:0:0:0"));
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_TRUE(takeMixer().empty());
    // Now exclusive: the ducked session is unducked and paused.
    ASSERT_EQ(0, stack_.requestAudioFocus("200:2:0:1:0"));
    // Ducked to paused goes through unduck first, so the lowered volume does not remain on a
    // stream that is later resumed. Just A hears of it, because B keeps its focus.
    EXPECT_EQ((Strings{"unduck 100 1", "pause 100 1"}), takeMixer());
    EXPECT_EQ(Strings{"AUDIO_FOCUS_EVENT_CB100 1 4"}, takeEvents());
}

TEST_F(FocusStackTest, ASessionRequestingAgainMovesToTheTop) {
    ASSERT_EQ(0, stack_.requestAudioFocus("100:1:0:0:0"));
    ASSERT_EQ(0, stack_.requestAudioFocus("200:2:0:0:0"));
    takeEvents();
    ASSERT_EQ(0, stack_.requestAudioFocus("100:1:0:0:0"));
    // The records run from bottom to top, so with two of them index 1 is the top. The size of 2
    // shows that A's record was moved and not added a second time.
    const std::vector<Record> records = stack_.records();
    ASSERT_EQ(2u, records.size());
    EXPECT_TRUE(records[1]->doesMatch(kA, 1));
    EXPECT_EQ((Strings{"AUDIO_FOCUS_EVENT_CB200 2 3", "AUDIO_FOCUS_EVENT_CB100 1 0"}), takeEvents());
    // Releasing a session below the top leaves the top as it is.
    ASSERT_EQ(0, stack_.releaseAudioFocus("200:2"));
    // A is on top and already gained, so removing the record below it brings no event for A.
    EXPECT_EQ(Strings{"AUDIO_FOCUS_EVENT_CB200 2 1"}, takeEvents());
    EXPECT_EQ(1u, stack_.records().size());
}

TEST_F(FocusStackTest, AMixerThatCannotDuckPausesInstead) {
    NoDuckStack stack(&host_);
    // Listeners belong to one stack, so the fixture's registrations do not count here. The host is
    // shared, but the fixture's own stack gets no requests and adds no lines to it.
    stack.registerAudioFocusListener(kA, 1);
    ASSERT_EQ(0, stack.requestAudioFocus("100:1:0:0:0"));
    ASSERT_EQ(0, stack.requestAudioFocus("200:2:0:0:0"));
    EXPECT_EQ(Strings{"pause 100 1"}, host_.mixer);
    EXPECT_TRUE(log_.contains("W AudioFocusRecordState:handleAudioFocusLost:Reject to duck [100]-[1] in state [1], try to pause:"));
    EXPECT_EQ(kFocusPaused, stack.records()[0]->state());
}

TEST_F(FocusStackTest, BadRequestsChangeNothing) {
    struct Case {
        const char *text;
        int result;
        // A null log means that just the result is checked for that row.
        const char *log;
    };
    // The size in the log is the number of fields read before the first bad one. "100:1:0:x:0"
    // stops at x with 100, 1 and 0, giving 3; the session that overflows leaves just the pid,
    // giving 1; an empty text gives 0. Rows with five readable fields fail on their values
    // instead, such as pid 0, life span 3, type 2 or flag 4.
    const Case cases[] = {
        {"0:1:0:0:0", kFocusInvalid, "E AudioFocusStack:requestAudioFocus:Invalid PID or requestAttributes:"},
        {"-5:1:0:0:0", kFocusInvalid, "E AudioFocusStack:requestAudioFocus:Invalid PID or requestAttributes:"},
        {"100:1:3:0:0", kFocusInvalid, nullptr},
        {"100:1:0:2:0", kFocusInvalid, nullptr},
        {"100:1:0:0:4", kFocusInvalid, nullptr},
        {"100:1:0:-1:0", kFocusInvalid, nullptr},
        {"100:1:0:0", kFocusInvalid, "E AudioFocusStack:requestAudioFocus:incompleted parameters 100:1:0:0, values.size() 4:"},
        {"100:1:0:x:0", kFocusInvalid, "E AudioFocusStack:requestAudioFocus:incompleted parameters 100:1:0:x:0, values.size() 3:"},
        {"100:99999999999999999999:0:0:0", kFocusInvalid, "values.size() 1:"},
        {"", kFocusInvalid, "values.size() 0:"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.result, stack_.requestAudioFocus(c.text));
        if (c.log != nullptr) EXPECT_TRUE(log_.contains(c.log)) << log_.dump();
    }
    // The rows share the fixture's stack, so one check after the loop covers them together: no
    // refused request may leave a record or an event.
    EXPECT_TRUE(stack_.records().empty());
    EXPECT_TRUE(host_.events.empty());
    EXPECT_EQ(kFocusInvalid, stack_.releaseAudioFocus("100"));
    EXPECT_EQ(kFocusInvalid, stack_.releaseAudioFocus(0, 1));
    EXPECT_TRUE(log_.contains("E AudioFocusStack:releaseAudioFocus:Invalid PID:"));
    // A well-formed release on an empty stack has a result of its own, apart from kFocusInvalid.
    // It has to be tried before the accepted request below fills the stack.
    EXPECT_EQ(kFocusStackEmpty, stack_.releaseAudioFocus(kA, 1));
    // Extra fields are ignored.
    EXPECT_EQ(0, stack_.requestAudioFocus("100:1:0:0:0:junk:7"));
    EXPECT_EQ(1u, stack_.records().size());
}

TEST_F(FocusStackTest, ListenersAndObservers) {
    // Re-registering replaces the group id.
    ASSERT_EQ(0, stack_.registerAudioFocusListener(7, 1));
    // A pid has one group: the second call succeeds and overwrites 1 with 2 instead of adding
    // another listener.
    ASSERT_EQ(0, stack_.registerAudioFocusListener(7, 2));
    EXPECT_EQ(2, stack_.getGroupId(7));
    EXPECT_TRUE(log_.contains("Listener with pid 7 is already registered:Update group id only from 1 to 2"));
    EXPECT_EQ(kFocusInvalid, stack_.registerAudioFocusListener(0, 1));
    EXPECT_EQ(kFocusInvalid, stack_.registerAudioFocusListener(7, -1));
    EXPECT_EQ(kFocusInvalid, stack_.registerAudioFocusListener("7"));

    ASSERT_EQ(0, stack_.registerAudioFocusListener(30, 3));
    stack_.registerAudioFocusStackObserver(20);
    stack_.registerAudioFocusStackObserver(21);
    // Observer 20 is registered twice but hears the next change once, and the single unregister
    // further down is enough to silence it.
    stack_.registerAudioFocusStackObserver(20);
    ASSERT_EQ(0, stack_.requestAudioFocus(30, 5, kLifeSpanTransient, kRequestMayShare, kFocusFlagNone));
    // The owner is told first, then the observers in order of registration. They get the group 3
    // registered for pid 30, not the pid.
    EXPECT_EQ((Strings{"AUDIO_FOCUS_EVENT_CB30 5 0", "AUDIO_FOCUS_STACK_EVENT_CB20 3 0", "AUDIO_FOCUS_STACK_EVENT_CB21 3 0"}),
              takeEvents());

    // An owner that is no listener: neither it nor the observers hear.
    stack_.unregisterAudioFocusListener(30);
    ASSERT_EQ(0, stack_.releaseAudioFocus(30, 5));
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_TRUE(log_.contains("W AudioFocusStack:notifyAudioFocusStackObserver:no valid group id for the focus record with pid 30:"));

    stack_.unregisterAudioFocusStackObserver(20);
    ASSERT_EQ(0, stack_.requestAudioFocus(kA, 9, kLifeSpanTransient, kRequestMayShare, kFocusFlagNone));
    // The 1 after "CB21" is the group given to pid 100 in SetUp, not its session, which is 9.
    EXPECT_EQ((Strings{"AUDIO_FOCUS_EVENT_CB100 9 0", "AUDIO_FOCUS_STACK_EVENT_CB21 1 0"}), takeEvents());
}

TEST_F(FocusStackTest, SessionIdsAreTheSmallestFree) {
    unsigned int ids[3] = {};
    for (unsigned int &id : ids) ASSERT_EQ(0, stack_.allocateAudioFocusSessionId(id));
    EXPECT_EQ(1u, ids[0]);
    EXPECT_EQ(2u, ids[1]);
    EXPECT_EQ(3u, ids[2]);
    stack_.recycleAudioFocusSessionId(2);
    // 77 was not handed out, so giving it back has no effect. After 1, 2 and 3 were given and 2
    // returned, the next ids are 2 and then 4.
    stack_.recycleAudioFocusSessionId(77);
    unsigned int again = 0;
    ASSERT_EQ(0, stack_.allocateAudioFocusSessionId(again));
    EXPECT_EQ(2u, again);
    ASSERT_EQ(0, stack_.allocateAudioFocusSessionId(again));
    EXPECT_EQ(4u, again);
}

TEST(FocusRecord, NextStateTable) {
    // Plain integers are cast to the enums so that the table can also hold a value with no
    // enumerator, such as type 5.
    auto attrs = [](int life, int type, int flag) {
        auto a = std::make_shared<AudioFocusRequestAttributes>();
        a->lifeSpan = static_cast<audio_focus_life_span_s>(life);
        a->requestType = static_cast<audio_focus_request_type_s>(type);
        a->flag = static_cast<audio_focus_flag_s>(flag);
        return Attributes(a);
    };
    struct Case {
        // The flag of the record being asked; the next three values describe the request above it.
        int ownFlag;
        int life, type, flag;
        int next;
    };
    // A shared request (type 0) looks at the record's own flag: bit 0 set pauses, so 1 pauses and
    // 2 ducks, even when the request above has flag 1 itself. For an exclusive request (type 1)
    // the life span decides: 1 pauses and 2 takes focus away. An unknown type gives -1.
    const Case cases[] = {
        {0, 0, 0, 0, kFocusDucked}, {1, 0, 0, 0, kFocusPaused}, {2, 2, 0, 1, kFocusDucked},
        {0, 1, 1, 0, kFocusPaused}, {1, 2, 1, 0, kFocusLost},   {0, 0, 5, 0, -1},
    };
    for (const Case &c : cases) {
        // getNextState just computes an answer, so the record needs no controller for it.
        AudioFocusRecord record(1, 1, attrs(0, 0, c.ownFlag), nullptr);
        EXPECT_EQ(c.next, record.getNextState(attrs(c.life, c.type, c.flag)));
    }
    AudioFocusRecord noController(1, 1, attrs(0, 0, 0), nullptr);
    EXPECT_EQ(-1, noController.getNextState(nullptr)) << "no blocker yet";
    // Gaining and losing act through the controller, so without one both are refused, and the
    // record still has no event to report afterwards.
    EXPECT_EQ(kFocusInvalid, noController.handleAudioFocusGained());
    EXPECT_EQ(kFocusInvalid, noController.handleAudioFocusLost(attrs(0, 0, 0)));
    EXPECT_EQ(kFocusInvalid, noController.handleAudioFocusLost(nullptr));
    EXPECT_EQ(-1, noController.getCurrentEvent());
}

}  // namespace
