// The sending end of the RTP data plane: encoded frames in, one chunk per
// serialized (still unencrypted) RTP packet out; large E-AC-3 frames are cut
// into fragments that fit the fork's MTU. At end of stream the fork learns
// the last timestamp and sequence number, for the receivers.
#ifndef OXAD_RTPSERIALIZERDATASINK_H
#define OXAD_RTPSERIALIZERDATASINK_H

#include <cstdint>
#include <memory>

#include "oxad/AudioPipeline.h"
#include "oxad/Chunk.h"
#include "oxad/RTPPayloadFormat.h"
#include "oxad/qzf/Filter.h"
#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT RTPSerializerDataSink : public qzf::SyncFilter<Chunk, Chunk> {
public:
    RTPSerializerDataSink(RTPPayloadFormat format, uint32_t ssrc, uint16_t firstSequenceNumber,
                          std::shared_ptr<AudioPipeline::Fork> fork);
    ~RTPSerializerDataSink() override;

    const void *typeId() const override;
    // The fork learns the last timestamp and sequence number, once.
    void sendEndOfStreamInformation();
    // The timestamp of the chunk before the last one, the play-at timestamp
    // and the sequence number of the last packet.
    void getStreamPacket(uint64_t *timestamp, uint64_t *playAtTimestamp, uint16_t *sequenceNumber);
    void mediaPlayAtTimestamp(uint64_t timestamp);
    // Bytes per packet kept free of payload: two empty packets and 32, and
    // two more for the E-AC-3 fragment header.
    uint32_t overhead() const { return mOverhead; }

protected:
    void process(Chunk chunk) override;
    void eos() override;

private:
    const RTPPayloadFormat mFormat;
    const uint32_t mSsrc;
    const uint32_t mOverhead;
    bool mEndOfStreamInformationSent = false;
    TrackedMutex mLastPacketMutex;
    uint16_t mNextSequenceNumber;
    uint64_t mLastTimestamp = 0;
    uint64_t mPreviousTimestamp = 0;
    uint64_t mPlayAtTimestamp = 0;
    std::shared_ptr<AudioPipeline::Fork> mFork;
};

}  // namespace Oxad

#endif
