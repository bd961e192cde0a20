// A fetcher that pulls a fork's audio from a platform audio stream (the
// fork's puller of an OS-stream source), 16,384 bytes a read, on a thread
// of its own ("OSSAF_xfer") that obeys the fork's rate mode. A pipeline that
// stays paused and trickles for more than two hours is deleted.
#ifndef OXAD_OSSTREAMAUDIOFETCHER_H
#define OXAD_OSSTREAMAUDIOFETCHER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "oxad/AudioFetcher.h"
#include "oxad/AudioPuller.h"
#include "oxad/SuspendSafeThread.h"
#include "oxaengine_export.h"

namespace Oxad {

class RateModeGate;

class OXA_EXPORT OSStreamAudioFetcher : public AudioFetcher {
public:
    static constexpr int kReadBytes = 16384;
    static constexpr int64_t kMaxTrickleSeconds = 7200;

    // An OS-stream source with at least one puller.
    static bool supportsAudioSource(const AudioSource &source);

    // Takes the source's puller of the fork's index (none when missing).
    OSStreamAudioFetcher(std::shared_ptr<AudioPipeline::Fork> fork, const AudioSource &source);
    ~OSStreamAudioFetcher() override;

    void start(int64_t offset) override;
    // Refused: a platform stream cannot seek (-1).
    int64_t seekCallback(int64_t offset, int whence) override;
    void stop() override;
    void activate() override;
    void deactivate() override;
    void trickle() override;
    void rateMode(FetcherRateMode mode, const std::string &reason) override;
    std::chrono::milliseconds offsetAdjustment() override { return std::chrono::milliseconds(0); }
    bool abortCurrentTransfer() override { return false; }
    int64_t contentLength() override { return -1; }
    bool isSeekHandler() const override { return false; }
    bool finished() const override { return mFinished; }
    // The puller's MIME type; "application/octet-stream" without one.
    std::string mimeType() const;

private:
    void transferThread();
    // A chunk was let through while paused: trickling too long with the
    // pipeline not playing deletes the pipeline.
    void checkTrickledTooLong(int64_t trickleSeconds);
    void reportStatus(long code);

    std::unique_ptr<RateModeGate> mGate;
    std::shared_ptr<AudioPuller> mPuller;
    std::atomic<uint32_t> mBytesRead{0};
    uint32_t mBytesAtLastProgressLog = 0;
    bool mStatusReported = false;
    SuspendSafeThread mTransferThread;
    std::atomic<bool> mFinished{false};
};

}  // namespace Oxad

#endif
