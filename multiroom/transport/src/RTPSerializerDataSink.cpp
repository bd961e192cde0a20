#include "oxad/RTPSerializerDataSink.h"

#include <sys/uio.h>

#include "oxad/EngineConstants.h"
#include "oxad/Log.h"
#include "oxad/RTPPacket.h"

namespace Oxad {
namespace {
constexpr uint32_t kFragmentHeaderSize = 2;
constexpr uint32_t kBaseOverhead = 2 * RTPPacket::kEmptyPacketSize + 32;
constexpr uint64_t kNoTimestamp = ~0ULL;
constexpr const char *kClass = "RTPSerializerDataSink";

uint32_t ceilDiv(uint32_t a, uint32_t b) { return b == 0 ? 0 : (a + b - 1) / b; }

int64_t commonNowNs() {
    OSInterface *osi = Vp::mosi;
    return osi ? osi->currentCommonTimeNs() : 0;
}
}  // namespace

RTPSerializerDataSink::RTPSerializerDataSink(RTPPayloadFormat format, uint32_t ssrc, uint16_t firstSequenceNumber,
                                             std::shared_ptr<AudioPipeline::Fork> fork)
    : mFormat(format),
      mSsrc(ssrc),
      mOverhead(kBaseOverhead + (format == RTPPayloadFormat::EAC3 ? kFragmentHeaderSize : 0)),
      mNextSequenceNumber(firstSequenceNumber),
      mFork(std::move(fork)) {}

RTPSerializerDataSink::~RTPSerializerDataSink() {
    disconnectAll();
    sendEndOfStreamInformation();
}

const void *RTPSerializerDataSink::typeId() const { return &constants::kKindRTPSerializer; }

void RTPSerializerDataSink::process(Chunk chunk) {
    const uint32_t length = chunk.data ? chunk.data->size : 0;
    const uint8_t *frame = chunk.data ? chunk.data->buffer : nullptr;
    const bool eac3 = mFormat == RTPPayloadFormat::EAC3;
    uint32_t maxPayload = length;
    if (eac3 && mFork) {
        const unsigned mtu = mFork->MTU();
        if (mtu > mOverhead) {
            maxPayload = mtu - mOverhead;
        } else {
            OXAD_LOG(kLogWarning, "RTPSerializerDataSink:process:piplineId=%d, MTU is too small (%zu), expected more than %zu",
                     cid(), size_t(mtu), size_t(mOverhead));
        }
    }
    uint8_t fragments = uint8_t(ceilDiv(length, maxPayload));
    if (fragments == 0) {
        OXAD_LOG(kLogWarning, "RTPSerializerDataSink:process:piplineId=%d, numberOfFragments is 0; increasing to 1.",
                 cid());
        fragments = 1;
    }
    if (length == 0) return;
    const uint32_t fragmentSize = ceilDiv(length, fragments);
    uint64_t timestamp = uint64_t(chunk.timestamp);
    if (timestamp == kNoTimestamp) {
        OXAD_LOG(kLogWarning, "RTPSerializerDataSink:process:piplineId=%d, Chunk is missing timestamp, filling in 0s",
                 cid());
        timestamp = 0;
    }
    const int64_t sendTimestamp = commonNowNs();

    auto lock = TrackedLock(mLastPacketMutex, kClass, "process", "mLastPacketMutex");
    mPreviousTimestamp = mLastTimestamp;
    mLastTimestamp = timestamp;
    uint8_t header[kFragmentHeaderSize] = {uint8_t(fragments > 1 ? 1 : 0), fragments};
    uint32_t remaining = length;
    while (remaining > 0) {
        const uint32_t size = remaining < fragmentSize ? remaining : fragmentSize;
        iovec payload[2];
        int parts = 0;
        if (eac3) payload[parts++] = {header, kFragmentHeaderSize};
        payload[parts++] = {const_cast<uint8_t *>(frame + (length - remaining)), size};
        const bool marker = maxPayload >= remaining;
        std::shared_ptr<RTPPacket> packet = RTPPacket::build(marker, mNextSequenceNumber++, timestamp, sendTimestamp,
                                                             mSsrc, payload, parts, RTPPacket::kExtensionWords);
        uint8_t *bytes = nullptr;
        uint32_t packetLength = 0;
        packet->serialize(&bytes, &packetLength);
        Chunk out(std::make_shared<Chunk::Data>(bytes, packetLength, true), int64_t(timestamp), chunk.hasFormat,
                  chunk.hasFormat ? chunk.format : OutputAudioFormat(), false, nullptr);
        remaining -= size;
        push(std::move(out));
    }
}

void RTPSerializerDataSink::eos() {
    sendEndOfStreamInformation();
    pushEos();
}

void RTPSerializerDataSink::sendEndOfStreamInformation() {
    uint64_t timestamp;
    uint16_t lastSequenceNumber;
    {
        auto lock = TrackedLock(mLastPacketMutex, kClass, "sendEndOfStreamInformation", "mLastPacketMutex");
        if (mEndOfStreamInformationSent) {
            OXAD_LOG(kLogInfo,
                     "RTPSerializerDataSink:sendEndOfStreamInformation:piplineId=%d, Already sent end of stream "
                     "informaiton",
                     cid());
            return;
        }
        mEndOfStreamInformationSent = true;
        timestamp = mLastTimestamp;
        lastSequenceNumber = uint16_t(mNextSequenceNumber - 1);
    }
    if (!mFork) {
        OXAD_LOG(kLogWarning,
                 "RTPSerializerDataSink:sendEndOfStreamInformation:piplineId=%d, Not telling sinks last timestamp + seq "
                 "number.",
                 cid());
        return;
    }
    OXAD_LOG(kLogInfo,
             "RTPSerializerDataSink:sendEndOfStreamInformation:piplineId=%d, Telling sinks last timestamp (%llu) + seq "
             "number (%u).",
             cid(), (unsigned long long)timestamp, unsigned(lastSequenceNumber));
    mFork->oxaspStreamTerminationInfo(timestamp, mSsrc, lastSequenceNumber);
}

void RTPSerializerDataSink::getStreamPacket(uint64_t *timestamp, uint64_t *playAtTimestamp, uint16_t *sequenceNumber) {
    auto lock = TrackedLock(mLastPacketMutex, kClass, "getStreamPacket", "mLastPacketMutex");
    *timestamp = mPreviousTimestamp;
    *playAtTimestamp = mPlayAtTimestamp;
    *sequenceNumber = uint16_t(mNextSequenceNumber - 1);
}

void RTPSerializerDataSink::mediaPlayAtTimestamp(uint64_t timestamp) {
    auto lock = TrackedLock(mLastPacketMutex, kClass, "mediaPlayAtTimestamp", "mLastPacketMutex");
    mPlayAtTimestamp = timestamp;
}

}  // namespace Oxad
