// The UX events on their own: what one earcon, one animation or a
// combination asks of its handler, controller and voice client, and how
// the event library's members are read.
#include "CuedFakes.h"
#include "TestClock.h"

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using cuedtest::FakeController;
using cuedtest::FakeEarconHandler;
using cuedtest::FakePlayer;
using cuedtest::FakeVipc;
using port::testing::eventually;

// Answers every focus request with `answer` on a thread of its own, as the
// daemon's front end does, and records the rest.
class ScriptedApp : public cued::ExternalAppUXInterface {
public:
    // The executor is shut down while the lock and the call list still exist. Both are declared
    // after `answers`, so they would otherwise be destroyed before it.
    ~ScriptedApp() override { answers.shutdown(); }
    // The request is recorded even when no answer will follow, so a test can see that it went out.
    // The answer's value is copied here, so changing `answer` later affects later requests only.
    void requestAudioFocus(const std::shared_ptr<cued::FocusObserverInterface>& requester) override {
        add("focus");
        if (!answering) return;
        std::weak_ptr<cued::FocusObserverInterface> weak = requester;
        const auto state = answer;
        // startEvent() holds its caller until focus is settled, so the answer has to come from
        // another thread. The queued task holds the requester weakly: an event released in the
        // meantime is not kept alive by its answer, which is then dropped.
        answers.execute([weak, state] {
            if (auto observer = weak.lock()) observer->onFocusChanged(state);
        });
    }
    void releaseAudioFocus() override { add("release"); }
    void requestWakeWordBlock() override { add("block"); }
    void requestWakeWordUnblock() override { add("unblock"); }
    // Returns a copy made under the lock, since calls can be added from the test's thread and from
    // the executor's while a test compares them.
    std::vector<std::string> callsMade() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    cued::FocusState answer = cued::FocusState::FOREGROUND;
    // When false, a request is recorded but never answered, which leaves the event to wait out its
    // whole time.
    bool answering = true;
    orlinClientSDK::qvxCommon::utils::threading::Executor answers;

private:
    void add(const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
    std::mutex mutex;
    std::vector<std::string> calls;
};

// Holds one set of fakes that the events of a test share. GoogleTest builds a new fixture for each
// test, so call lists, the clock and the property start afresh. A test may replace `app` midway;
// earcon() hands new events whichever one is current.
class Events : public ::testing::Test {
protected:
    // No answer may still hold an event when the test lets its parts go.
    void TearDown() override {
        // The current app joins the list here because tests that never replace it do not add it
        // themselves. After a test that did, the last app is in the list twice, which only checks
        // it twice.
        apps.push_back(app);
        for (const auto& a : apps) EXPECT_TRUE(eventually([&] { return a->answers.isEmpty(); }));
    }
    std::shared_ptr<cued::UxSingleEarconEvent> earcon(const std::string& name, bool tts = false,
                                                      bool preemptive = false) {
        // The path and the offset of 30 are fixed, so a play with them reads "play x path=/p/x
        // offset=30" in the handler's calls. The focus wait runs on the test clock, so no test has
        // to sleep through it.
        return cued::UxSingleEarconEvent::create(app, handler, property, "event", name, tts, preemptive, "",
                                                 "/p/" + name, 30, cued::UxSingleEarconEvent::DEFAULT_FOCUS_WAIT,
                                                 clock);
    }
    std::string current() { return property->getValue(); }

