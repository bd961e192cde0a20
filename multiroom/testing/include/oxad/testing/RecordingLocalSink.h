// A local player's sink for tests and benchmarks: it keeps the bytes that
// reach it (the WAV header split off, the PCM that follows) and, for every
// chunk, the track position at which its bytes begin, so that a test can
// compare what several speakers would play and when.
#ifndef OXAD_TESTING_RECORDINGLOCALSINK_H
#define OXAD_TESTING_RECORDINGLOCALSINK_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "oxad/LocalSink.h"

namespace Oxad {
namespace test {

class RecordingLocalSink : public LocalSink {
public:
    // One chunk's bytes: where they begin in the track (samples at `rate`,
    // -1 when the chunk carried none) and where they begin in pcm().
    struct Block {
        int64_t timestamp;
        uint32_t rate;
        size_t offset;
        size_t bytes;
    };
    // Called (outside the lock) with each block's bytes as it arrives.
    using Listener = std::function<void(const Block &block, const uint8_t *bytes)>;

    explicit RecordingLocalSink(const std::string &uri);
    std::string uri() const override { return mUri; }
    bool isSafeToStop() override { return true; }
    int newData(const unsigned char *data, int length, const std::function<void()> &done) override;
    void onPosition(int64_t timestamp, uint32_t rate) override;
    void close() override;
    void setListener(Listener listener);

    // The bytes after the WAV header (all bytes when there is none).
    std::vector<uint8_t> pcm() const;
    std::vector<Block> blocks() const;
    bool closed() const;
    // Waits (bounded) until `bytes` of PCM arrived or the sink closed.
    bool waitForPcm(size_t bytes, std::chrono::milliseconds bound) const;
    bool waitForClose(std::chrono::milliseconds bound) const;
    // The PCM from `offset` on, `bytes` of it, waiting (bounded) until that
    // much arrived or the sink closed: shorter only at the end.
    std::vector<uint8_t> pcmRange(size_t offset, size_t bytes, std::chrono::milliseconds bound) const;

private:
    const std::string mUri;
    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    std::vector<uint8_t> mHeader;
    bool mHeaderDone = false;
    std::vector<uint8_t> mPcm;
    std::vector<Block> mBlocks;
    int64_t mNextTimestamp = -1;
    uint32_t mNextRate = 0;
    bool mClosed = false;
    Listener mListener;
};

}  // namespace test
}  // namespace Oxad

#endif
