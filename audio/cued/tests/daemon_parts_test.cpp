// The daemon's parts together in one process, driven as peers drive it:
// requests in through the socket-IPC front end, focus answers from the
// voice client, callbacks from the player; checked by what leaves it
// (status events, requests to the voice client, sounds asked for, LED
// requests, property values).
#include "CuedFakes.h"
#include "TestClock.h"

#include "vantorapp/DeviceProp.h"

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

#include <gtest/gtest.h>
#include <ujo_metric_reader.h>

#include <thread>

namespace {

using cuedtest::FakeController;
using cuedtest::FakeEarconHandler;
using cuedtest::FakePlayer;
using cuedtest::FakeVipc;
using port::testing::eventually;

// Each entry has its own shape: one earcon, an earcon with path and offset, several earcons,
// speech earcons after a plain one, immediate events, animations alone, and an animation taken
// down with its earcon. The tests compare the sound and animation names literally, so a rename
// here must be carried into their expectations.
const char* const kLibrary = R"({"events": [
  {"name": "ding", "earcon": [{"name": "ding_sound"}]},
  {"name": "bell", "earcon": [{"name": "bell_sound", "fullPath": "/x/bell.wav", "offset": 40}]},
  {"name": "pair", "earcon": [{"name": "first"}, {"name": "second"}]},
  {"name": "speech", "earcon": [{"name": "chime"}, {"name": "hello", "tts": true}, {"name": "bye", "tts": true}]},
  {"name": "urgent", "immediate": true, "earcon": [{"name": "urgent_sound"}]},
  {"name": "urgent2", "immediate": true, "earcon": [{"name": "urgent2_sound"}]},
  {"name": "glow", "animation": {"name": "glow_anim", "groupId": 3}},
  {"name": "listening", "animation": {"name": "active-start", "groupId": 1}},
  {"name": "alert", "auto-stop": true, "animation": {"name": "alert_anim", "groupId": 2},
   "earcon": [{"name": "alert_sound"}]}
]})";

// Wires the two queues and the front end to fakes. Both queues share the controller and the
// library file, but each has its own earcon handler and player, so a test can tell which queue
// asked for a sound. Nothing runs until a test calls start(), which leaves room to set the focus
// answer or the locale first.
class DaemonParts : public ::testing::Test {
protected:
    void SetUp() override {
        // The path returned here is what start() hands to the queues. The test of unusable
        // libraries later overwrites the same file and so reaches it through this member too.
        library = root.writeFile("/system/etc/uxconfig.json", kLibrary);
        root.makeDir("/data/metrics");
    }
    // Also called in the middle of a test by those that rebuild the daemon for each case, so it
    // has to work when the pointers are already null, and the clock must stay usable after it.
    void TearDown() override {
        // No wait on the test's clock may hold a queue that is let go.
        clock->advance(std::chrono::hours(1));
        // Taken down in the reverse of the order in start(): the front end was created over both
        // queues and goes before them.
        handler.reset();
        normal.reset();
        preemptive.reset();
    }
    // The daemon's own focus waits, on the test's clock.
    void start(int attempts = cued::FocusTimings().attempts) {
        // Both queues and the focus requests below get the one clock, so a single advance moves
        // the event's wait for an answer and the front end's wait between requests together.
        cued::EventTimings timings;
        timings.clock = clock;
        normal = cued::UxEventQueue::create(controller, earcons, player, library, false, timings);
        preemptive = cued::UxEventQueue::create(controller, preEarcons, prePlayer, library, true, timings);
        ASSERT_TRUE(normal && preemptive);
        cued::FocusTimings focus;
        focus.attempts = attempts;
        focus.clock = clock;
        // Comes last because it needs both queues. It is also the step that fails on a library
        // that cannot be used: the queues are created regardless, and this returns null.
        handler = cued::UXEventQueueIPCHandler::create(vipc, normal, preemptive, focus);
        ASSERT_NE(nullptr, handler);
    }
    // The result says whether the front end accepted the request, not whether anything will sound:
    // an unknown name and a duplicate both give true.
    bool play(const std::string& json, int stopEarcon = -1) { return vipc->request("PlayUXEvent", json, stopEarcon); }
    // Drains the front end first, so that status events still waiting on its thread have left
    // before the list is read.
    std::vector<std::string> statuses() {
        handler->drain();
        return vipc->eventsNamed("UXEventStatusChanged");
    }
    // Searches everything sent since the fake was made, so a line left by an earlier run of the
    // same event satisfies it at once. A test that plays an event twice has to look for a
    // different line or for another sign the second time.
    bool statusSeen(const std::string& line) {
        return eventually([&] {
            auto all = statuses();
            return std::find(all.begin(), all.end(), line) != all.end();
        });
    }
    // Counts calls of any kind, stops included: after a play, two stops and another play the count
    // is 4. It accepts more than asked for, so exact counts need their own comparison.
    bool played(size_t count, FakeEarconHandler& h) {
        return eventually([&] { return h.callsMade().size() >= count; });
    }
    // Keeps the requests recorded with the prefix "128 " and cuts those four characters off, so
    // "128 AudioFocusRequest" comes back as "AudioFocusRequest". The order of sending is kept.
    std::vector<std::string> voiceClientRequests() {
        handler->drain();
        std::vector<std::string> out;
        for (const auto& r : vipc->requestsSent())
            if (r.compare(0, 4, "128 ") == 0) out.push_back(r.substr(4));
        return out;
    }

