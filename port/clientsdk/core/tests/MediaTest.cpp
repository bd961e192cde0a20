#include <gtest/gtest.h>

#include <sstream>

#include "clientsdk/core/MediaSession.h"
#include "clientsdk/core/SystemSound.h"
#include "port/testing/log_capture.h"

namespace ocsdk = orlinClientSDK::qvxCommon;
using namespace ocsdk::utils::mediaPlayer;
using ocsdk::utils::MediaType;
using port::testing::LogCapture;
namespace audio = ocsdk::sdkInterfaces::audio;

// The audio pipeline's record of a named player, as the application defines it.
struct orlinClientSDK::qvxCommon::sdkInterfaces::ApplicationMediaInterfaces {
    std::shared_ptr<MediaPlayerInterface> mediaPlayer;
    std::shared_ptr<SpeakerInterface> speaker;
};

namespace {

/* A player that logs what it is asked and ends playbacks when told. */
class ScriptedPlayer : public MediaPlayerInterface {
public:
    SourceId setSource(std::shared_ptr<ocsdk::qvx::attachment::AttachmentReader>, const ocsdk::utils::AudioFormat*,
                       const SourceConfig&) override {
        return ERROR_SOURCE_ID;
    }
    SourceId setSource(std::shared_ptr<std::istream> stream, bool, const SourceConfig&, MediaType type) override {
        if (!sourcesAccepted) return ERROR_SOURCE_ID;
        std::ostringstream content;
        content << stream->rdbuf();
        log << "set " << content.str() << " " << static_cast<int>(type) << ";";
        return ++lastId;
    }
    SourceId setSource(const std::string&, std::chrono::milliseconds, const SourceConfig&, bool,
                       const PlaybackContext&) override {
        return ERROR_SOURCE_ID;
    }
    bool play(SourceId id) override {
        log << "play " << id << ";";
        return playAccepted;
    }
    bool stop(SourceId id) override {
        log << "stop " << id << ";";
        for (const auto& observer : observers) observer->onPlaybackStopped(id, {});
        return true;
    }
    bool pause(SourceId) override { return true; }
    bool resume(SourceId) override { return true; }
    std::chrono::milliseconds getOffset(SourceId) override { return {}; }
    uint64_t getNumBytesBuffered() override { return 0; }
    ocsdk::utils::Optional<MediaPlayerState> getMediaPlayerState(SourceId) override { return {}; }
    void addObserver(std::shared_ptr<MediaPlayerObserverInterface> observer) override { observers.push_back(observer); }
    void removeObserver(std::shared_ptr<MediaPlayerObserverInterface> observer) override {
        observers.erase(std::remove(observers.begin(), observers.end(), observer), observers.end());
    }
    void finish(SourceId id) {
        for (const auto& observer : observers) observer->onPlaybackFinished(id, {});
    }
    void fail(SourceId id) {
        for (const auto& observer : observers) observer->onPlaybackError(id, ErrorType::MEDIA_ERROR_UNKNOWN, "bad", {});
    }

