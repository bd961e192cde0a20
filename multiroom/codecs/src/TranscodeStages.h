// The libav stages the two transcoding sinks share: the resampler with the
// input it was set up for, and the output side (encoder, FIFO, muxer over a
// write-only I/O context). Each sink logs and records metrics around them.
#ifndef OXAD_CODECS_TRANSCODESTAGES_H
#define OXAD_CODECS_TRANSCODESTAGES_H

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

#include <cstdint>
#include <functional>
#include <string>

#include "oxad/AudioFormat.h"

namespace Oxad {
namespace transcode {

constexpr int kIoBufferSize = 1024;
constexpr int kDefaultRate = 48000;
constexpr int kNoEncoderListRate = 44100;
// The most samples one conversion may produce (about 22 s at 48 kHz): a
// stream that claims a rate of a few hertz would otherwise ask for
// gigabytes per frame.
constexpr int kMaxConvertSamples = 1 << 20;

// Rate, sample format (libav numbering), layout and channel count.
struct PcmParams {
    int rate = 0;
    int format = 0;
    uint64_t layout = 0;
    int channels = 0;
    bool operator==(const PcmParams &o) const {
        return rate == o.rate && format == o.format && layout == o.layout && channels == o.channels;
    }
};

// The parameters of a decoder context.
PcmParams paramsOf(const AVCodecContext *context);
// The parameters of a PCM input description.
PcmParams paramsOf(const InputAudioFormat &format);
int channelsOf(uint64_t layout);

class Resampler {
public:
    Resampler() = default;
    ~Resampler() { release(); }
    Resampler(const Resampler &) = delete;
    Resampler &operator=(const Resampler &) = delete;

    // (Re)configures the context for in -> out and initialises it; the
    // input is remembered even when the initialisation fails. False with
    // `failure` "allocate" or the libav error text.
    bool setup(const PcmParams &in, const PcmParams &out, std::string *failure);
    // The current input differs from the one remembered; `description`
    // gets the old and new values.
    bool changed(const PcmParams &in, std::string *description) const;
    bool initialized() const { return mContext && swr_is_initialized(mContext); }
    // Converts `count` input samples (none: a drain) into a new buffer of
    // `channels` x `format`; the converted count, or the negative libav
    // error. `output` is freed with av_freep(&output[0]) then av_freep.
    int convert(const uint8_t **input, int count, int channels, int format, uint8_t ***output,
                std::string *failure);
    void release();

private:
    SwrContext *mContext = nullptr;
    PcmParams mInput{0, 0, 0, 0};
    bool mHasInput = false;
};

// What the output side is set up from.
struct OutputSettings {
    // "libopus" or "flac": the encoder and the default container name.
    std::string encoderName;
    Output::Encoding encoding = Output::None;
    OutputAudioFormat format;
    // The decoder's (or the PCM input's) parameters and bitrate.
    PcmParams input;
    int64_t inputBitrate = 0;
};

class OutputStage {
public:
    using WriteFn = int (*)(void *opaque, uint8_t *buffer, int size);
    enum class Step { Done, Again, End, Failed };

    OutputStage() = default;
    ~OutputStage() { release(); }
    OutputStage(const OutputStage &) = delete;
    OutputStage &operator=(const OutputStage &) = delete;

    // The muxer context (given: the sinks allocate it at construction).
    void adopt(AVFormatContext *muxer) { mMuxer = muxer; }
    bool hasMuxer() const { return mMuxer != nullptr; }
    // Steps of the encoder set-up up to the written header; false with the
    // failure text. A warning (unsupported sample format) goes to `warning`.
    bool setup(const OutputSettings &settings, void *opaque, WriteFn write, std::string *failure,
               std::string *warning);
    // The FIFO in the encoder's format.
    bool allocateFifo();
    // Samples written to the FIFO.
    int fifoWrite(uint8_t **data, int count);
    // One encoder frame out of the FIFO into the encoder (Again: too few
    // samples wait; with `partial` the rest in a short frame).
    Step encodeFrame(int64_t *nextPts, bool partial, std::string *failure, int *moved);
    // End of input to the encoder.
    void signalEnd();
    // One packet from the encoder, its timestamps in the stream's time
    // base; Again or End when none.
    Step receivePacket(AVPacket *packet, std::string *failure);
    int writePacket(AVPacket *packet);
    // End of the muxed stream.
    void writeTrailer();
    // The end of a packet in encoder samples.
    int64_t endTimestamp(const AVPacket *packet) const;
    void release();

    AVCodecContext *encoder() const { return mEncoder; }
    AVFormatContext *muxer() const { return mMuxer; }
    AVStream *stream() const { return mStream; }
    AVAudioFifo *fifo() const { return mFifo; }
    AVFrame *frame() const { return mFrame; }
    void adoptFrame(AVFrame *frame) { mFrame = frame; }

private:
    AVFormatContext *mMuxer = nullptr;
    AVIOContext *mIo = nullptr;
    AVStream *mStream = nullptr;
    AVCodecContext *mEncoder = nullptr;
    AVFrame *mFrame = nullptr;
    AVAudioFifo *mFifo = nullptr;
    bool mHeaderWritten = false;
    bool mTrailerWritten = false;
};

}  // namespace transcode
}  // namespace Oxad

#endif
