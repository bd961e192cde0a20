// The receiving end of the RTP data plane, behind the jitter buffer: each
// packet is decrypted with the stream key (switching keys at the sequence
// wrap, with a grace period for late packets of the old key), E-AC-3
// fragments are joined into frames, and every frame comes out as one chunk;
// a lost frame comes out as an empty (dummy) chunk at its position.
#ifndef OXAD_RTPDESERIALIZERDATASINK_H
#define OXAD_RTPDESERIALIZERDATASINK_H

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "oxad/AudioPipeline.h"
#include "oxad/Chunk.h"
#include "oxad/RTPPacket.h"
#include "oxad/qzf/Filter.h"
#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT RTPDeserializerDataSink : public qzf::SyncFilter<Chunk, Chunk> {
public:
    RTPDeserializerDataSink(RTPPayloadFormat format, std::shared_ptr<AudioPipeline::Fork> fork);
    ~RTPDeserializerDataSink() override;
    const void *typeId() const override;

    bool canEnterGracePeriod(uint16_t sequenceNumber) const;
    bool canLeaveGracePeriod(uint16_t sequenceNumber) const;

protected:
    void process(Chunk chunk) override;
    void eos() override { pushEos(); }

private:
    void onLostPacket(int64_t timestamp);
    // The key for the packet, rotating at the wrap; false drops the packet.
    bool selectKey(uint16_t sequenceNumber, CryptoKeyData &key);
    void findNumberOfFragments();
    void maybePushDummyChunks(uint64_t timestamp);
    void onMarkedFragment(uint64_t timestamp);
    void recordMetric(const std::string &name);

    bool mInGracePeriod = false;
    bool mGracePeriodInitialised = false;
    std::list<uint16_t> mRecentSequenceNumbers;
    RTPPayloadFormat mFormat;
    std::shared_ptr<AudioPipeline::Fork> mFork;
    CryptoKeyData mPreviousKey;
    std::list<std::shared_ptr<RTPPacket>> mFragments;
    uint8_t mExpectedFragments = 0;
    uint8_t mDummyFragments = 0;
    uint64_t mSamplesPerPacket = 0;
    std::map<std::string, std::string> mDimensions;
};

}  // namespace Oxad

#endif
