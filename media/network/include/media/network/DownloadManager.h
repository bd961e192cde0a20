// Runs every HTTP transfer of one media fetcher over an HttpHandlerInterface:
// retries with a resume offset or a skipping restart, pause and resume from
// the sink's answers, stall detection, bandwidth bookkeeping and the debug
// text kept for failed transfers.
#ifndef MEDIA_NETWORK_DOWNLOAD_MANAGER_H
#define MEDIA_NETWORK_DOWNLOAD_MANAGER_H

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lyrant_media_export.h"
#include "media/common/Logger.h"
#include "media/common/MediaConfig.h"
#include "media/common/TrackedLock.h"
#include "media/network/BandwidthMonitor.h"
#include "media/network/DownloadListener.h"
#include "media/network/HttpHandler.h"
#include "media/network/HttpHeaderUtil.h"

namespace Media {
namespace Network {

// Only declared here: IcyMetadataFilterSink.h includes this header and derives from the Sink
// below, so including it in turn would make a circle. The shared_ptr member is content with an
// incomplete type.
class IcyMetadataFilterSink;

// What a media fetcher sees of its transfers. Results come back on two paths: download() returns
// how the transfer ended, while the response itself goes to the sink given to setSink().
class LYRANT_MEDIA_EXPORT DownloadManagerInterface {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using MetadataCallback = std::function<void(const std::map<std::string, std::string> &)>;
    // Defined after this class; the bare declaration is enough for setSink(), which only passes a
    // pointer.
    class Sink;

    virtual ~DownloadManagerInterface() = default;
    virtual double getContentLength() const = 0;
    virtual long long getEndPosition() const = 0;
    virtual bool requestHeaders(const std::string &url) = 0;
    virtual bool checkRangeRequestSupport(const std::string &url) = 0;
    virtual bool isRangeRequestSupported() const = 0;
    virtual bool setMaximumReceiveSpeed(long bytesPerSecond) = 0;
    virtual void startFrom(unsigned long long position) = 0;
    // The callback is taken by value, but whatever it captures by reference or pointer must stay
    // alive for as long as it can still be called.
    virtual void setIcyMetaInterval(int interval, MetadataCallback metadataCallback) = 0;
    virtual void setSink(Sink *sink) = 0;
    virtual std::shared_ptr<DownloadListenerInterface> getListener() const = 0;
    virtual long getBitrateEstimate() const = 0;
    virtual std::string getEffectiveURL() const = 0;
    virtual uint32_t getTotalBytesDownloaded() const = 0;
    virtual HttpHandlerInterface::DownloadResult download(const std::string &url, const std::vector<std::string> &headers,
                                                          unsigned maxAttempts) = 0;
    virtual void stop() = 0;
    virtual float getThroughput(TimePoint start, TimePoint end) = 0;
    virtual void addTimeSpentPaused(std::chrono::duration<float> seconds) = 0;
    virtual void reset() = 0;
};

// The receiver of one transfer's response.
class LYRANT_MEDIA_EXPORT DownloadManagerInterface::Sink {
public:
    virtual ~Sink() = default;
    virtual bool onContentTypeHeader(const HttpHeaderUtil::ContentTypeHeader &header) = 0;
    virtual bool shouldUnpauseDownload() = 0;
    virtual bool isReadyToWrite(bool paused) = 0;
    // The chunk is lent by reference; a sink that needs the bytes after it returns has to copy
    // them.
    virtual bool writeChunk(const std::vector<char> &chunk) = 0;
};

// Observes its own handler: onHeader(), onData(), onProgress() and onDebug() are the handler's way
// back into this object during a transfer. With two base classes, a pointer to this object and a
// pointer to its Observer part can hold different addresses, which matters wherever one of them
// travels through a void pointer.
class LYRANT_MEDIA_EXPORT DownloadManager : public DownloadManagerInterface, public HttpHandlerInterface::Observer {
public:
    using DownloadResult = HttpHandlerInterface::DownloadResult;
    static constexpr long kFreshConnectionSeconds = 240;

    // Takes ownership of `handler`, which must not be null.
    DownloadManager(const Common::MediaConfig &config, HttpHandlerInterface *handler,
                    std::shared_ptr<DownloadListenerInterface> listener, std::shared_ptr<BandwidthMonitor> monitor,
                    std::shared_ptr<ClockInterface> clock);
    ~DownloadManager() override;
    // A copy would need a second owner for mHandler, so copying is ruled out.
    DownloadManager(const DownloadManager &) = delete;
    DownloadManager &operator=(const DownloadManager &) = delete;

