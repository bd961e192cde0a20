/*
 * Writes PCM from a source to several descriptors in fixed-size blocks, each a set lead before it
 * is due. The constructor starts the thread, which pulls, sleeps and writes until the source runs
 * out or no descriptor accepts data; join() waits for that end.
 */
#include "oxad/testing/BlockRenderer.h"

#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace Oxad {
namespace test {
namespace {

int64_t steadyNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void sleepUntil(int64_t steady) {
    timespec ts{};
    ts.tv_sec = time_t(steady / 1000000000LL);
    ts.tv_nsec = long(steady % 1000000000LL);
    // The wake time is absolute, so a sleep interrupted by a signal resumes with the same value.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

bool writeAll(int fd, const uint8_t *bytes, size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= size_t(n);
    }
    return true;
}

}  // namespace

BlockRenderer::BlockRenderer(Source source, SteadyAt steadyAt, int64_t playAtNs, std::vector<int> fds)
    : mSource(std::move(source)), mSteadyAt(std::move(steadyAt)), mPlayAtNs(playAtNs), mFds(std::move(fds)) {
    mThread = std::thread([this] { run(); });
}

BlockRenderer::~BlockRenderer() { join(); }

void BlockRenderer::join() {
    if (mThread.joinable()) mThread.join();
}

void BlockRenderer::run() {
    // The kernel may otherwise wake a sleeper up to 50 us past its time
    // (the default slack), a spread that differs between two players.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::vector<uint8_t> block;
    for (size_t index = 0;; ++index) {
        const int64_t dueNs = mPlayAtNs + int64_t(index) * kBlockNs;
        block.clear();
        mSource(index * kBlockBytes, kBlockBytes, &block);
        if (block.empty()) break;
        // Converted anew for each block, so a changed clock mapping applies from the next one.
        // With 50 ms blocks and a 10 ms lead, block 2 is due at 100 ms and written at 90 ms.
        const int64_t writeAt = mSteadyAt(dueNs - kLeadNs);
        if (steadyNs() > mSteadyAt(dueNs)) ++mLate;
        sleepUntil(writeAt);
        mWakeLateNs.push_back(steadyNs() - writeAt);
        // The last block is padded with silence to its full length.
        const size_t got = block.size();
        block.resize(kBlockBytes, 0);
        bool open = false;
        // writeAll() stands before the || so that later descriptors are still written once one has
        // succeeded.
        for (int fd : mFds) open = writeAll(fd, block.data(), block.size()) || open;
        mRendered += got;
        if (!open || got < kBlockBytes) break;
    }
    for (int fd : mFds) ::close(fd);
}

}  // namespace test
}  // namespace Oxad
