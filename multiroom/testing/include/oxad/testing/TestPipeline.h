// A pipeline for tests of the stream elements: the test sets what the
// elements read through a fork (sample rate, MTU, play-at time, offset,
// stream keys, client, transport and music treatment) and reads what they
// report (stream termination, fetch completion, failures, data threshold,
// end of distribution, the chain asked for behind a fetcher, dropout
// tracker updates and system metrics for the source).
#ifndef OXAD_TESTING_TESTPIPELINE_H
#define OXAD_TESTING_TESTPIPELINE_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "oxad/AudioPipeline.h"

namespace Oxad {
namespace test {

class TestPipeline : public AudioPipeline {
public:
    struct Settings {
        unsigned id = 1;
        ClientId client = ClientId::AudioPlayer;
        // The music treatment goes to music clients on the UDP transport
        // whose stream id is odd.
        uint32_t streamId = 0x5eed0;
        bool udpTransport = true;
        bool localDeviceSource = false;
        std::shared_ptr<DeviceCluster> cluster;
        uint32_t sampleRate = 48000;
        unsigned mtu = 1400;
        CryptoKeyData current;
        CryptoKeyData next;
        // Playing, with this play-at time (common-clock ns), when set.
        int64_t playAtNs = kNoPlayAt;
        int64_t offsetMs = 0;
        unsigned forks = 1;
        uint32_t bitrate = 0;
        int msToBuffer = 0;
        // Every fork's output MIME type (empty: none).
        std::string outputMimeType;
    };

    struct DropoutUpdate {
        uint64_t sampleRate;
        bool concealed;
        uint64_t samples;
    };

    struct Termination {
        unsigned forkId;
        uint64_t timestamp;
        uint32_t ssrc;
        uint16_t sequenceNumber;
    };

    // Stream keys for tests: fixed bytes from `seed`, 16-byte key and IV.
    static CryptoKeyData key(uint8_t seed, unsigned index);

    static std::shared_ptr<TestPipeline> create(const Settings &settings);
    explicit TestPipeline(const Settings &settings);

    std::shared_ptr<Fork> fork0() const { return fork(0); }
    // The settings' play-at time, playing; or nothing playing.
    void play(int64_t playAtNs);

    void oxaspStreamTerminationInfo(unsigned forkId, uint64_t timestamp, uint32_t streamId,
                                    uint16_t sequenceNumber) override;
    void onFetchComplete(unsigned forkId, bool success) override;
    void onDataThresholdReached(unsigned forkId) override;
    void onDistributionComplete(unsigned forkId) override;
    void buildHttpFetcherDownstreamSink(unsigned forkId, bool flag, const std::string &mimeType,
                                        std::chrono::milliseconds start, std::chrono::milliseconds end) override;
    void updateDropoutTracker(uint64_t sampleRate, bool concealed, uint64_t samples) override;
    void reportSystemMetricToSource(std::map<std::string, std::string> &metrics, bool flag) override;
    bool isZombie() const override { return mZombie; }
    void setZombie(bool zombie) { mZombie = zombie; }

    std::vector<Termination> terminations() const;
    int fetchCompletions() const;
    // The success flags of the fetch completions, in order.
    std::vector<bool> fetchResults() const;
    int thresholdsReached() const;
    // Called (on the reporting thread) after each data threshold is counted.
    void onThresholdReached(std::function<void()> hook);
    int distributionCompletions() const;
    // The MIME types of the chains asked for behind a fetcher, in order.
    std::vector<std::string> downstreamSinksBuilt() const;
    std::vector<DropoutUpdate> dropoutUpdates() const;
    std::vector<std::map<std::string, std::string>> systemMetricsToSource() const;

private:
    const Settings mSettings;
    mutable std::mutex mRecordMutex;
    std::vector<Termination> mTerminations;
    int mFetchCompletions = 0;
    std::vector<bool> mFetchResults;
    int mThresholdsReached = 0;
    std::function<void()> mThresholdHook;
    int mDistributionCompletions = 0;
    std::vector<std::string> mDownstreamSinks;
    std::vector<DropoutUpdate> mDropoutUpdates;
    std::vector<std::map<std::string, std::string>> mSystemMetrics;
    std::atomic<bool> mZombie{false};
};

}  // namespace test
}  // namespace Oxad

#endif
