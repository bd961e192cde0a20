// What the transport element tests share: packets and chunks, the runtime
// with a test pipeline, and the recorder of a chain's output.
#ifndef OXAD_TRANSPORT_TESTS_TRANSPORTTESTSUPPORT_H
#define OXAD_TRANSPORT_TESTS_TRANSPORTTESTSUPPORT_H

#include <sys/uio.h>

#include <memory>
#include <string>
#include <vector>

#include "../../pipeline/tests/StreamTestSupport.h"
#include "oxad/Chunk.h"
#include "oxad/RTPPacket.h"
#include "oxad/ThrottleDataSink.h"
#include "oxad/testing/TestOSInterface.h"
#include "oxad/testing/TestPipeline.h"

namespace Oxad {
namespace test {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kStreamSsrc = 0x11223344;

inline Bytes bytesOf(const Chunk &chunk) {
    return chunk.data ? Bytes(chunk.data->buffer, chunk.data->buffer + chunk.data->size) : Bytes();
}

inline Chunk chunkOf(const Bytes &bytes, int64_t timestamp = Chunk::kNoTimestamp) {
    return Chunk(Chunk::copyOf(bytes.data(), uint32_t(bytes.size())), timestamp, false, OutputAudioFormat(), false,
                 nullptr);
}

// A serialized packet of the stream with `payload`, not encrypted.
inline Bytes packetBytes(uint16_t sequence, uint64_t timestamp, const Bytes &payload, bool marker = true,
                         uint32_t ssrc = kStreamSsrc) {
    iovec part{const_cast<uint8_t *>(payload.data()), payload.size()};
    Bytes out;
    RTPPacket::build(marker, sequence, timestamp, 0, ssrc, &part, 1, RTPPacket::kExtensionWords)->serialize(out);
    return out;
}

// The same, encrypted with `key` (with a transmit index).
inline Bytes sealedBytes(uint16_t sequence, uint64_t timestamp, const Bytes &payload, const CryptoKeyData &key,
                         bool marker = true, uint32_t transmitIndex = 0) {
    Bytes bytes = packetBytes(sequence, timestamp, payload, marker);
    auto view = RTPPacket::overlay(bytes.data(), uint32_t(bytes.size()), false);
    view->transmitIndex(transmitIndex);
    view->encryptAES_GCM(key);
    return bytes;
}

inline Bytes filled(size_t size, uint8_t seed) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = uint8_t(seed + i * 7);
    return b;
}

// Records, with every chunk, how often the throttle had armed its timer
// when it released the chunk.
class ArmingsRecorder : public Recorder {
public:
    explicit ArmingsRecorder(const ThrottleBase *throttle) : mThrottle(throttle) {}
    void onData(Chunk chunk) override {
        {
            std::lock_guard<std::mutex> lock(mArmingsMutex);
            mArmings.push_back(mThrottle->timerArmings());
        }
        Recorder::onData(std::move(chunk));
    }
    uint64_t armingsAt(size_t i) const {
        std::lock_guard<std::mutex> lock(mArmingsMutex);
        return i < mArmings.size() ? mArmings[i] : 0;
    }

private:
    const ThrottleBase *mThrottle;
    mutable std::mutex mArmingsMutex;
    std::vector<uint64_t> mArmings;
};

// The runtime of the engine and a test pipeline on it.
struct PipelineFixture {
    explicit PipelineFixture(TestPipeline::Settings settings = TestPipeline::Settings(), bool runTimers = false)
        : runtime(runTimers) {
        if (settings.current.key().empty()) settings.current = TestPipeline::key(1, 0);
        if (settings.next.key().empty()) settings.next = TestPipeline::key(2, 1);
        pipeline = TestPipeline::create(settings);
        fork = pipeline->fork0();
    }
    TestOSInterface &os() { return runtime.os(); }

    EngineRuntime runtime;
    std::shared_ptr<TestPipeline> pipeline;
    std::shared_ptr<AudioPipeline::Fork> fork;
};

}  // namespace test
}  // namespace Oxad

#endif
