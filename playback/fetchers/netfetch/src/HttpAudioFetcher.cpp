/*
 * Passes the engine's fetcher calls on to a MediaSession, which does the fetching of the URL for
 * one start offset. The constructor makes the first session without starting it, and
 * setFetchOffset replaces it, as a session's settings are fixed. Because of that swap
 * mSessionMutex guards the pointer, and the calls run on a copy taken by session(), outside the
 * lock.
 */
#include "lyrant/audioFetchers/HttpAudioFetcher.h"

#include "MediaLogBridge.h"
#include "MediaSession.h"

namespace lyrant {
namespace audioFetchers {

namespace {

// The track seeks and ends the stream as the library asks.
constexpr bool kForwardSeeks = true;

}  // namespace

HttpAudioFetcher::HttpAudioFetcher(const std::string &url, bool repeat, const std::string &sourceId,
                                   const std::string &playerName, std::weak_ptr<AudioFetcherObserver> observer,
                                   Media::Sourcer::PlaybackContextHeaders headers,
                                   std::shared_ptr<ClientConfigDelegate> clientConfig, int64_t startOffsetMs,
                                   int64_t endOffsetMs)
    : AudioFetcher(observer, sourceId, playerName, REPEAT_STRATEGY_DEFAULT, repeat, 0, startOffsetMs, endOffsetMs),
      mUrl(url),
      mObserverCopy(observer),
      mHeaders(std::move(headers)),
      mClientConfig(std::move(clientConfig)),
      mStartOffsetMs(startOffsetMs),
      mEndOffsetMs(endOffsetMs) {
    // The session keeps a reference to this object as its owner, so the object must outlive it;
    // the destructor stops it for that reason.
    mSession = MediaSession::create(MediaSessionSettings::of(mUrl, sourceId, playerName, mHeaders, mClientConfig,
                                                             startOffsetMs, endOffsetMs, kForwardSeeks),
                                    observer, *this);
}

HttpAudioFetcher::~HttpAudioFetcher() {
    std::shared_ptr<MediaSession> last;
    {
        std::lock_guard<std::mutex> guard(mSessionMutex);
        last = std::move(mSession);
    }
    // Stopped after the lock is released: the mutex is not recursive, so a callback that came back
    // through session() during stop() would deadlock. From here session() gives null, so no other
    // call may still arrive.
    if (last) last->stop();
}

void HttpAudioFetcher::initializeLogging() { installMediaLogBridge(); }

// The returned copy keeps the session alive through the caller's call even when setFetchOffset
// replaces it meanwhile.
std::shared_ptr<MediaSession> HttpAudioFetcher::session() const {
    std::lock_guard<std::mutex> guard(mSessionMutex);
    return mSession;
}

std::shared_ptr<AudioFetcher> HttpAudioFetcher::clone() {
    // The clone begins at the constructor's start offset, not at one set later: made with 0 and
    // moved to 30000 ms, this fetcher still gives a clone that starts at 0.
    return std::make_shared<HttpAudioFetcher>(mUrl, shouldRepeat(), firstText(), secondText(), mObserverCopy, mHeaders,
                                              mClientConfig, mStartOffsetMs, mEndOffsetMs);
}

void HttpAudioFetcher::startFetch() { session()->start(); }

void HttpAudioFetcher::stopFetch() { session()->stop(); }

bool HttpAudioFetcher::setFetchOffset(int64_t offsetMs) {
    std::shared_ptr<MediaSession> previous;
    {
        std::lock_guard<std::mutex> guard(mSessionMutex);
        previous = mSession;
        // Only the start moves; the end offset stays the constructor's.
        mSession = MediaSession::create(MediaSessionSettings::of(mUrl, firstText(), secondText(), mHeaders,
                                                                 mClientConfig, offsetMs, mEndOffsetMs, kForwardSeeks),
                                        mObserverCopy, *this);
        mFetchOffsetMs = offsetMs;
    }
    // The old session is stopped after the swap, so a reader whose waiting read ends here finds
    // the new session at its next call.
    previous->stop();
    // A fetch that was never started stays idle at its new offset until startFetch(). The question
    // comes after stop(), so it relies on the start flag outliving the stop.
    if (previous->started()) session()->start();
    return true;
}

int32_t HttpAudioFetcher::readData(uint8_t *buffer, int32_t capacity) { return session()->readData(buffer, capacity); }
int64_t HttpAudioFetcher::seekTo(int64_t offset, int32_t whence) { return session()->seekTo(offset, whence); }
bool HttpAudioFetcher::isLiveStream() { return session()->isLiveStream(); }
bool HttpAudioFetcher::isSeekable() { return session()->isSeekable(); }
bool HttpAudioFetcher::isSeekableMidPlayback() { return session()->isSeekableMidPlayback(); }
int64_t HttpAudioFetcher::getStartOffsetInMs() { return session()->startOffsetMs(); }

bool HttpAudioFetcher::getPlaybackAttributes(PlaybackAttributes &attributes) {
    return session()->playbackAttributes(attributes);
}

PlaybackReports HttpAudioFetcher::getPlaybackReports(int64_t offsetMs) { return session()->playbackReports(offsetMs); }
void HttpAudioFetcher::updatePlaybackOffset(int64_t offsetMs) { session()->updatePlaybackOffset(offsetMs); }
std::string HttpAudioFetcher::getPlaylistType() { return session()->playlistTypeName(); }
void HttpAudioFetcher::setSourceBitrate(uint32_t bitsPerSecond) { session()->setSourceBitrate(bitsPerSecond); }
void HttpAudioFetcher::setForeground(bool foreground) { session()->setForeground(foreground); }
uint32_t HttpAudioFetcher::getNumBytesBuffered() { return session()->bytesBuffered(); }

}  // namespace audioFetchers
}  // namespace lyrant