    // Declared first and therefore destroyed last, after the queues that were given a path inside
    // it.
    port::testing::TempRoot root{"cuedparts"};
    std::string library;
    // Made before start() reads it, so a test may put a fresh clock here, but only while no queue
    // is running on the old one.
    std::shared_ptr<cuedtest::TestClock> clock = std::make_shared<cuedtest::TestClock>();
    std::shared_ptr<FakeVipc> vipc = std::make_shared<FakeVipc>();
    std::shared_ptr<FakeController> controller = std::make_shared<FakeController>();
    std::shared_ptr<FakeEarconHandler> earcons = std::make_shared<FakeEarconHandler>();
    std::shared_ptr<FakeEarconHandler> preEarcons = std::make_shared<FakeEarconHandler>();
    std::shared_ptr<FakePlayer> player = std::make_shared<FakePlayer>();
    std::shared_ptr<FakePlayer> prePlayer = std::make_shared<FakePlayer>();
    std::shared_ptr<cued::UxEventQueue> normal;
    std::shared_ptr<cued::UxEventQueue> preemptive;
    std::shared_ptr<cued::UXEventQueueIPCHandler> handler;
};

TEST_F(DaemonParts, StartAnnouncesItsPropertiesAndTheValidatorsRefusePeerWrites) {
    start();
    // Read without draining, so all four announcements must have gone out by the time the front
    // end is created, the normal queue's pair before the pre-emptive one's.
    EXPECT_EQ((std::vector<std::string>{"CurrentEarconChanged NONE", "isPlayingChanged 0",
                                        "CurrentPreemptiveEarconChanged NONE", "isPreemptivePlayingChanged 0"}),
              vipc->events);
    // The playing flags take 0 or 1 and the earcon names must not be empty: 2, -1 and the empty
    // string are refused, while 1 and "x" pass below.
    EXPECT_FALSE(vipc->peerWrites("isPlaying", 2));
    EXPECT_FALSE(vipc->peerWrites("isPreemptivePlaying", -1));
    EXPECT_FALSE(vipc->peerWrites("CurrentEarcon", std::string()));
    EXPECT_FALSE(vipc->peerWrites("CurrentPreemptiveEarcon", std::string()));
    EXPECT_TRUE(vipc->peerWrites("isPlaying", 1));
    EXPECT_TRUE(vipc->peerWrites("CurrentEarcon", std::string("x")));
}

TEST_F(DaemonParts, AnEarconPlaysWithFocusAndEndsWithItsCallbacks) {
    start();
    ASSERT_TRUE(play(R"({"name": "ding"})"));
    ASSERT_TRUE(played(1, *earcons));
    EXPECT_EQ(std::vector<std::string>{"play ding_sound"}, earcons->callsMade());
    // The id of the sound just asked for. Player callbacks are matched by it, so it has to be read
    // after the play call was seen.
    const auto id = earcons->last();
    player->started(id);
    ASSERT_TRUE(statusSeen("UXEventStatusChanged ding STARTED"));
    player->finished(id);
    ASSERT_TRUE(statusSeen("UXEventStatusChanged ding FINISHED"));
    // The status may be seen before the event has left the queue. Waiting for the empty queue and
    // then draining makes sure the focus release has been sent before the requests are compared.
    ASSERT_TRUE(eventually([&] { return normal->size() == 0; }));
    handler->drain();
    EXPECT_EQ((std::vector<std::string>{"AudioFocusRequest", "AudioFocusRelease"}), voiceClientRequests());
    // Properties change on the queue's and the event's threads, status
    // events leave in order from the request thread.
    EXPECT_EQ((std::vector<std::string>{"CurrentEarconChanged NONE", "CurrentEarconChanged ding_sound",
                                        "CurrentEarconChanged NONE"}),
              vipc->eventsNamed("CurrentEarcon"));
    EXPECT_EQ((std::vector<std::string>{"isPlayingChanged 0", "isPlayingChanged 1", "isPlayingChanged 0"}),
              vipc->eventsNamed("isPlaying"));
    EXPECT_EQ((std::vector<std::string>{"UXEventStatusChanged ding STARTED", "UXEventStatusChanged ding FINISHED"}),
              statuses());
}