    double getContentLength() const override;
    long long getEndPosition() const override;
    bool requestHeaders(const std::string &url) override;
    bool checkRangeRequestSupport(const std::string &url) override;
    // Answers from the stored flag without asking a server, so it reads false until something has
    // set the flag.
    bool isRangeRequestSupported() const override { return mRangeRequestSupported; }
    bool setMaximumReceiveSpeed(long bytesPerSecond) override;
    void startFrom(unsigned long long position) override;
    void setIcyMetaInterval(int interval, MetadataCallback metadataCallback) override;
    // Borrows the sink: the caller owns it and keeps it alive for as long as a transfer may write
    // to it.
    void setSink(Sink *sink) override { mSink = sink; }
    std::shared_ptr<DownloadListenerInterface> getListener() const override { return mListener; }
    // Goes to the monitor without a null test, so the one given to the constructor must exist.
    long getBitrateEstimate() const override { return mMonitor->getBitrateEstimate(); }
    std::string getEffectiveURL() const override { return mHandler->getEffectiveURL(); }
    uint32_t getTotalBytesDownloaded() const override { return mTotalBytes; }
    DownloadResult download(const std::string &url, const std::vector<std::string> &headers,
                            unsigned maxAttempts) override;
    // Raises an atomic flag and returns at once, so it may be called from a thread other than the
    // one inside download(). It does not wait for the transfer to end.
    void stop() override { mStopRequested = true; }
    float getThroughput(TimePoint start, TimePoint end) override;
    // Other std::chrono durations convert to float seconds on the way in: 1500 ms adds 1.5. The
    // sum is a plain float without a lock, so a call must not overlap with another use of it.
    void addTimeSpentPaused(std::chrono::duration<float> seconds) override { mTimeSpentPaused += seconds.count(); }
    void reset() override;

    bool onHeader(const std::vector<char> &line) override;
    HttpHandlerInterface::DataAction onData(const std::vector<char> &bytes) override;
    bool onProgress(long total, long now) override;
    void onDebug(const std::string &text) override;

    // The next transfer starts without the ICY metadata filter of an
    // earlier one: its own sink receives the body again.
    void clearIcyMetaInterval();

    // The errors start at 400: 404 and 503 count, while 302 does not, nor does a status of 0.
    static bool isErrorHttpStatus(long status) { return status > 399; }
    Sink *getSink() const { return mSink; }

private:
    void preDownload();
    void enableFreshConnectionIfRequired();
    void logDebugText();
    bool shouldRetryWithRangeRequest(DownloadResult result, bool hasRangeHeader);
    bool shouldRetryWithoutRangeRequest(DownloadResult result, bool hasRangeHeader);
    DownloadResult postDownload(DownloadResult result);
    bool unpause();
    void wroteChunk(unsigned bytes);
    bool isStalled();
    void setStalled();
    bool shouldAbortOrRetryStalledDownload();
    bool shouldRetryStalledDownload() const;
    unsigned knownContentLength() const;
    bool reportStatus();
    Common::LogEntry entry(const char *event) const;
    std::string metric(const char *base) const;

    // Held by reference: the caller's configuration has to outlive this object.
    const Common::MediaConfig &mConfig;
    std::unique_ptr<HttpHandlerInterface> mHandler;
    std::shared_ptr<BandwidthMonitor> mMonitor;
    std::shared_ptr<ClockInterface> mClock;
    std::shared_ptr<DownloadListenerInterface> mListener;
    Sink *mSink = nullptr;
    uint32_t mDownloadIndex = 0;
    uint32_t mTotalBytes = 0;
    uint32_t mLastProgressBytes = 0;
    unsigned long long mStartPosition = 0;
    std::list<std::string> mDebugText;
    Common::TrackedMutex mDebugTextMutex{"mDebugTextMutex"};
    bool mPaused = false;
    bool mStatusReported = false;
    bool mExpectRangedAnswer = false;
    bool mRangeRequestSupported = false;
    std::chrono::seconds mStallThreshold;
    // Empty braces give the steady clock's epoch, not the present, so a difference taken from this
    // value means nothing before a real time is stored.
    TimePoint mLastProgressTime{};
    TimePoint mPauseStartTime{};
    float mTimeSpentPaused = 0;
    TimePoint mLastPauseCheckTime{};
    uint8_t mConsecutiveStalls = 0;
    // Atomic because stop() may set it while another thread is inside download().
    std::atomic<bool> mStopRequested{false};
    uint8_t mStallRetries = 0;
    std::atomic<bool> mStallAbortForRetry{false};
    uint32_t mBytesToSkip = 0;
    uint32_t mLastProgressBytesToSkip = 0;
    std::shared_ptr<IcyMetadataFilterSink> mIcyFilter;
    TimePoint mLastDownloadEndTime{};
    // Mutable, so that a const method may store a value here. It starts at -1, which no byte
    // position can equal.
    mutable long long mEndPosition = -1;
};

}  // namespace Network
}  // namespace Media

#endif
