/*
 * Checks how the focus manager shares audio channels between activities, and how an interrupt
 * model chooses the mixing behavior of the one in the background. Activities are acquired on named
 * channels, and each observer appends its notifications to a text log that is compared as a whole,
 * so order and number count as much as content. Notifications come from the manager's own thread,
 * which is why most checks poll. The later tests hold or re-enter that thread from inside an
 * observer to check queueing and shutdown.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "clientsdk/core/Focus.h"
#include "port/testing/eventually.h"

using namespace orlinClientSDK::qvxCommon;
using focusManager::FocusManager;
using interruptModel::InterruptModel;
using sdkInterfaces::ContentType;
using sdkInterfaces::FocusState;
using sdkInterfaces::MixingBehavior;
using Activity = sdkInterfaces::FocusManagerInterface::Activity;
using port::testing::eventually;

namespace {

class RecordingObserver : public sdkInterfaces::ChannelObserverInterface {
public:
    void onFocusChanged(FocusState focus, MixingBehavior behavior) override {
        // Runs before the mutex is taken, so the callback may read this observer's own log, and an
        // entry appears only once the callback has returned.
        if (onChange) onChange();
        std::lock_guard<std::mutex> lock(mutex_);
        log_ << focus << "/" << behavior << ";";
    }
    std::string log() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_.str();
    }
    // Read without the lock, so it must be set before the observer is handed to a manager.
    std::function<void()> onChange;

private:
    mutable std::mutex mutex_;
    std::ostringstream log_;
};

class SdkFocusTest : public ::testing::Test {
protected:
    std::shared_ptr<Activity> activity(const std::string& name, const std::shared_ptr<RecordingObserver>& observer,
                                       ContentType type = ContentType::MIXABLE) {
        return std::make_shared<Activity>(name, 0, observer, type);
    }
    // Polls until the complete log equals the expected text. It returns at the first match, so an
    // entry arriving after that goes unnoticed.
    bool logIs(const std::shared_ptr<RecordingObserver>& observer, const std::string& expected) {
        return eventually([&] { return observer->log() == expected; });
    }

    // The observers belong to the fixture, so they outlive a manager that is local to the test
    // body.
    std::shared_ptr<RecordingObserver> content_ = std::make_shared<RecordingObserver>();
    std::shared_ptr<RecordingObserver> dialog_ = std::make_shared<RecordingObserver>();
};

TEST_F(SdkFocusTest, DialogOverContentBackgroundsContentAndGivesItBack) {
    // Both cases take the same steps; only the entry the content gets when the dialog comes in
    // differs, with ducking for mixable and pausing for nonmixable content.
    const std::pair<ContentType, const char*> cases[] = {
        {ContentType::MIXABLE, "BACKGROUND/MAY_DUCK;"},
        {ContentType::NONMIXABLE, "BACKGROUND/MUST_PAUSE;"},
    };
    for (const auto& c : cases) {
        auto content = std::make_shared<RecordingObserver>();
        auto dialog = std::make_shared<RecordingObserver>();
        FocusManager manager(FocusManager::getDefaultAudioChannels());
        ASSERT_TRUE(manager.acquireChannel("Content", activity("AudioPlayer", content, c.first)));
        ASSERT_TRUE(logIs(content, "FOREGROUND/PRIMARY;")) << content->log();
        ASSERT_TRUE(manager.acquireChannel("Dialog", activity("SpeechSynthesizer", dialog)));
        ASSERT_TRUE(logIs(dialog, "FOREGROUND/PRIMARY;"));
        EXPECT_TRUE(logIs(content, std::string("FOREGROUND/PRIMARY;") + c.second)) << content->log();

        EXPECT_TRUE(manager.releaseChannel("Dialog", dialog).get());
        // Compared without polling: by the time the release's future is ready, the dialog has been
        // told.
        EXPECT_EQ(dialog->log(), "FOREGROUND/PRIMARY;NONE/MUST_STOP;");
        EXPECT_TRUE(logIs(content, std::string("FOREGROUND/PRIMARY;") + c.second + "FOREGROUND/PRIMARY;"));
        EXPECT_FALSE(manager.releaseChannel("Dialog", dialog).get());   // no longer there
        EXPECT_FALSE(manager.releaseChannel("Content", dialog).get());  // not its activity
    }
}

TEST_F(SdkFocusTest, InterruptModelDecidesTheBackgroundMixing) {
    // Holds one valid entry, one that is no behavior name, and no NONMIXABLE section at all, so
    // the lookups below meet a configured value, a bad one and a missing one.
    std::vector<std::shared_ptr<std::istream>> streams{std::make_shared<std::istringstream>(
        R"({"interruptModel":{"Content":{"MIXABLE":{"Dialog":"MUST_PAUSE","Alert":"bogus"}}}})")};
    ASSERT_TRUE(utils::configuration::ConfigurationNode::initialize(streams));
    auto model = InterruptModel::createInterruptModel(utils::configuration::ConfigurationNode::getRoot()["interruptModel"]);
    // The configuration is global, so it is cleared before any assertion can end the test early.
    // The lookups that follow show that the model does not depend on it any more.
    utils::configuration::ConfigurationNode::uninitialize();
    ASSERT_TRUE(model);
    EXPECT_EQ(model->getMixingBehavior("Content", ContentType::MIXABLE, "Dialog", ContentType::MIXABLE),
              MixingBehavior::MUST_PAUSE);
    EXPECT_EQ(model->getMixingBehavior("Content", ContentType::MIXABLE, "Alert", ContentType::MIXABLE),
              MixingBehavior::MAY_DUCK);  // unreadable entry: the default
    // There is no section for this type, so the built-in default for nonmixable content applies.
    EXPECT_EQ(model->getMixingBehavior("Content", ContentType::NONMIXABLE, "Dialog", ContentType::MIXABLE),
              MixingBehavior::MUST_PAUSE);
    EXPECT_FALSE(InterruptModel::createInterruptModel(utils::configuration::ConfigurationNode()));

    FocusManager manager(FocusManager::getDefaultAudioChannels(), model);
    manager.acquireChannel("Content", activity("AudioPlayer", content_));
    ASSERT_TRUE(logIs(content_, "FOREGROUND/PRIMARY;"));
    manager.acquireChannel("Dialog", activity("SpeechSynthesizer", dialog_));
    // Without the model, mixable content would get MAY_DUCK here, so MUST_PAUSE shows that the
    // manager asked the model.
    EXPECT_TRUE(logIs(content_, "FOREGROUND/PRIMARY;BACKGROUND/MUST_PAUSE;"));
}

// The built-in configuration that supports ducking, merged as a stream:
// every channel's mixable background activity ducks under the channels above
// it, and the focus manager hands that on.
TEST_F(SdkFocusTest, BuiltInDuckingConfigurationDucksMixableBackgroundActivities) {
    using Configuration = interruptModel::InterruptModelConfiguration;
    std::vector<std::shared_ptr<std::istream>> streams{
        std::make_shared<std::istringstream>(Configuration::configurationJsonSupportsDucking)};
    ASSERT_TRUE(utils::configuration::ConfigurationNode::initialize(streams));
    auto model = InterruptModel::createInterruptModel(utils::configuration::ConfigurationNode::getRoot()["interruptModel"]);
    std::string entry;
    // MAY_DUCK is also the default for mixable content, so the model's answers alone would not
    // prove that the configuration was read. This looks the entry up directly, and must do so
    // before the configuration is cleared.
    const bool explicitEntry = utils::configuration::ConfigurationNode::getRoot()["interruptModel"]["Earcon"]["MIXABLE"]
                                   .getString("Content", &entry);
    utils::configuration::ConfigurationNode::uninitialize();
    ASSERT_TRUE(model);
    EXPECT_TRUE(explicitEntry);
    EXPECT_EQ(entry, "MAY_DUCK");
    // Ordered from highest to lowest priority. The loops pair each channel with those before it,
    // so "Content" at index 3 is checked under Dialog, Communications and Alert, and the five
    // channels give ten pairs.
    const std::vector<std::string> channels{"Dialog", "Communications", "Alert", "Content", "Earcon"};
    for (size_t background = 1; background < channels.size(); ++background) {
        for (size_t foreground = 0; foreground < background; ++foreground) {
            SCOPED_TRACE(channels[background] + " under " + channels[foreground]);
            EXPECT_EQ(model->getMixingBehavior(channels[background], ContentType::MIXABLE, channels[foreground],
                                               ContentType::MIXABLE),
                      MixingBehavior::MAY_DUCK);
            EXPECT_EQ(model->getMixingBehavior(channels[background], ContentType::NONMIXABLE, channels[foreground],
                                               ContentType::MIXABLE),
                      MixingBehavior::MUST_PAUSE);
        }
    }
    FocusManager manager(FocusManager::getDefaultAudioChannels(), model);
    manager.acquireChannel("Content", activity("AudioPlayer", content_));
    ASSERT_TRUE(logIs(content_, "FOREGROUND/PRIMARY;"));
    manager.acquireChannel("Dialog", activity("SpeechSynthesizer", dialog_));
    EXPECT_TRUE(logIs(content_, "FOREGROUND/PRIMARY;BACKGROUND/MAY_DUCK;"));
}

TEST_F(SdkFocusTest, NewActivityOnABusyChannelEndsTheOldOne) {
    FocusManager manager(FocusManager::getDefaultAudioChannels());
    auto second = std::make_shared<RecordingObserver>();
    manager.acquireChannel("Content", activity("AudioPlayer", content_));
    manager.acquireChannel("Content", activity("Bluetooth", second));
    ASSERT_TRUE(logIs(second, "FOREGROUND/PRIMARY;"));
    // No polling needed: the old activity is told to stop before the new one gets the foreground,
    // and that has already been seen.
    EXPECT_EQ(content_->log(), "FOREGROUND/PRIMARY;NONE/MUST_STOP;");
}

TEST_F(SdkFocusTest, StopAllActivitiesEndsEveryChannel) {
    FocusManager manager(FocusManager::getDefaultAudioChannels());
    manager.acquireChannel("Content", activity("AudioPlayer", content_));
    manager.acquireChannel("Dialog", activity("SpeechSynthesizer", dialog_));
    ASSERT_TRUE(logIs(dialog_, "FOREGROUND/PRIMARY;"));
    manager.stopAllActivities();
    EXPECT_TRUE(logIs(dialog_, "FOREGROUND/PRIMARY;NONE/MUST_STOP;"));
    // The content goes from background straight to none. It must not regain the foreground for a
    // moment when the dialog above it ends.
    EXPECT_TRUE(logIs(content_, "FOREGROUND/PRIMARY;BACKGROUND/MAY_DUCK;NONE/MUST_STOP;"));
    EXPECT_FALSE(manager.releaseChannel("Content", content_).get());
}

TEST_F(SdkFocusTest, StopForegroundActivityHandsFocusDown) {
    FocusManager manager(FocusManager::getDefaultAudioChannels());
    manager.acquireChannel("Content", activity("AudioPlayer", content_));
    manager.acquireChannel("Dialog", activity("SpeechSynthesizer", dialog_));
    ASSERT_TRUE(logIs(dialog_, "FOREGROUND/PRIMARY;"));
    // Ends only the dialog, the highest active channel; the content below it then returns to the
    // foreground instead of being stopped.
    manager.stopForegroundActivity();
    EXPECT_TRUE(logIs(dialog_, "FOREGROUND/PRIMARY;NONE/MUST_STOP;"));
    EXPECT_TRUE(logIs(content_, "FOREGROUND/PRIMARY;BACKGROUND/MAY_DUCK;FOREGROUND/PRIMARY;"));
}

TEST_F(SdkFocusTest, RefusesUnknownChannelsAndIncompleteActivities) {
    FocusManager manager(FocusManager::getDefaultAudioChannels());
    EXPECT_FALSE(manager.acquireChannel("Nowhere", activity("AudioPlayer", content_)));
    EXPECT_FALSE(manager.acquireChannel("Content", nullptr));
    // Constructing the activity directly bypasses Activity::create, which refuses a missing
    // observer, so here the manager has to refuse it itself.
    EXPECT_FALSE(manager.acquireChannel("Content", std::make_shared<Activity>("AudioPlayer", 0, nullptr, 0)));
    EXPECT_FALSE(Activity::create("", content_));
    EXPECT_FALSE(Activity::create("AudioPlayer", nullptr));
    auto made = Activity::create("AudioPlayer", content_, 5, ContentType::MIXABLE);
    ASSERT_TRUE(made);
    // An activity that has not been given focus yet has no mixing behavior.
    EXPECT_EQ(made->getMixingBehavior(), MixingBehavior::UNDEFINED);
    EXPECT_EQ(made->getPatience(), 5);
    manager.modifyContentType("Content", "AudioPlayer", ContentType::NONMIXABLE);  // nothing there: logged only
    EXPECT_EQ(content_->log(), "");
}

TEST_F(SdkFocusTest, ModifyContentTypeChangesTheBackgroundMixing) {
    FocusManager manager(FocusManager::getDefaultAudioChannels());
    manager.acquireChannel("Content", activity("AudioPlayer", content_));
    manager.acquireChannel("Dialog", activity("SpeechSynthesizer", dialog_));
    // The content must already be in the background: the change of type is then reported as a
    // second background entry with the new behavior.
    ASSERT_TRUE(logIs(content_, "FOREGROUND/PRIMARY;BACKGROUND/MAY_DUCK;"));
    manager.modifyContentType("Content", "AudioPlayer", ContentType::NONMIXABLE);
    EXPECT_TRUE(logIs(content_, "FOREGROUND/PRIMARY;BACKGROUND/MAY_DUCK;BACKGROUND/MUST_PAUSE;"));
}

TEST_F(SdkFocusTest, SlowObserverThatCallsBackDelaysButDoesNotDeadlock) {
    // An observer logs its change once it returns: what the content had
    // logged when the dialog was told shows that the call back waited for
    // the slow observer (and that the background was told first).
    std::string contentWhenDialogCame;
    bool dialogTold = false;
    dialog_->onChange = [&] {
        // Only the first notification takes the snapshot; a later one must not overwrite it.
        if (dialogTold) return;
        dialogTold = true;
        contentWhenDialogCame = content_->log();
    };
    FocusManager manager(FocusManager::getDefaultAudioChannels());
    bool calledBack = false;
    content_->onChange = [&] {
        // The content is told twice, for foreground and for background. Only the first call
        // re-enters the manager and sleeps, otherwise the dialog would be acquired again.
        if (calledBack) return;
        calledBack = true;
        // Back into the manager from its own thread, then hold the thread.
        manager.acquireChannel("Dialog", activity("SpeechSynthesizer", dialog_));
        // Leaves time for a wrongly early dialog notification to take its snapshot while the
        // content's log is still empty, which the comparison below would catch.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    };
    manager.acquireChannel("Content", activity("AudioPlayer", content_));
    ASSERT_TRUE(logIs(dialog_, "FOREGROUND/PRIMARY;"));
    // The snapshot is taken before the dialog's own entry is written under its mutex, so having
    // seen that entry makes it fit to read here.
    EXPECT_EQ(contentWhenDialogCame, "FOREGROUND/PRIMARY;BACKGROUND/MAY_DUCK;");
    EXPECT_TRUE(logIs(content_, "FOREGROUND/PRIMARY;BACKGROUND/MAY_DUCK;"));
}

TEST(SdkFocusNamesTest, TextsOfTheEnumerations) {
    // Numbers outside the enumeration still give a text, and the two functions use different ones:
    // "Unknown State" and "UNDEFINED".
    EXPECT_STREQ(sdkInterfaces::focusStateToString(static_cast<FocusState>(7)), "Unknown State");
    EXPECT_STREQ(sdkInterfaces::focusStateToString(FocusState::BACKGROUND), "BACKGROUND");
    EXPECT_STREQ(sdkInterfaces::mixingBehaviorToString(MixingBehavior::MUST_STOP), "MUST_STOP");
    EXPECT_STREQ(sdkInterfaces::mixingBehaviorToString(static_cast<MixingBehavior>(9)), "UNDEFINED");
}

}  // namespace

namespace {

TEST_F(SdkFocusTest, ReleaseDroppedByTheManagersEndAnswersFalse) {
    // Held by pointer so that its destruction can be started on another thread while an observer
    // call is still in progress.
    auto manager = std::make_unique<FocusManager>(FocusManager::getDefaultAudioChannels());
    std::atomic<bool> held{false};
    std::promise<void> entered;
    std::promise<void> leave;
    // The callback is stored in a std::function, which needs a copyable callable. A shared future
    // can be captured by copy, a plain one cannot.
    auto left = leave.get_future().share();
    content_->onChange = [&held, &entered, left] {
        // Only the first notification is held. A later one passes through, as a second set_value()
        // would throw.
        if (held.exchange(true)) return;
        entered.set_value();
        left.wait();
    };
    manager->acquireChannel("Content", activity("AudioPlayer", content_));
    // Waits until the manager's thread is inside the observer, so the release that follows cannot
    // be carried out before the manager ends.
    entered.get_future().wait();
    auto released = manager->releaseChannel("Content", content_);  // queued behind the held observer
    // The reset may have to wait for the held observer, so it runs on its own thread and leaves
    // this one free to let the observer go.
    std::thread ender([&] { manager.reset(); });
    // Answered as the end drops it, while the observer is still held.
    const bool answered =
            released.wait_for(port::testing::scaled(std::chrono::milliseconds(30000))) == std::future_status::ready;
    // Letting the observer go and joining come before the assertion. A fatal failure returns at
    // once, and destroying a thread that is still joinable would terminate the whole test program.
    leave.set_value();
    ender.join();
    ASSERT_TRUE(answered);
    EXPECT_FALSE(released.get());  // an answer, not a broken promise
}

}  // namespace
