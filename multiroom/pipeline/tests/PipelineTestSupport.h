// A fetcher that only counts what the pipeline asks of it.
#ifndef OXAD_PIPELINE_TESTS_PIPELINETESTSUPPORT_H
#define OXAD_PIPELINE_TESTS_PIPELINETESTSUPPORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "oxad/AudioFetcher.h"
#include "oxad/DeviceCluster.h"
#include "oxad/testing/TestClusters.h"

namespace Oxad {
namespace test {

// Offers doubles for pipeline tests: two fetchers that move no audio and a holder for a UDP port.
// CountingFetcher turns calls from the pipeline into atomic counters that a test reads, and
// answers offsetAdjustment and finished from values the test sets. RateRecorder appends each rate
// mode with its reason under a mutex and hands out copies. LoopbackSocket binds in its constructor
// and keeps the port until it is destroyed.
class CountingFetcher : public AudioFetcher {
public:
    explicit CountingFetcher(std::shared_ptr<AudioPipeline::Fork> fork) : AudioFetcher(std::move(fork), "counting") {}
    void start(int64_t) override {}
    int64_t seekCallback(int64_t, int) override { return 0; }
    void stop() override { ++stops; }
    void activate() override { ++activations; }
    void deactivate() override { ++deactivations; }
    void trickle() override { ++trickles; }
    void rateMode(FetcherRateMode, const std::string &) override {}
    std::chrono::milliseconds offsetAdjustment() override { return std::chrono::milliseconds(adjustmentMs.load()); }
    bool abortCurrentTransfer() override { return true; }
    int64_t contentLength() override { return 0; }
    bool isSeekHandler() const override { return true; }
    bool finished() const override { return done; }
    void onPipelineInfoChanged() override { ++infoChanges; }
    // Atomic, so a test may read or set these while other threads call the fetcher. Each stands
    // alone: reading two of them gives no common snapshot.
    std::atomic<int> stops{0};
    std::atomic<int> trickles{0};
    std::atomic<int> infoChanges{0};
    std::atomic<int64_t> adjustmentMs{0};
    std::atomic<int> activations{0};
    std::atomic<int> deactivations{0};
    // Returned by finished(). A test sets it to make this fetcher look ended, and the pipeline's
    // stop() then passes it over.
    std::atomic<bool> done{false};
};

// A fetcher that only records the rate modes its fork gives it.
class RateRecorder : public AudioFetcher {
public:
    explicit RateRecorder(std::shared_ptr<AudioPipeline::Fork> fork) : AudioFetcher(std::move(fork), "test") {}
    void start(int64_t) override {}
    int64_t seekCallback(int64_t, int) override { return 0; }
    void stop() override {}
    void activate() override {}
    void deactivate() override {}
    void trickle() override {}
    void rateMode(FetcherRateMode mode, const std::string &reason) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mModes.emplace_back(mode, reason);
    }
    std::chrono::milliseconds offsetAdjustment() override { return std::chrono::milliseconds(0); }
    bool abortCurrentTransfer() override { return false; }
    int64_t contentLength() override { return 0; }
    bool isSeekHandler() const override { return false; }
    bool finished() const override { return false; }
    // Returns a copy taken under the lock, so the caller can walk it while rateMode() appends from
    // another thread.
    std::vector<std::pair<FetcherRateMode, std::string>> modes() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mModes;
    }

private:
    std::mutex mMutex;
    std::vector<std::pair<FetcherRateMode, std::string>> mModes;
};


// A UDP socket bound on loopback at a free port, for as long as it lives.
class LoopbackSocket {
public:
    LoopbackSocket() {
        mFd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // sin_port is still zero here, which asks the kernel to pick a free port. The number is
        // therefore known only after getsockname() has written it back into the same structure, in
        // network byte order.
        bind(mFd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t length = sizeof a;
        getsockname(mFd, reinterpret_cast<sockaddr *>(&a), &length);
        mPort = ntohs(a.sin_port);
    }
    ~LoopbackSocket() { close(mFd); }
    // The destructor closes the descriptor, so a copy would close it a second time, by when the
    // number may belong to another socket.
    LoopbackSocket(const LoopbackSocket &) = delete;
    LoopbackSocket &operator=(const LoopbackSocket &) = delete;
    int port() const { return mPort; }

private:
    int mFd = -1;
    int mPort = 0;
};

}  // namespace test
}  // namespace Oxad

#endif
