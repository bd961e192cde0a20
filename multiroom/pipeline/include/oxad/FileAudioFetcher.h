// A fetcher that reads a local file named by a "file://" URL, 10,000 bytes
// a chunk, on a thread of its own ("FileAudioFetcher") that obeys the
// fork's rate mode. Every start (again for each seek) reads from its byte
// offset to the end of the file, then ends the stream.
#ifndef OXAD_FILEAUDIOFETCHER_H
#define OXAD_FILEAUDIOFETCHER_H

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "oxad/AudioFetcher.h"
#include "oxad/SuspendSafeThread.h"
#include "oxaengine_export.h"

namespace Oxad {

class RateModeGate;

class OXA_EXPORT FileAudioFetcher : public AudioFetcher, public std::enable_shared_from_this<FileAudioFetcher> {
public:
    static constexpr size_t kChunkBytes = 10000;

    // The URL begins with "file://", in any case.
    static bool supportsAudioSource(const AudioSource &source);

    // Always owned by a shared pointer: the transfer thread holds one.
    FileAudioFetcher(std::shared_ptr<AudioPipeline::Fork> fork, const std::string &url);
    ~FileAudioFetcher() override;

    // Reads from byte `offset` (0: the start) on a new transfer thread, a
    // running transfer being aborted first; asks the fork for its chain.
    void start(int64_t offset) override;
    int64_t seekCallback(int64_t offset, int whence) override;
    void stop() override;
    void activate() override;
    void deactivate() override;
    void trickle() override;
    void rateMode(FetcherRateMode mode, const std::string &reason) override;
    std::chrono::milliseconds offsetAdjustment() override { return std::chrono::milliseconds(0); }
    // Ends a running transfer silently (no end of stream) and joins it.
    bool abortCurrentTransfer() override;
    int64_t contentLength() override { return mContentLength; }
    bool isSeekHandler() const override { return false; }
    bool finished() const override { return mFinished; }

private:
    void transferThread();
    // The loop of step 7: true when it ended by itself (not aborted
    // silently).
    bool transferLoop(std::string *result);

    std::unique_ptr<RateModeGate> mGate;
    std::atomic<uint32_t> mBytesSent{0};
    std::ifstream mFileStream;
    std::atomic<int64_t> mContentLength{-1};
    SuspendSafeThread mTransferThread;
    std::atomic<std::thread::id> mTransferThreadId{std::thread::id()};
    bool mStopTransferThread = false;
    int64_t mSeekByteOffset = 0;
    std::atomic<bool> mFinished{false};
};

}  // namespace Oxad

#endif