TEST_F(DaemonParts, RequestsAreReadAsTheirMembersSay) {
    start();
    struct Case {
        const char* request;
        bool accepted;
    };
    const Case cases[] = {
        {"ding", true},                                 // a bare name from the client library
        {"  {\"name\": \"ding\", \"x\": [1]}", true},   // JSON after blanks
        {"{\"name\": ", false},                         // begins as JSON and does not parse
        {"{\"preemptive\": true}", false},              // no name
        {"{\"name\": 7}", false},                       // a name of the wrong type
        {"{\"custom\": true, \"earcon\": []}", false},  // custom still needs its name
        {"[\"ding\"]", true},                           // not an object: a bare name
        {"{\"name\": \"nosuch\"}", true},               // unknown names are accepted, the queue logs them
    };
    // No sound is finished here, so the first "ding" stays in the queue and the later one is a
    // duplicate, yet it is accepted all the same. Only the reading of the request decides the
    // result.
    for (const auto& c : cases) EXPECT_EQ(c.accepted, play(c.request)) << c.request;
    EXPECT_FALSE(vipc->request("PlayUXEvent", std::string()));  // empty: not JSON, so the empty name
    EXPECT_FALSE(vipc->request("OtherRequest", "ding"));
}

TEST_F(DaemonParts, ABareNameAndItsJsonPlayAlike) {
    start();
    for (const char* request : {"ding", R"({"name": "ding"})"}) {
        // The calls of the first round stay recorded, so the second round waits for one more than
        // it found. The queue must also be empty at the end of a round, or the second "ding" would
        // be dropped as a duplicate.
        const size_t before = earcons->callsMade().size();
        ASSERT_TRUE(play(request));
        ASSERT_TRUE(played(before + 1, *earcons));
        EXPECT_EQ("play ding_sound", earcons->callsMade().back());
        player->finished(earcons->last());
        ASSERT_TRUE(eventually([&] { return normal->size() == 0; }));
    }
}

TEST_F(DaemonParts, ABooleanMemberCountsOnlyWhenItIsTrue) {
    start();
    // A string "true" is not the boolean: the normal queue plays it.
    ASSERT_TRUE(play(R"({"name": "ding", "preemptive": "true"})"));
    ASSERT_TRUE(played(1, *earcons));
    EXPECT_TRUE(preEarcons->callsMade().empty());
    // The normal queue still holds its unfinished "ding", and the same name plays here
    // nonetheless: duplicates are looked for within one queue, not across both.
    ASSERT_TRUE(play(R"({"name": "ding", "preemptive": true})"));
    ASSERT_TRUE(played(1, *preEarcons));
    // The pre-emptive queue asks for no focus.
    EXPECT_EQ(std::vector<std::string>{"AudioFocusRequest"}, voiceClientRequests());
}

