/*
 * Puts packets back in sequence order in a fixed ring, rebuilds missing ones from recovery packets
 * and pushes them on without gaps in the numbering. A missing packet is given up when a newer one
 * forces the window forward or when the timer finds its play time too close; an empty chunk then
 * takes its place. Closing pushes out what is still held, sends end of stream and reports the last
 * counters. State is guarded by mMutex, which methods take again while their caller holds it, so
 * it must allow re-entry by the same thread.
 */
#include "oxad/RTPJitterBuffer.h"

#include <algorithm>
#include <limits>
#include <sstream>

#include "oxad/CommonUtil.h"
#include "oxad/EngineConstants.h"
#include "oxad/Log.h"
#include "oxad/RTPPacket.h"
#include "oxad/RTPScatterDataSink.h"
#include "oxad/Timer.h"

namespace Oxad {
namespace {
constexpr const char *kClass = "RTPJitterBuffer";
constexpr uint32_t kDefaultSampleRate = 48000;
constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSecond = 1000000000;
// A missing packet is given up this long before it would have to play, which leaves the later
// stages time to cover the gap.
constexpr int64_t kPlayoutLeadMs = 300;
constexpr int64_t kMinimumDelayMs = 1;
constexpr int64_t kLongestDelayMs = 3600LL * 1000;
constexpr uint64_t kTooMuchSilenceNs = 31ULL * kNsPerSecond;
constexpr auto kReportPeriod = std::chrono::seconds(300);
constexpr uint32_t kBurstSizesNamed = 9;
constexpr uint32_t kFragmentHeaderSize = 2;

// Sums and differences of clock values that bogus packet timestamps may
// push past the range: they stop at its ends.
int64_t saturated(int64_t a, int64_t b) {
    int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // A sum can only overflow when both operands have the same sign, so the sign of b alone tells
    // which end was passed.
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t saturatedDifference(int64_t a, int64_t b) {
    int64_t difference;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// A duration from unsigned arithmetic that may have wrapped, as signed
// nanoseconds without overflow.
int64_t asSigned(uint64_t value) {
    return value > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                 : int64_t(value);
}

int64_t commonNowNs() {
    OSInterface *osi = Vp::mosi;
    return osi ? osi->currentCommonTimeNs() : 0;
}

void logComposed(int level, const char *operation, const std::string &text) {
    OXAD_LOG(level, "%s", (std::string(kClass) + ":" + operation + ":" + text).c_str());
}

// Ascending numbers with runs written first-last: "5,7-9".
std::string rangesOf(const std::vector<uint16_t> &numbers) {
    std::ostringstream out;
    for (size_t i = 0; i < numbers.size();) {
        size_t j = i;
        while (j + 1 < numbers.size() && uint16_t(numbers[j] + 1) == numbers[j + 1]) ++j;
        if (i > 0) out << ",";
        out << numbers[i];
        if (j > i) out << "-" << numbers[j];
        i = j + 1;
    }
    return out.str();
}
}  // namespace

// The window covers mSlots sequence numbers modulo 65536: a first number of 65530 with 10 slots
// ends at 3. mWindowEnd and mBuffer are built from mSlots, so the class must declare mSlots before
// them.
RTPJitterBuffer::RTPJitterBuffer(std::shared_ptr<AudioPipeline::Fork> fork, RTPPayloadFormat format,
                                 uint16_t firstSequenceNumber, uint64_t referenceTimestamp, uint16_t slots,
                                 uint32_t ssrc)
    : mSsrc(ssrc),
      mFormat(format),
      mSlots(slots == 0 ? 1 : slots),
      mReferenceTimestamp(referenceTimestamp),
      mRecoveryCursor(firstSequenceNumber),
      mWindowStart(firstSequenceNumber),
      mWindowEnd(uint16_t(firstSequenceNumber + mSlots - 1)),
      mBuffer(mSlots),
      mFork(std::move(fork)),
      mNextSequenceNumber(firstSequenceNumber),
      mLastReportTime(std::chrono::steady_clock::now()) {
    if (mFork) {
        mPipelineId = mFork->id();
        mForkId = mFork->forkId();
    }
    if (std::shared_ptr<TimerManager> timers = Vp::get(Vp::mtm)) mTimer = timers->newSteadyTimer(TimerType::HighPrio);
    mDimensions["PayloadFormat"] = CommonUtil::toString(format);
    mDimensions["streamId"] = std::to_string(ssrc);
}

RTPJitterBuffer::~RTPJitterBuffer() {
    disconnectAll();
    if (!mTimer) return;
    if (mTimerCallbackThread.load() == std::this_thread::get_id()) {
        // Going from inside its own callback: the queue drops the wait.
        mTimer->cancel();
    } else {
        mTimer->invalidate();
    }
}

const void *RTPJitterBuffer::typeId() const { return &constants::kKindRTPJitterBuffer; }

std::string RTPJitterBuffer::metricName(const std::string &name) const {
    const bool suffix = mFork && mFork->clientId() != ClientId::ZELT;
    return suffix ? name + "_QRN" : name;
}

// Takes the dimensions by value, so the average size added here stays out of mDimensions.
void RTPJitterBuffer::recordCounter(const std::string &name, int count,
                                    std::map<std::string, std::string> dimensions) {
    // Dimensions that change with every packet are written when they are
    // recorded.
    if (mPacketsReceived > 0) dimensions["PacketAverageSize"] = std::to_string(mBytesReceived / mPacketsReceived);
    if (OSInterface *osi = Vp::mosi) {
        osi->recordCounterMetric("oxad", kClass, metricName(name), count, dimensions, metrics::kEmptyTaviraMetricId);
    }
}

// Looked up on first need and then kept. A rate of 0 is not kept but asked for again next time, so
// callers have to check for 0 before dividing.
uint32_t RTPJitterBuffer::sampleRate() {
    if (mSampleRate == 0) mSampleRate = mFork ? mFork->sampleRateHz() : kDefaultSampleRate;
    return mSampleRate;
}

int RTPJitterBuffer::seqNumToBufferIndex(uint16_t s) const {
    // The distance is taken modulo 65536, so numbers before the window become large and fail the
    // same test as those beyond it. With 8 slots, window start 65534 and start index 6, number 1
    // has distance 3 and lands in slot 1.
    const uint16_t distance = uint16_t(s - mWindowStart);
    if (distance > mSlots - 1) return -1;
    return int((distance + mStartIndex) % mSlots);
}

RTPJitterBuffer::Groups::iterator RTPJitterBuffer::recoveryGroup(uint16_t s) {
    // An even number and the odd one after it form a pair: 10 and 11 share key 5. A new group is
    // made only if the pair isn't already behind the recovery cursor; otherwise the caller gets
    // end().
    const uint16_t key = uint16_t(s / 2);
    auto it = mGroups.find(key);
    if (it != mGroups.end()) return it;
    bool wanted;
    // When the window spans the wrap, both sides are shifted by mSlots so that they compare in
    // order. With 8 slots, window 65532 to 3 and cursor 65533, number 1 gives 9 / 2 = 4 against 5
    // / 2 = 2 and is wanted; unshifted, 0 against 32766 would fail.
    if (mWindowEnd < mWindowStart) {
        wanted = uint16_t(s + mSlots) / 2 >= uint16_t(mRecoveryCursor + mSlots) / 2;
    } else {
        wanted = key >= mRecoveryCursor / 2;
    }
    if (!wanted) return mGroups.end();
    return mGroups.emplace(key, RecoveryGroup()).first;
}

uint16_t RTPJitterBuffer::windowIncrement(uint16_t s) const {
    uint16_t end = mWindowEnd;
    uint16_t x = s;
    if (mWindowEnd < mWindowStart) {
        end = uint16_t(end + mSlots);
        x = uint16_t(x + mSlots);
    }
    // Within this distance of the wrap a number on the other side is taken as a neighbour, not as
    // a far jump.
    const uint32_t band = 2u * mSlots;
    if (x <= end) {
        // The window ends just below 65536 and the number lies just after the wrap: with 8 slots,
        // end 65531 and number 2 the window has to move by 7. Other numbers up to the end are
        // inside the window or late and move nothing.
        if (end > 65535u - band && x < band) return uint16_t(x - end);
        return 0;
    }
    // The reverse case: a packet from before the wrap is late, not far ahead, and must not drag
    // the window along.
    if (end < band && x > 65535u - band) return 0;
    return uint16_t(x - end);
}

void RTPJitterBuffer::advanceCircularBuffer() {
    // Retires the oldest slot. The slot is reused for the new window end, so it has to be emptied
    // before the bounds move on.
    mBuffer[mStartIndex].reset();
    mStartIndex = (mStartIndex + 1) % mSlots;
    ++mWindowStart;
    ++mWindowEnd;
}

unsigned RTPJitterBuffer::pushContiguousChunks() {
    unsigned advances = 0;
    // Pushed packets stay in their slots until the read index has gone right round to the start
    // index; only then does the window move. That way duplicates are still recognised. The loop
    // holds its own reference, so the data outlives the reset of its slot.
    while (std::shared_ptr<Chunk::Data> data = mBuffer[mReadIndex]) {
        const uint64_t timestamp = RTPPacket::timestamp(data->buffer, data->size);
        mLastPushedTimestamp = timestamp;
        mLastPushedSequenceNumber = mNextSequenceNumber;
        ++mNextSequenceNumber;
        ++mPeriodPushed;
        mEvictionTimerDisabled = false;
        // Once the odd number of a pair has gone out, neither half can need rebuilding, so the
        // group is dropped.
        if (mRecoveryCursor % 2 == 1) mGroups.erase(uint16_t(mRecoveryCursor / 2));
        ++mRecoveryCursor;
        mReadIndex = (mReadIndex + 1) % mSlots;
        if (mReadIndex == mStartIndex) {
            advanceCircularBuffer();
            ++advances;
        }
        // Pushed after the indices and counters have moved, so the receiver meets a buffer that is
        // already past this packet.
        push(Chunk(data, int64_t(timestamp), false, OutputAudioFormat(), false, nullptr));
    }
    maybeReportAggregatedMetrics(false);
    return advances;
}

void RTPJitterBuffer::forceOutChunks(unsigned count, const std::string &reason, bool closing) {
    // count is a number of window steps, not of chunks. Take 4 slots, window 10 to 13, 10 pushed,
    // 11 missing and 12 held: when 15 arrives, two steps are needed. The first only retires 10;
    // the second gives up 11 with an empty chunk, after which 12 follows.
    unsigned advanced = pushContiguousChunks();
    std::vector<uint16_t> dropped;
    while (advanced < count) {
        if (mReadIndex == mStartIndex) {
            // The packet for windowStart is missing; all before it are out.
            mReadIndex = (mReadIndex + 1) % mSlots;
            // When closing, gaps are skipped without empty chunks or loss counts, and only packets
            // really held go out.
            if (!closing) {
                // Stays at 1 when there is nothing to estimate a time from.
                uint64_t timestamp = 1;
                const uint32_t group = mFragmentationGroupSize;
                if (mClosePending && mCloseSequenceNumber == mWindowStart) {
                    timestamp = mCloseTimestamp;
                    OXAD_LOG(kLogInfo, "RTPJitterBuffer:forceOutChunks:last packet lost, setting timestamp to %llu",
                             (unsigned long long)timestamp);
                } else if (mTimestampAdvancePerGroup != 0 && mNextSequenceNumber != 0 &&
                           mLastPushedSequenceNumber != 0 && group != 0) {
                    // Counts whole groups since the last packet pushed. With groups of 3, last
                    // pushed 7 and next 10, that is 3 - 2 = 1 group, so one advance is added.
                    timestamp = mLastPushedTimestamp +
                                uint64_t(mTimestampAdvancePerGroup) *
                                    (mNextSequenceNumber / group - mLastPushedSequenceNumber / group);
                }
                ++mPacketsDropped;
                ++mPeriodLost;
                dropped.push_back(mWindowStart);
                // Nothing has arrived yet, so the loss is also counted as one at the start.
                if (mPacketsReceived == 0) {
                    ++mPacketsDroppedAtStart;
                    ++mPeriodLostAtStart;
                }
                push(Chunk(nullptr, int64_t(timestamp), false, OutputAudioFormat(), false, nullptr));
            }
            ++mNextSequenceNumber;
            ++mPeriodPushed;
            if (mWindowStart % 2 == 1) mGroups.erase(uint16_t(mWindowStart / 2));
        }
        // The cursor stands here only if this number was just given up; for a packet already
        // pushed it has moved on.
        if (mRecoveryCursor == mWindowStart) ++mRecoveryCursor;
        advanceCircularBuffer();
        advanced += 1 + pushContiguousChunks();
    }
    maybeReportAggregatedMetrics(false);
    if (!dropped.empty()) {
        // Sorting is for the log only; across the wrap 65535 and 0 print as "0,65535".
        std::sort(dropped.begin(), dropped.end());
        OXAD_LOG(kLogInfo,
                 "RTPJitterBuffer:forceOutChunks:packetsDropped = %s, minChunksToPush = %zu, reason = %s, "
                 "bounds=[%u,%u], id=%u, forkId=%u",
                 rangesOf(dropped).c_str(), size_t(count), reason.c_str(), unsigned(mWindowStart),
                 unsigned(mWindowEnd), mPipelineId, mForkId);
    }
}

void RTPJitterBuffer::recoverPacket(const std::shared_ptr<Chunk::Data> &recovery,
                                    const std::shared_ptr<Chunk::Data> &primary, int slot, uint16_t expected) {
    std::shared_ptr<Chunk::Data> rebuilt = RTPRecoveryUtil::recoverFrom(recovery, {primary});
    qzf::tagData(rebuilt, cid(), typeId());
    const uint16_t primarySequence = RTPPacket::sequenceNumber(primary->buffer, primary->size);
    if (!rebuilt || !RTPPacket::isValidLength(rebuilt->buffer, rebuilt->size)) {
        OXAD_LOG(kLogWarning,
                 "RTPJitterBuffer:recoverPacket:Failed recovery of packet %u with primary packet %u size %zu and "
                 "recovery packet %u size %zu",
                 unsigned(expected), unsigned(primarySequence), size_t(primary->size),
                 unsigned(RTPPacket::sequenceNumber(recovery->buffer, recovery->size)), size_t(recovery->size));
        return;
    }
    const uint16_t sequence = RTPPacket::sequenceNumber(rebuilt->buffer, rebuilt->size);
    // The sequence number comes out of the rebuilt bytes themselves, so a mismatch shows that the
    // recovery packet and the primary didn't belong together.
    if (sequence != expected) {
        OXAD_LOG(kLogWarning, "RTPJitterBuffer:recoverPacket:Recovered packet with unexpected seq=%u,expected=%u",
                 unsigned(sequence), unsigned(expected));
        return;
    }
    if (mBuffer[slot]) return;
    mBuffer[slot] = rebuilt;
    // Remembered so that process can take the recovery back out of the count if the original still
    // turns up.
    mRecovered.insert(sequence);
    ++mPeriodRecovered;
    OXAD_LOG(kLogDetail,
             "RTPJitterBuffer:recoverPacket:Recovered packet %u size %zu with primary packet %u size %zu recovery "
             "packet size %zu",
             unsigned(sequence), size_t(rebuilt->size), unsigned(primarySequence), size_t(primary->size),
             size_t(recovery->size));
}

void RTPJitterBuffer::maybeRecoverPacket(Groups::iterator group) {
    RecoveryGroup &g = group->second;
    // Rebuilding takes the recovery packet and one of the pair. Until both are here the group
    // stays as it is and waits.
    if (!g.recovery || (!g.even && !g.odd)) return;
    const uint16_t even = uint16_t(group->first * 2);
    const uint16_t odd = uint16_t(even + 1);
    const int evenSlot = seqNumToBufferIndex(even);
    const int oddSlot = seqNumToBufferIndex(odd);
    if (!(evenSlot < 0 && oddSlot < 0) && !(g.even && g.odd)) {
        if (g.even && oddSlot >= 0) {
            recoverPacket(g.recovery, g.even, oddSlot, odd);
        } else if (g.odd && evenSlot >= 0) {
            recoverPacket(g.recovery, g.odd, evenSlot, even);
        }
    }
    // The group is used up whatever came of it. It must be erased before the push, which may erase
    // the same key and leave this iterator dangling; callers must not use it afterwards either.
    mGroups.erase(group);
    pushContiguousChunks();
}

void RTPJitterBuffer::learnFragmentationGroupSize(const uint8_t *bytes, uint32_t length) {
    if (mFragmentationGroupSize != 0) return;
    uint8_t size = 1;
    if (mFormat == RTPPayloadFormat::EAC3) {
        size = 0;
        std::shared_ptr<RTPPacket> packet = RTPPacket::copy(bytes, length, true);
        // The size sits in the encrypted payload, so a copy is decrypted here and the held chunk
        // goes on unchanged. If this fails the size stays 0 and the next packet tries again.
        if (packet && mFork && packet->decryptAES_GCM(mFork->currentCryptoData()) &&
            packet->payloadSize() >= kFragmentHeaderSize) {
            const uint8_t *header = packet->payload();
            size = (header[0] & 1) ? header[1] : 1;
        }
    }
    mFragmentationGroupSize = size;
    mDimensions["FragmentationGroupSize"] = std::to_string(size);
}

void RTPJitterBuffer::learnPacketDuration(uint16_t s, uint64_t timestamp) {
    const uint32_t group = mFragmentationGroupSize;
    if (mPacketDurationNs != 0 || group == 0) return;
    // Zero in both fields means that no reference is set yet. A lower sequence number replaces the
    // reference, so the difference below can't be negative.
    if ((mReferenceSequenceNumber == 0 && mReferenceMediaTimestamp == 0) || s < mReferenceSequenceNumber) {
        mReferenceSequenceNumber = s;
        mReferenceMediaTimestamp = timestamp;
        return;
    }
    // Packets of the same group tell nothing about its length. With groups of 1, 10 at 10240 and
    // 12 at 12288 give an advance of 1024, which at 48000 Hz is 21333333 ns.
    const int64_t groups = int64_t(s / group) - int64_t(mReferenceSequenceNumber / group);
    if (groups == 0) return;
    const int64_t advance = int64_t(timestamp - mReferenceMediaTimestamp) / groups;
    const uint32_t rate = mFork ? mFork->sampleRateHz() : kDefaultSampleRate;
    // Timestamps that stand still or run backwards teach nothing; a later packet gets another
    // chance.
    if (advance <= 0 || rate == 0) return;
    mTimestampAdvancePerGroup = advance;
    mPacketDurationNs = uint64_t(advance) * uint64_t(kNsPerSecond) / rate;
    logComposed(kLogInfo, "process", "audio packet duration=" + std::to_string(mPacketDurationNs) + " ns");
}

void RTPJitterBuffer::checkLatePacket(uint64_t timestamp) {
    if (mEvictionTimerDisabled || timestamp <= mLastPushedTimestamp || !mFork) return;
    const uint32_t rate = sampleRate();
    const int64_t playAt = mFork->lastPlayAtTime();
    if (rate == 0 || playAt <= 0) return;
    // Timestamp units past the reference become nanoseconds after the fork's last play time: 96000
    // units at 48000 Hz are 2 seconds.
    const int64_t playTime =
        saturated(playAt, asSigned((timestamp - mReferenceTimestamp) * uint64_t(kNsPerSecond) / rate));
    const int64_t now = commonNowNs();
    // Its place was given up although it was still more than the lead time away from playing.
    // Giving up by timer then stops until pushContiguousChunks gets a real packet out.
    if (saturatedDifference(playTime, now) > kPlayoutLeadMs * kNsPerMs) {
        OXAD_LOG(kLogWarning,
                 "RTPJitterBuffer:process:dropped playable packet (playAtNs:%lld, current:%lld); disabling eviction "
                 "timer until next valid packet",
                 (long long)playTime, (long long)now);
        mEvictionTimerDisabled = true;
    }
}

void RTPJitterBuffer::process(Chunk chunk) {
    // Tested without the lock to get out early, and again under it because the buffer may close
    // while this thread waits.
    if (mClosed) return;
    auto lock = TrackedLock(mMutex, kClass, "process");
    if (mClosed || !chunk.data) return;
    uint8_t *bytes = chunk.data->buffer;
    const uint32_t length = chunk.data->size;
    std::shared_ptr<RTPPacket> packet = RTPPacket::overlay(bytes, length, true);
    // Not a packet: dropped before anything is counted.
    if (!packet) return;
    const uint16_t s = packet->sequenceNumber();
    const uint64_t timestamp = packet->timestamp();
    if (packet->isTransmitIndexSupported()) {
        const uint32_t index = packet->transmitIndex();
        // A jump in the transmit index counts as one burst by its length: from 7 to 10 is a burst
        // of 2. Recovery packets pass through here too, so their losses are included.
        if (mPacketsReceived > 0 && index > mLastTransmitIndex + 1) ++mLossBursts[index - mLastTransmitIndex - 1];
        mLastTransmitIndex = index;
    }
    // The window moves first, so that a packet beyond its end finds a slot further down.
    const uint16_t increment = windowIncrement(s);
    if (increment > 0) forceOutChunks(increment, "window", false);
    // Looked up only after the window has moved, because moving it erases groups and would
    // invalidate the iterator.
    auto group = recoveryGroup(s);

    // Recovery packets carry the complement of the stream's SSRC. They take no slot of their own,
    // aren't counted as received and don't re-arm the timer.
    if (packet->ssrcIdentifier() == ~mSsrc) {
        if (group != mGroups.end()) {
            group->second.recovery = chunk.data;
            maybeRecoverPacket(group);
        }
        return;
    }

    learnFragmentationGroupSize(bytes, length);
    learnPacketDuration(s, timestamp);
    const int slot = seqNumToBufferIndex(s);
    if (slot < 0) {
        OXAD_LOG(kLogWarning,
                 "RTPJitterBuffer:process:Sequence number of packet (%u) outside of jitter buffer bounds [%u,%u], "
                 "id=%u, forkId=%u",
                 unsigned(s), unsigned(mWindowStart), unsigned(mWindowEnd), mPipelineId, mForkId);
        ++mPeriodTooLate;
        checkLatePacket(timestamp);
    } else if (!mBuffer[slot]) {
        // Only an empty slot is filled, so a duplicate, or the original of a packet already
        // rebuilt, leaves the first copy in place.
        mBuffer[slot] = chunk.data;
    }
    // Even a packet without a slot joins its group, since it may still help to rebuild its
    // partner.
    if (group != mGroups.end()) {
        (s % 2 == 0 ? group->second.even : group->second.odd) = chunk.data;
        maybeRecoverPacket(group);
    }
    pushContiguousChunks();
    // The original came after all, so it no longer counts as recovered. The set and the count are
    // cleared together in the report, which keeps the count from going below zero.
    if (mRecovered.erase(s) > 0) {
        --mPeriodRecovered;
        OXAD_LOG(kLogDetail, "RTPJitterBuffer:process:removing recovered packet, packet = %u, id=%u, forkId=%u",
                 unsigned(s), mPipelineId, mForkId);
    }
    ++mPacketsReceived;
    mBytesReceived += length;
    maybeClose();
    resetTimer();
}

void RTPJitterBuffer::eos() {
    // Sequence number 0 counts as reached at once, so this closes without waiting for anything
    // more.
    if (!mClosed) closeAt(0, 0);
}

RTPJitterBuffer::Playout RTPJitterBuffer::playout() {
    Playout p;
    const uint32_t group = mFragmentationGroupSize;
    // Before a packet has gone out and the packet duration is known there is no point in time to
    // reckon from. The result then stays invalid and no new wait is armed, so gaps are left to the
    // moving window.
    if (mTimerStopped || mEvictionTimerDisabled || mClosed || !mFork || !mTimer || mPacketDurationNs == 0 ||
        group == 0 || mLastPushedTimestamp == 0) {
        return p;
    }
    const int64_t base = mFork->lastPlayAtTime() - mFork->offsetFromStartOfTrack() * kNsPerMs;
    if (base < 0) return p;
    // The stretch since the last real packet, in whole groups; resetTimer closes the buffer when
    // it grows too long.
    p.missedNs = uint64_t((mNextSequenceNumber - mLastPushedSequenceNumber) / group) * mPacketDurationNs;
    p.valid = true;
    const uint32_t rate = sampleRate();
    if (rate == 0) return p;
    const uint64_t groupsAhead = (mNextSequenceNumber / group - mLastPushedSequenceNumber / group);
    // Play time of the packet now due. At 48000 Hz, a last timestamp of 96000 and one group of
    // 21333333 ns more lie 2021 ms after base; with the clock at base, 1721 ms remain before the
    // 300 ms lead.
    const int64_t playTime =
        saturated(saturated(base, asSigned(mLastPushedTimestamp * uint64_t(kNsPerSecond) / rate)),
                  asSigned(groupsAhead * mPacketDurationNs));
    p.untilLeadMs = saturatedDifference(playTime, commonNowNs()) / kNsPerMs - kPlayoutLeadMs;
    p.timed = true;
    return p;
}

void RTPJitterBuffer::resetTimer() {
    auto lock = TrackedLock(mMutex, kClass, "resetTimer");
    const Playout p = playout();
    if (!p.valid) return;
    // So much audio is gone that going on makes no sense: the failure is reported to the fork and
    // the buffer closes at once instead of arming another wait.
    if (p.missedNs >= kTooMuchSilenceNs) {
        logComposed(kLogError, "resetTimer",
                    "missed " + std::to_string(p.missedNs / uint64_t(kNsPerSecond)) +
                        " seconds of audio, closing receiver, id=" + std::to_string(mFork->id()));
        mFork->reportTrackLocalFailures(metricName("TooMuchSilence"), "1");
        recordCounter("TooMuchSilence", 1, mDimensions);
        closeAt(0, 0);
        return;
    }
    if (!p.timed) return;
    int64_t delayMs = p.untilLeadMs;
    if (delayMs <= 0) delayMs = kMinimumDelayMs;
    // Only bogus timestamps lie further ahead; the timer is re-armed with
    // every packet anyway.
    if (delayMs > kLongestDelayMs) delayMs = kLongestDelayMs;
    const BootTimeClock::time_point expiry = BootTimeClock::now() + std::chrono::milliseconds(delayMs);
    // A wait that ends no later stays: when it ends it re-arms for the
    // packet then next, so a packet goes out at the same moment, without
    // two wake-ups of the timer thread for every packet that arrives.
    if (mTimerArmed && mArmedExpiry <= expiry) return;
    mTimerArmed = true;
    mArmedExpiry = expiry;
    // The wait remembers which packet it was armed for, so the callback can tell whether that one
    // has come meanwhile.
    const uint32_t armedFor = mNextSequenceNumber;
    // A weak pointer, so a pending wait doesn't keep the buffer alive; the lock holds it only
    // while the callback runs.
    std::weak_ptr<qzf::Receiver<Chunk>> weak = weak_from_this();
    mTimer->expiresAt(expiry);
    mTimer->asyncWait([weak, armedFor](TimerCallbackCode code) {
        if (code == TimerCallbackCode::Cancelled) return;
        std::shared_ptr<qzf::Receiver<Chunk>> owner = weak.lock();
        if (!owner) return;
        auto *self = static_cast<RTPJitterBuffer *>(owner.get());
        self->mTimerCallbackThread = std::this_thread::get_id();
        self->timerCallback(armedFor, code);
        self->mTimerCallbackThread = std::thread::id();
        // Dropped last: the buffer may go here, on the timer's thread.
    });
}

std::optional<BootTimeClock::time_point> RTPJitterBuffer::timerDue() const {
    auto lock = TrackedLock(mMutex, kClass, "timerDue");
    if (!mTimerArmed) return std::nullopt;
    return mArmedExpiry;
}

void RTPJitterBuffer::stopTimer() {
    auto lock = TrackedLock(mMutex, kClass, "stopTimer");
    if (mTimerStopped) return;
    // While this is set playout gives no valid result, so packets that still arrive can't arm the
    // timer again; resume lifts it.
    mTimerStopped = true;
    mTimerArmed = false;
    if (mTimer) mTimer->cancel();
}

void RTPJitterBuffer::timerCallback(uint32_t s, TimerCallbackCode code) {
    if (code == TimerCallbackCode::Cancelled) return;
    auto lock = TrackedLock(mMutex, kClass, "timerCallback");
    // Cleared first, or resetTimer would take the expired wait for a pending one and never arm a
    // new one.
    mTimerArmed = false;
    if (mClosePending && uint16_t(mNextSequenceNumber - 1) >= mCloseSequenceNumber) maybeClose();
    if (mTimerStopped) return;
    // A wait kept for a packet that came meanwhile stands for the one now
    // next: when that is due as well, it goes out now, as a wait of its own
    // would have let it.
    if (s != mNextSequenceNumber) {
        const Playout p = playout();
        if (p.valid && p.timed && p.missedNs < kTooMuchSilenceNs && p.untilLeadMs <= 0) s = mNextSequenceNumber;
    }
    // Still missing: it goes out.
    while (s == mNextSequenceNumber && !mClosed) forceOutChunks(1, "timer", false);
    resetTimer();
}

void RTPJitterBuffer::closeAt(uint16_t sequenceNumber, uint64_t timestamp) {
    OXAD_LOG(kLogInfo, "RTPJitterBuffer:closeAt:sequenceNumber %u, timestamp %llu, id=%u, forkId=%u",
             unsigned(sequenceNumber), (unsigned long long)timestamp, mPipelineId, mForkId);
    {
        auto lock = TrackedLock(mMutex, kClass, "closeAt");
        mCloseSequenceNumber = sequenceNumber;
        mCloseTimestamp = timestamp;
        mClosePending = true;
        logComposed(kLogInfo, "closeAt",
                    "Window [" + std::to_string(mWindowStart) + "," + std::to_string(mWindowEnd) +
                        "], lastPushed=" + std::to_string(uint32_t(mNextSequenceNumber - 1)));
        maybeClose();
    }
    // The exchange lets the fork hear of the completed fetch only once, however often closeAt is
    // called.
    if (!mFetchCompleteReported.exchange(true) && mFork) mFork->onFetchComplete(true);
}

void RTPJitterBuffer::maybeClose() {
    auto lock = TrackedLock(mMutex, kClass, "maybeClose");
    // With nothing passed yet, mNextSequenceNumber - 1 would wrap to 65535 and seem to have
    // reached the close number.
    if (!mClosePending || (mNextSequenceNumber == 0 && mCloseSequenceNumber != 0)) return;
    if (mClosed) {
        OXAD_LOG(kLogInfo, "RTPJitterBuffer:maybeClose:already closed, id=%u, forkId=%u", mPipelineId, mForkId);
        return;
    }
    const uint16_t lastPushed = uint16_t(mNextSequenceNumber - 1);
    std::ostringstream reason;
    bool close = false;
    if (lastPushed >= mCloseSequenceNumber) {
        reason << "closing by seqnum,id=" << mPipelineId << ",forkId=" << mForkId
               << ",closeAtSeqNum=" << mCloseSequenceNumber << ",lastPushedSeqNum=" << lastPushed;
        close = true;
    } else if (mFragmentationGroupSize != 0) {
        const uint32_t group = mFragmentationGroupSize;
        // The timestamp reached so far: that of the last real packet plus one advance for each
        // group given up since. This closes the track even if the close number isn't reached.
        const uint64_t reached =
            mLastPushedTimestamp + uint64_t((mNextSequenceNumber - 1) / group - mLastPushedSequenceNumber / group) *
                                       uint64_t(mTimestampAdvancePerGroup);
        if (reached >= mCloseTimestamp) {
            reason << "closing by timestamp,id=" << mPipelineId << ",forkId=" << mForkId
                   << ",closeAtTimestamp=" << mCloseTimestamp << ",lastPushedTimestamp=" << mLastPushedTimestamp;
            close = true;
        }
    }
    if (!close) return;
    logComposed(kLogInfo, "maybeClose", reason.str());
    logComposed(kLogInfo, "maybeClose",
                "Track ended, sending EOS,id=" + std::to_string(mPipelineId) + ",forkId=" + std::to_string(mForkId));
    // Set before the rest is pushed, so process turns new packets away and the timer loop ends.
    mClosed = true;
    stopTimer();
    // Moving the window by all its slots gets every held packet out. This has to come before the
    // end of stream, which must be the last thing the receiver sees.
    forceOutChunks(mSlots, "closing", true);
    pushEos();
    mGroups.clear();
    OXAD_LOG(kLogInfo, "RTPJitterBuffer:maybeClose:Dropped %zu of %zu packets (%zu at start), id=%u, forkId=%u",
             size_t(mPacketsDropped), size_t(mPacketsReceived + mPacketsDropped), size_t(mPacketsDroppedAtStart),
             mPipelineId, mForkId);
    maybeReportAggregatedMetrics(true);
}

void RTPJitterBuffer::maybeReportAggregatedMetrics(bool force) {
    // Also keeps the per-thousand figures below from dividing by zero; 3 lost of 1500 pushed gives
    // 2.
    if (mPeriodPushed == 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - mLastReportTime <= kReportPeriod) return;
    mDimensions["TotalPacketsPushed"] = std::to_string(mPeriodPushed);
    const int pushed = mPeriodPushed;
    recordCounter("Packets", pushed, mDimensions);
    if (mPeriodLost > 0) {
        recordCounter("PacketsLost", mPeriodLost, mDimensions);
        mDimensions["PacketsLost"] = std::to_string(mPeriodLost);
        recordCounter("PacketsLostPerThousand", mPeriodLost * 1000 / pushed, mDimensions);
    }
    if (mPeriodLostAtStart > 0) {
        recordCounter("PacketsLostAtStart", mPeriodLostAtStart, mDimensions);
        recordCounter("PacketsLostAtStartPerThousand", mPeriodLostAtStart * 1000 / pushed, mDimensions);
    }
    if (mPeriodTooLate > 0) {
        recordCounter("PacketsTooLate", mPeriodTooLate, mDimensions);
        recordCounter("PacketsTooLatePerThousand", mPeriodTooLate * 1000 / pushed, mDimensions);
    }
    recordCounter("RecoveredPackets", mPeriodRecovered, mDimensions);
    if (!mLossBursts.empty()) {
        // A copy, so the size entries don't stick to later metrics. Sizes 1 to 9 are listed even
        // when 0, and longer bursts are summed in one entry.
        std::map<std::string, std::string> bursts = mDimensions;
        uint32_t longer = 0;
        for (uint32_t size = 1; size <= kBurstSizesNamed; ++size) {
            auto it = mLossBursts.find(size);
            bursts["Size_" + std::to_string(size)] = std::to_string(it == mLossBursts.end() ? 0 : it->second);
        }
        for (const auto &entry : mLossBursts) {
            if (entry.first > kBurstSizesNamed) longer += entry.second;
        }
        bursts["Size_10Plus"] = std::to_string(longer);
        recordCounter("ConsecutivePacketsDropped", 1, bursts);
    }
    mLastReportTime = now;
    mPeriodPushed = 0;
    mPeriodLost = 0;
    mPeriodLostAtStart = 0;
    mPeriodTooLate = 0;
    mRecovered.clear();
    mPeriodRecovered = 0;
    mLossBursts.clear();
}

void RTPJitterBuffer::pause() { stopTimer(); }

void RTPJitterBuffer::resume() {
    auto lock = TrackedLock(mMutex, kClass, "resume");
    if (mClosed) return;
    // Has to come before resetTimer, which arms nothing while the timer counts as stopped.
    mTimerStopped = false;
    resetTimer();
}

}  // namespace Oxad
