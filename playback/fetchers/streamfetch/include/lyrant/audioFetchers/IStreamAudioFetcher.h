// The fetcher of a media item's bytes from an input stream the caller
// opened (a file, bytes in memory): read as they come, seekable where the
// stream is.
#ifndef LYRANT_AUDIO_FETCHERS_ISTREAM_AUDIO_FETCHER_H
#define LYRANT_AUDIO_FETCHERS_ISTREAM_AUDIO_FETCHER_H

#include <istream>
#include <memory>
#include <mutex>
#include <string>

#include "lyrant/AudioFetcher.h"
#include "lyrant/Metrics.h"
#include "streamfetch_export.h"

namespace lyrant {
namespace audioFetchers {

class STREAMFETCH_EXPORT IStreamAudioFetcher : public AudioFetcher {
public:
    // The stream is read from where it stands now; that is the source's
    // start, to which a clone returns. `metrics` takes the read-failure count.
    IStreamAudioFetcher(std::shared_ptr<std::istream> stream, bool repeat, const std::string &sourceId,
                        const std::string &playerName, std::weak_ptr<AudioFetcherObserver> observer,
                        std::shared_ptr<MetricsDelegate> metrics);
    ~IStreamAudioFetcher() override;

    // A fetcher of the same stream from its start (the two share the stream:
    // the clone is for a repeat, after this one is done).
    std::shared_ptr<AudioFetcher> clone() override;
    // 0 at the end (the fetch is then complete), -1 when the stream failed
    // (reported once as an error).
    int32_t readData(uint8_t *buffer, int32_t capacity) override;
    int64_t seekTo(int64_t offset, int32_t whence) override;
    // The stream's bytes have no times: it is read again from its start,
    // and the next start asks the track (the observer) to seek to the offset.
    bool setFetchOffset(int64_t offsetMs) override;
    void startFetch() override;
    bool isSeekable() override;
    bool isSeekableMidPlayback() override;

private:
    IStreamAudioFetcher(std::shared_ptr<std::istream> stream, std::streampos start, bool seekable, bool repeat,
                        const std::string &sourceId, const std::string &playerName,
                        std::weak_ptr<AudioFetcherObserver> observer, std::shared_ptr<MetricsDelegate> metrics);
    // Moves to the source's byte `position`; false when the stream cannot.
    bool moveTo(std::streamoff position);
    std::streamoff size();
    void fail(const std::string &message);

    const std::shared_ptr<std::istream> mStream;
    const std::weak_ptr<AudioFetcherObserver> mObserverCopy;
    const std::shared_ptr<MetricsDelegate> mMetrics;
    std::mutex mMutex;
    std::streampos mStart;
    bool mSeekable = false;
    bool mPositioned = false;
    bool mFailed = false;
    int64_t mSeekOnStartMs = 0;
};

}  // namespace audioFetchers
}  // namespace lyrant

#endif