TEST_F(DaemonParts, FocusAnswers) {
    struct Case {
        const char* answer;
        bool plays;
        size_t requests;
    };
    // BACKGROUND is as good as FOREGROUND for playing. LOST counts like no answer at all: the
    // request is repeated until three were sent, and the event then ends without a sound.
    const Case cases[] = {{"FOREGROUND", true, 1}, {"BACKGROUND", true, 1}, {"", false, 3}, {"LOST", false, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // Builds a new daemon for each case within one test. The fakes replaced below start with
        // empty records, so the counts of one case do not leak into the next.
        TearDown();
        vipc = std::make_shared<FakeVipc>();
        earcons = std::make_shared<FakeEarconHandler>();
        vipc->focusAnswer = c.answer;
        start();
        ASSERT_TRUE(play("ding"));
        if (c.plays) {
            ASSERT_TRUE(played(1, *earcons));
            player->finished(earcons->last());
        } else {
            // Each unanswered request is sent again once its wait is over;
            // the front end's requests wait behind it meanwhile.
            const auto wait = cued::FocusTimings().attemptWait;
            // With three attempts the clock moves by three whole waits, one per round. The count
            // is compared for equality, so a request sent too early or once too often fails the
            // round.
            for (size_t sent = 1; sent <= c.requests; ++sent) {
                ASSERT_TRUE(
                    eventually([&] { return vipc->count(vipc->requestsSent(), "128 AudioFocusRequest") == sent; }));
                // The sleeper must be seen before the clock moves. Had the wait not begun yet, it
                // would count from the later time and the advance below would not end it.
                ASSERT_TRUE(clock->seeSleeperFor(wait));
                clock->advance(wait);
            }
            // Then the event's own wait for the answer runs out.
            ASSERT_TRUE(eventually([&] {
                // Moves on by small steps at each poll, since the length of the event's own wait
                // is not known here. The three isPlaying events that end it are the 0 of the
                // start, then 1 and 0 for this event, which passes through playing even though no
                // sound is made.
                clock->advance(std::chrono::milliseconds(50));
                return vipc->eventsNamed("isPlaying").size() == 3;
            }));
        }
        // Given up, the event ends as done: no sound, the queue free.
        ASSERT_TRUE(eventually([&] { return vipc->eventsNamed("isPlaying").size() == 3 && normal->size() == 0; }));
        auto requests = voiceClientRequests();
        EXPECT_EQ(c.requests, std::count(requests.begin(), requests.end(), "AudioFocusRequest"));
        // Sound must have been asked for exactly when the answer allowed it, so the silent cases
        // are checked as strictly as the playing ones.
        EXPECT_EQ(c.plays, !earcons->callsMade().empty());
    }
}

// Each request waits its whole time on the clock, no more; an answer to
// any of them ends the waits.
TEST_F(DaemonParts, FocusRequestsWaitTheirTimeOnTheClock) {
    const auto wait = cued::FocusTimings().attemptWait;
    // Called from a thread other than the one that checks it, hence the atomics. The state is
    // stored before the flag, so whoever sees the flag set also reads the state that belongs to
    // it.
    struct Observer : cued::FocusObserverInterface {
        void onFocusChanged(cued::FocusState state) override {
            answer = state;
            told = true;
        }
        // Begins with a value that none of the cases expects, so a callback that never came cannot
        // pass for a right answer.
        std::atomic<cued::FocusState> answer{cued::FocusState::FOREGROUND};
        std::atomic<bool> told{false};
    };
    struct Case {
        const char* answer;  // sent after the second request; "" none
        size_t requests;
        cued::FocusState told;
    };
    // Without an answer the observer is told NONE after the third wait. With an answer during the
    // second wait it is told that answer, and no third request goes out.
    const Case cases[] = {{"", 3, cued::FocusState::NONE}, {"BACKGROUND", 2, cued::FocusState::BACKGROUND}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        TearDown();
        vipc = std::make_shared<FakeVipc>();
        vipc->focusAnswer = "";
        // A new clock has no remembered ends and no counted looks, so a sleeper from the case
        // before cannot be taken for one of this case.
        clock = std::make_shared<cuedtest::TestClock>();
        start();
        auto observer = std::make_shared<Observer>();
        // Runs on its own thread, which leaves the test's thread free to move the clock that the
        // request waits on.
        std::thread requester([&] { handler->requestAudioFocus(observer); });
        auto sent = [&] { return vipc->count(vipc->requestsSent(), "128 AudioFocusRequest"); };
        ASSERT_TRUE(eventually([&] { return sent() == 1; }));
        EXPECT_TRUE(clock->seeSleeperFor(wait));
        // Stops one millisecond short of the end and waits until the waiter has looked at that
        // time and slept again. Only then does the unchanged count show that it did not send
        // early; the last millisecond must bring the second request.
        EXPECT_TRUE(clock->advanceAndSeeWaiting(wait - std::chrono::milliseconds(1)));
        EXPECT_EQ(1u, sent());
        clock->advance(std::chrono::milliseconds(1));
        EXPECT_TRUE(eventually([&] { return sent() == 2; }));
        EXPECT_TRUE(clock->seeSleeperFor(wait));
        if (*c.answer) {
            // The answer comes half way through the second wait and the clock stands still
            // afterwards, so nothing but the answer can let the requester finish.
            EXPECT_TRUE(clock->advanceAndSeeWaiting(wait / 2));
            vipc->deliverFocus({c.answer});
        } else {
            clock->advance(wait);
            EXPECT_TRUE(eventually([&] { return sent() == 3; }));
            EXPECT_TRUE(clock->seeSleeperFor(wait));
            EXPECT_TRUE(clock->advanceAndSeeWaiting(wait - std::chrono::milliseconds(1)));
            // One millisecond before the third wait ends the observer must still know nothing:
            // giving up is told only after the last request had its full time too.
            EXPECT_FALSE(observer->told);
            clock->advance(std::chrono::milliseconds(1));
        }
        requester.join();
        EXPECT_TRUE(eventually([&] { return observer->told.load(); }));
        EXPECT_EQ(c.told, observer->answer.load());
        EXPECT_EQ(c.requests, sent());
    }
}

TEST_F(DaemonParts, AFocusEventWithoutItsTextChangesNothing) {
    vipc->focusAnswer = "";
    // One attempt and a clock that is not moved keep the single request open while both focus
    // events are delivered.
    start(1);
    ASSERT_TRUE(play("ding"));
    ASSERT_TRUE(eventually([&] { return voiceClientRequests().size() == 1; }));
    // An event without arguments must be passed over. If it were taken as an answer, the event
    // could end before the real answer on the next line lets it play.
    vipc->deliverFocus({});
    vipc->deliverFocus({"FOREGROUND"});
    ASSERT_TRUE(played(1, *earcons));
}

TEST_F(DaemonParts, SpeechEarconsBlockTheWakeWordAndPlayOncePerLocale) {
    corvane::vantorApp::DeviceProp::setLocale("mul-CA");
    start();
    ASSERT_TRUE(play("speech"));
    // The plain earcon plays once. The speech earcons then play as a run for each locale, both in
    // English before both in French, which makes 1 + 2 * 2 = 5 sounds.
    std::vector<std::string> expected = {"play chime", "play hello@en-CA", "play bye@en-CA", "play hello@fr-CA",
                                         "play bye@fr-CA"};
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(played(i + 1, *earcons));
        player->started(earcons->last());
        player->finished(earcons->last());
    }
    ASSERT_TRUE(statusSeen("UXEventStatusChanged speech FINISHED"));
    ASSERT_TRUE(eventually([&] { return normal->size() == 0; }));  // else the next request is a duplicate
    EXPECT_EQ(expected, earcons->callsMade());
    auto requests = voiceClientRequests();
    // Two speech earcons in two locales give four blocks and four unblocks; the chime causes none.
    EXPECT_EQ(4, std::count(requests.begin(), requests.end(), "WakewordBlockRequest"));
    EXPECT_EQ(4, std::count(requests.begin(), requests.end(), "WakewordUnblockRequest"));
    // A block is always sent before its unblock.
    EXPECT_EQ("WakewordBlockRequest", *std::find_if(requests.begin(), requests.end(), [](const std::string& r) {
                  return r.compare(0, 8, "Wakeword") == 0;
              }));

    // On a single-locale device the earcons play as written.
    corvane::vantorApp::DeviceProp::setLocale("en-CA");
    // The new locale takes effect without a restart of the daemon, because the queue was empty
    // when it changed and this event is requested afterwards.
    ASSERT_TRUE(play("speech"));
    ASSERT_TRUE(played(6, *earcons));
    // Five sounds came before, so the sixth to eighth calls are this run's three earcons, now
    // without a locale suffix. They start at index 5 of the recorded calls.
    for (size_t i = 6; i <= 8; ++i) {
        ASSERT_TRUE(played(i, *earcons));
        player->finished(earcons->last());
    }
    const auto calls = earcons->callsMade();
    EXPECT_EQ((std::vector<std::string>{"play chime", "play hello", "play bye"}),
              std::vector<std::string>(calls.begin() + 5, calls.end()));
}

