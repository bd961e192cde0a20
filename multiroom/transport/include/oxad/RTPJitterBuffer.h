// The receiving speaker's reorder buffer for one RTP stream, between the
// packet statistics and the deserializer. Datagrams come in arrival order
// (data and parity packets, still encrypted); exactly one chunk per sequence
// number goes out in order: the packet's bytes, or an empty chunk for a
// packet lost for good. Duplicates and late packets are dropped, a lost
// packet is rebuilt from its parity group where it can be, a missing packet
// is released shortly before it is due to play (timer on the boot-time
// clock), and the stream closes at a given sequence number or timestamp.
#ifndef OXAD_RTPJITTERBUFFER_H
#define OXAD_RTPJITTERBUFFER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "oxad/AudioPipeline.h"
#include "oxad/BootTimeClock.h"
#include "oxad/Chunk.h"
#include "oxad/RTPPayloadFormat.h"
#include "oxad/TimerTypes.h"
#include "oxad/qzf/Filter.h"
#include "oxaengine_export.h"

namespace Oxad {

template <typename Clock>
class Timer;

class OXA_EXPORT RTPJitterBuffer : public qzf::SyncFilter<Chunk, Chunk> {
public:
    // The pipeline gives 100 slots to music clients, 10 to the others.
    static constexpr uint16_t kMusicSlots = 100;
    static constexpr uint16_t kOtherSlots = 10;

    RTPJitterBuffer(std::shared_ptr<AudioPipeline::Fork> fork, RTPPayloadFormat format, uint16_t firstSequenceNumber,
                    uint64_t referenceTimestamp, uint16_t slots, uint32_t ssrc);
    ~RTPJitterBuffer() override;
    const void *typeId() const override;

    // The stream ends once the packet with that sequence number, or at that
    // timestamp, has gone out.
    virtual void closeAt(uint16_t sequenceNumber, uint64_t timestamp);
    void pause();
    void resume();
    bool closed() const { return mClosed; }
    // When the wait for the next packet ends on the boot-time clock; empty
    // when none is armed. A test on held clocks moves them there, one timer
    // call at a time, instead of stepping through time it cannot see.
    std::optional<BootTimeClock::time_point> timerDue() const;

protected:
    void process(Chunk chunk) override;
    void eos() override;

private:
    struct RecoveryGroup {
        std::shared_ptr<Chunk::Data> even;
        std::shared_ptr<Chunk::Data> odd;
        std::shared_ptr<Chunk::Data> recovery;
    };
    using Groups = std::map<uint16_t, RecoveryGroup>;

    Groups::iterator recoveryGroup(uint16_t sequenceNumber);
    void maybeRecoverPacket(Groups::iterator group);
    void recoverPacket(const std::shared_ptr<Chunk::Data> &recovery, const std::shared_ptr<Chunk::Data> &primary,
                       int slot, uint16_t expected);
    uint16_t windowIncrement(uint16_t sequenceNumber) const;
    void forceOutChunks(unsigned count, const std::string &reason, bool closing);
    unsigned pushContiguousChunks();
    void advanceCircularBuffer();
    int seqNumToBufferIndex(uint16_t sequenceNumber) const;
    // Where the next packet stands against its play-out: whether a timer
    // applies at all, the audio missed since the last packet out, and the
    // milliseconds until 300 ms before the next one is due.
    struct Playout {
        bool valid = false;
        bool timed = false;
        uint64_t missedNs = 0;
        int64_t untilLeadMs = 0;
    };
    Playout playout();
    void resetTimer();
    void stopTimer();
    void timerCallback(uint32_t sequenceNumber, TimerCallbackCode code);
    void maybeClose();
    void maybeReportAggregatedMetrics(bool force);
    void learnFragmentationGroupSize(const uint8_t *bytes, uint32_t length);
    void learnPacketDuration(uint16_t sequenceNumber, uint64_t timestamp);
    void checkLatePacket(uint64_t timestamp);
    uint32_t sampleRate();
    void recordCounter(const std::string &name, int count, std::map<std::string, std::string> dimensions);
    std::string metricName(const std::string &name) const;

    const uint32_t mSsrc;
    const RTPPayloadFormat mFormat;
    const uint16_t mSlots;
    uint32_t mPacketsReceived = 0;
    uint32_t mPacketsDropped = 0;
    uint32_t mPacketsDroppedAtStart = 0;
    uint64_t mBytesReceived = 0;
    const uint64_t mReferenceTimestamp;
    uint32_t mSampleRate = 0;
    uint16_t mRecoveryCursor;
    uint32_t mReadIndex = 0;
    uint16_t mWindowStart;
    uint16_t mWindowEnd;
    uint32_t mStartIndex = 0;
    std::vector<std::shared_ptr<Chunk::Data>> mBuffer;
    Groups mGroups;
    mutable RecursiveTrackedMutex mMutex;
    bool mClosePending = false;
    uint16_t mCloseSequenceNumber = 0;
    uint64_t mCloseTimestamp = 0;
    std::shared_ptr<AudioPipeline::Fork> mFork;
    uint32_t mPipelineId = 0;
    uint32_t mForkId = 0;
    std::atomic<bool> mClosed{false};
    uint64_t mPacketDurationNs = 0;
    uint16_t mReferenceSequenceNumber = 0;
    uint64_t mReferenceMediaTimestamp = 0;
    int64_t mTimestampAdvancePerGroup = 0;
    uint8_t mFragmentationGroupSize = 0;
    bool mTimerStopped = false;
    bool mEvictionTimerDisabled = false;
    std::shared_ptr<Timer<BootTimeClock>> mTimer;
    bool mTimerArmed = false;
    BootTimeClock::time_point mArmedExpiry{};
    uint32_t mNextSequenceNumber;
    uint64_t mLastPushedTimestamp = 0;
    uint32_t mLastPushedSequenceNumber = 0;
    uint32_t mLastTransmitIndex = 0;
    std::chrono::steady_clock::time_point mLastReportTime;
    uint16_t mPeriodPushed = 0;
    uint16_t mPeriodLost = 0;
    uint16_t mPeriodLostAtStart = 0;
    uint16_t mPeriodTooLate = 0;
    std::map<uint32_t, uint32_t> mLossBursts;
    std::unordered_set<uint16_t> mRecovered;
    uint16_t mPeriodRecovered = 0;
    std::map<std::string, std::string> mDimensions;
    std::atomic<bool> mFetchCompleteReported{false};
    // The thread running a timer callback of this buffer, which must not
    // wait for that callback when the buffer goes on it.
    std::atomic<std::thread::id> mTimerCallbackThread{std::thread::id()};
};

}  // namespace Oxad

#endif
