/*
 * Cuts incoming 16-bit PCM into frames of fixed length and encodes them to Opus. process()
 * compares the chunk's timestamp, the position of its end, with mSamplesProcessed and the buffered
 * bytes and makes up for missing input. It then encodes whole frames and keeps the rest in
 * mFrameBuffer for the next call. encodeFrame() moves mSamplesProcessed on and pushes each packet
 * with the new position as its timestamp. eos() drains the buffer and the encoder's delay, and
 * after it the null mEncoder turns further input away.
 */
#include "oxad/OpusEncoderDataSink.h"

#include <opus_multistream.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "OpusLayout.h"
#include "oxad/EngineConstants.h"
#include "oxad/Log.h"
#include "oxad/Vp.h"

namespace Oxad {
namespace {
constexpr int kMsPerSecond = 1000;
constexpr float kMaxBitsPerSecond = 128.0f;  // kbit/s: the packet buffer's size
constexpr float kBytesPerKbit = 0.125f;
// Whole units of this many samples (2.5 ms) are skipped over a gap.
constexpr int kSkipUnitDivisor = 400;
// The longest frame an Opus packet holds: 120 ms.
constexpr int kMaxFrameSamples = 5760;

int samplesPerChannel(float frameDurationMs) {
    return int(frameDurationMs * float(opus::kSampleRate) / float(kMsPerSecond));
}

bool aligned(const uint8_t *bytes) { return reinterpret_cast<uintptr_t>(bytes) % alignof(int16_t) == 0; }
}  // namespace

// The sizes build on one another, so the class must declare these members in this order. Stereo at
// 20 ms and 48000 Hz gives 960 samples per channel, 1920 per frame, 3840 bytes and a packet limit
// of 320 bytes. The max() keeps a negative product from turning into a huge size before the checks
// below reject it.
OpusEncoderDataSink::OpusEncoderDataSink(int channelCount, float frameDurationMs)
    : mChannelCount(channelCount),
      mSampleRate(opus::kSampleRate),
      mFrameDurationMs(frameDurationMs),
      mSamplesPerChannelPerFrame(samplesPerChannel(frameDurationMs)),
      mSamplesPerFrame(channelCount * mSamplesPerChannelPerFrame),
      mBytesPerFrame(2 * size_t(std::max(0, mSamplesPerFrame))),
      mMaxPacketBytes(int(frameDurationMs * kMaxBitsPerSecond * kBytesPerKbit)) {
    int error = OPUS_BAD_ARG;
    // A frame of no samples would never fill; one above 120 ms no packet holds.
    if (channelCount >= 1 && channelCount <= opus::kMaxChannels && mSamplesPerChannelPerFrame > 0 &&
        mSamplesPerChannelPerFrame <= kMaxFrameSamples) {
        const std::vector<unsigned char> mapping = opus::identityMapping(channelCount);
        mEncoder = opus_multistream_encoder_create(mSampleRate, channelCount, opus::streamsFor(channelCount),
                                                   opus::coupledStreamsFor(channelCount), mapping.data(),
                                                   OPUS_APPLICATION_RESTRICTED_LOWDELAY, &error);
    }
    if (!mEncoder || error != OPUS_OK) {
        OXAD_LOG(kLogError, "OpusEncoderDataSink:OpusEncoderDataSink:Can't create encoder: %s", opus_strerror(error));
        if (mEncoder) opus_multistream_encoder_destroy(mEncoder);
        mEncoder = nullptr;
        throw std::runtime_error("Can't create encoder");
    }
    InputAudioFormat input;
    input.encoding = Input::Opus;
    input.sampleFormat = OxadSampleFormat(0);
    OutputAudioFormat format;
    std::shared_ptr<AdaptiveQualityManager> quality = Vp::get(Vp::maqm);
    if (quality && quality->getFormat(input, &format) == 1) {
        setOutputFormat(format);
    } else {
        OXAD_LOG(kLogError, "OpusEncoderDataSink:OpusEncoderDataSink:failed to obtain output format from AQM, "
                            "defaulting to max");
    }
}

OpusEncoderDataSink::~OpusEncoderDataSink() {
    disconnectAll();
    teardown();
}

const void *OpusEncoderDataSink::typeId() const { return &constants::kKindOpusEncoder; }

void OpusEncoderDataSink::setOutputFormat(const OutputAudioFormat &format) {
    if (!mEncoder) return;
    // Unconstrained VBR treats the bitrate as an average, so single packets may exceed it;
    // mMaxPacketBytes in encodeFrame() remains the hard limit.
    opus_multistream_encoder_ctl(mEncoder, OPUS_SET_VBR(1));
    opus_multistream_encoder_ctl(mEncoder, OPUS_SET_VBR_CONSTRAINT(0));
    opus_multistream_encoder_ctl(mEncoder, OPUS_SET_BITRATE(opus_int32(uint32_t(format.bitrate))));
    // The rate the encoder reports settles with the next frame encoded at it.
    mBitrateKnown = false;
    OXAD_LOG(kLogInfo, "OpusEncoderDataSink:setOutputFormat:bitrate selected: %lld", (long long)format.bitrate);
}

// Allocated at the first need, since aligned input that comes in whole frames is encoded in place
// without this buffer.
void OpusEncoderDataSink::ensureFrameBuffer() {
    if (mFrameBuffer.empty()) mFrameBuffer.assign(size_t(mSamplesPerFrame), 0);
}

// Takes no more than the current frame lacks and returns how much that was, so the caller can
// advance by it. With 3000 of 3840 bytes used, 2000 new ones yield 840 taken and one frame
// encoded, leaving 1160 to the caller. The buffer must be allocated beforehand.
size_t OpusEncoderDataSink::fillFrameBuffer(const uint8_t *bytes, size_t count) {
    const size_t n = std::min(count, mBytesPerFrame - mFrameBufferBytesUsed);
    std::memcpy(reinterpret_cast<uint8_t *>(mFrameBuffer.data()) + mFrameBufferBytesUsed, bytes, n);
    mFrameBufferBytesUsed += n;
    if (mFrameBufferBytesUsed == mBytesPerFrame) {
        encodeFrame(mFrameBuffer.data(), mSamplesPerChannelPerFrame);
        mFrameBufferBytesUsed = 0;
    }
    return n;
}

void OpusEncoderDataSink::process(Chunk chunk) {
    if (!mEncoder) return;
    const uint8_t *bytes = chunk.data ? chunk.data->buffer : nullptr;
    size_t count = chunk.data ? chunk.data->size : 0;
    const size_t bytesPerSampleFrame = 2 * size_t(mChannelCount);
    if (chunk.timestamp != Chunk::kNoTimestamp) {
        // The bytes that should be at hand beyond mSamplesProcessed if the chunk ends at its
        // timestamp. For stereo at position 960 with an empty buffer, timestamp 1440 expects 1920
        // bytes. Timestamp 2400 expects 5760, so a chunk of 1920 reveals 3840 lost bytes, which is
        // 960 frames or 20 ms.
        const int64_t expected = int64_t(bytesPerSampleFrame) * (chunk.timestamp - int64_t(mSamplesProcessed));
        const int64_t have = int64_t(count + mFrameBufferBytesUsed);
        if (expected > have) {
            const size_t lost = size_t(expected - have);
            const size_t frames = lost / bytesPerSampleFrame;
            OXAD_LOG(kLogInfo, "OpusEncoderDataSink:process:skipped %zu bytes, %zu pcm frames, %zu ms", lost, frames,
                     frames / size_t(mSampleRate / kMsPerSecond));
            handleUpstreamByteLoss(lost);
        } else if (expected < have) {
            // Input reaching back over what was already encoded: nothing can
            // be taken back, so it is encoded as it comes.
            OXAD_LOG(kLogWarning, "OpusEncoderDataSink:process:overlapping input,timestamp=%lld,position=%llu",
                     (long long)chunk.timestamp, (unsigned long long)mSamplesProcessed);
        }
    }
    // A partial sample is dropped before anything is kept, so that the
    // samples never shift by a byte.
    if (count % 2 != 0) {
        OXAD_LOG(kLogError, "OpusEncoderDataSink:process:Chunk supplied partial sample, it will be discarded");
        --count;
    }
    if (mFrameBufferBytesUsed > 0 && count > 0) {
        OXAD_LOG(kLogTrace, "OpusEncoderDataSink:process:Prepend data from last time mFrameBufferBytesUsed = %zd\n",
                 ssize_t(mFrameBufferBytesUsed));
        const size_t used = fillFrameBuffer(bytes, count);
        // A frame that is still incomplete has taken in the whole chunk. Otherwise the buffer is
        // empty again and the rest can be read directly from the chunk.
        if (mFrameBufferBytesUsed > 0) return;
        bytes += used;
        count -= used;
    }
    while (count >= mBytesPerFrame && mEncoder) {
        if (aligned(bytes)) {
            encodeFrame(reinterpret_cast<const int16_t *>(bytes), mSamplesPerChannelPerFrame);
        } else {
            // Reading int16_t needs an aligned address, so a frame that starts at an odd one is
            // copied first.
            ensureFrameBuffer();
            fillFrameBuffer(bytes, mBytesPerFrame);
        }
        bytes += mBytesPerFrame;
        count -= mBytesPerFrame;
    }
    if (count == 0 || !mEncoder) return;
    OXAD_LOG(kLogTrace, "OpusEncoderDataSink:process:%zd samples must wait for the next call to process() before being "
                        "encoded.",
             ssize_t(count / 2));
    ensureFrameBuffer();
    // The buffer is empty at this point and less than a frame is left, so the leftover fits at its
    // start.
    std::memcpy(mFrameBuffer.data(), bytes, count);
    mFrameBufferBytesUsed += count;
}

// Makes up for missing input so that later audio keeps its position. A frame already begun is
// filled up with silence, whole units are skipped by moving the position, and the rest becomes
// silence at the start of the next frame.
void OpusEncoderDataSink::handleUpstreamByteLoss(size_t bytesLost) {
    if (mFrameBufferBytesUsed > 0) {
        const size_t n = std::min(bytesLost, mBytesPerFrame - mFrameBufferBytesUsed);
        std::memset(reinterpret_cast<uint8_t *>(mFrameBuffer.data()) + mFrameBufferBytesUsed, 0, n);
        mFrameBufferBytesUsed += n;
        if (mFrameBufferBytesUsed == mBytesPerFrame) {
            encodeFrame(mFrameBuffer.data(), mSamplesPerChannelPerFrame);
            mFrameBufferBytesUsed = 0;
        }
        OXAD_LOG(kLogDetail, "OpusEncoderDataSink:handleUpstreamByteLoss:wrote %zu bytes of silence to leftover frame "
                             "buffer",
                 n);
        bytesLost -= n;
        if (bytesLost == 0) return;
    }
    const size_t bytesPerSampleFrame = 2 * size_t(mChannelCount);
    if (bytesLost % bytesPerSampleFrame != 0) {
        OXAD_LOG(kLogError, "OpusEncoderDataSink:handleUpstreamByteLoss:skipped partial pcm frame");
    }
    const size_t unit = size_t(mSampleRate / kSkipUnitDivisor);
    // Nothing is encoded for these samples; the next packet's timestamp jumps instead, which
    // OpusDecoderDataSink takes as a gap to conceal. With 1000 frames lost and units of 120, 960
    // are skipped and 40 become silence.
    const size_t skipped = bytesLost / bytesPerSampleFrame / unit * unit;
    mSamplesProcessed += skipped;
    OXAD_LOG(kLogDetail, "OpusEncoderDataSink:handleUpstreamByteLoss:incremented mSamplesProcessed by %zu samples",
             skipped);
    // Below one unit of frames plus any partial bytes: less than a frame.
    const size_t remainder = bytesLost - bytesPerSampleFrame * skipped;
    if (remainder == 0) return;
    ensureFrameBuffer();
    std::memset(reinterpret_cast<uint8_t *>(mFrameBuffer.data()) + mFrameBufferBytesUsed, 0, remainder);
    mFrameBufferBytesUsed += remainder;
    OXAD_LOG(kLogDetail, "OpusEncoderDataSink:handleUpstreamByteLoss:wrote %zu bytes of silence to front of frame buffer",
             remainder);
}

OutputAudioFormat OpusEncoderDataSink::outputFormat() const {
    OutputAudioFormat format;
    format.encoding = Output::Opus;
    format.sampleRate = uint32_t(mSampleRate);
    format.sampleFormat = kSampleFormatS16;
    format.channelLayout = opus::channelLayoutFor(mChannelCount);
    format.bitrate = int64_t(mBitrate);
    return format;
}

void OpusEncoderDataSink::learnBitrate() {
    // Asking costs about a tenth of a frame's encoding, and the answer only
    // changes when the rate is set, so it is asked once after each setting.
    if (mBitrateKnown) return;
    opus_int32 bitrate = 0;
    opus_multistream_encoder_ctl(mEncoder, OPUS_GET_BITRATE(&bitrate));
    mBitrate = bitrate;
    mBitrateKnown = true;
}

// The encoder is given a full frame each time, while samplesToCount says how far the position
// moves; it can be smaller only for the padded last frame from eos(). On failure the position
// stays, so the next timestamped chunk shows that frame as lost.
void OpusEncoderDataSink::encodeFrame(const int16_t *pcm, int samplesToCount) {
    if (!mEncoder) return;
    std::unique_ptr<uint8_t[]> packet(new uint8_t[size_t(mMaxPacketBytes)]);
    const int n = opus_multistream_encode(mEncoder, pcm, mSamplesPerChannelPerFrame, packet.get(), mMaxPacketBytes);
    if (n < 0) {
        OXAD_LOG(kLogError, "OpusEncoderDataSink:encodeFrame:Error encoding frame at position %lld, error=%d %s",
                 (long long)mSamplesProcessed, n, opus_strerror(n));
        return;
    }
    if (n == 0) {
        OXAD_LOG(kLogInfo, "OpusEncoderDataSink:encodeFrame:No data from encoder (no error, either)");
        return;
    }
    mSamplesProcessed += uint64_t(samplesToCount);
    // Has to run after an encode and before outputFormat(), which reports mBitrate.
    learnBitrate();
    auto data = std::make_shared<Chunk::Data>(packet.release(), uint32_t(n), true);
    push(Chunk(std::move(data), int64_t(mSamplesProcessed), true, outputFormat(), false, nullptr));
}

void OpusEncoderDataSink::eos() {
    if (!mEncoder) return;
    opus_int32 lookahead = 0;
    opus_multistream_encoder_ctl(mEncoder, OPUS_GET_LOOKAHEAD(&lookahead));
    // The encoder delays its signal by the lookahead, so that much silence must follow the last
    // real sample. With a lookahead of 120 and 100 samples buffered, remaining is 220: one frame
    // of 960 is encoded but counted as 220, and OpusDecoderDataSink trims the other 740.
    int64_t remaining = int64_t(lookahead) + int64_t(mFrameBufferBytesUsed / size_t(mChannelCount) / 2);
    ensureFrameBuffer();
    while (remaining > 0) {
        // The first pass keeps the buffered samples and pads behind them; later passes are pure
        // silence.
        std::memset(reinterpret_cast<uint8_t *>(mFrameBuffer.data()) + mFrameBufferBytesUsed, 0,
                    mBytesPerFrame - mFrameBufferBytesUsed);
        encodeFrame(mFrameBuffer.data(), int(std::min<int64_t>(mSamplesPerChannelPerFrame, remaining)));
        mFrameBufferBytesUsed = 0;
        remaining -= mSamplesPerChannelPerFrame;
    }
    pushEos();
    teardown();
}

// Runs at the end of eos() and again from the destructor, where the null encoder makes the repeat
// do nothing. Swapping with an empty vector releases the memory, which clear() would keep. Samples
// still buffered are discarded unless eos() has encoded them.
void OpusEncoderDataSink::teardown() {
    std::vector<int16_t>().swap(mFrameBuffer);
    mFrameBufferBytesUsed = 0;
    if (mEncoder) opus_multistream_encoder_destroy(mEncoder);
    mEncoder = nullptr;
}

std::string OpusEncoderDataSink::version() { return std::string("oxad ") + opus_get_version_string(); }

}  // namespace Oxad
