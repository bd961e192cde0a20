// A platform audio stream for tests: a puller that reads what another
// process (ffmpeg, say) writes into a FIFO. Reads block until bytes come,
// the writer closes its end (the end of the stream) or the puller is
// interrupted. With a start position, every read tells its position in
// samples, counted from it; without, the fetcher has to count.
#ifndef OXAD_TESTING_FIFOAUDIOPULLER_H
#define OXAD_TESTING_FIFOAUDIOPULLER_H

#include <atomic>
#include <cstdint>
#include <string>

#include "oxad/AudioPuller.h"

namespace Oxad {
namespace test {

class FifoAudioPuller : public AudioPuller {
public:
    static constexpr uint64_t kNoPts = ~0ULL;

    // Makes the FIFO at `path` (when it is not there) and opens it for
    // reading without waiting for a writer.
    FifoAudioPuller(const std::string &path, const AudioMetadata &metadata, uint64_t firstPts = kNoPts);
    ~FifoAudioPuller() override;

    int getData(uint8_t *buffer, int capacity, uint64_t *pts) override;
    void interrupt() override;
    void close() override;
    AudioMetadata audioMetadata() override { return mMetadata; }

    bool opened() const { return mFd >= 0; }
    int closeCalls() const { return mCloseCalls; }
    uint64_t bytesDelivered() const { return mBytesDelivered; }

    // 16-bit PCM at `rate` with that channel mask.
    static AudioMetadata pcm(uint32_t rate, uint64_t channelLayout);

private:
    const AudioMetadata mMetadata;
    const uint64_t mFirstPts;
    int mFd = -1;
    int mWake = -1;
    std::atomic<bool> mInterrupted{false};
    std::atomic<int> mCloseCalls{0};
    std::atomic<uint64_t> mBytesDelivered{0};
};

}  // namespace test
}  // namespace Oxad

#endif