    std::ostringstream log;
    SourceId lastId = 0;
    bool sourcesAccepted = true;
    bool playAccepted = true;
    std::vector<std::shared_ptr<MediaPlayerObserverInterface>> observers;
};

class Reader : public DeviceConfigReaderInterface {
public:
    int readValue(const std::string& key) override {
        keys.push_back(key);
        return mode;
    }
    int mode = -1;
    std::vector<std::string> keys;
};

class Creator : public FactoryCreatorInterface {
public:
    std::shared_ptr<MediaPlayerFactoryInterface> getFirstFactory() override { return first; }
    std::shared_ptr<MediaPlayerFactoryInterface> getSecondFactory() override { return second; }
    std::shared_ptr<MediaPlayerFactoryInterface> first, second;
};

class CountingRecorder : public ocsdk::utils::metrics::MetricRecorderInterface {
public:
    void recordMetric(std::shared_ptr<ocsdk::utils::metrics::MetricEvent> event) override {
        for (const auto& point : event->getDataPoints()) names.push_back(point.getName());
    }
    std::vector<std::string> names;
};

std::shared_ptr<MediaPlayerFactoryInterface> pool(std::shared_ptr<MediaPlayerInterface> player,
                                                  const std::string& package) {
    return PooledMediaPlayerFactory::create({std::move(player)}, {package, "user", "1"});
}

TEST(SdkDynamicMediaPlayerFactoryTest, ModeChoosesTheLenderAndPlayersGoBackToIt) {
    auto local = std::make_shared<ScriptedPlayer>();
    auto multiRoom = std::make_shared<ScriptedPlayer>();
    auto creator = std::make_shared<Creator>();
    creator->second = pool(multiRoom, "multiRoom");
    auto reader = std::make_shared<Reader>();
    auto recorder = std::make_shared<CountingRecorder>();
    auto factory = DynamicMediaPlayerFactory::createUnique(recorder, creator, reader);
    ASSERT_TRUE(factory);

    // The first factory is not filled in yet: the second one lends.
    EXPECT_EQ(factory->acquireMediaPlayer(), multiRoom);
    EXPECT_TRUE(factory->releaseMediaPlayer(multiRoom));
    creator->first = pool(local, "local");

    const std::vector<std::pair<int, std::shared_ptr<MediaPlayerInterface>>> modes{
        {-1, local}, {2, multiRoom}, {0, local}, {7, local}};
    for (const auto& entry : modes) {
        reader->mode = entry.first;
        EXPECT_EQ(factory->getFingerprint().package, entry.second == local ? "local" : "multiRoom") << entry.first;
        EXPECT_TRUE(factory->isMediaPlayerAvailable());
        auto player = factory->acquireMediaPlayer();
        EXPECT_EQ(player, entry.second) << entry.first;
        EXPECT_FALSE(factory->isMediaPlayerAvailable());  // the one player of that pool is lent
        reader->mode = entry.first == 2 ? -1 : 2;         // the mode changes while it is out
        EXPECT_TRUE(factory->releaseMediaPlayer(player)) << entry.first;
    }
    EXPECT_EQ(reader->keys.back(), "persist.corvane.oxa.mp.mode");
    EXPECT_FALSE(factory->releaseMediaPlayer(local));  // not lent
    EXPECT_EQ(recorder->names, (std::vector<std::string>{"secondFactory", "firstFactory", "secondFactory",
                                                         "firstFactory", "firstFactory"}));

    creator->first.reset();
    creator->second.reset();
    EXPECT_FALSE(factory->acquireMediaPlayer());
    EXPECT_FALSE(DynamicMediaPlayerFactory::createShared(nullptr, nullptr, reader));
    EXPECT_FALSE(DynamicMediaPlayerFactory::createShared(nullptr, creator, nullptr));
}

TEST(SdkMediaSessionTest, KeepsWhatItIsToldAndDoesNotHoldItsHandler) {
    LogCapture capture;
    auto handler = std::make_shared<ocsdk::sdkInterfaces::MediaSessionHandlerInterface>();
    EXPECT_FALSE(MediaSession::create("", handler));
    EXPECT_FALSE(MediaSession::create("agent", nullptr));
    EXPECT_TRUE(capture.contains("MediaSession:createFailed:reason=emptyId"));

    auto session = MediaSession::create("orlinClientSDK.ocsdkBluetooth.bluetooth", handler);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->getFocusState(), ocsdk::sdkInterfaces::FocusState::NONE);
    EXPECT_EQ(session->getPlaybackState(), MediaSession::PlaybackState::INACTIVE);
    session->updateFocus(ocsdk::sdkInterfaces::FocusState::FOREGROUND);
    session->updatePlaybackState(MediaSession::PlaybackState::PAUSED, {"17", 2500, 1.0f, 0});
    EXPECT_EQ(session->getFocusState(), ocsdk::sdkInterfaces::FocusState::FOREGROUND);
    EXPECT_EQ(session->getMixingBehavior(), ocsdk::sdkInterfaces::MixingBehavior::PRIMARY);
    EXPECT_EQ(session->getPlaybackState(), MediaSession::PlaybackState::PAUSED);
    EXPECT_EQ(session->getPlaybackStateRecord(), (PlaybackStateRecord{"17", 2500, 1.0f, 0}));
    EXPECT_EQ(session->getHandler(), handler);
    handler.reset();
    EXPECT_FALSE(session->getHandler());
}

class Tones : public audio::SystemSoundAudioFactoryInterface {
public:
    audio::AudioFactory endSpeechTone(const std::string& wakeWord) const override { return tone("end" + wakeWord); }
    audio::AudioFactory wakeWordNotificationTone(const std::string& wakeWord) const override {
        return silent ? audio::AudioFactory() : tone("wake" + wakeWord);
    }
    bool silent = false;

private:
    static audio::AudioFactory tone(const std::string& content) {
        return [content] {
            return audio::AudioStream(std::unique_ptr<std::istream>(new std::istringstream(content)), MediaType::WAV);
        };
    }
};

class SdkSystemSoundPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        player_ = std::make_shared<ScriptedPlayer>();
        tones_ = std::make_shared<Tones>();
        sounds_ = SystemSoundPlayer::create(player_, tones_);
        ASSERT_TRUE(sounds_);
    }
    static bool ready(const std::shared_future<bool>& future) {
        return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    std::shared_ptr<ScriptedPlayer> player_;
    std::shared_ptr<Tones> tones_;
    std::shared_ptr<SystemSoundPlayer> sounds_;
};

