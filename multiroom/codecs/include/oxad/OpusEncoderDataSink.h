// Opus encoding of a pipeline's PCM: interleaved signed 16-bit samples at
// 48 kHz in, one chunk per Opus packet out. The byte stream is cut into
// fixed frames whatever the chunk sizes; timestamps of the input show gaps,
// which are repaired so that the output keeps the stream's timeline; at end
// of stream the encoder's look-ahead is flushed, so that decoding ends where
// the input ended. Output timestamps are the per-channel sample position at
// 48 kHz just after each packet.
#ifndef OXAD_OPUSENCODERDATASINK_H
#define OXAD_OPUSENCODERDATASINK_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "oxad/AdaptiveQualityManager.h"
#include "oxad/Chunk.h"
#include "oxad/qzf/Filter.h"
#include "oxaengine_export.h"

struct OpusMSEncoder;

namespace Oxad {

class OXA_EXPORT OpusEncoderDataSink : public qzf::SyncFilter<Chunk, Chunk>, public AdaptiveQualityClient {
public:
    // Throws std::runtime_error "Can't create encoder" when no encoder can be
    // made for that channel count and frame duration.
    explicit OpusEncoderDataSink(int channelCount, float frameDurationMs = 20.0f);
    ~OpusEncoderDataSink() override;

    const void *typeId() const override;
    // Unconstrained variable bit rate at the format's bit rate.
    void setOutputFormat(const OutputAudioFormat &format) override;

    // Encodes one whole frame from `pcm` and moves the position by
    // `samplesToCount` samples per channel.
    void encodeFrame(const int16_t *pcm, int samplesToCount);
    // Repairs the timeline for bytes missing upstream: whole 2.5 ms units
    // are skipped, the rest becomes silence at the front of the next frame.
    void handleUpstreamByteLoss(size_t bytesLost);
    // Frees the encoder and the frame buffer; harmless when repeated.
    void teardown();

    // "oxad " and the library's version text.
    static std::string version();

    // Position of the output, in samples per channel at 48 kHz.
    uint64_t samplesProcessed() const { return mSamplesProcessed; }
    size_t frameBufferBytesUsed() const { return mFrameBufferBytesUsed; }
    int samplesPerChannelPerFrame() const { return mSamplesPerChannelPerFrame; }

protected:
    void process(Chunk chunk) override;
    void eos() override;

private:
    OutputAudioFormat outputFormat() const;
    // Takes the rate the encoder works at, once after each setting.
    void learnBitrate();
    void ensureFrameBuffer();
    // Appends bytes to the frame buffer; encodes it when full.
    size_t fillFrameBuffer(const uint8_t *bytes, size_t count);

    const int mChannelCount;
    const int mSampleRate;
    const float mFrameDurationMs;
    const int mSamplesPerChannelPerFrame;
    const int mSamplesPerFrame;
    const size_t mBytesPerFrame;
    const int mMaxPacketBytes;
    OpusMSEncoder *mEncoder = nullptr;
    std::vector<int16_t> mFrameBuffer;
    size_t mFrameBufferBytesUsed = 0;
    uint64_t mSamplesProcessed = 0;
    // The encoder's rate as it last reported it; asked again after a setting.
    int32_t mBitrate = 0;
    bool mBitrateKnown = false;
};

}  // namespace Oxad

#endif