    std::shared_ptr<cuedtest::TestClock> clock = std::make_shared<cuedtest::TestClock>();
    std::shared_ptr<FakeVipc> vipc = std::make_shared<FakeVipc>();
    std::shared_ptr<ScriptedApp> app = std::make_shared<ScriptedApp>();
    // Each app a test has used, kept so that TearDown can wait for the answers of those already
    // replaced.
    std::vector<std::shared_ptr<ScriptedApp>> apps;
    std::shared_ptr<FakeEarconHandler> handler = std::make_shared<FakeEarconHandler>();
    struct AnyText : corvane::util::PropertyValidator<std::string> {
        bool validate(const std::string&, std::string value) override { return !value.empty(); }
    };
    // The property takes its validator as a weak pointer, so the fixture has to own it for as long
    // as the property is used. It is also declared first, because members are initialised in order
    // of declaration.
    std::shared_ptr<corvane::util::PropertyValidator<std::string>> validator = std::make_shared<AnyText>();
    std::shared_ptr<cued::EarconProperty> property =
        std::make_shared<cued::EarconProperty>(vipc, "CurrentEarcon", "NONE", validator);
};

TEST_F(Events, AnEarconAsksTheVoiceClientAsItsKindSays) {
    struct Case {
        bool tts;
        bool preemptive;
        cued::FocusState answer;
        std::vector<std::string> calls;
    };
    // A non-preemptive earcon asks for focus and gives it back; speech also blocks the wake word
    // and unblocks it before the release. The two are independent: pre-emptive speech skips focus
    // but still blocks the wake word.
    const Case cases[] = {
        {false, false, cued::FocusState::FOREGROUND, {"focus", "release"}},
        {false, false, cued::FocusState::BACKGROUND, {"focus", "release"}},  // background counts as granted
        {true, false, cued::FocusState::FOREGROUND, {"focus", "block", "unblock", "release"}},
        {false, true, cued::FocusState::FOREGROUND, {}},  // pre-emptive: focus left alone
        {true, true, cued::FocusState::FOREGROUND, {"block", "unblock"}},
    };
    for (const auto& c : cases) {
        // Failures are labelled with the two flags as digits: "10" is speech that is not
        // pre-emptive, "01" a pre-emptive plain earcon.
        SCOPED_TRACE(std::to_string(c.tts) + std::to_string(c.preemptive));
        // A new app for each case starts with an empty call list, so the comparison at the end
        // sees the calls of this case alone.
        app = std::make_shared<ScriptedApp>();
        apps.push_back(app);
        app->answer = c.answer;
        auto event = earcon("e", c.tts, c.preemptive);
        ASSERT_EQ(cued::EVENT_RUNNING, event->startEvent());
        // The id exists only once the event has started. The test then plays the part of the media
        // player, reporting start and finish for that id.
        const auto id = event->getSourceId();
        event->onPlaybackStarted(id, {});
        EXPECT_EQ(cued::UxEventStatus::STARTED, event->getStatus());
        event->onPlaybackFinished(id, {});
        EXPECT_EQ(cued::UxEventStatus::FINISHED, event->getStatus());
        EXPECT_EQ(c.calls, app->callsMade());
    }
}

// Unanswered, an earcon waits for focus its whole time on the clock, then
// ends without sound; an answer that comes late is not taken.
TEST_F(Events, AnEarconWithoutFocusEndsWhenItsWaitIsOver) {
    app->answering = false;
    auto event = earcon("e");
    // -1 means that startEvent() has not returned yet. The value is atomic because the starting
    // thread writes it while the test reads it.
    std::atomic<int> result{-1};
    // Unanswered, startEvent() blocks until the clock is moved, so it needs a thread of its own;
    // the test's thread has to be free to move the clock.
    std::thread start([&] { result = event->startEvent(); });
    // The request goes out before the wait reads the clock for its end: a
    // move made in between would only push that end further.
    ASSERT_TRUE(clock->seeSleeperFor(cued::UxSingleEarconEvent::DEFAULT_FOCUS_WAIT));
    EXPECT_EQ((std::vector<std::string>{"focus"}), app->callsMade());
    // One millisecond short of the limit the event must still be waiting. The single millisecond
    // added below then ends it, which pins the wait to exactly DEFAULT_FOCUS_WAIT.
    EXPECT_TRUE(clock->advanceAndSeeWaiting(cued::UxSingleEarconEvent::DEFAULT_FOCUS_WAIT - std::chrono::milliseconds(1)));
    EXPECT_EQ(-1, result.load());
    clock->advance(std::chrono::milliseconds(1));
    start.join();
    EXPECT_EQ(cued::EVENT_DONE, result.load());
    EXPECT_EQ(cued::UxEventStatus::FINISHED, event->getStatus());
    // The event is already finished, so this grant must not start a play: the handler's call list
    // stays empty.
    event->onFocusChanged(cued::FocusState::FOREGROUND);
    EXPECT_TRUE(handler->callsMade().empty());
    // The request is followed by a release although focus was never granted, so nothing stays
    // pending with the voice client.
    EXPECT_EQ((std::vector<std::string>{"focus", "release"}), app->callsMade());
    EXPECT_EQ("NONE", current());
}

TEST_F(Events, AnEarconThatCannotPlayEndsWithoutSound) {
    // Stopped before it played: no handler call.
    auto never = earcon("never");
    EXPECT_EQ(cued::EVENT_DONE, never->stopEvent());
    EXPECT_EQ(cued::UxEventStatus::STOPPED, never->getStatus());
    EXPECT_TRUE(handler->callsMade().empty());

    // The handler refuses this one name, so other earcons of the test still play.
    handler->failing = "broken";
    auto broken = earcon("broken");
    auto playing = earcon("playing");
    ASSERT_EQ(cued::EVENT_RUNNING, playing->startEvent());
    EXPECT_EQ("playing", current());
    EXPECT_EQ(cued::EVENT_DONE, broken->startEvent());
    EXPECT_EQ(cued::UxEventStatus::ERROR, broken->getStatus());
    // The failed start puts the property back to "NONE" even though "playing" had set it and has
    // not reported its end.
    EXPECT_EQ("NONE", current());

    auto suppressed = earcon("quiet");
    // A suppressed earcon counts as finished, not as an error, and never reaches the handler:
    // "quiet" is absent from the calls compared at the end.
    suppressed->setSuppressEarcon(true);
    EXPECT_EQ(cued::EVENT_DONE, suppressed->startEvent());
    EXPECT_EQ(cued::UxEventStatus::FINISHED, suppressed->getStatus());

    // A stop the player refuses ends it as an error.
    handler->stopWorks = false;
    // The play itself works here and only the stop is refused. stopEvent() still returns
    // EVENT_DONE, so the failure shows in the status alone.
    auto refused = earcon("refused");
    ASSERT_EQ(cued::EVENT_RUNNING, refused->startEvent());
    EXPECT_EQ(cued::EVENT_DONE, refused->stopEvent());
    EXPECT_EQ(cued::UxEventStatus::ERROR, refused->getStatus());
    // The refused play and the refused stop are listed too: the handler records a call before it
    // fails it. The event that was stopped before its start and the suppressed one add nothing.
    EXPECT_EQ((std::vector<std::string>{
                  "play playing path=/p/playing offset=30", "play broken path=/p/broken offset=30",
                  "play refused path=/p/refused offset=30", "stop " + std::to_string(refused->getSourceId())}),
              handler->callsMade());
}

TEST_F(Events, ALocalizedCopyLeavesThePathAndOffsetToTheProvider) {
    // The source carries a path and an offset of 30. The copy must drop both, as they belong to
    // the original recording and not to the one for the other locale.
    auto source = earcon("hello", true);
    auto copy = cued::UxSingleEarconEvent::createLocalizedClone(source, "fr-CA", true);
    ASSERT_NE(nullptr, copy);
    ASSERT_EQ(cued::EVENT_RUNNING, copy->startEvent());
    // The locale travels in the play call as "@fr-CA", and neither path nor offset follows it.
    EXPECT_EQ(std::vector<std::string>{"play hello@fr-CA"}, handler->callsMade());
    EXPECT_TRUE(app->callsMade().empty());  // the copy is pre-emptive
}

TEST_F(Events, SpeechCopiesAreRebuiltFromTheListAsCreated) {
    // One plain earcon followed by two speech earcons. The counts below are the plain ones plus
    // the speech ones times the number of locales.
    auto combo = cued::UxComboEvent::create(nullptr, {earcon("chime"), earcon("a", true), earcon("b", true)}, "event",
                                            false, false, false);
    ASSERT_NE(nullptr, combo);
    // 1 + 2 * 2 = 5. The next call gives 1 + 2 * 3 = 7 and not more, because it starts again from
    // the two speech earcons given at creation, not from the four copies made here.
    EXPECT_EQ(5, combo->setTTSLocale({"en-CA", "fr-CA"}));
    EXPECT_EQ(7, combo->setTTSLocale({"en-US", "es-MX", "fr-CA"}));  // chime, then a and b per locale
    // With no locales only the chime is left. The created list is still kept, which is why
    // clearing the locale afterwards brings back all three.
    EXPECT_EQ(1, combo->setTTSLocale({}));
    EXPECT_EQ(3, combo->clearTTSLocale());
    // Clearing twice changes nothing further.
    EXPECT_EQ(3, combo->clearTTSLocale());
    // A plain earcon after a speech one is refused.
    EXPECT_EQ(nullptr,
              cued::UxComboEvent::create(nullptr, {earcon("a", true), earcon("chime")}, "event", false, false, false));
    EXPECT_EQ(nullptr, cued::UxComboEvent::create(nullptr, {}, "event", false, false, false));
    EXPECT_EQ(nullptr, cued::UxComboEvent::create(nullptr, {earcon("a")}, "", false, false, false));
}

// The queue starts a library event again from inside the end it was told
// of: the new run keeps the player's callbacks and its animation.
TEST_F(Events, AnEventRestartedFromItsOwnEndKeepsItsPlayer) {
    auto player = std::make_shared<FakePlayer>();
    auto controller = std::make_shared<FakeController>();
    corvane::util::Animation animation;
    animation.name = "glow";
    // Animation and earcon run together. The earcon is pre-emptive, so no focus request or answer
    // takes part in the timing of this test.
    auto combo = cued::UxComboEvent::create(cued::UxSingleAnimationEvent::create(controller, animation, "event", false),
                                            {earcon("ding", false, true)}, "event", true, false, true);
    ASSERT_NE(nullptr, combo);
    combo->setMediaPlayer(player);
    struct Restarter : cued::UxEventObserverInterface {
        // Called from within the combo's own status change, so startEvent() below runs before the
        // first run's end has returned to its caller.
        void onEventStatusChanged(const std::string&, cued::UxEventStatus status) override {
            statuses.push_back(status);
            // The second status is the end of the first run. Without the size check the end of the
            // second run, the fourth status, would start a third, and so on.
            if (status == cued::UxEventStatus::FINISHED && statuses.size() == 2) event->startEvent();
        }
        std::shared_ptr<cued::UxComboEvent> event;
        std::vector<cued::UxEventStatus> statuses;
    };
    auto restarter = std::make_shared<Restarter>();
    restarter->event = combo;
    combo->addObserver(restarter);
    ASSERT_EQ(cued::EVENT_RUNNING, combo->startEvent());
    player->started(handler->last());
    player->finished(handler->last());
    // Both waits are needed before the player reports again: the second play has to be with the
    // handler, so that last() is the new id, and the new run has to be registered with the player,
    // or it would miss the callbacks.
    ASSERT_TRUE(eventually([&] { return handler->callsMade().size() == 2; }));
    ASSERT_TRUE(eventually([&] { return player->observers.size() == 1; }));
    player->started(handler->last());
    player->finished(handler->last());
    // Started and finished, once for each of the two runs.
    ASSERT_TRUE(eventually([&] { return restarter->statuses.size() == 4; }));
    // The restarter owns the combo it observes; letting go here keeps the two from holding each
    // other alive after the test.
    restarter->event.reset();
    // Each run set the animation and took it down at its own end only.
    EXPECT_EQ((std::vector<std::string>{"set glow", "set glow", "unset glow"}), controller->callsMade());
    EXPECT_TRUE(player->observers.empty());
}

TEST_F(Events, AnimationIntents) {
    auto controller = std::make_shared<FakeController>();
    corvane::util::Animation animation;
    animation.name = "spin";
    // The group is what CLEAR_LAST goes by, seen below as "clearGroup 4"; setting and clearing go
    // by the name.
    animation.groupId = 4;
    auto event = cued::UxSingleAnimationEvent::create(controller, animation, "event", false);
    ASSERT_NE(nullptr, event);
    port::testing::LogCapture log;
    // One event is started again with each intent. No run has to end first, since an animation
    // alone is done as soon as its request is sent. The value 7 is outside the enumeration: it is
    // logged, sends nothing and still counts as done.
    for (auto intent :
         {cued::AttentionSystemAnimationIntent::SET, cued::AttentionSystemAnimationIntent::CLEAR,
          cued::AttentionSystemAnimationIntent::CLEAR_LAST, static_cast<cued::AttentionSystemAnimationIntent>(7)}) {
        event->setAnimationIntent(intent);
        EXPECT_EQ(cued::EVENT_DONE, event->startEvent());
    }
    EXPECT_TRUE(log.contains("invalidAttentionSystemAnimationIntent=UNKNOWN INTENT"));
    EXPECT_EQ(1, event->stopEvent());  // the removal is sent even when nothing runs
    // In order: the set, the clear and the clear of the group, then the removal sent by
    // stopEvent(). The unknown intent has no entry.
    EXPECT_EQ((std::vector<std::string>{"set spin", "unset spin", "clearGroup 4", "unset spin"}),
              controller->callsMade());
    // An animation without a name could not be set or unset, so no event is made for it.
    animation.name.clear();
    EXPECT_EQ(nullptr, cued::UxSingleAnimationEvent::create(controller, animation, "event", false));
}

// How the library's members are read, seen through the events it builds.
TEST_F(Events, LibraryMembersOfTheWrongTypeReadAsTheirDefaults) {
    port::testing::TempRoot root("cuedlib");
    // Wrong types sit beside correct ones on purpose: one odd member must not make the parser
    // refuse the library. The groupId 4294967297 is 2^32 + 1, too large for 32 bits, and its event
    // is still built.
    const auto path = root.writeFile("/uxconfig.json", R"({"events": [
      {"name": "i1", "immediate": "true", "earcon": [{"name": "x"}]},
      {"name": "i2", "immediate": 1, "earcon": [{"name": "x"}]},
      {"name": "i3", "immediate": true, "earcon": [{"name": "x"}]},
      {"name": "o", "earcon": [{"name": "a", "offset": 2.5, "fullPath": 7}, {"name": "b", "offset": "9"}]},
      {"name": "stop", "auto-stop": true, "earcon": [{"name": "x"}]},
      {"name": "twice", "earcon": [{"name": "first"}]},
      {"name": "twice", "earcon": [{"name": "second"}]},
      {"name": "anim", "animation": {"name": "glow", "groupId": 4294967297, "transparent": 1}}
    ]})");
    auto factory = cued::UxEventFactory::create(std::make_shared<FakeController>(), handler,
                                                std::make_shared<FakePlayer>(), property, app, false);
    auto parser = cued::UXEventParser::create(factory, path);
    ASSERT_NE(nullptr, parser);
    // Neither the string "true" nor the number 1 is taken for a boolean; only the JSON literal
    // true makes an event immediate.
    EXPECT_FALSE(parser->getEvent("i1")->isImmediate());
    EXPECT_FALSE(parser->getEvent("i2")->isImmediate());
    EXPECT_TRUE(parser->getEvent("i3")->isImmediate());
    EXPECT_FALSE(parser->getEvent("stop")->hasAnimation());
    EXPECT_FALSE(parser->getEvent("anim")->hasEarcon());
    ASSERT_EQ(cued::EVENT_RUNNING, parser->getEvent("o")->startEvent());
    ASSERT_EQ(cued::EVENT_RUNNING, parser->getEvent("twice")->startEvent());
    // "a" plays without path or offset, since 7 is no string and 2.5 no whole number. "b" is not
    // there because "a" has not finished. Of the two events named "twice" the first one in the
    // file is kept.
    EXPECT_EQ((std::vector<std::string>{"play a", "play first"}), handler->callsMade());
    EXPECT_EQ(nullptr, parser->getEvent("none"));
}

}  // namespace
