/*
 * Wraps libswresample, libavcodec and libavformat into two stages that report failures as text or
 * step codes and leave logging to the caller. Resampler converts samples into a freshly allocated
 * buffer. OutputStage gathers converted samples in a FIFO, cuts them into encoder-sized frames and
 * turns these into packets that the caller may hand to the muxer. The muxer and the frame must be
 * adopted before setup(), and allocateFifo() comes after it because it needs the opened encoder.
 * At the end the order is short last frame, signalEnd(), remaining packets, trailer.
 */
#include "TranscodeStages.h"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <bitset>
#include <sstream>

#include "LibavText.h"

namespace Oxad {
namespace transcode {

// Counts the mask's bits: 0x60F has six, so six channels.
int channelsOf(uint64_t layout) { return int(std::bitset<64>(layout).count()); }

PcmParams paramsOf(const AVCodecContext *c) {
    return PcmParams{c->sample_rate, int(c->sample_fmt), libav::maskOf(c->ch_layout), c->ch_layout.nb_channels};
}

PcmParams paramsOf(const InputAudioFormat &f) {
    return PcmParams{int(f.sampleRate), int(f.sampleFormat), f.channelLayout, channelsOf(f.channelLayout)};
}

bool Resampler::setup(const PcmParams &in, const PcmParams &out, std::string *failure) {
    AVChannelLayout outLayout = libav::layoutOf(out.layout);
    AVChannelLayout inLayout = libav::layoutOf(in.layout);
    if (swr_alloc_set_opts2(&mContext, &outLayout, AVSampleFormat(out.format), out.rate, &inLayout,
                            AVSampleFormat(in.format), in.rate, 0, nullptr) < 0 ||
        !mContext) {
        *failure = "allocate";
        return false;
    }
    // Remembered before the initialisation, so that changed() stays false for an input that fails
    // and the set-up isn't repeated for every frame. convert() then reports the uninitialised
    // context instead.
    mInput = in;
    mHasInput = true;
    const int result = swr_init(mContext);
    if (result < 0) {
        *failure = libav::errorText(result);
        return false;
    }
    return true;
}

// Also true before any input was remembered; `description` is left alone when nothing changed.
bool Resampler::changed(const PcmParams &in, std::string *description) const {
    if (mHasInput && in == mInput) return false;
    std::ostringstream s;
    s << "old sample rate=" << mInput.rate << " new sample rate=" << in.rate << " old input channel cnt="
      << mInput.channels << " new input channel cnt=" << in.channels << " old sample format=" << mInput.format
      << " new input sample format=" << in.format << " old input channel layout=" << mInput.layout
      << " new input channel layout=" << in.layout;
    *description = s.str();
    return true;
}

int Resampler::convert(const uint8_t **input, int count, int channels, int format, uint8_t ***output,
                       std::string *failure) {
    // A converter whose set-up failed (a format it cannot take) converts
    // nothing: libswresample asserts on an uninitialized context.
    if (!mContext || !swr_is_initialized(mContext)) {
        *failure = "resampler not initialized";
        *output = nullptr;
        return AVERROR(EINVAL);
    }
    // An upper bound that includes samples delayed inside the converter.
    const int capacity = swr_get_out_samples(mContext, count);
    if (capacity < 0) {
        *failure = libav::errorText(capacity);
        return capacity;
    }
    // For example, 1024 samples at 8 Hz would become 1024 * 48000 / 8 = 6144000 at 48 kHz, above
    // the limit of 1048576.
    if (capacity > kMaxConvertSamples) {
        *failure = "alloc:" + libav::errorText(AVERROR(ENOMEM));
        *output = nullptr;
        return AVERROR(ENOMEM);
    }
    // libavutil refuses a buffer of zero samples, hence at least one.
    const int allocated =
        av_samples_alloc_array_and_samples(output, nullptr, channels, capacity > 0 ? capacity : 1,
                                           AVSampleFormat(format), 0);
    if (allocated < 0) {
        *failure = "alloc:" + libav::errorText(allocated);
        *output = nullptr;
        return allocated;
    }
    // No samples is a drain: libswresample flushes only for a null input.
    const int converted = swr_convert(mContext, *output, capacity, count > 0 ? input : nullptr, count);
    // The buffer stays allocated after a failed conversion too; the caller frees it in both cases.
    if (converted < 0) *failure = libav::errorText(converted);
    return converted;
}

void Resampler::release() {
    if (!mContext) return;
    swr_close(mContext);
    swr_free(&mContext);
}

bool OutputStage::setup(const OutputSettings &s, void *opaque, WriteFn write, std::string *failure,
                        std::string *warning) {
    const std::string container = s.format.container.empty() ? s.encoderName : s.format.container;
    const AVOutputFormat *format = av_guess_format(container.c_str(), nullptr, nullptr);
    if (!format) {
        *failure = "failed to identify output format";
        return false;
    }
    mMuxer->oformat = format;
    auto *buffer = static_cast<unsigned char *>(av_malloc(kIoBufferSize));
    if (!buffer) {
        *failure = "failed to allocate encoder buffer";
        return false;
    }
    // From here the I/O context holds the buffer, and release() frees it through that context
    // because libavformat may replace it. Without a read or seek callback the muxer can only write
    // forward.
    mIo = avio_alloc_context(buffer, kIoBufferSize, 1, opaque, nullptr, write, nullptr);
    if (!mIo) {
        av_free(buffer);
        *failure = "failed to allocate the encoder i/o context";
        return false;
    }
    mMuxer->pb = mIo;
    mMuxer->flags |= AVFMT_FLAG_CUSTOM_IO;
    const AVCodec *codec = avcodec_find_encoder_by_name(s.encoderName.c_str());
    if (!codec) {
        *failure = "failed to find encoding codec";
        return false;
    }
    // Only a clear no stops here; a negative answer, meaning unknown, goes on.
    if (avformat_query_codec(format, codec->id, FF_COMPLIANCE_NORMAL) == 0) {
        *failure = "output container \"" + s.format.container + "\" cannot hold codec \"" + s.encoderName + "\"";
        return false;
    }
    mStream = avformat_new_stream(mMuxer, codec);
    if (!mStream) {
        *failure = "failed to allocate an output stream";
        return false;
    }
    mEncoder = avcodec_alloc_context3(codec);
    if (!mEncoder) {
        *failure = std::string("failed to allocate enc_codec context for codec: ") + codec->name;
        return false;
    }
    // The encoder follows the input unless Opus output asks for its own bitrate, layout, rate and
    // format.
    PcmParams p = s.input;
    int64_t bitrate = s.inputBitrate;
    if (s.encoding == Output::Flac) {
        if (!s.format.followInput && s.format.sampleFormat != 0) mEncoder->frame_size = int(s.format.sampleFormat);
    } else if (s.encoding == Output::Opus && !s.format.followInput) {
        bitrate = s.format.bitrate;
        p.layout = s.format.channelLayout;
        p.rate = int(s.format.sampleRate);
        p.format = int(s.format.sampleFormat);
    }
    mEncoder->bit_rate = bitrate;
    mEncoder->sample_fmt = AVSampleFormat(p.format);
    mEncoder->sample_rate = p.rate;
    AVChannelLayout layout = libav::layoutOf(p.layout);
    av_channel_layout_copy(&mEncoder->ch_layout, &layout);
    if (codec->sample_fmts) {
        bool supported = false;
        for (const AVSampleFormat *f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) supported |= *f == p.format;
        if (!supported) {
            *warning = std::to_string(p.format);
            // The encoder's first listed format takes over. A resampler set up afterwards has to
            // read its target from the encoder and not from the request.
            mEncoder->sample_fmt = codec->sample_fmts[0];
        }
    }
    // FLAC keeps the input rate. An encoder with a rate list gets the wanted rate if listed, else
    // its highest: libopus has 48000 as its highest, so 44100 becomes 48000.
    if (s.encoding != Output::Flac) {
        if (!codec->supported_samplerates) {
            mEncoder->sample_rate = kNoEncoderListRate;
        } else {
            bool listed = false;
            int highest = 0;
            for (const int *r = codec->supported_samplerates; *r != 0; ++r) {
                listed |= *r == p.rate;
                highest = std::max(highest, *r);
            }
            if (!listed) mEncoder->sample_rate = highest;
        }
    }
    // One tick per sample, so that encodeFrame() can advance the pts by sample counts.
    mEncoder->time_base = AVRational{1, mEncoder->sample_rate};
    // Before the encoder opens, so that it writes its headers as extradata.
    if (format->flags & AVFMT_GLOBALHEADER) mEncoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int opened = avcodec_open2(mEncoder, codec, nullptr);
    if (opened < 0) {
        *failure = "failed to open enc_codec: " + libav::errorText(opened);
        return false;
    }
    mStream->time_base = AVRational{1, s.input.rate};
    const int copied = avcodec_parameters_from_context(mStream->codecpar, mEncoder);
    if (copied < 0) {
        *failure = "failed to copy encoder parameters to stream: " + libav::errorText(copied);
        return false;
    }
    // The frame size is known only once the encoder is open.
    mFrame->nb_samples = mEncoder->frame_size;
    mFrame->format = mEncoder->sample_fmt;
    mFrame->sample_rate = mEncoder->sample_rate;
    av_channel_layout_copy(&mFrame->ch_layout, &mEncoder->ch_layout);
    const int buffers = av_frame_get_buffer(mFrame, 0);
    if (buffers < 0) {
        *failure = "failed to allocate encoding frame buffer: " + libav::errorText(buffers);
        return false;
    }
    const int header = avformat_write_header(mMuxer, nullptr);
    if (header < 0) {
        *failure = "failed to write header to encoder context: " + libav::errorText(header);
        return false;
    }
    // writeTrailer() does nothing without this mark, as libavformat needs a header before a
    // trailer.
    mHeaderWritten = true;
    return true;
}

bool OutputStage::allocateFifo() {
    if (mFifo) av_audio_fifo_free(mFifo);
    // Starts with room for one sample; libavutil grows the FIFO as it is written.
    mFifo = av_audio_fifo_alloc(mEncoder->sample_fmt, mEncoder->ch_layout.nb_channels, 1);
    return mFifo != nullptr;
}

int OutputStage::fifoWrite(uint8_t **data, int count) {
    return av_audio_fifo_write(mFifo, reinterpret_cast<void **>(data), count);
}

// With a frame size of 960 and 1000 samples waiting, 960 go to the encoder and 40 stay; the next
// call returns Again, or sends the 40 as a short frame if `partial` is set. An encoder that is
// full counts as Failed, so packets have to be fetched between frames.
OutputStage::Step OutputStage::encodeFrame(int64_t *nextPts, bool partial, std::string *failure, int *moved) {
    const int n = mFrame->nb_samples;
    const int waiting = av_audio_fifo_size(mFifo);
    if (waiting < n && !(partial && waiting > 0)) return Step::Again;
    const int take = std::min(waiting, n);
    const int read = av_audio_fifo_read(mFifo, reinterpret_cast<void **>(mFrame->data), take);
    *moved = read;
    if (read < take) {
        *failure = "moving";
        return Step::Failed;
    }
    // A short last frame goes out at its own length, then the frame is
    // made whole again for any later use.
    mFrame->nb_samples = read;
    mFrame->pts = *nextPts;
    *nextPts += read;
    const int sent = avcodec_send_frame(mEncoder, mFrame);
    mFrame->nb_samples = n;
    if (sent == 0) return Step::Done;
    if (sent == AVERROR_EOF) return Step::End;
    *failure = libav::errorText(sent);
    return Step::Failed;
}

// A null frame puts the encoder into drain mode; receivePacket() then gives what is left until
// End.
void OutputStage::signalEnd() { avcodec_send_frame(mEncoder, nullptr); }

OutputStage::Step OutputStage::receivePacket(AVPacket *packet, std::string *failure) {
    const int result = avcodec_receive_packet(mEncoder, packet);
    if (result == AVERROR(EAGAIN)) return Step::Again;
    if (result == AVERROR_EOF) return Step::End;
    if (result < 0) {
        *failure = libav::errorText(result);
        return Step::Failed;
    }
    packet->stream_index = mStream->index;
    // The muxer may have changed the stream's time base while writing the header, so the packet's
    // times are converted here: 960 ticks of 1/48000 become 20 at 1/1000.
    av_packet_rescale_ts(packet, mEncoder->time_base, mStream->time_base);
    return Step::Done;
}

int OutputStage::writePacket(AVPacket *packet) { return av_write_frame(mMuxer, packet); }

void OutputStage::writeTrailer() {
    if (!mHeaderWritten || mTrailerWritten) return;
    // Marked before the call, so the trailer is tried at most once.
    mTrailerWritten = true;
    av_write_trailer(mMuxer);
}

int64_t OutputStage::endTimestamp(const AVPacket *packet) const {
    return av_rescale_q(packet->pts + packet->duration, mStream->time_base, AVRational{1, mEncoder->sample_rate});
}

// May run again, as each pointer ends up null. The muxer's pointer to the I/O context is cleared
// since that context is already gone; the stream belongs to the muxer and is freed with it.
void OutputStage::release() {
    av_frame_free(&mFrame);
    if (mFifo) av_audio_fifo_free(mFifo);
    mFifo = nullptr;
    if (mIo) {
        av_freep(&mIo->buffer);
        avio_context_free(&mIo);
    }
    avcodec_free_context(&mEncoder);
    if (mMuxer) {
        mMuxer->pb = nullptr;
        avformat_free_context(mMuxer);
    }
    mMuxer = nullptr;
    mStream = nullptr;
}

}  // namespace transcode
}  // namespace Oxad
