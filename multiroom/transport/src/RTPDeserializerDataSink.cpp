/*
 * Turns encrypted packets into audio chunks, one per fragment group. Each packet is given the key
 * that fits its place around a sequence number wrap, decrypted and held; formats other than E-AC-3
 * go out packet by packet, while E-AC-3 fragments wait for the marked one that ends their group.
 * Lost packets are counted as dummy fragments, and a full group of them goes out as one empty
 * chunk. The state is kept without a lock, so chunks must arrive one at a time.
 */
#include "oxad/RTPDeserializerDataSink.h"

#include "oxad/CommonUtil.h"
#include "oxad/EngineConstants.h"
#include "oxad/Log.h"

namespace Oxad {
namespace {
constexpr uint16_t kGraceLow = 20;        // the first numbers after the wrap
constexpr uint16_t kGraceHigh = 65515;    // the last numbers before it
constexpr size_t kRecentNumbers = 3;
constexpr uint32_t kFragmentHeaderSize = 2;
constexpr const char *kSource = "RTPDeserializerDataSink";
}  // namespace

RTPDeserializerDataSink::RTPDeserializerDataSink(RTPPayloadFormat format, std::shared_ptr<AudioPipeline::Fork> fork)
    : mFormat(format), mFork(std::move(fork)) {
    // Until the first rotation the previous key equals the current one.
    if (mFork) mPreviousKey = mFork->currentCryptoData();
    mDimensions["PayloadFormat"] = CommonUtil::toString(format);
}

RTPDeserializerDataSink::~RTPDeserializerDataSink() { disconnectAll(); }

const void *RTPDeserializerDataSink::typeId() const { return &constants::kKindRTPDeserializer; }

bool RTPDeserializerDataSink::canEnterGracePeriod(uint16_t s) const {
    if (s > kGraceLow) return false;
    // Too short a history can't contradict the wrap. Otherwise all recent numbers must lie just
    // before it: 65533, 65534, 65535 followed by 0 passes.
    if (mRecentSequenceNumbers.size() <= 2) return true;
    for (uint16_t recent : mRecentSequenceNumbers) {
        if (recent < kGraceHigh) return false;
    }
    return true;
}

bool RTPDeserializerDataSink::canLeaveGracePeriod(uint16_t s) const {
    // Leaving needs three recent numbers clear of both edges, such as 21, 22, 23 before 24, so one
    // stray packet doesn't end the period.
    if (s <= kGraceLow || mRecentSequenceNumbers.size() < kRecentNumbers) return false;
    for (uint16_t recent : mRecentSequenceNumbers) {
        if (recent <= kGraceLow || recent >= kGraceHigh) return false;
    }
    return true;
}

void RTPDeserializerDataSink::recordMetric(const std::string &name) {
    OSInterface *osi = Vp::mosi;
    if (!osi) return;
    const bool suffix = mFork && mFork->clientId() != ClientId::ZELT;
    osi->recordCounterMetric("oxad", kSource, suffix ? name + "_QRN" : name, 1, mDimensions,
                             metrics::kEmptyTaviraMetricId);
}

void RTPDeserializerDataSink::onLostPacket(int64_t timestamp) {
    // A group with a gap can't be joined, so the fragments held turn into dummies too. With 3
    // expected, 1 held and 1 lost make 2; the marked third one then completes the count and a
    // single empty chunk goes out.
    ++mDummyFragments;
    if (!mFragments.empty()) {
        mDummyFragments = uint8_t(mDummyFragments + mFragments.size());
        mFragments.clear();
        if (mExpectedFragments != 0 && mDummyFragments >= mExpectedFragments) recordMetric("TaintedFragmentGroup");
    }
    maybePushDummyChunks(uint64_t(timestamp));
}

bool RTPDeserializerDataSink::selectKey(uint16_t s, CryptoKeyData &key) {
    // A stream that starts at a low number begins inside the grace period, so its first packets
    // don't trigger a rotation.
    if (!mGracePeriodInitialised) {
        mGracePeriodInitialised = true;
        mInGracePeriod = s <= kGraceLow;
    }
    if (mInGracePeriod) {
        if (s >= kGraceHigh) {
            key = mPreviousKey;  // a late packet from before the wrap
        } else if (canLeaveGracePeriod(s)) {
            mInGracePeriod = false;
        }
    } else if (s <= kGraceLow && canEnterGracePeriod(s)) {
        // Keys change once per wrap: mInGracePeriod keeps the following low numbers from rotating
        // again. On failure nothing is remembered, so the next low number may try again.
        if (!mFork || !mFork->rotateCryptoKeyData(false)) {
            OXAD_LOG(kLogError, "RTPDeserializerDataSink:process:pipelineId=%d, Cannot rotate decryption key.", cid());
            return false;
        }
        mInGracePeriod = true;
        // key still holds the copy taken before the rotation, so it has to be saved before it is
        // replaced.
        mPreviousKey = key;
        key = mFork->currentCryptoData();
    }
    mRecentSequenceNumbers.push_back(s);
    if (mRecentSequenceNumbers.size() > kRecentNumbers) mRecentSequenceNumbers.pop_front();
    return true;
}

void RTPDeserializerDataSink::process(Chunk chunk) {
    if (chunk.empty()) {
        onLostPacket(chunk.timestamp);
        return;
    }
    // Not a packet at all: nothing to decrypt or join.
    if (!RTPPacket::isValidLength(chunk.data->buffer, chunk.data->size)) {
        recordMetric("UndersizePacket");
        return;
    }
    std::shared_ptr<RTPPacket> packet = RTPPacket::copy(chunk.data->buffer, chunk.data->size, true);
    // Added before it is known to be usable, so each failure exit below has to take it out again.
    mFragments.push_back(packet);
    const uint16_t s = packet->sequenceNumber();
    CryptoKeyData key = mFork ? mFork->currentCryptoData() : CryptoKeyData();
    if (!selectKey(s, key)) {
        mFragments.pop_back();
        return;
    }
    if (!packet->decryptAES_GCM(key)) {
        OXAD_LOG(kLogWarning, "RTPDeserializerDataSink:process:pipelineId=%d, Decryption failed, seqNum=%u, size=%zu",
                 cid(), unsigned(s), size_t(chunk.data->size));
        mFragments.pop_back();
        recordMetric("PacketDecryptFailure");
        return;
    }
    if (mExpectedFragments == 0) {
        findNumberOfFragments();
        // Losses counted before the group size was known can only now be turned into empty chunks,
        // ahead of this packet's audio.
        maybePushDummyChunks(uint64_t(chunk.timestamp));
        if (mExpectedFragments == 0) {
            OXAD_LOG(kLogWarning, "RTPDeserializerDataSink:process:pipelineId=%d, Packet claiming frag group size 0",
                     cid());
            mFragments.clear();
            recordMetric("FragmentGroupSizeZero");
            return;
        }
    }
    const uint64_t timestamp = packet->timestamp();
    if (mFormat != RTPPayloadFormat::EAC3) {
        // One packet is one chunk here, and the list is emptied each time, so the front is the
        // packet just added.
        const std::shared_ptr<RTPPacket> &first = mFragments.front();
        push(Chunk(Chunk::copyOf(first->payload(), first->payloadSize()), int64_t(timestamp), false,
                   OutputAudioFormat(), false, nullptr));
        mFragments.clear();
        return;
    }
    if (packet->payloadSize() < kFragmentHeaderSize) {
        OXAD_LOG(kLogWarning, "RTPDeserializerDataSink:process:pipelineId=%d, Missing E-AC-3 payload header", cid());
        mFragments.pop_back();
        recordMetric("UndersizePacket");
        return;
    }
    if (packet->marker()) onMarkedFragment(timestamp);
}

void RTPDeserializerDataSink::onMarkedFragment(uint64_t timestamp) {
    const size_t held = mFragments.size();
    const uint8_t expected = mExpectedFragments;
    // Enough real fragments are here, so leftover dummies belong to an earlier group and are
    // forgotten.
    if (mDummyFragments > 0 && held >= expected) mDummyFragments = 0;
    if (mDummyFragments > 0) {
        OXAD_LOG(kLogInfo,
                 "RTPDeserializerDataSink:process:pipelineId=%d, Incomplete fragment group: %zu real, %u dummy, %u "
                 "expected",
                 cid(), held, unsigned(mDummyFragments), unsigned(expected));
        mDummyFragments = uint8_t(mDummyFragments + held);
        maybePushDummyChunks(timestamp);
        mFragments.clear();
        recordMetric("TaintedFragmentGroup");
        return;
    }
    if (held < expected) {
        OXAD_LOG(kLogWarning,
                 "RTPDeserializerDataSink:process:pipelineId=%d, Missing fragments: %zu real, %u dummy, %u expected",
                 cid(), held, unsigned(mDummyFragments), unsigned(expected));
        // mDummyFragments is 0 at this point, so the whole group becomes exactly one empty chunk.
        mDummyFragments = uint8_t(mDummyFragments + expected);
        maybePushDummyChunks(timestamp);
        mFragments.clear();
        recordMetric("IncompleteFragmentGroup");
        return;
    }
    // The marked fragment is the last of its group, so the surplus is taken off the old end.
    if (held > expected) {
        OXAD_LOG(kLogWarning,
                 "RTPDeserializerDataSink:process:pipelineId=%d, Excess fragments: %zu real, %u dummy, %u expected",
                 cid(), held, unsigned(mDummyFragments), unsigned(expected));
        while (mFragments.size() > expected) mFragments.pop_front();
        recordMetric("ExcessFragmentGroup");
    }
    std::vector<uint8_t> frame;
    // Counts back from the marked fragment, modulo 65536: last 1 with 3 expected starts at 65535,
    // then 0 and 1.
    uint16_t expectedSequence = uint16_t(mFragments.back()->sequenceNumber() - expected + 1);
    while (!mFragments.empty()) {
        const std::shared_ptr<RTPPacket> &fragment = mFragments.front();
        if (fragment->sequenceNumber() != expectedSequence || fragment->timestamp() != timestamp) {
            OXAD_LOG(kLogInfo,
                     "RTPDeserializerDataSink:process:pipelineId=%d, Unexpected fragment: seq %u ts %llu, expected seq "
                     "%u ts %llu",
                     cid(), unsigned(fragment->sequenceNumber()), (unsigned long long)fragment->timestamp(),
                     unsigned(expectedSequence), (unsigned long long)timestamp);
            mFragments.clear();
            recordMetric("InconsistentFragmentGroup");
            return;
        }
        // Both header bytes are stripped from each fragment; process has already turned away
        // payloads shorter than that.
        frame.insert(frame.end(), fragment->payload() + kFragmentHeaderSize,
                     fragment->payload() + fragment->payloadSize());
        mFragments.pop_front();
        ++expectedSequence;
    }
    push(Chunk(Chunk::copyOf(frame.data(), uint32_t(frame.size())), int64_t(timestamp), false, OutputAudioFormat(),
               false, nullptr));
}

void RTPDeserializerDataSink::findNumberOfFragments() {
    if (mExpectedFragments != 0 || mFragments.empty()) return;
    const std::shared_ptr<RTPPacket> &newest = mFragments.back();
    uint8_t count = 1;
    if (mFormat == RTPPayloadFormat::EAC3) {
        if (newest->payloadSize() < kFragmentHeaderSize) return;
        const uint8_t *header = newest->payload();
        // The lowest bit of the first header byte says that the second holds the group size;
        // otherwise the packet is a group of its own.
        count = (header[0] & 1) ? header[1] : 1;
    }
    if (count != mExpectedFragments) {
        OXAD_LOG(kLogInfo,
                 "RTPDeserializerDataSink:findNumberOfFragments:pipelineId=%d, updated expected fragment count: %u",
                 cid(), unsigned(count));
        mExpectedFragments = count;
        mDimensions["FragmentationGroupSize"] = std::to_string(count);
    }
    if (mSamplesPerPacket == 0 && count != 0) {
        // Estimates timestamp units per group, not per packet, from a single packet. Sequence 5
        // with groups of 3 is group 1; a timestamp of 3072 gives 3072 / 2 = 1536.
        mSamplesPerPacket = newest->timestamp() / (uint64_t(newest->sequenceNumber() / count) + 1);
        OXAD_LOG(kLogInfo, "%s",
                 ("id=" + std::to_string(cid()) + ",forkId=" + std::to_string(mFork ? mFork->forkId() : 0) +
                  ",samplesPerPacket=" + std::to_string(mSamplesPerPacket))
                     .c_str());
    }
}

void RTPDeserializerDataSink::maybePushDummyChunks(uint64_t timestamp) {
    if (mExpectedFragments == 0) return;
    const bool pending = mDummyFragments > 0;
    int pushed = 0;
    // Only whole groups go out and the rest waits: 7 dummies with groups of 3 give two chunks,
    // spaced by mSamplesPerPacket, and leave 1.
    while (mDummyFragments >= mExpectedFragments) {
        mDummyFragments = uint8_t(mDummyFragments - mExpectedFragments);
        push(Chunk(nullptr, int64_t(timestamp), false, OutputAudioFormat(), false, nullptr));
        timestamp += mSamplesPerPacket;
        ++pushed;
    }
    if (pending) {
        OXAD_LOG(kLogInfo,
                 "RTPDeserializerDataSink:maybePushDummyChunks:pipelineId=%d, pushed %d dummy chunks, %d dummy "
                 "fragments remaining",
                 cid(), pushed, int(mDummyFragments));
    }
}

}  // namespace Oxad
