#include "clientsdk/core/Media.h"

#include <algorithm>
#include <cctype>

#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {
namespace mediaPlayer {

namespace {

// RFC 7230 token characters.
bool isToken(const std::string& name) {
    static const std::string kExtra = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || kExtra.find(static_cast<char>(c)) != std::string::npos;
    });
}

bool isSafeValue(const std::string& value) {
    return std::none_of(value.begin(), value.end(), [](unsigned char c) { return c < 0x20 ? c != '\t' : c == 0x7f; });
}

bool dropUnsafe(HeaderConfig* headers) {
    bool clean = true;
    for (auto it = headers->begin(); it != headers->end();) {
        if (isToken(it->first) && isSafeValue(it->second)) {
            ++it;
            continue;
        }
        logger::ocsdkWarn(logger::LogEntry("PlaybackContext", "headerDropped").d("name", it->first));
        it = headers->erase(it);
        clean = false;
    }
    return clean;
}

}  // namespace

bool validatePlaybackContextHeaders(PlaybackContext* playbackContext) {
    if (!playbackContext) return false;
    bool clean = true;
    for (auto* headers : {&playbackContext->keyConfig, &playbackContext->manifestConfig,
                          &playbackContext->audioSegmentConfig, &playbackContext->allConfig}) {
        clean = dropUnsafe(headers) && clean;
    }
    return clean;
}

std::unique_ptr<PooledMediaPlayerFactory> PooledMediaPlayerFactory::create(
    const std::vector<std::shared_ptr<MediaPlayerInterface>>& pool, const Fingerprint& fingerprint) {
    const bool hasEmpty = std::any_of(pool.begin(), pool.end(), [](const auto& player) { return !player; });
    if (pool.empty() || hasEmpty) {
        logger::ocsdkError(logger::LogEntry("PooledMediaPlayerFactory", "createFailed")
                               .d("reason", pool.empty() ? "emptyPool" : "nullPlayer"));
        return nullptr;
    }
    return std::unique_ptr<PooledMediaPlayerFactory>(new PooledMediaPlayerFactory(pool, fingerprint));
}

std::shared_ptr<MediaPlayerInterface> PooledMediaPlayerFactory::acquireMediaPlayer() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_available.empty()) return nullptr;
    auto player = m_available.front();
    m_available.erase(m_available.begin());
    m_inUse.push_back(player);
    return player;
}

bool PooledMediaPlayerFactory::releaseMediaPlayer(std::shared_ptr<MediaPlayerInterface> mediaPlayer) {
    std::vector<std::shared_ptr<MediaPlayerFactoryObserverInterface>> observers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = std::find(m_inUse.begin(), m_inUse.end(), mediaPlayer);
        if (!mediaPlayer || found == m_inUse.end()) {
            logger::ocsdkError(logger::LogEntry("PooledMediaPlayerFactory", "releaseMediaPlayerFailed")
                                   .d("reason", "playerNotLent"));
            return false;
        }
        m_inUse.erase(found);
        m_available.push_back(mediaPlayer);
        observers = m_observers;
    }
    for (const auto& observer : observers) observer->onReadyToProvideNextPlayer();
    return true;
}

bool PooledMediaPlayerFactory::isMediaPlayerAvailable() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_available.empty();
}

void PooledMediaPlayerFactory::addObserver(std::shared_ptr<MediaPlayerFactoryObserverInterface> observer) {
    if (!observer) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end()) {
        m_observers.push_back(std::move(observer));
    }
}

void PooledMediaPlayerFactory::removeObserver(std::shared_ptr<MediaPlayerFactoryObserverInterface> observer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

}  // namespace mediaPlayer
}  // namespace utils

namespace sdkInterfaces {

const char* channelVolumeTypeToString(ChannelVolumeType type) {
    switch (type) {
        case ChannelVolumeType::QVX_SPEAKER_VOLUME: return "QVX_SPEAKER_VOLUME";
        case ChannelVolumeType::QVX_ALERTS_VOLUME: return "QVX_ALERTS_VOLUME";
    }
    return "UNKNOWN_CHANNEL_VOLUME_TYPE";
}

}  // namespace sdkInterfaces
}  // namespace qvxCommon
}  // namespace orlinClientSDK