TEST_F(DaemonParts, CallbacksOfAnotherSourceChangeNothing) {
    start();
    ASSERT_TRUE(play("bell"));
    ASSERT_TRUE(played(1, *earcons));
    EXPECT_EQ("play bell_sound path=/x/bell.wav offset=40", earcons->callsMade()[0]);
    // No sound carries this id. Were the callback taken for bell's, bell would leave the queue and
    // the size below would be 1 instead of 2.
    player->finished(earcons->last() + 100);
    player->failed(earcons->last() + 100);
    ASSERT_TRUE(play("ding"));  // waits behind bell
    handler->drain();
    EXPECT_EQ(2u, normal->size());
    EXPECT_TRUE(statuses().empty());
    // The same callback with the right id ends bell with an error, and the queue goes on to the
    // next event as it would after a normal finish.
    player->failed(earcons->last());
    ASSERT_TRUE(statusSeen("UXEventStatusChanged bell ERROR"));
    ASSERT_TRUE(played(2, *earcons));
    EXPECT_EQ("play ding_sound", earcons->callsMade()[1]);
}

TEST_F(DaemonParts, ACombiningEventPlaysItsEarconsInTurnAndAStopEndsIt) {
    start();
    ASSERT_TRUE(play("pair"));
    ASSERT_TRUE(played(1, *earcons));
    player->started(earcons->last());
    player->finished(earcons->last());
    ASSERT_TRUE(played(2, *earcons));
    player->started(earcons->last());
    player->finished(earcons->last());
    ASSERT_TRUE(statusSeen("UXEventStatusChanged pair FINISHED"));
    // Each of the two earcons reported a start and a finish, but the event tells one STARTED at
    // its first earcon and one FINISHED at its last.
    EXPECT_EQ((std::vector<std::string>{"UXEventStatusChanged pair STARTED", "UXEventStatusChanged pair FINISHED"}),
              statuses());
    ASSERT_TRUE(eventually([&] { return normal->size() == 0; }));

    // Cleared with stop-earcon while its first earcon plays: that one is
    // stopped, the second never starts, even when a finish comes instead.
    ASSERT_TRUE(play("pair"));
    ASSERT_TRUE(played(3, *earcons));
    const auto first = earcons->last();
    ASSERT_TRUE(vipc->request("ClearUXEvent", "pair", 1));
    // The fourth call is the stop, after the two sounds of the first run and the first sound of
    // this one.
    ASSERT_TRUE(eventually([&] { return earcons->callsMade().size() == 4; }));
    EXPECT_EQ("stop " + std::to_string(first), earcons->callsMade()[3]);
    // The sound may run out before the stop takes hold. The event must still end as STOPPED, and
    // the count below stays at 4 because its second earcon is not asked for.
    player->finished(first);
    ASSERT_TRUE(statusSeen("UXEventStatusChanged pair STOPPED"));
    ASSERT_TRUE(eventually([&] { return normal->size() == 0; }));
    EXPECT_EQ(4u, earcons->callsMade().size());
}

