/*
 * Checks the classes that gather events and pass them on to observers, along with several small
 * media types. The dialog state tests feed audio input, speech, request processing and connection
 * changes into one aggregator and compare the full sequence of states it reports. Those states are
 * polled for until they match, because they may arrive on another thread. The clock, player pool,
 * header, volume and audio provider tests call their subjects directly and check the result at
 * once.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>

#include "Fakes.h"
#include "clientsdk/core/Media.h"
#include "clientsdk/core/Observers.h"
#include "port/testing/eventually.h"

using namespace clientsdk_core_tests;
using namespace orlinClientSDK::qvxCommon;
using qvx::DialogUXStateAggregator;
using sdkInterfaces::AudioInputProcessorObserverInterface;
using sdkInterfaces::DialogUXStateObserverInterface;
using Speech = sdkInterfaces::SpeechSynthesizerObserverInterface::SpeechSynthesizerState;
using Input = AudioInputProcessorObserverInterface::State;
using port::testing::eventually;

namespace {

// The lock lets the test thread read the log while the aggregator is still reporting states from
// elsewhere.
class RecordingUX : public DialogUXStateObserverInterface {
public:
    void onDialogUXStateChanged(DialogUXState state) override {
        std::lock_guard<std::mutex> lock(mutex_);
        log_ << sdkInterfaces::dialogUXStateToString(state) << ";";
    }
    std::string log() const {
        std::lock_guard<std::mutex> lock(mutex_);
        // str() returns a copy, made under the lock, so the caller can compare it after the lock
        // is gone.
        return log_.str();
    }

private:
    // Mutable so that the const reader can lock it too.
    mutable std::mutex mutex_;
    std::ostringstream log_;
};

using RequestNotifier = orlinClientSDK::notifier::Notifier<
    orlinClientSDK::ocsdkInteractionModelInterfaces::InteractionModelRequestProcessingObserverInterface>;

class SdkDialogUXTest : public ::testing::Test {
protected:
    // The default of 30 seconds keeps the thinking time-out from cutting into tests about other
    // transitions; the time-out test passes a short one.
    std::shared_ptr<DialogUXStateAggregator> make(std::chrono::milliseconds thinking = std::chrono::seconds(30)) {
        auto aggregator =
            DialogUXStateAggregator::createDialogUXStateAggregator(nullptr, connection_, notifier_, thinking);
        // The observer hears the current state when it is added, which is why the expected logs
        // begin with IDLE.
        aggregator->addObserver(ux_);
        return aggregator;
    }
    // Compares the whole log, so a sequence that is still growing does not match yet and one with
    // an extra entry in the middle never will.
    bool logIs(const std::string& expected) { return eventually([&] { return ux_->log() == expected; }); }

    std::shared_ptr<FakeConnectionManager> connection_ = std::make_shared<FakeConnectionManager>();
    std::shared_ptr<RequestNotifier> notifier_ = std::make_shared<RequestNotifier>();
    std::shared_ptr<RecordingUX> ux_ = std::make_shared<RecordingUX>();
};

TEST_F(SdkDialogUXTest, OneInteractionFromListeningToIdle) {
    auto aggregator = make();
    // RECOGNIZING gives LISTENING and BUSY gives THINKING. The IDLE that follows adds no entry,
    // since the input being done does not mean that the answer has come.
    aggregator->onStateChanged(Input::RECOGNIZING);
    aggregator->onStateChanged(Input::BUSY);
    aggregator->onStateChanged(Input::IDLE);  // THINKING waits for the answer
    aggregator->onStateChanged(Speech::PLAYING, 1, utils::mediaPlayer::MediaPlayerState());
    // The end of speech gives two entries, FINISHED and then IDLE, with no further input needed.
    aggregator->onStateChanged(Speech::FINISHED, 1, utils::mediaPlayer::MediaPlayerState());
    EXPECT_TRUE(logIs("IDLE;LISTENING;THINKING;SPEAKING;FINISHED;IDLE;")) << ux_->log();
}

TEST_F(SdkDialogUXTest, RequestProcessingCancelledListeningAndLostConnection) {
    auto aggregator = make();
    // Request processing moves the state to THINKING and back to IDLE with no audio input
    // involved.
    notifier_->notifyObservers([](const auto& observer) { observer->onProcessingStarted(); });
    notifier_->notifyObservers([](const auto& observer) { observer->onProcessingCompleted(); });
    aggregator->onStateChanged(Input::EXPECTING_SPEECH);
    // After EXPECTING_SPEECH an idle input leads straight back to IDLE, unlike after BUSY, where
    // the aggregator stays in THINKING.
    aggregator->onStateChanged(Input::IDLE);
    aggregator->onStateChanged(Input::RECOGNIZING);
    // Waiting here settles the log before the connection changes, so the next entry can be put
    // down to the connection.
    EXPECT_TRUE(logIs("IDLE;THINKING;IDLE;EXPECTING;IDLE;LISTENING;")) << ux_->log();
    // The connection has to be up before it can be lost. The two changes together add a single
    // IDLE.
    connection_->setConnected(true);
    connection_->setConnected(false);
    EXPECT_TRUE(logIs("IDLE;THINKING;IDLE;EXPECTING;IDLE;LISTENING;IDLE;")) << ux_->log();
}

TEST_F(SdkDialogUXTest, ThinkingWithoutAnswerEndsAfterTheTimeOut) {
    // Nothing follows the BUSY input here, so the last IDLE can come only from the 50 millisecond
    // limit.
    auto aggregator = make(std::chrono::milliseconds(50));
    aggregator->onStateChanged(Input::BUSY);
    EXPECT_TRUE(logIs("IDLE;THINKING;IDLE;")) << ux_->log();
}

TEST(SdkSystemClockMonitorTest, TellsEveryObserver) {
    // The counter is a plain integer read right after the call, so the notification has to be
    // delivered before notifySystemClockSynchronized returns.
    struct Observer : sdkInterfaces::SystemClockMonitorObserverInterface {
        void onClockSynchronized() override { ++count; }
        int count = 0;
    };
    auto notifier = qvx::SystemClockNotifier::createSystemClockNotifierInterface();
    auto observer = std::make_shared<Observer>();
    notifier->addObserver(observer);
    // A monitor without a notifier would have nobody to tell, so the factory gives null.
    EXPECT_FALSE(qvx::SystemClockMonitor::createSystemClockMonitorInterface(nullptr));
    auto monitor = qvx::SystemClockMonitor::createSystemClockMonitorInterface(notifier);
    monitor->notifySystemClockSynchronized();
    EXPECT_EQ(observer->count, 1);
}

// Gives fixed answers to satisfy the interface. The pool test tells players apart by pointer
// alone, so it does not matter that they share the source id 1.
class NullPlayer : public utils::mediaPlayer::MediaPlayerInterface {
public:
    SourceId setSource(std::shared_ptr<qvx::attachment::AttachmentReader>, const utils::AudioFormat*,
                       const utils::mediaPlayer::SourceConfig&) override { return 1; }
    SourceId setSource(std::shared_ptr<std::istream>, bool, const utils::mediaPlayer::SourceConfig&,
                       utils::MediaType) override { return 1; }
    SourceId setSource(const std::string&, std::chrono::milliseconds, const utils::mediaPlayer::SourceConfig&, bool,
                       const utils::mediaPlayer::PlaybackContext&) override { return 1; }
    bool play(SourceId) override { return true; }
    bool stop(SourceId) override { return true; }
    bool pause(SourceId) override { return true; }
    bool resume(SourceId) override { return true; }
    std::chrono::milliseconds getOffset(SourceId) override { return {}; }
    uint64_t getNumBytesBuffered() override { return 0; }
    utils::Optional<utils::mediaPlayer::MediaPlayerState> getMediaPlayerState(SourceId) override { return {}; }
    void addObserver(std::shared_ptr<utils::mediaPlayer::MediaPlayerObserverInterface>) override {}
    void removeObserver(std::shared_ptr<utils::mediaPlayer::MediaPlayerObserverInterface>) override {}
};

TEST(SdkPooledMediaPlayerFactoryTest, LendsEachPlayerOnceAndTellsWhenOneComesBack) {
    struct Observer : utils::mediaPlayer::MediaPlayerFactoryObserverInterface {
        void onReadyToProvideNextPlayer() override { ++ready; }
        int ready = 0;
    };
    // A pool must hold at least one player and no null entry, otherwise creation gives null.
    EXPECT_FALSE(utils::mediaPlayer::PooledMediaPlayerFactory::create({}));
    EXPECT_FALSE(utils::mediaPlayer::PooledMediaPlayerFactory::create({nullptr}));
    auto a = std::make_shared<NullPlayer>();
    auto b = std::make_shared<NullPlayer>();
    auto factory = utils::mediaPlayer::PooledMediaPlayerFactory::create({a, b}, {"pkg", "user", "1"});
    ASSERT_TRUE(factory);
    auto observer = std::make_shared<Observer>();
    factory->addObserver(observer);
    auto first = factory->acquireMediaPlayer();
    auto second = factory->acquireMediaPlayer();
    EXPECT_NE(first, second);
    EXPECT_FALSE(factory->isMediaPlayerAvailable());
    // An exhausted pool answers with null at once; it neither waits nor lends a player twice.
    EXPECT_FALSE(factory->acquireMediaPlayer());
    // A player that never belonged to the pool is turned away, so a stranger cannot be lent out
    // later.
    EXPECT_FALSE(factory->releaseMediaPlayer(std::make_shared<NullPlayer>()));
    EXPECT_TRUE(factory->releaseMediaPlayer(first));
    EXPECT_FALSE(factory->releaseMediaPlayer(first));  // not lent twice back
    // Of the three releases one succeeded, so one notification is expected; refused releases stay
    // silent.
    EXPECT_EQ(observer->ready, 1);
    // The second player is still lent out, which leaves the first as the one the pool can give.
    EXPECT_EQ(factory->acquireMediaPlayer(), first);
    EXPECT_EQ(factory->getFingerprint().package, "pkg");
}

TEST(SdkPlaybackContextTest, HeadersThatCouldForgeOthersAreDropped) {
    utils::mediaPlayer::PlaybackContext context;
    // One header is well formed. The others have a line break in the value, which would end the
    // header line early, a space in the name, and an empty name.
    context.allConfig = {{"Authorization", "Bearer x"}, {"X-Bad", "a\r\nInjected: 1"}, {"Bad Name", "v"}, {"", "v"}};
    context.keyConfig = {{"Cookie", "k=v"}};
    // False reports that something was dropped, while the context itself is cleaned in place. The
    // second call therefore finds nothing left to drop and gives true.
    EXPECT_FALSE(utils::mediaPlayer::validatePlaybackContextHeaders(&context));
    EXPECT_EQ(context.allConfig, (utils::mediaPlayer::HeaderConfig{{"Authorization", "Bearer x"}}));
    EXPECT_EQ(context.keyConfig.size(), 1u);
    EXPECT_TRUE(utils::mediaPlayer::validatePlaybackContextHeaders(&context));
    // A number without a name must still give a printable text and not a null pointer.
    EXPECT_STREQ(sdkInterfaces::channelVolumeTypeToString(static_cast<sdkInterfaces::ChannelVolumeType>(5)),
                 "UNKNOWN_CHANNEL_VOLUME_TYPE");
}

}  // namespace

namespace {

// A channel volume written with the other names still answers to the
// callers' names.
class OtherNamesVolume : public sdkInterfaces::ChannelVolumeInterface {
public:
    bool startDucking() override { return true; }
    bool stopDucking() override { return true; }
    bool setUnduckedVolume(int8_t) override { return true; }
    bool getSpeakerSettings(sdkInterfaces::SpeakerInterface::SpeakerSettings*) const override { return true; }
    // The answer depends on the argument, so the test can see that the value was forwarded: 3
    // gives true and -3 gives false.
    bool adjustUnduckedVolume(int8_t delta) override { return delta > 0; }
    bool setMute(bool mute) override { return mute; }
    sdkInterfaces::ChannelVolumeType getSpeakerType() const override {
        return sdkInterfaces::ChannelVolumeType::QVX_ALERTS_VOLUME;
    }
    size_t getId() const override { return 7; }
};

TEST(SdkChannelVolumeTest, EitherNameOfEachOperationReachesTheImplementation) {
    OtherNamesVolume volume;
    // The names called below are declared in the interface and not in this class, so they pass
    // through the base and must land in the overrides.
    sdkInterfaces::ChannelVolumeInterface& channel = volume;
    EXPECT_TRUE(channel.changeUnduckedVolume(3));
    EXPECT_FALSE(channel.changeUnduckedVolume(-3));
    EXPECT_TRUE(channel.setChannelMute(true));
    EXPECT_EQ(channel.channelType(), sdkInterfaces::ChannelVolumeType::QVX_ALERTS_VOLUME);
    EXPECT_EQ(channel.channelId(), 7u);
}

}  // namespace

#include "clientsdk/core/AudioInput.h"

namespace {

TEST(SdkAudioProviderTest, TheNullProviderHasNoStreamAndAZeroFormat) {
    const auto& provider = orlinClientSDK::capabilityAgents::aip::AudioProvider::null();
    EXPECT_FALSE(provider);
    EXPECT_EQ(provider.format.sampleRateHz, 0u);
    EXPECT_EQ(provider.format.numChannels, 0u);
    // Casting to int checks for the zero value without tying the test to the name of an
    // enumerator.
    EXPECT_EQ(static_cast<int>(provider.format.layout), 0);
    EXPECT_EQ(static_cast<int>(provider.format.encoding), 0);
    // The signed flag is the exception in an otherwise zero format: it is true even here.
    EXPECT_TRUE(provider.format.dataSigned);
    EXPECT_FALSE(provider.alwaysReadable || provider.canOverride || provider.canBeOverridden);
}

}  // namespace
