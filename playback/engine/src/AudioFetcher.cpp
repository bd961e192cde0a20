/*
 * Supplies the neutral defaults of a fetcher, one-shot start and completion notices, and a filter
 * that hides track states during seamless repeats. Derived fetchers are expected to override what
 * they support, as the elementary stream variant does for its type check. The filter works
 * separately: newTrack sets it up, allow is asked about each state, and nextIteration tightens it.
 */
#include "lyrant/AudioFetcher.h"

#include "lyrant/RepeatStateFilter.h"

namespace lyrant {

// The start offset seeds both the fetch offset and the reported start offset; the last argument is
// ignored.
AudioFetcher::AudioFetcher(std::weak_ptr<AudioFetcherObserver> observer, std::string first, std::string second,
                           RepeatStrategy repeatStrategy, bool shouldRepeat, int32_t sampleRateHz,
                           int64_t startOffsetMs, int64_t)
    : mFetchOffsetMs(startOffsetMs),
      mObserver(std::move(observer)),
      mFirst(std::move(first)),
      mSecond(std::move(second)),
      mSampleRateHz(sampleRateHz),
      mStartOffsetMs(startOffsetMs),
      mShouldRepeat(shouldRepeat),
      mRepeatStrategy(repeatStrategy) {}

AudioFetcher::~AudioFetcher() = default;

void AudioFetcher::startFetch() {}
void AudioFetcher::stopFetch() {}
bool AudioFetcher::isLiveStream() { return false; }
bool AudioFetcher::prepareFetch() { return false; }
bool AudioFetcher::setFetchOffset(int64_t) { return false; }
int32_t AudioFetcher::getSampleRateHz() { return mSampleRateHz; }
int64_t AudioFetcher::getStartOffsetInMs() { return mStartOffsetMs; }
bool AudioFetcher::shouldRepeat() { return mShouldRepeat; }
RepeatStrategy AudioFetcher::getRepeatStrategy() { return mRepeatStrategy; }
bool AudioFetcher::getPlaybackAttributes(PlaybackAttributes &) { return false; }
PlaybackReports AudioFetcher::getPlaybackReports(int64_t) { return {}; }
void AudioFetcher::updatePlaybackOffset(int64_t) {}
std::string AudioFetcher::getPlaylistType() { return ""; }
bool AudioFetcher::supportsMaxDownloadSpeed(int32_t) { return false; }
void AudioFetcher::setSourceBitrate(uint32_t) {}
void AudioFetcher::setForeground(bool) {}
bool AudioFetcher::isElementaryStreamFetcher() { return false; }
uint32_t AudioFetcher::getNumBytesBuffered() { return 0; }

// The exchange lets one caller through even when several threads race. The flag is used up even if
// the observer has already gone, so the notice is not retried later.
void AudioFetcher::maybeFetchStarted() {
    if (mFetchStarted.exchange(true)) return;
    if (auto observer = mObserver.lock()) observer->onFetchStarted();
}

void AudioFetcher::maybeFetchComplete() {
    if (mFetchComplete.exchange(true)) return;
    if (auto observer = mObserver.lock()) observer->onFetchComplete();
}

ElementaryStreamFetcher::~ElementaryStreamFetcher() = default;
bool ElementaryStreamFetcher::isElementaryStreamFetcher() { return true; }

RepeatStateFilter::RepeatStateFilter() = default;

// Clears what the previous track blocked. With seamless repeat, STATE_FINISHED is blocked from the
// first pass on and stays so until the next newTrack.
void RepeatStateFilter::newTrack(bool shouldRepeat, RepeatStrategy strategy) {
    mFirstIteration = true;
    mBlockedStates.clear();
    mRepeating = shouldRepeat && strategy == REPEAT_STRATEGY_SEAMLESS;
    if (mRepeating) mBlockedStates.insert(AudioTrack::STATE_FINISHED);
}

bool RepeatStateFilter::allow(AudioTrack::State state) const { return mBlockedStates.count(state) == 0; }

// Acts once per repeating track. The first pass lets buffering and playing through; after this
// call both are blocked, along with format changes, so later loops do not look like new starts.
// Further calls change nothing.
void RepeatStateFilter::nextIteration() {
    if (!mRepeating || !mFirstIteration) return;
    mFirstIteration = false;
    mBlockedStates.insert(AudioTrack::STATE_BUFFERING);
    mBlockedStates.insert(AudioTrack::STATE_PLAYING);
    mBlockedStates.insert(AudioTrack::STATE_PLAYING_FORMAT_CHANGE);
}

}  // namespace lyrant
