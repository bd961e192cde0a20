// Opus decoding on a receiving speaker: Opus packets in, 16-bit PCM at
// 48 kHz out. The sink follows the packets' timestamps (the per-channel
// sample position at 48 kHz just after each packet): missing time (lost
// packets, empty chunks) is concealed by the decoder, so the PCM has no
// holes and keeps its positions; the encoder's start-up delay is dropped
// and packets that overlap what was played are trimmed. The metrics tracker
// counts the concealment runs and reports their lengths every five minutes,
// and a summary of the stream at its end.
#ifndef OXAD_OPUSDECODERDATASINK_H
#define OXAD_OPUSDECODERDATASINK_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "oxad/BootTimeClock.h"
#include "oxad/Chunk.h"
#include "oxad/qzf/Filter.h"
#include "oxaengine_export.h"

struct OpusMSDecoder;

namespace Oxad {

class AudioPipeline;

class OXA_EXPORT DecoderMetricsTracker {
public:
    DecoderMetricsTracker(const std::string &sourceName, const std::string &decoderType, unsigned bucketLimitMs,
                          unsigned bucketStepMs, AudioPipeline *pipeline);

    void trackPLCBuckets(uint64_t sampleRate, bool concealed, uint64_t samples);
    // The run-length report, when five minutes have passed or `force`.
    void maybeReportBucketMetrics(bool force);
    void reportSessionMetrics(uint64_t sampleRate, unsigned channels, uint64_t totalSamples, uint64_t lostSamples,
                              uint64_t lostBeforeFirst, uint64_t lostAfterFirst, uint64_t lostAfterLast,
                              uint64_t bytes);

    uint64_t longestRun() const { return mLongestRun; }

private:
    std::string suffix() const;
    void recordCounter(const std::string &name, int value, const std::map<std::string, std::string> &dimensions);

    const std::string mSourceName;
    const std::string mDecoderType;
    const unsigned mBucketLimitMs;
    const unsigned mBucketStepMs;
    bool mInLoss = false;
    uint64_t mCurrentRun = 0;
    uint64_t mLongestRun = 0;
    BootTimeClock::time_point mLastBucketReport;
    std::map<uint32_t, uint32_t> mRunHistogram;
    const std::string mOverflowBucketName;
    AudioPipeline *const mPipeline;
};

class OXA_EXPORT OpusDecoderDataSink : public qzf::SyncFilter<Chunk, Chunk> {
public:
    static constexpr int kDefaultPreSkip = 120;

    // `pipeline` must outlive the sink. Throws std::runtime_error "Can't
    // create decoder" when no decoder can be made for the channel count.
    OpusDecoderDataSink(AudioPipeline *pipeline, int channelCount, uint64_t startingTimestamp,
                        int preSkip = kDefaultPreSkip);
    ~OpusDecoderDataSink() override;

    const void *typeId() const override;
    // The stream position (in samples) its output starts at, and the
    // samples it skips at the start.
    uint64_t startingTimestamp() const { return mStartingTimestamp; }
    int preSkip() const { return mPreSkip; }

    // Decodes one packet (or conceals one frame when `packet` is null),
    // drops the pre-skip and `trimEnd` samples at the end, and pushes the
    // rest.
    void decodeFrame(const unsigned char *packet, unsigned packetBytes, int channels, int frameSamples, int trimEnd);
    // Conceals `samples` samples per channel in frames of `frameHint`
    // (20 ms when not positive); the last frame is trimmed to fit.
    void insertSilence(int64_t samples, int frameHint);
    // The stream summary, once.
    void reportSessionMetrics();

    uint64_t outputPosition() const { return mOutputPosition; }
    uint64_t concealedSamples() const { return mConcealedSamples; }
    uint64_t concealedBeforeFirstPacket() const { return mConcealedBeforeFirst; }
    uint64_t concealedAfterFirstPacket() const { return mConcealedAfterFirst; }
    std::shared_ptr<DecoderMetricsTracker> metricsTracker() const { return mTracker; }

protected:
    void process(Chunk chunk) override;
    void eos() override;

private:
    OutputAudioFormat outputFormat() const;
    void destroyDecoder();

    const int mSampleRate;
    const int mChannelCount;
    OpusMSDecoder *mDecoder = nullptr;
    uint64_t mOutputPosition;
    uint64_t mConcealedSamples = 0;
    uint64_t mConcealedBeforeFirst = 0;
    uint64_t mConcealedAfterFirst = 0;
    uint64_t mLastDecodedTimestamp;
    bool mDecodedAny = false;
    const uint64_t mStartingTimestamp;
    uint64_t mLastTimestamp;
    const int mPreSkip;
    int mPreSkipDone = 0;
    uint64_t mBytesReceived = 0;
    std::shared_ptr<DecoderMetricsTracker> mTracker;
    AudioPipeline *const mPipeline;
    std::atomic<bool> mSummaryReported{false};
};

}  // namespace Oxad

#endif
