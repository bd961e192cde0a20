// A pipeline for tests of the stream elements: the test sets what the
// elements read through a fork (sample rate, MTU, play-at time, offset,
// stream keys, client, transport and music treatment) and reads what they
// report (stream termination, fetch completion, failures).
#ifndef OXAD_TESTING_TESTPIPELINE_H
#define OXAD_TESTING_TESTPIPELINE_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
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

    std::vector<Termination> terminations() const;
    int fetchCompletions() const;

private:
    const Settings mSettings;
    mutable std::mutex mRecordMutex;
    std::vector<Termination> mTerminations;
    int mFetchCompletions = 0;
};

}  // namespace test
}  // namespace Oxad

#endif
