/*
 * Spreads outgoing RTP chunks over columns so that neighbouring packets leave apart from each
 * other, and adds XOR parity packets from which one lost packet per group can be rebuilt. process
 * numbers and seals a chunk in place, stores it in the current column, moves a due column to the
 * delay queue and pushes at most one queued chunk; a completed recovery group then takes a further
 * turn with its parity packet. These steps share the current column and the delay queue, so their
 * order matters. At the end, eos flushes what is still held.
 */
#include "oxad/RTPScatterDataSink.h"

#include <cstring>
#include <sstream>

#include "oxad/EngineConstants.h"
#include "oxad/Log.h"
#include "oxad/RTPPacket.h"

namespace Oxad {
namespace {
constexpr uint32_t kRecoveryHeaderSize = 4;
constexpr uint16_t kLastSequenceNumber = 65535;

int64_t commonNowNs() {
    OSInterface *osi = Vp::mosi;
    // Without an OS interface the time is 0, the same value getSendTimestamp gives for a packet
    // that carries none.
    return osi ? osi->currentCommonTimeNs() : 0;
}

void logComposed(int level, const char *className, const char *operation, const std::string &text) {
    // The text goes through "%s" so that a percent sign in it is not read as a format.
    OXAD_LOG(level, "%s", (std::string(className) + ":" + operation + ":" + text).c_str());
}

// Needs a chunk with data; process lets no other into the recovery group.
uint16_t sequenceOf(const Chunk &chunk) { return RTPPacket::sequenceNumber(chunk.data->buffer, chunk.data->size); }
}  // namespace

// XORs whole packets, headers and tags included, treating shorter ones as padded with zeros. The
// payload starts with four bytes: the XOR of the sizes, the group count and a zero. Returns null
// only for an empty group.
std::shared_ptr<Chunk::Data> RTPRecoveryUtil::recoveryPacket(const std::list<Chunk> &group) {
    if (group.empty()) return nullptr;
    uint32_t longest = 0;
    for (const Chunk &chunk : group) longest = std::max(longest, chunk.data ? chunk.data->size : 0);
    std::vector<uint8_t> parity(kRecoveryHeaderSize + longest, 0);
    parity[2] = uint8_t(group.size());
    for (const Chunk &chunk : group) {
        if (!chunk.data) continue;
        const uint32_t size = chunk.data->size;
        // Sizes 100, 120 and 90 XOR to 70. If the packet of 120 is lost, 70 ^ 100 ^ 90 gives 120
        // back.
        parity[0] ^= uint8_t(size >> 8);
        parity[1] ^= uint8_t(size);
        for (uint32_t i = 0; i < size; ++i) parity[kRecoveryHeaderSize + i] ^= chunk.data->buffer[i];
    }
    const Chunk &lastChunk = group.back();
    const uint8_t *last = lastChunk.data ? lastChunk.data->buffer : nullptr;
    const uint32_t lastSize = lastChunk.data ? lastChunk.data->size : 0;
    iovec payload{parity.data(), parity.size()};
    std::shared_ptr<RTPPacket> packet =
        RTPPacket::build(true, RTPPacket::sequenceNumber(last, lastSize), RTPPacket::timestamp(last, lastSize),
                         commonNowNs(), ~RTPPacket::ssrcIdentifier(last, lastSize), &payload, 1,
                         RTPPacket::kExtensionWords);
    uint8_t *bytes = nullptr;
    uint32_t length = 0;
    packet->serialize(&bytes, &length);
    return std::make_shared<Chunk::Data>(bytes, length, true);
}

// Rebuilds the one packet of the group absent from received. All the others must be given, with
// the same sealed bytes that went into the parity; with two missing, both length and contents come
// out wrong. The result is still encrypted.
std::shared_ptr<Chunk::Data> RTPRecoveryUtil::recoverFrom(std::shared_ptr<Chunk::Data> recovery,
                                                          std::list<std::shared_ptr<Chunk::Data>> received) {
    if (!recovery || !recovery->buffer) return nullptr;
    std::shared_ptr<RTPPacket> packet = RTPPacket::overlay(recovery->buffer, recovery->size, false);
    if (!packet || packet->payloadSize() < kRecoveryHeaderSize) return nullptr;
    const uint8_t *parity = packet->payload();
    uint16_t length = uint16_t(parity[0] << 8 | parity[1]);
    for (const auto &data : received) {
        if (data) length ^= uint16_t(data->size);
    }
    const uint32_t available = packet->payloadSize() - kRecoveryHeaderSize;
    // A length beyond the parity data shows that the inputs do not belong together, and copying it
    // would read past the payload.
    if (available < length) {
        OXAD_LOG(kLogError, "RTPRecoveryUtil:recover:Recovered payload size too big %u > %zd", unsigned(length),
                 ssize_t(packet->payloadSize()));
        return nullptr;
    }
    uint8_t *bytes = new uint8_t[length == 0 ? 1 : length];
    std::memcpy(bytes, parity + kRecoveryHeaderSize, length);
    for (const auto &data : received) {
        if (!data) continue;
        for (uint32_t i = 0; i < length && i < data->size; ++i) bytes[i] ^= data->buffer[i];
    }
    return std::make_shared<Chunk::Data>(bytes, length, true);
}

// Zero columns become one, since the column index is taken modulo mColumns and used on both
// vectors. mColumnLists is sized from mColumns, which therefore has to be declared before it.
RTPScatterDataSink::RTPScatterDataSink(std::shared_ptr<AudioPipeline::Fork> fork, uint32_t columns, uint32_t depth,
                                       uint32_t groupSize)
    : mFork(std::move(fork)),
      mColumnCounters(columns == 0 ? 1 : columns, 0),
      mColumns(columns == 0 ? 1 : columns),
      mDepth(depth),
      mColumnLists(mColumns),
      mRecoveryGroupSize(groupSize) {}

RTPScatterDataSink::~RTPScatterDataSink() { disconnectAll(); }

const void *RTPScatterDataSink::typeId() const { return &constants::kKindRTPScatter; }

void RTPScatterDataSink::process(Chunk chunk) {
    if (!chunk.data) return;
    std::shared_ptr<RTPPacket> packet = RTPPacket::overlay(chunk.data->buffer, chunk.data->size, false);
    if (!packet) return;
    // The index gives the position in sending order, not in arrival order. With 3 columns of depth
    // 2 and no recovery, six arriving packets get 0, 2, 4, 1, 3, 5. It has to be written before
    // sealing, because the tag covers the header.
    packet->transmitIndex(mBaseTransmitIndex + mCurrentColumn * mDepth + mColumnCounters[mCurrentColumn]);
    ++mColumnCounters[mCurrentColumn];
    if (!mFork || !packet->encryptAES_GCM(mFork->currentCryptoData())) {
        OXAD_LOG(kLogError, "RTPScatterDataSink:process:Encryption failed");
        return;
    }
    // The packet after 65535 and its successors are sealed with the next key.
    if (packet->sequenceNumber() == kLastSequenceNumber && !mFork->rotateCryptoKeyData(true)) {
        OXAD_LOG(kLogError, "RTPScatterDataSink:process:Error rotating crypto key data");
        return;
    }
    // The chunk is already sealed here, so the parity is computed over encrypted bytes.
    if (mRecoveryGroupSize != 0) mRecoveryGroup.push_back(chunk);
    mColumnLists[mCurrentColumn].push_back(chunk);
    maybeDrainColumn();
    sendDelayedPacket();
    maybeInjectRecoveryPacket();
}

void RTPScatterDataSink::maybeDrainColumn() {
    std::list<Chunk> &column = mColumnLists[mCurrentColumn];
    // Column 0 is never held back, the others wait until they have mDepth chunks. Once the last
    // column drains, a block of mColumns * mDepth indexes is used up and the next block starts
    // after it.
    if (mCurrentColumn == 0 || column.size() >= mDepth) {
        mDelayQueue.splice(mDelayQueue.end(), column);
        if (mCurrentColumn == mColumns - 1) {
            mBaseTransmitIndex += mColumns * mDepth;
            std::fill(mColumnCounters.begin(), mColumnCounters.end(), 0);
        }
    }
    mCurrentColumn = (mCurrentColumn + 1) % mColumns;
}

void RTPScatterDataSink::sendDelayedPacket() {
    if (mDelayQueue.empty()) return;
    Chunk next = std::move(mDelayQueue.front());
    mDelayQueue.pop_front();
    // Sending one chunk per turn spreads a drained column over the following calls instead of
    // releasing it as a burst.
    push(std::move(next));
}

void RTPScatterDataSink::maybeInjectRecoveryPacket() {
    if (mRecoveryGroupSize == 0 || mRecoveryGroup.empty()) return;
    // Groups start at a multiple of the group size. With size 5 and a first number of 12, packets
    // 12 to 14 are dropped from the group, though still sent, and it begins at 15.
    while (!mRecoveryGroup.empty() && sequenceOf(mRecoveryGroup.front()) % mRecoveryGroupSize != 0) {
        std::ostringstream text;
        text << "data packet alignment issue,no recovery frame,seqNum=" << sequenceOf(mRecoveryGroup.front());
        logComposed(kLogWarning, "RTPScatterDataSink", "maybeInjectRecoveryPacket", text.str());
        mRecoveryGroup.pop_front();
    }
    if (mRecoveryGroup.size() < mRecoveryGroupSize) return;
    const uint16_t first = sequenceOf(mRecoveryGroup.front());
    const uint16_t last = sequenceOf(mRecoveryGroup.back());
    // The 16-bit cast keeps the span right across the wrap: from 65530 to 3 is 9, which matches a
    // group of 10. A gap makes the span larger than the count, and the group gets no parity.
    if (mRecoveryGroup.size() != uint32_t(uint16_t(last - first)) + 1) {
        std::ostringstream text;
        text << "non-sequential packets,no recovery frame,first=" << first << ",last=" << last;
        logComposed(kLogWarning, "RTPScatterDataSink", "maybeInjectRecoveryPacket", text.str());
        mRecoveryGroup.clear();
        return;
    }
    std::shared_ptr<Chunk::Data> parity = RTPRecoveryUtil::recoveryPacket(mRecoveryGroup);
    qzf::tagData(parity, cid(), typeId());
    if (std::shared_ptr<RTPPacket> packet = RTPPacket::overlay(parity->buffer, parity->size, false)) {
        packet->transmitIndex(mBaseTransmitIndex + mCurrentColumn * mDepth +
                              uint32_t(mColumnLists[mCurrentColumn].size()));
    }
    const Chunk &lastChunk = mRecoveryGroup.back();
    // process has already moved on to the next column, so with several columns the parity does not
    // share one with the last data packet. lastChunk refers into the group, which may be cleared
    // only after this.
    mColumnLists[mCurrentColumn].push_back(
        Chunk(parity, lastChunk.timestamp, lastChunk.hasFormat, lastChunk.format, false, nullptr));
    mRecoveryGroup.clear();
    maybeDrainColumn();
    sendDelayedPacket();
}

void RTPScatterDataSink::eos() {
    // With depth 0 each column counts as full, so one round over the columns moves all held chunks
    // to the delay queue.
    mDepth = 0;
    for (uint32_t i = 0; i < mColumns; ++i) maybeDrainColumn();
    while (!mDelayQueue.empty()) sendDelayedPacket();
    // An incomplete group ends without a parity packet.
    mRecoveryGroup.clear();
    pushEos();
}

}  // namespace Oxad
