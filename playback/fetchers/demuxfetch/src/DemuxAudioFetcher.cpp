/*
 * Runs one media session at a time for a URL and passes the fetcher's calls on to it. The session
 * sits in a slot shared with the frame source, so putting a new one there redirects both at once.
 * Audio leaves through the frame source and not through readData, which has nothing to give. A
 * change of offset builds a second session, puts it in the slot and then stops the first. The slot
 * is filled by the end of construction and emptied only in the destructor, which is why the
 * forwarding methods use the session without a null check.
 */
#include "lyrant/audioFetchers/DemuxAudioFetcher.h"

#include "DemuxedFrames.h"
#include "MediaSession.h"

namespace lyrant {
namespace audioFetchers {

namespace {

// The frame source seeks and ends the stream itself.
constexpr bool kForwardSeeks = false;

}  // namespace

DemuxAudioFetcher::DemuxAudioFetcher(const std::string &url, bool repeat, const std::string &sourceId,
                                     const std::string &playerName, std::weak_ptr<AudioFetcherObserver> observer,
                                     Media::Sourcer::PlaybackContextHeaders headers,
                                     std::shared_ptr<ClientConfigDelegate> clientConfig, int64_t startOffsetMs,
                                     int64_t endOffsetMs)
    : ElementaryStreamFetcher(observer, sourceId, playerName, REPEAT_STRATEGY_DEFAULT, repeat, 0, startOffsetMs,
                              endOffsetMs),
      mUrl(url),
      mObserverCopy(observer),
      mHeaders(std::move(headers)),
      mClientConfig(std::move(clientConfig)),
      mStartOffsetMs(startOffsetMs),
      mEndOffsetMs(endOffsetMs),
      mSlot(std::make_shared<SessionSlot>()),
      mFrames(std::make_shared<DemuxedFrames>(mSlot, *this)) {
    // The frame source gets the slot while it is still empty and the fetcher while it is still
    // being built. That works because its constructor only stores both.
    mSlot->replace(MediaSession::create(MediaSessionSettings::of(mUrl, sourceId, playerName, mHeaders, mClientConfig,
                                                                 startOffsetMs, endOffsetMs, kForwardSeeks),
                                        observer, *this));
}

DemuxAudioFetcher::~DemuxAudioFetcher() {
    // The frame source may outlive the fetcher in a track: it then ends.
    mFrames->detach();
    // With the slot empty, a surviving frame source finds no session on its next read and returns
    // the end. Stopping the session comes after the swap, so a read that the stop breaks off also
    // looks in the slot, finds null and ends quietly.
    auto last = mSlot->replace(nullptr);
    if (last) last->stop();
}

std::shared_ptr<MediaSession> DemuxAudioFetcher::session() const { return mSlot->get(); }

std::shared_ptr<AudioFetcher> DemuxAudioFetcher::clone() {
    // The clone gets the offsets given at construction, not the target of a later setFetchOffset,
    // and a session of its own that waits for startFetch.
    return std::make_shared<DemuxAudioFetcher>(mUrl, shouldRepeat(), firstText(), secondText(), mObserverCopy, mHeaders,
                                               mClientConfig, mStartOffsetMs, mEndOffsetMs);
}

void DemuxAudioFetcher::startFetch() { session()->start(); }
void DemuxAudioFetcher::stopFetch() { session()->stop(); }

bool DemuxAudioFetcher::setFetchOffset(int64_t offsetMs) {
    // The new session has to be in the slot before the old one is stopped. A read that the stop
    // breaks off compares its session with the slot's: finding another, it goes on with that one,
    // while in the opposite order it could find its own and report the end of the stream.
    auto previous = mSlot->replace(
        MediaSession::create(MediaSessionSettings::of(mUrl, firstText(), secondText(), mHeaders, mClientConfig,
                                                      offsetMs, mEndOffsetMs, kForwardSeeks),
                             mObserverCopy, *this));
    mFetchOffsetMs = offsetMs;
    previous->stop();
    // The new session runs only if the old one did. A fetcher moved to 60000 before startFetch
    // stays idle, and startFetch then starts the session at 60000.
    if (previous->started()) session()->start();
    return true;
}

int32_t DemuxAudioFetcher::readData(uint8_t *, int32_t) { return -1; }
int64_t DemuxAudioFetcher::seekTo(int64_t, int32_t) { return -1; }
bool DemuxAudioFetcher::isLiveStream() { return session()->isLiveStream(); }
bool DemuxAudioFetcher::isSeekable() { return session()->isSeekable(); }
bool DemuxAudioFetcher::isSeekableMidPlayback() { return session()->isSeekableMidPlayback(); }
int64_t DemuxAudioFetcher::getStartOffsetInMs() {
    // The frames' times count from the frame source's start offset, which
    // its seeks move.
    auto source = session()->frameSource();
    // The session's own offset serves until there is a frame source. With a start at 30000 and a
    // seek carried out to 90000, the source gives 90000, where the session's settings still say
    // 30000.
    return source ? source->getStartOffset().count() : session()->startOffsetMs();
}

bool DemuxAudioFetcher::getPlaybackAttributes(PlaybackAttributes &attributes) {
    return session()->playbackAttributes(attributes);
}

PlaybackReports DemuxAudioFetcher::getPlaybackReports(int64_t offsetMs) { return session()->playbackReports(offsetMs); }

void DemuxAudioFetcher::updatePlaybackOffset(int64_t offsetMs) { session()->updatePlaybackOffset(offsetMs); }
std::string DemuxAudioFetcher::getPlaylistType() { return session()->playlistTypeName(); }
void DemuxAudioFetcher::setForeground(bool foreground) { session()->setForeground(foreground); }
uint32_t DemuxAudioFetcher::getNumBytesBuffered() { return session()->bytesBuffered(); }

std::shared_ptr<ElementaryStreamFrameSource> DemuxAudioFetcher::getFrameSource() { return mFrames; }

void DemuxAudioFetcher::setTagStripDelegate(std::shared_ptr<TagStripDelegate> delegate) {
    mFrames->setTagStripDelegate(std::move(delegate));
}

}  // namespace audioFetchers
}  // namespace lyrant