TEST_F(DaemonParts, APreemptiveEarconStopsItsPlayersEarconWhileTheNormalQueueGoesOn) {
    start();
    ASSERT_TRUE(play("ding"));
    ASSERT_TRUE(played(1, *earcons));
    ASSERT_TRUE(play(R"({"name": "bell", "preemptive": true})"));
    ASSERT_TRUE(played(1, *preEarcons));
    const auto bell = preEarcons->last();
    ASSERT_TRUE(play(R"({"name": "pair", "preemptive": true})"));
    ASSERT_TRUE(eventually([&] { return preEarcons->callsMade().size() == 2; }));
    EXPECT_EQ("stop " + std::to_string(bell), preEarcons->callsMade()[1]);
    // The new event waits for the player to confirm the stop; its sound is asked for only after
    // this callback, as the third call.
    prePlayer->stopped(bell);
    ASSERT_TRUE(statusSeen("UXEventStatusChanged bell STOPPED"));
    ASSERT_TRUE(played(3, *preEarcons));
    EXPECT_EQ("play first", preEarcons->callsMade()[2]);
    // The normal queue's earcon was never touched.
    EXPECT_EQ(std::vector<std::string>{"play ding_sound"}, earcons->callsMade());
    player->finished(earcons->last());
    ASSERT_TRUE(statusSeen("UXEventStatusChanged ding FINISHED"));
}

TEST_F(DaemonParts, QueueOrderDuplicatesAndInterruptions) {
    start();
    ASSERT_TRUE(play("ding"));
    ASSERT_TRUE(played(1, *earcons));
    ASSERT_TRUE(play("bell"));
    ASSERT_TRUE(play("bell"));  // a duplicate: queued once
    handler->drain();
    EXPECT_EQ(2u, normal->size());
    // An immediate event goes right after the playing one and stops it; a
    // second one drops the first while the stop is still under way, and
    // the waiting plain event stays behind them.
    ASSERT_TRUE(play("urgent2"));
    ASSERT_TRUE(play("urgent"));
    handler->drain();
    // Ding, urgent and bell are left. The size would be 4 had urgent2 stayed in the queue.
    EXPECT_EQ(3u, normal->size());
    player->stopped(earcons->last());
    ASSERT_TRUE(statusSeen("UXEventStatusChanged ding STOPPED"));
    // The four calls are ding's play, one stop for each of the two immediate requests, and
    // urgent's play. Both stops name id 1, since ding was still the playing sound when the second
    // request came.
    ASSERT_TRUE(played(4, *earcons));
    player->finished(earcons->last());
    ASSERT_TRUE(played(5, *earcons));
    player->finished(earcons->last());
    ASSERT_TRUE(eventually([&] { return normal->size() == 0; }));
    EXPECT_EQ((std::vector<std::string>{"play ding_sound", "stop 1", "stop 1", "play urgent_sound",
                                        "play bell_sound path=/x/bell.wav offset=40"}),
              earcons->callsMade());
}

