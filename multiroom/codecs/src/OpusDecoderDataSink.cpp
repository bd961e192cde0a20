/*
 * Decodes Opus packets to 16-bit PCM and fills the holes that lost packets leave. A chunk's
 * timestamp marks the end of its audio in samples, so process() compares the distance from the
 * previous timestamp with the packet's length: a longer distance is concealed through
 * insertSilence(), a shorter one trims the packet's end. Both paths meet in decodeFrame(), which
 * removes the pre-skip and pushes the result. Counters gathered on the way go into a session
 * report, sent once at eos() or destruction unless a singleton is playing.
 */
#include "oxad/OpusDecoderDataSink.h"

#include <opus_multistream.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "OpusLayout.h"
#include "oxad/AudioPipeline.h"
#include "oxad/EngineConstants.h"
#include "oxad/Log.h"

namespace Oxad {
namespace {
constexpr int kDefaultConcealmentMs = 20;
constexpr int kMsPerSecond = 1000;
constexpr unsigned kBucketLimitMs = 200;
constexpr unsigned kBucketStepMs = 20;
}  // namespace

OpusDecoderDataSink::OpusDecoderDataSink(AudioPipeline *pipeline, int channelCount, uint64_t startingTimestamp,
                                         int preSkip)
    : mSampleRate(opus::kSampleRate),
      mChannelCount(channelCount),
      mOutputPosition(startingTimestamp),
      mLastDecodedTimestamp(startingTimestamp),
      mStartingTimestamp(startingTimestamp),
      mLastTimestamp(startingTimestamp),
      mPreSkip(preSkip),
      mPipeline(pipeline) {
    // Preset so that a channel count outside the range, for which no decoder is created, ends in
    // the error branch with a meaningful text.
    int error = OPUS_BAD_ARG;
    if (channelCount >= 1 && channelCount <= opus::kMaxChannels) {
        const std::vector<unsigned char> mapping = opus::identityMapping(channelCount);
        mDecoder = opus_multistream_decoder_create(mSampleRate, channelCount, opus::streamsFor(channelCount),
                                                   opus::coupledStreamsFor(channelCount), mapping.data(), &error);
    }
    if (!mDecoder || error != OPUS_OK) {
        OXAD_LOG(kLogError, "OpusDecoderDataSink:OpusDecoderDataSink:Can't create decoder: %s", opus_strerror(error));
        // The destructor does not run when a constructor throws, so the decoder is released here.
        destroyDecoder();
        throw std::runtime_error("Can't create decoder");
    }
    mTracker = std::make_shared<DecoderMetricsTracker>("OpusDecoderDataSink", constants::kOpus, kBucketLimitMs,
                                                       kBucketStepMs, pipeline);
    OXAD_LOG(kLogInfo, "OpusDecoderDataSink:%s:created with startingTimestamp %llu", "OpusDecoderDataSink",
             (unsigned long long)startingTimestamp);
}

OpusDecoderDataSink::~OpusDecoderDataSink() {
    disconnectAll();
    reportSessionMetrics();
    destroyDecoder();
}

const void *OpusDecoderDataSink::typeId() const { return &constants::kKindOpusDecoder; }

void OpusDecoderDataSink::destroyDecoder() {
    if (mDecoder) opus_multistream_decoder_destroy(mDecoder);
    mDecoder = nullptr;
}

OutputAudioFormat OpusDecoderDataSink::outputFormat() const {
    OutputAudioFormat format;
    format.encoding = Output::PCM;
    format.sampleRate = uint32_t(mSampleRate);
    format.sampleFormat = kSampleFormatS16;
    format.channelLayout = opus::channelLayoutFor(mChannelCount);
    return format;
}

void OpusDecoderDataSink::process(Chunk chunk) {
    if (mPipeline && mPipeline->isDropoutForced()) {
        OXAD_LOG(kLogInfo, "OpusDecoderDataSink:newData:dropout forced");
        // mLastTimestamp stays put, so the next accepted chunk shows the dropped stretch as a gap
        // and it gets concealed.
        return;
    }
    if (chunk.timestamp == Chunk::kNoTimestamp) {
        OXAD_LOG(kLogError, "OpusDecoderDataSink:process:Packet doesn't have a timestamp.  Ignoring it.");
        return;
    }
    const uint64_t timestamp = uint64_t(chunk.timestamp);
    // Strictly increasing timestamps keep the unsigned subtraction below from wrapping and make
    // the gap at least 1.
    if (timestamp <= mLastTimestamp) {
        OXAD_LOG(kLogWarning, "OpusDecoderDataSink:process:Inconsistent timestamp %llu following %llu",
                 (unsigned long long)timestamp, (unsigned long long)mLastTimestamp);
        return;
    }
    uint64_t gap = timestamp - mLastTimestamp;
    // A chunk without bytes stands for a lost packet.
    const bool hasPacket = chunk.data && chunk.data->buffer && chunk.data->size > 0;
    const unsigned char *packet = hasPacket ? chunk.data->buffer : nullptr;
    const unsigned bytes = hasPacket ? chunk.data->size : 0;
    int n = 0;
    if (hasPacket) {
        n = opus_packet_get_nb_samples(packet, opus_int32(bytes), mSampleRate);
        if (n < 0) {
            OXAD_LOG(kLogError, "OpusDecoderDataSink:process:Corrupt packet gives invalid number of samples per "
                                "channel. error = %d %s",
                     n, opus_strerror(n));
            // With no usable length the packet is not decoded, and the entire gap is concealed.
            n = 0;
        }
    }
    // Take n = 960 and a last timestamp of 48000. Timestamp 50880 gives a gap of 2880, so 1920
    // samples are concealed before the packet is decoded in full. Timestamp 48500 gives a gap of
    // 500, and 460 samples are trimmed from the packet's end.
    if (gap > uint64_t(n)) {
        OXAD_LOG(kLogInfo, "OpusDecoderDataSink:process:Performing PLC of %llu samples",
                 (unsigned long long)(gap - uint64_t(n)));
        // The loss lies before this packet, and the decoder carries state from frame to frame, so
        // concealment has to come first. Setting the gap to n afterwards makes the trim zero.
        insertSilence(int64_t(gap - uint64_t(n)), n);
        gap = uint64_t(n);
    }
    if (n >= 1) {
        mTracker->trackPLCBuckets(uint64_t(mSampleRate), false, uint64_t(n));
        if (mPipeline) mPipeline->updateDropoutTracker(uint64_t(mSampleRate), false, uint64_t(n));
        decodeFrame(packet, bytes, mChannelCount, n, n - int(gap));
        mDecodedAny = true;
        mBytesReceived += bytes;
        mLastDecodedTimestamp = timestamp;
    }
    mLastTimestamp = timestamp;
}

void OpusDecoderDataSink::insertSilence(int64_t samples, int frameHint) {
    mConcealedSamples += uint64_t(samples);
    if (mDecodedAny) {
        mConcealedAfterFirst += uint64_t(samples);
    } else {
        mConcealedBeforeFirst += uint64_t(samples);
    }
    mTracker->trackPLCBuckets(uint64_t(mSampleRate), true, uint64_t(samples));
    if (mPipeline) mPipeline->updateDropoutTracker(uint64_t(mSampleRate), true, uint64_t(samples));
    const int frame = frameHint > 0 ? frameHint : mSampleRate * kDefaultConcealmentMs / kMsPerSecond;
    while (samples > 0) {
        // A null packet makes libopus conceal. It wants multiples of 2.5 ms for that, so full
        // frames are requested and the excess of the last one is trimmed: 1500 samples in frames
        // of 960 take two calls, the second trimming 420.
        decodeFrame(nullptr, 0, mChannelCount, frame, samples < frame ? int(frame - samples) : 0);
        samples -= frame;
    }
}

void OpusDecoderDataSink::decodeFrame(const unsigned char *packet, unsigned packetBytes, int channels,
                                      int frameSamples, int trimEnd) {
    if (!mDecoder || channels <= 0 || frameSamples <= 0) return;
    // Bytes for one sample of every channel, 4 for stereo, not for a whole Opus frame.
    const size_t frameBytes = size_t(channels) * 2;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[frameBytes * size_t(frameSamples)]);
    const int d = opus_multistream_decode(mDecoder, packet, opus_int32(packetBytes),
                                          reinterpret_cast<int16_t *>(buffer.get()), frameSamples, 0);
    if (d < 0) {
        OXAD_LOG(kLogError, "OpusDecoderDataSink:decodeFrame:Error decoding frame at position %lld, error=%d %s",
                 (long long)mOutputPosition, d, opus_strerror(d));
        return;
    }
    if (d == 0) {
        OXAD_LOG(kLogInfo, "OpusDecoderDataSink:decode:No data from decoder (no error, either)");
        return;
    }
    if (d != frameSamples) {
        OXAD_LOG(kLogInfo, "OpusDecoderDataSink:decodeFrame:decoded (%d) does not match requested (%d)", d,
                 frameSamples);
    }
    mOutputPosition += uint64_t(d);
    size_t length = size_t(d) * frameBytes;
    // The pre-skip can span several frames. With mPreSkip at 312, a first frame of 960 keeps 648
    // samples; with frames of 120, two are dropped entirely and the third loses 72 samples.
    if (mPreSkipDone < mPreSkip) {
        const int toSkip = mPreSkip - mPreSkipDone;
        if (d <= toSkip) {
            OXAD_LOG(kLogInfo, "OpusDecoderDataSink:decodeFrame:Opus preskip discarding entire frame");
            mPreSkipDone += d;
            return;
        }
        const size_t skipBytes = size_t(toSkip) * frameBytes;
        std::memmove(buffer.get(), buffer.get() + skipBytes, length - skipBytes);
        length -= skipBytes;
        mPreSkipDone = mPreSkip;
        OXAD_LOG(kLogInfo, "OpusDecoderDataSink:decodeFrame:Opus preskip discarding %zd samples", ssize_t(toSkip));
    }
    if (trimEnd > 0) {
        OXAD_LOG(kLogInfo, "OpusDecoderDataSink:decodeFrame:Opus trimming %d samples at the end", trimEnd);
        const size_t trimBytes = size_t(trimEnd) * frameBytes;
        if (trimBytes >= length) return;
        length -= trimBytes;
    }
    auto data = std::make_shared<Chunk::Data>(buffer.release(), uint32_t(length), true);
    push(Chunk(std::move(data), int64_t(mOutputPosition), true, outputFormat(), false, nullptr));
    if (!mPipeline || !mPipeline->isPlayingSingleton()) mTracker->maybeReportBucketMetrics(false);
}

// The destructor repeats the last two steps; mSummaryReported and the null decoder keep them from
// taking effect twice.
void OpusDecoderDataSink::eos() {
    pushEos();
    reportSessionMetrics();
    destroyDecoder();
}

void OpusDecoderDataSink::reportSessionMetrics() {
    // Tested before the flag is set, so a report held back here can still be sent by a later call.
    if (mPipeline && mPipeline->isPlayingSingleton()) return;
    if (mSummaryReported.exchange(true)) return;
    const uint64_t total = (mOutputPosition - mStartingTimestamp) + mConcealedSamples;
    // The difference between the last two timestamps is the stretch since the last decoded packet,
    // that is, the loss at the very end.
    mTracker->reportSessionMetrics(uint64_t(mSampleRate), unsigned(mChannelCount), total, mConcealedSamples,
                                   mConcealedBeforeFirst, mConcealedAfterFirst, mLastTimestamp - mLastDecodedTimestamp,
                                   mBytesReceived);
    mTracker->maybeReportBucketMetrics(true);
}

}  // namespace Oxad
