/*
 * Holds what the engine knows about a track apart from its audio: the token, the resource, and a
 * description with name, id and stream details. The token and the description are guarded by
 * mTrackInfoMutex and handed out as copies. The id text is also replaced atomically, so it can be
 * read without that mutex.
 */
#include "lyrant/AudioTrack.h"

namespace lyrant {

TrackInformation::TrackInformation(std::string trackName, std::string trackId)
    : name(std::move(trackName)), mId(std::make_shared<const std::string>(std::move(trackId))) {}
TrackInformation::~TrackInformation() = default;

// Loads the shared pointer atomically and copies the string it keeps alive, so a concurrent
// setIdText cannot free the text during the copy.
std::string TrackInformation::idText() const { return *std::atomic_load(&mId); }

void TrackInformation::setIdText(std::string text) {
    std::atomic_store(&mId, std::shared_ptr<const std::string>(std::make_shared<const std::string>(std::move(text))));
}
AudioTrackInfo::~AudioTrackInfo() = default;

AudioTrack::AudioTrack(std::shared_ptr<Token> token, std::string resourceUri, std::string name,
                       MetricsDelegate &metrics)
    : mTrackInfo(std::make_shared<AudioTrackInfo>(std::move(name), token ? token->toString() : "")),
      mToken(std::move(token)),
      mResourceUri(std::move(resourceUri)),
      mMetrics(metrics) {}

AudioTrack::~AudioTrack() = default;

std::shared_ptr<Token> AudioTrack::getToken() const {
    std::lock_guard<std::mutex> guard(mTrackInfoMutex);
    return mToken;
}

void AudioTrack::setToken(std::shared_ptr<Token> token) {
    // Built before locking, so the token's code does not run under the mutex. Token and id then
    // change together, and getTrackInfo does not see a new token's id before the token is set.
    const std::string text = token ? token->toString() : "";
    std::lock_guard<std::mutex> guard(mTrackInfoMutex);
    mToken = std::move(token);
    mTrackInfo->setIdText(text);
}

AudioTrackInfo AudioTrack::getTrackInfo() const {
    std::lock_guard<std::mutex> guard(mTrackInfoMutex);
    return *mTrackInfo;
}

void AudioTrack::setStreamInfo(const std::string &codecName, int32_t bitrate, int32_t sampleRate) {
    std::lock_guard<std::mutex> guard(mTrackInfoMutex);
    mTrackInfo->codecName = codecName;
    mTrackInfo->bitrate = bitrate;
    mTrackInfo->sampleRate = sampleRate;
}

std::string AudioTrack::stateToString(State state) {
    switch (state) {
    case STATE_NULL: return "STATE_NULL";
    case STATE_BUFFERING: return "STATE_BUFFERING";
    case STATE_PLAYING: return "STATE_PLAYING";
    case STATE_PLAYING_FORMAT_CHANGE: return "STATE_PLAYING_FORMAT_CHANGE";
    case STATE_PAUSED: return "STATE_PAUSED";
    case STATE_UNDERRUN: return "STATE_UNDERRUN";
    case STATE_FINISHED: return "STATE_FINISHED";
    case STATE_STOPPED: return "STATE_STOPPED";
    case STATE_ERROR: return "STATE_ERROR";
    }
    // Reached only by a value outside the cases above, such as a bad cast.
    LogEntry::log(LogLevel::ERROR,
                  LogEntry("LibavAudioTrack", "stateToString").kv("unknownState", static_cast<int32_t>(state)));
    return "STATE_UNKNOWN";
}

// The logger belongs to LogEntry, not to a track, so setting it here affects other users of
// LogEntry too.
void AudioTrack::setLogger(std::shared_ptr<LoggingDelegate> logger) { LogEntry::setLogger(std::move(logger)); }

}  // namespace lyrant