TEST_F(DaemonParts, StopEarconRemovesAWaitingEarconAndIsNotQueued) {
    start();
    ASSERT_TRUE(play("ding"));
    ASSERT_TRUE(played(1, *earcons));
    ASSERT_TRUE(play("bell"));
    ASSERT_TRUE(vipc->request("ClearUXEvent", "bell", 1));  // waiting: removed
    ASSERT_TRUE(vipc->request("ClearUXEvent", "pair", 1));  // not queued at all: queued
    handler->drain();
    // Ding and pair remain; bell is gone. A clear that finds nothing to remove goes into the queue
    // like a play, and pair sounds once ding has finished.
    EXPECT_EQ(2u, normal->size());
    player->finished(earcons->last());
    ASSERT_TRUE(played(2, *earcons));
    EXPECT_EQ("play first", earcons->callsMade()[1]);
}

TEST_F(DaemonParts, AnimationsAndTheirIntents) {
    start();
    // One at a time: a request of the same name and intent still queued
    // would be a duplicate.
    const char* requests[] = {R"({"name": "glow"})", R"({"name": "glow", "animationIntent": "CLEAR"})",
                              R"({"name": "glow", "animationIntent": "CLEAR_LAST"})",
                              R"({"name": "glow", "animationIntent": "OFF"})"};  // any other text: SET
    // Waits for the animation call as well as the empty queue, so that the calls come in the order
    // of the requests. CLEAR_LAST clears the library's group 3 rather than naming the animation.
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(play(requests[i]));
        ASSERT_TRUE(eventually([&] { return controller->callsMade().size() == i + 1 && normal->size() == 0; }));
    }
    EXPECT_EQ((std::vector<std::string>{"set glow_anim", "unset glow_anim", "clearGroup 3", "set glow_anim"}),
              controller->callsMade());
    // Animation-only events tell no status.
    EXPECT_TRUE(statuses().empty());

    // On the pre-emptive queue an animation-only event starts at once.
    ASSERT_TRUE(play(R"({"name": "glow", "preemptive": true})"));
    ASSERT_TRUE(eventually([&] { return controller->callsMade().size() == 5; }));
    EXPECT_EQ(0u, preemptive->size());

    // CLEAR of an event with earcon and animation clears and plays nothing;
    // auto-stop takes the animation down when its earcon ends.
    ASSERT_TRUE(play(R"({"name": "alert", "animationIntent": "CLEAR"})"));
    ASSERT_TRUE(eventually([&] { return controller->callsMade().size() == 6; }));
    EXPECT_EQ("unset alert_anim", controller->callsMade()[5]);
    ASSERT_TRUE(play(R"({"name": "alert"})"));
    ASSERT_TRUE(played(1, *earcons));
    EXPECT_EQ(std::vector<std::string>{"play alert_sound"}, earcons->callsMade());
    player->finished(earcons->last());
    ASSERT_TRUE(statusSeen("UXEventStatusChanged alert FINISHED"));
    // Six calls came before. Setting the animation is the seventh, and taking it down once the
    // earcon has finished is the eighth.
    ASSERT_TRUE(eventually([&] { return controller->callsMade().size() == 8; }));
    const auto calls = controller->callsMade();
    EXPECT_EQ((std::vector<std::string>{"set alert_anim", "unset alert_anim"}),
              std::vector<std::string>(calls.begin() + 6, calls.end()));
}

TEST_F(DaemonParts, CustomEventsAreNamedAfterTheRequestAndNeverDuplicates) {
    start();
    const char* custom = R"({"name": "alarm", "custom": true, "earcon": [{"name": "tone"}]})";
    ASSERT_TRUE(play(custom));
    ASSERT_TRUE(play(custom));
    ASSERT_TRUE(played(1, *earcons));
    handler->drain();
    // Two identical custom requests both stay queued, where a library event of the same name would
    // be held only once.
    EXPECT_EQ(2u, normal->size());
    player->started(earcons->last());
    ASSERT_TRUE(statusSeen("UXEventStatusChanged alarm-customevent STARTED"));
    // Malformed custom definitions are refused by the queue, the daemon serving on.
    for (const char* bad :
         {R"({"name": "x", "custom": true, "animation": 3})",
          R"({"name": "x", "custom": true, "earcon": {"name": "a"}})",
          R"({"name": "x", "custom": true, "earcon": [{"tts": true}]})", R"({"name": "x", "custom": true})"})
        EXPECT_TRUE(play(bad)) << bad;
    // The four bad requests were accepted by the front end, so the drain must hand them on before
    // the unchanged size can show that the queue refused them.
    handler->drain();
    EXPECT_EQ(2u, normal->size());
}

