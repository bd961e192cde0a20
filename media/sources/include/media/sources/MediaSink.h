// The gate between media sources, which write downloaded bytes, and the
// fetcher buffer the demuxer reads: it follows the buffer's rate mode,
// paces the writer (trickle window, soft delay), skips bytes up to a seek
// position and reports the stream's foreground state to the monitor.
#ifndef MEDIA_SOURCES_MEDIA_SINK_H
#define MEDIA_SOURCES_MEDIA_SINK_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <string>
#include <vector>

#include "lyrant_media_export.h"
#include "media/buffers/FetcherBuffer.h"
#include "media/common/MediaConfig.h"
#include "media/common/TrackedLock.h"
#include "media/network/BandwidthMonitor.h"

namespace Media {
namespace Sourcer {

// Sources write here on the fetcher's download thread while a reading thread calls read(), so an
// implementation must stand calls from both at once. The fetcher calls start() before each
// download; stop() may come in the middle of a write or a read.
class LYRANT_MEDIA_EXPORT MediaSinkInterface {
public:
    virtual ~MediaSinkInterface() = default;
    virtual void setObserver(std::weak_ptr<FetcherQueue::FetcherQueueInterface::Observer> observer) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    // The fetcher calls it between two downloads, after joinDownloadThread() and
    // onWriteComplete(), so that no source is writing while the sink is emptied.
    virtual void resetSink() = 0;
    virtual bool shouldUnpauseWrite() = 0;
    virtual bool isReadyToWrite(bool downloadPaused) = 0;
    // True must mean that the whole chunk was taken: BaseMediaSource then adds chunk.size() to the
    // byte count it keeps as the reader's position. A refused chunk is not counted at all.
    virtual bool writeChunk(const std::vector<char> &chunk) = 0;
    virtual void writeFrom(long long offset) = 0;
    virtual void waitIfPaused() = 0;
    // Must bear repeats: one fetch can reach it from the source's onFetchEnd(), again from
    // resetFetcherForSeek() and once more from the fetcher's destructor.
    virtual void onWriteComplete() = 0;
    // A result of zero or less goes to the demuxer unchanged. A positive one must not exceed
    // `size`, since the fetcher takes that many bytes of `buffer` as filled.
    virtual int read(unsigned char *buffer, unsigned size) = 0;
    // Seconds come first, then the bitrate; both are unsigned, so the compiler would not notice a
    // swap.
    virtual bool requestSinkCapacity(unsigned bufferTimeSec, unsigned bitrate) = 0;
    virtual void setForeground(bool foreground) = 0;
};

class LYRANT_MEDIA_EXPORT LyrantMediaSink : public MediaSinkInterface {
public:
    using FetcherRateMode = FetcherQueue::FetcherQueueInterface::FetcherRateMode;
    static constexpr auto kSoftDelay = std::chrono::milliseconds(100);
    static constexpr int kMaxSoftDelays = 4;
    static constexpr auto kTrickleWindow = std::chrono::seconds(20);
    static constexpr unsigned kFactoryBitrate = 48000;
    static constexpr unsigned kFactorySeconds = 30;

    LyrantMediaSink(const Common::MediaConfig &config, std::shared_ptr<Network::ClockInterface> clock,
                    std::shared_ptr<FetcherQueue::FetcherBuffer> buffer);
    ~LyrantMediaSink() override;
    LyrantMediaSink(const LyrantMediaSink &) = delete;
    LyrantMediaSink &operator=(const LyrantMediaSink &) = delete;

    void setObserver(std::weak_ptr<FetcherQueue::FetcherQueueInterface::Observer> observer) override;
    void start() override;
    void stop() override;
    void resetSink() override;
    bool shouldUnpauseWrite() override;
    bool isReadyToWrite(bool downloadPaused) override;
    bool writeChunk(const std::vector<char> &chunk) override;
    void writeFrom(long long offset) override;
    void waitIfPaused() override;
    void onWriteComplete() override;
    int read(unsigned char *buffer, unsigned size) override;
    bool requestSinkCapacity(unsigned bufferTimeSec, unsigned bitrate) override;
    void setForeground(bool foreground) override;

    // The buffer's rate-mode callback.
    void rateMode(FetcherRateMode requested, const std::string &reason);
    FetcherRateMode currentRateMode();
    std::shared_ptr<FetcherQueue::FetcherBuffer> buffer() const { return mBuffer; }

    static FetcherQueue::FetcherBufferFactory &factory();

private:
    // The rate-mode lock: 1000 tries 1 ms apart, then a logged blocking wait.
    class Lock;
    bool writeHelper(const std::vector<char> &chunk);

    const Common::MediaConfig mConfig;
    std::shared_ptr<Network::ClockInterface> mClock;
    bool mBufferFromFactory = false;
    std::shared_ptr<FetcherQueue::FetcherBuffer> mBuffer;
    Common::RecursiveTrackedMutex mRateModeMutex{"mRateModeMutex"};
    // The _any kind, because std::condition_variable waits only on a std::unique_lock<std::mutex>,
    // which mRateModeMutex cannot give.
    std::condition_variable_any mPauseCondition;
    FetcherRateMode mRateMode = FetcherQueue::FetcherQueueInterface::Full;
    std::chrono::steady_clock::time_point mPauseDeadline;
    std::string mRateModeReason = "unactivated";
    std::atomic<bool> mStopped{false};
    long long mBytesToSkip = 0;
    // Weak, so the sink does not keep its observer alive; it has to be locked and checked before
    // use.
    std::weak_ptr<FetcherQueue::FetcherQueueInterface::Observer> mObserver;
    int mSoftDelayCount = 0;
};

}  // namespace Sourcer
}  // namespace Media

#endif
