// A fetcher presented as the resource a track reads, and the wrapper that
// measures how long the reads take.
#ifndef LYRANT_FETCHER_RESOURCE_H
#define LYRANT_FETCHER_RESOURCE_H

#include <atomic>
#include <memory>
#include <string>

#include "lyrant/AudioFetcher.h"
#include "lyrant/Metrics.h"
#include "lyrant/ResourceInterface.h"
#include "lyrant_export.h"

namespace lyrant {

// Reads, seeks and bit rates go to the fetcher; the URI is always empty.
class LYRANT_EXPORT FetcherResource : public ResourceInterface {
public:
    explicit FetcherResource(std::shared_ptr<AudioFetcher> fetcher);
    ~FetcherResource() override;

    int32_t readData(uint8_t *buffer, int32_t capacity) override;
    int64_t seekTo(int64_t offset, int32_t whence) override;
    std::string getUri() override;
    bool isSeekable() override;
    void setSourceBitrate(uint32_t bitsPerSecond) override;

private:
    std::shared_ptr<AudioFetcher> mFetcher;
};

class LYRANT_EXPORT ElementaryStreamFetcherResource : public ElementaryStreamResourceInterface {
public:
    explicit ElementaryStreamFetcherResource(std::shared_ptr<ElementaryStreamFetcher> fetcher);
    ~ElementaryStreamFetcherResource() override;

    int32_t readData(uint8_t *buffer, int32_t capacity) override;
    int64_t seekTo(int64_t offset, int32_t whence) override;
    std::string getUri() override;
    bool isSeekable() override;
    void setSourceBitrate(uint32_t bitsPerSecond) override;
    std::shared_ptr<ElementaryStreamFrameSource> getFrameSource() override;

private:
    std::shared_ptr<ElementaryStreamFetcher> mFetcher;
};

// Adds up the time of every read (each cut to whole milliseconds, on the
// engine clock) and records the sum once as
// "PlaybackStartReadDataDurationAggregated" (suffixed with the name).
class LYRANT_EXPORT ResourceMetrics : public ResourceInterface {
public:
    ResourceMetrics(std::shared_ptr<ResourceInterface> resource, std::string name, MetricsDelegate &metrics);
    ~ResourceMetrics() override;

    int32_t readData(uint8_t *buffer, int32_t capacity) override;
    int64_t seekTo(int64_t offset, int32_t whence) override;
    std::string getUri() override;
    bool isSeekable() override;
    void setSourceBitrate(uint32_t bitsPerSecond) override;

    void emitReadDataDurationMetricOnce();

private:
    std::shared_ptr<ResourceInterface> mResource;
    std::string mName;
    MetricsDelegate &mMetrics;
    std::atomic<int64_t> mReadDataDurationMs{0};
    std::atomic<bool> mEmitted{false};
};

}  // namespace lyrant

#endif
