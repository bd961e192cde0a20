// A stand-in for a speaker's player, for timing benchmarks: it writes PCM
// in 50 ms blocks, each 10 ms before the common clock and the play-at time
// make its first sample due, to one or more file descriptors (pipes that
// a recorder reads and stamps). It sleeps on the machine's monotonic clock,
// to the moment the speaker's own clock conversion gives.
#ifndef OXAD_TESTING_BLOCKRENDERER_H
#define OXAD_TESTING_BLOCKRENDERER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace Oxad {
namespace test {

class BlockRenderer {
public:
    static constexpr int kRate = 48000;
    static constexpr size_t kFrameBytes = 4;  // stereo S16
    static constexpr int64_t kBlockNs = 50000000;
    static constexpr int64_t kLeadNs = 10000000;
    static constexpr size_t kBlockBytes = size_t(kRate) * kFrameBytes * size_t(kBlockNs) / 1000000000u;

    // Fills `out` with the `bytes` of PCM from `offset` (waiting for them
    // as they arrive); fewer, or none, at the stream's end.
    using Source = std::function<void(size_t offset, size_t bytes, std::vector<uint8_t> *out)>;
    // The monotonic-clock reading (ns) at which the speaker's clock shows
    // that common time.
    using SteadyAt = std::function<int64_t(int64_t commonNs)>;

    // The sample at offset 0 is due at `playAtNs` on the common clock.
    BlockRenderer(Source source, SteadyAt steadyAt, int64_t playAtNs, std::vector<int> fds);
    ~BlockRenderer();
    BlockRenderer(const BlockRenderer &) = delete;
    BlockRenderer &operator=(const BlockRenderer &) = delete;

    // Waits for the last block (the descriptors are closed then).
    void join();
    size_t rendered() const { return mRendered; }
    // Blocks written after their first sample was due.
    size_t late() const { return mLate; }
    // Per block written, in order, how long after its write time (ns) the
    // thread woke to write it: the scheduler's share of the player's
    // timing. Read after join().
    const std::vector<int64_t> &wakeLateness() const { return mWakeLateNs; }

private:
    void run();

    Source mSource;
    SteadyAt mSteadyAt;
    const int64_t mPlayAtNs;
    std::vector<int> mFds;
    std::atomic<size_t> mRendered{0};
    std::atomic<size_t> mLate{0};
    std::vector<int64_t> mWakeLateNs;
    std::thread mThread;
};

}  // namespace test
}  // namespace Oxad

#endif
