#include "clientsdk/core/SystemSound.h"

#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {
namespace mediaPlayer {

using logger::LogEntry;
using logger::ocsdkError;

namespace {

constexpr const char* kTag = "SystemSoundPlayer";

std::shared_future<bool> settled(bool value) {
    std::promise<bool> promise;
    promise.set_value(value);
    return promise.get_future().share();
}

// Passes the ending callbacks on while the sound player exists.
class Forwarder : public MediaPlayerObserverInterface {
public:
    explicit Forwarder(std::weak_ptr<SystemSoundPlayer> player) : m_player(std::move(player)) {}
    void onFirstByteRead(SourceId, const MediaPlayerState&) override {}
    void onPlaybackStarted(SourceId, const MediaPlayerState&) override {}
    void onPlaybackFinished(SourceId id, const MediaPlayerState& state) override {
        if (auto player = m_player.lock()) player->onPlaybackFinished(id, state);
    }
    void onPlaybackError(SourceId id, const ErrorType& type, std::string error,
                         const MediaPlayerState& state) override {
        if (auto player = m_player.lock()) player->onPlaybackError(id, type, std::move(error), state);
    }
    void onPlaybackStopped(SourceId id, const MediaPlayerState& state) override {
        if (auto player = m_player.lock()) player->onPlaybackStopped(id, state);
    }

private:
    std::weak_ptr<SystemSoundPlayer> m_player;
};

}  // namespace

void SystemSoundPlayer::logCreateFailed(const char* reason) {
    ocsdkError(LogEntry(kTag, "createFailed").d("reason", reason));
}

std::shared_ptr<SystemSoundPlayer> SystemSoundPlayer::create(
    std::shared_ptr<MediaPlayerInterface> mediaPlayer,
    std::shared_ptr<sdkInterfaces::audio::SystemSoundAudioFactoryInterface> soundFactory) {
    if (!mediaPlayer || !soundFactory) {
        logCreateFailed(!mediaPlayer ? "nullMediaPlayer" : "nullSoundFactory");
        return nullptr;
    }
    std::shared_ptr<SystemSoundPlayer> player(new SystemSoundPlayer(std::move(mediaPlayer), std::move(soundFactory)));
    player->m_forwarder = std::make_shared<Forwarder>(player);
    player->m_mediaPlayer->addObserver(player->m_forwarder);
    return player;
}

SystemSoundPlayer::~SystemSoundPlayer() {
    m_mediaPlayer->removeObserver(m_forwarder);
    if (m_promise) m_promise->set_value(false);
}

std::shared_future<bool> SystemSoundPlayer::playTone(Tone tone, const std::string& wakeWord) {
    SourceId previousId;
    std::shared_ptr<std::promise<bool>> previous;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        previousId = m_sourceId;
        previous = std::move(m_promise);
        m_sourceId = MediaPlayerInterface::ERROR_SOURCE_ID;
    }
    if (previous) {
        previous->set_value(false);
        m_mediaPlayer->stop(previousId);
    }
    const auto open = tone == Tone::WAKEWORD_NOTIFICATION ? m_soundFactory->wakeWordNotificationTone(wakeWord)
                                                          : m_soundFactory->endSpeechTone(wakeWord);
    auto sound = open ? open() : sdkInterfaces::audio::AudioStream(nullptr, MediaType::UNKNOWN);
    if (!sound.first) {
        ocsdkError(LogEntry(kTag, "playToneFailed").d("reason", "noSound").d("tone", static_cast<int>(tone)));
        return settled(false);
    }
    const auto id = m_mediaPlayer->setSource(std::shared_ptr<std::istream>(std::move(sound.first)), false,
                                             SourceConfig(), sound.second);
    if (id == MediaPlayerInterface::ERROR_SOURCE_ID) {
        ocsdkError(LogEntry(kTag, "playToneFailed").d("reason", "setSourceFailed"));
        return settled(false);
    }
    auto promise = std::make_shared<std::promise<bool>>();
    auto future = promise->get_future().share();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sourceId = id;
        m_promise = std::move(promise);
    }
    if (!m_mediaPlayer->play(id)) {
        ocsdkError(LogEntry(kTag, "playToneFailed").d("reason", "playFailed"));
        finish(id, false);
    }
    return future;
}

void SystemSoundPlayer::finish(SourceId id, bool played) {
    std::shared_ptr<std::promise<bool>> promise;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (id != m_sourceId || !m_promise) return;
        promise = std::move(m_promise);
        m_sourceId = MediaPlayerInterface::ERROR_SOURCE_ID;
    }
    promise->set_value(played);
}

void SystemSoundPlayer::onPlaybackFinished(SourceId id, const MediaPlayerState&) {
    finish(id, true);
}

void SystemSoundPlayer::onPlaybackError(SourceId id, const ErrorType&, std::string error, const MediaPlayerState&) {
    ocsdkError(LogEntry(kTag, "onPlaybackError").d("error", error));
    finish(id, false);
}

void SystemSoundPlayer::onPlaybackStopped(SourceId id, const MediaPlayerState&) {
    finish(id, false);
}

}  // namespace mediaPlayer
}  // namespace utils
}  // namespace qvxCommon
}  // namespace orlinClientSDK
