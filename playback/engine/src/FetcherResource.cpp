/*
 * Puts two kinds of fetcher behind the same read, seek and bitrate calls, and wraps a resource to
 * time its reads. Both fetcher adapters hand each of these calls straight on, so byte counts and
 * failures reach the caller as the fetcher gave them. The timing wrapper forwards to the resource
 * it holds, adds the length of each read to a running sum, and reports that sum once on request.
 */
#include "lyrant/FetcherResource.h"

#include "lyrant/EngineClock.h"
#include "lyrant/MetricNames.h"

namespace lyrant {

FetcherResource::FetcherResource(std::shared_ptr<AudioFetcher> fetcher) : mFetcher(std::move(fetcher)) {}
FetcherResource::~FetcherResource() = default;
int32_t FetcherResource::readData(uint8_t *buffer, int32_t capacity) { return mFetcher->readData(buffer, capacity); }
int64_t FetcherResource::seekTo(int64_t offset, int32_t whence) { return mFetcher->seekTo(offset, whence); }
std::string FetcherResource::getUri() { return ""; }
bool FetcherResource::isSeekable() { return mFetcher->isSeekable(); }
void FetcherResource::setSourceBitrate(uint32_t bitsPerSecond) { mFetcher->setSourceBitrate(bitsPerSecond); }

ElementaryStreamFetcherResource::ElementaryStreamFetcherResource(std::shared_ptr<ElementaryStreamFetcher> fetcher)
    : mFetcher(std::move(fetcher)) {}
ElementaryStreamFetcherResource::~ElementaryStreamFetcherResource() = default;
int32_t ElementaryStreamFetcherResource::readData(uint8_t *buffer, int32_t capacity) {
    return mFetcher->readData(buffer, capacity);
}
int64_t ElementaryStreamFetcherResource::seekTo(int64_t offset, int32_t whence) {
    return mFetcher->seekTo(offset, whence);
}
std::string ElementaryStreamFetcherResource::getUri() { return ""; }
bool ElementaryStreamFetcherResource::isSeekable() { return mFetcher->isSeekable(); }
void ElementaryStreamFetcherResource::setSourceBitrate(uint32_t bitsPerSecond) {
    mFetcher->setSourceBitrate(bitsPerSecond);
}
std::shared_ptr<ElementaryStreamFrameSource> ElementaryStreamFetcherResource::getFrameSource() {
    return mFetcher->getFrameSource();
}

ResourceMetrics::ResourceMetrics(std::shared_ptr<ResourceInterface> resource, std::string name,
                                 MetricsDelegate &metrics)
    : mResource(std::move(resource)), mName(std::move(name)), mMetrics(metrics) {}

ResourceMetrics::~ResourceMetrics() = default;

int32_t ResourceMetrics::readData(uint8_t *buffer, int32_t capacity) {
    // One clock is held for the whole read: a clock swapped in by EngineClock::set() meanwhile
    // would make the two times incomparable.
    auto clock = EngineClock::get();
    const auto start = clock->steadyNow();
    const int32_t result = mResource->readData(buffer, capacity);
    // Cut to whole milliseconds for each read: reads of 2.7 ms and 0.9 ms add 2 and 0, not 3. A
    // read that fails is timed as well.
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(clock->steadyNow() - start);
    mReadDataDurationMs.fetch_add(took.count());
    return result;
}

int64_t ResourceMetrics::seekTo(int64_t offset, int32_t whence) { return mResource->seekTo(offset, whence); }
std::string ResourceMetrics::getUri() { return mResource->getUri(); }
bool ResourceMetrics::isSeekable() { return mResource->isSeekable(); }
void ResourceMetrics::setSourceBitrate(uint32_t bitsPerSecond) { mResource->setSourceBitrate(bitsPerSecond); }

void ResourceMetrics::emitReadDataDurationMetricOnce() {
    // The exchange lets the first caller alone through, even when two threads ask at once. Later
    // reads still add to the sum, but it is not reported again.
    if (mEmitted.exchange(true)) return;
    mMetrics.recordTime(composeMetricName(mName, PLAYBACK_START_READ_DATA_DURATION_AGGREGATED),
                        mReadDataDurationMs.load(), {});
}

}  // namespace lyrant
