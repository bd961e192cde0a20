// Turns demuxed, still compressed packets (one per chunk, with the codec
// parameters of their stream) into audio of an output format: decodes with
// libavcodec, converts with libswresample, and emits PCM chunks or
// re-encodes (Opus in a container, raw FLAC packets). The decoder is
// rebuilt when the codec or the bitrate of the incoming parameters changes
// (mid-track bitrate switches), the resampler when the decoded format
// changes; the codec's delay and padding reach the decoder as skip data.
#ifndef OXAD_DEMUXEDTRANSCODERDATASINK_H
#define OXAD_DEMUXEDTRANSCODERDATASINK_H

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "oxad/AudioFormat.h"
#include "oxad/AudioPipeline.h"
#include "oxad/Chunk.h"
#include "oxad/qzf/Filter.h"
#include "oxaengine_export.h"

struct AVCodecContext;
struct AVCodecParameters;
struct AVFrame;
struct AVPacket;

namespace Oxad {
namespace transcode {
class OutputStage;
class Resampler;
}  // namespace transcode

class OXA_EXPORT DemuxedTranscoderDataSink : public qzf::SyncFilter<Chunk, Chunk> {
public:
    DemuxedTranscoderDataSink(std::shared_ptr<AudioPipeline::Fork> fork, const AudioFormat &format,
                              bool useTimestamps);
    ~DemuxedTranscoderDataSink() override;
    const void *typeId() const override;

    int inputSampleRate() const;
    int inputSampleFormat() const;
    uint64_t inputChannelLayout() const;
    int inputChannels() const;
    int64_t inputBitrate() const;
    std::string inputEncodingName() const;
    std::string outputEncodingName() const;
    int outputSampleRate() const;
    int outputSampleFormat() const;
    uint64_t outputChannelLayout() const;
    int outputChannels() const;

    std::map<std::string, std::string> getMetricMetadata() const;
    void recordErrorMetric(const std::string &reason, bool fatal);

    static int writeData(void *opaque, uint8_t *buffer, int size);

    // Decoders are rebuilt for a change of codec or bitrate only.
    bool shouldRestartDecoder(const std::shared_ptr<AVCodecParameters> &current,
                              const std::shared_ptr<AVCodecParameters> &next) const;

protected:
    void process(Chunk chunk) override;
    void eos() override;

private:
    bool setupDecoder(const std::shared_ptr<AVCodecParameters> &parameters);
    void closeDecoder();
    bool readFrame(const Chunk &chunk);
    // Every frame the decoder has ready, resampled and passed on; false
    // when a step failed.
    bool drainDecoder(bool *any);
    bool decodeFrame(bool *again);
    bool setupEncoder();
    bool setupResampler();
    bool shouldRestartResampler();
    bool resampleFrame();
    bool flushResampler();
    bool encodeAndWrite(bool partial);
    bool writeFrame();
    void finishEncoder();
    bool decoding() const;
    bool encodedOutput() const;
    void addPacketSideData(AVPacket *packet, bool atEnd, uint32_t samples);

    std::shared_ptr<AudioPipeline::Fork> mFork;
    InputAudioFormat mInputFormat;
    OutputAudioFormat mOutputFormat;
    bool mUseTimestamps;
    uint64_t mEncoderPts = 0;
    std::shared_ptr<AVCodecParameters> mCodecParameters;
    std::unique_ptr<transcode::Resampler> mResampler;
    std::unique_ptr<transcode::OutputStage> mOutput;
    bool mResamplerSet = false;
    AVCodecContext *mDecoderContext = nullptr;
    AVFrame *mDecodedFrame = nullptr;
    std::chrono::steady_clock::time_point mStartTime;
    bool mStarted = false;
    bool mLatencyReported = false;
    bool mDecodeErrorReported = false;
    bool mPacketErrorReported = false;
    uint64_t mStartSkip = 0;
    // The stream's start delay has been skipped: decoders rebuilt mid-track
    // continue the timeline instead of skipping it again.
    bool mStartSkipped = false;
    uint64_t mSamplesDecoded = 0;
    uint64_t mNextProgressSecond = 20;
};

}  // namespace Oxad

#endif