// From a request's arrival until its animation was asked for, on the
// daemon's clock.
TEST_F(DaemonParts, TheListeningLatencyTimer) {
    start();
    // Puts the arrival 250000000 ns, which is 250 ms, before the clock's present time. The clock
    // stands still, so the timer must read exactly 250.
    const int64_t requested = cued::nanosecondsNow(*clock) - 250000000;
    ASSERT_TRUE(handler->handleUXEvent("listening", requested, false));
    // One object per library name: the next push would restamp it.
    ASSERT_TRUE(eventually([&] { return controller->callsMade().size() == 1; }));
    // Neither a CLEAR of the listening animation nor another animation may leave a timer; the
    // comparison at the end would show a third entry.
    ASSERT_TRUE(handler->handleUXEvent(R"({"name": "listening", "animationIntent": "CLEAR"})", requested, false));
    ASSERT_TRUE(handler->handleUXEvent("glow", requested, false));
    ASSERT_TRUE(eventually([&] { return controller->callsMade().size() == 3 && normal->size() == 0; }));
    // A peer's request is stamped on arrival by the same clock, which has not moved.
    ASSERT_TRUE(play("listening"));
    ASSERT_TRUE(eventually([&] { return controller->callsMade().size() == 4; }));
    std::vector<std::string> timers;
    ASSERT_TRUE(eventually([&] {
        // Each poll reads the records from the beginning again, so what the last poll gathered has
        // to go first or it would be counted twice.
        timers.clear();
        for (const auto& record : port::metrics::readRecords(port::metrics::qmetFile()))
            for (const auto& point : (*record)["datapoints"].GetArray())
                timers.push_back(std::string((*record)["source"].GetString()) + " " + point["name"].GetString() + "=" +
                                 (point["value"].IsString() ? std::string(point["value"].GetString())
                                                            : std::to_string(point["value"].GetInt64())));
        return timers.size() >= 2;
    }));
    const std::string timer = "UxSingleAnimationEvent UserPerceivedLatency.WakeWordToBar.Cued.PlayUxEventToPlayAnimation=";
    // The first value is the 250 ms set above. The peer's request was stamped and served at the
    // same standing time and so gives 0.
    EXPECT_EQ((std::vector<std::string>{timer + "250", timer + "0"}), timers);
}

TEST_F(DaemonParts, LibraryFilesThatCannotBeUsed) {
    // In order: an empty file, a cut-off one, events that are not an array, a top level that is
    // not an object, an entry that is not an object, an event without a name, an animation without
    // a name, and a plain earcon after a speech earcon. One bad entry is enough to refuse the
    // whole library.
    const char* bad[] = {
        "",
        "{\"events\": [",
        "{\"events\": {}}",
        "[]",
        R"({"events": [{"name": "a", "earcon": [{"name": "x"}]}, 3]})",
        R"({"events": [{"earcon": [{"name": "x"}]}]})",
        R"({"events": [{"name": "a", "animation": {"groupId": 1}}]})",
        R"({"events": [{"name": "a", "earcon": [{"name": "x"}, {"name": "y", "tts": true}, {"name": "z"}]}]})",
    };
    for (const char* text : bad) {
        root.writeFile("/system/etc/uxconfig.json", text);
        auto queue = cued::UxEventQueue::create(controller, earcons, player, library, false);
        // The queue itself is created whatever the file holds; the refusal shows only when the
        // front end is built over it. One queue can stand for both here because no front end comes
        // into being.
        ASSERT_NE(nullptr, queue);
        EXPECT_EQ(nullptr, cued::UXEventQueueIPCHandler::create(vipc, queue, queue)) << text;
    }
    // A file that does not exist is treated like one that cannot be read as a library.
    auto queue = cued::UxEventQueue::create(controller, earcons, player, root.at("/system/etc/none.json"), false);
    EXPECT_EQ(nullptr, cued::UXEventQueueIPCHandler::create(vipc, queue, queue));
}

}  // namespace