TEST_F(SdkSystemSoundPlayerTest, ToneSettlesWhenItEndsAndANewToneCutsTheOldOneShort) {
    using Tone = SystemSoundPlayer::Tone;
    auto wake = sounds_->playTone(Tone::WAKEWORD_NOTIFICATION, "ORLIN");
    EXPECT_FALSE(ready(wake));
    player_->finish(1);
    ASSERT_TRUE(ready(wake));
    EXPECT_TRUE(wake.get());

    auto first = sounds_->playTone(Tone::END_SPEECH);
    auto second = sounds_->playTone(Tone::END_SPEECH);
    ASSERT_TRUE(ready(first));
    EXPECT_FALSE(first.get());
    player_->finish(2);  // the stopped tone's late end changes nothing
    EXPECT_FALSE(ready(second));
    player_->fail(3);
    ASSERT_TRUE(ready(second));
    EXPECT_FALSE(second.get());
    EXPECT_EQ(player_->log.str(), "set wakeORLIN 1;play 1;set end 1;play 2;stop 2;set end 1;play 3;");
}

TEST_F(SdkSystemSoundPlayerTest, ToneThatCannotStartAnswersFalseAtOnce) {
    using Tone = SystemSoundPlayer::Tone;
    tones_->silent = true;
    EXPECT_FALSE(sounds_->playTone(Tone::WAKEWORD_NOTIFICATION).get());
    player_->sourcesAccepted = false;
    EXPECT_FALSE(sounds_->playTone(Tone::END_SPEECH).get());
    player_->sourcesAccepted = true;
    player_->playAccepted = false;
    EXPECT_FALSE(sounds_->playTone(Tone::END_SPEECH).get());
    EXPECT_FALSE(SystemSoundPlayer::create(nullptr, tones_));

    // The player does not keep the sound player alive.
    std::weak_ptr<SystemSoundPlayer> weak = sounds_;
    sounds_.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(player_->observers.empty());
}

class Pipeline : public ocsdk::sdkInterfaces::ApplicationAudioPipelineFactoryInterface {
public:
    std::shared_ptr<ocsdk::sdkInterfaces::ApplicationMediaInterfaces> createApplicationMediaInterfaces(
        const std::string& name, bool, bool, bool, ocsdk::sdkInterfaces::ChannelVolumeType,
        std::function<float(float)>) override {
        names.push_back(name);
        if (!player) return nullptr;
        auto interfaces = std::make_shared<ocsdk::sdkInterfaces::ApplicationMediaInterfaces>();
        interfaces->mediaPlayer = player;
        return interfaces;
    }
    std::shared_ptr<ocsdk::sdkInterfaces::PooledApplicationMediaInterfaces> createPooledApplicationMediaInterfaces(
        const std::string&, int, bool, bool, bool, ocsdk::sdkInterfaces::ChannelVolumeType,
        std::function<float(float)>) override {
        return nullptr;
    }
    std::shared_ptr<MediaPlayerInterface> player;
    std::vector<std::string> names;
};

class Sounds : public audio::AudioFactoryInterface {
public:
    std::shared_ptr<audio::AlertsAudioFactoryInterface> alerts() const override { return nullptr; }
    std::shared_ptr<audio::NotificationsAudioFactoryInterface> notifications() const override { return nullptr; }
    std::shared_ptr<audio::CommunicationsAudioFactoryInterface> communications() const override { return nullptr; }
    std::shared_ptr<audio::SystemSoundAudioFactoryInterface> systemSounds() const override { return tones; }
    std::shared_ptr<Tones> tones = std::make_shared<Tones>();
};

TEST(SdkSystemSoundPlayerCreationTest, TakesTheSystemSoundPlayerOfThePipeline) {
    auto pipeline = std::make_shared<Pipeline>();
    auto audioFactory = std::make_shared<Sounds>();
    LogCapture capture;
    EXPECT_FALSE(SystemSoundPlayer::createSystemSoundPlayerInterface(pipeline, audioFactory));
    EXPECT_TRUE(capture.contains("SystemSoundPlayer:createFailed:reason=nullApplicationMediaInterfaces"));
    EXPECT_FALSE(SystemSoundPlayer::createSystemSoundPlayerInterface(nullptr, audioFactory));

    auto player = std::make_shared<ScriptedPlayer>();
    pipeline->player = player;
    auto sounds = SystemSoundPlayer::createSystemSoundPlayerInterface(pipeline, audioFactory);
    ASSERT_TRUE(sounds);
    EXPECT_EQ(pipeline->names.back(), "SystemSoundMediaPlayer");
    auto tone = sounds->playTone(ocsdk::sdkInterfaces::SystemSoundPlayerInterface::Tone::END_SPEECH);
    player->finish(1);
    EXPECT_TRUE(tone.get());
}

}  // namespace
