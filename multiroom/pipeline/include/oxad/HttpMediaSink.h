// The media sink an HTTP fetcher hands the media library: it gathers small
// writes, wraps the downloaded bytes in chunks for the fetcher to push, and
// is the fetcher's flow-control gate. The library asks it whether it may
// write and waits in it while the pipeline keeps the fetcher paused; an
// inactive fetcher writes freely only for its first 128 KiB, then one chunk
// per trickle interval. A fetcher trickling for over two hours (two hours
// and a minute from a peer) has its pipeline deleted. Times are read on the
// engine's boot-time clock.
#ifndef OXAD_HTTPMEDIASINK_H
#define OXAD_HTTPMEDIASINK_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/sources/MediaSink.h"
#include "oxad/AudioPipeline.h"
#include "oxad/BootTimeClock.h"
#include "oxad/FetcherRateMode.h"
#include "oxad/TrackedLock.h"
#include "oxaengine_export.h"

namespace Oxad {

class HttpAudioFetcher;

class OXA_EXPORT HttpMediaSink : public Media::Sourcer::MediaSinkInterface {
public:
    // Writes below this size are gathered until this many bytes are there.
    static constexpr size_t kCoalesceBytes = 129;
    // What an inactive fetcher may write before it is paused.
    static constexpr uint32_t kPrefetchBytes = 131072;
    static constexpr uint32_t kProgressBytes = 524288;
    static constexpr std::chrono::seconds kTrickleInterval{20};
    static constexpr std::chrono::seconds kZombieTrickleInterval{5};
    static constexpr std::chrono::seconds kCloudTrickleLimit{7200};
    static constexpr std::chrono::seconds kPeerTrickleLimit{7260};

    // `fetcher` may be null: the sink then refuses every write.
    HttpMediaSink(const Media::Common::MediaConfig &config, std::shared_ptr<AudioPipeline::Fork> fork,
                  HttpAudioFetcher *fetcher);
    ~HttpMediaSink() override;

    // --- MediaSinkInterface, called by the library ---
    void setObserver(std::weak_ptr<Media::FetcherQueue::FetcherQueueInterface::Observer>) override {}
    void start() override {}
    // Final: waiting writers leave and never wait again.
    void stop() override;
    // A new transfer: full rate, no bytes written, not trickling.
    void resetSink() override;
    bool shouldUnpauseWrite() override;
    bool isReadyToWrite(bool force) override;
    bool writeChunk(const std::vector<char> &data) override;
    void writeFrom(long long) override {}
    void waitIfPaused() override;
    // Hands on what is still gathered.
    void onWriteComplete() override;
    int read(unsigned char *, unsigned) override { return 0; }
    bool requestSinkCapacity(unsigned, unsigned) override { return false; }
    void setForeground(bool) override {}

    // --- the fetcher's, on pipeline threads ---
    void setActive(bool active);
    // Lets exactly the next write through.
    void trickle();
    void rateMode(FetcherRateMode mode, const std::string &reason);
    bool isTrickleNeeded();

    uint32_t bytesWritten() const { return mBytesWritten; }

private:
    using Lock = std::unique_lock<std::recursive_timed_mutex>;
    Lock lock(const char *function);
    // Whether the mode and activity let writes through; under the lock.
    bool writingAllowed() const;
    void wake();
    // Wraps `size` bytes at `bytes` (not owned) in a chunk for the fetcher.
    bool handOn(const char *bytes, size_t size);

    const Media::Common::MediaConfig &mConfig;
    const std::shared_ptr<AudioPipeline::Fork> mFork;
    HttpAudioFetcher *const mFetcher;
    RecursiveTrackedMutex mRateModeMutex;
    std::condition_variable_any mCondition;
    FetcherRateMode mRateMode = FetcherRateMode::Full;
    BootTimeClock::time_point mNextTrickleTime;
    BootTimeClock::time_point mTrickleStartTime{};
    std::string mRateModeReason = "unactivated";
    std::atomic<bool> mStopped{false};
    bool mActive = false;
    // Written only by the library's writing thread.
    std::atomic<uint32_t> mBytesWritten{0};
    uint32_t mBytesAtLastProgress = 0;
    BootTimeClock::time_point mLastProgressTime;
    std::vector<char> mPending;
};

}  // namespace Oxad

#endif
