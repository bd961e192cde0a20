/*
 * Wraps encoded audio packets in a container with libavformat and passes the container's bytes
 * downstream. The first chunk makes process() call init(), which picks a muxer, opens a stream and
 * writes the header; chunks are then written as packets. The output does not come back as a return
 * value: libavformat calls writePacket() through a custom AVIOContext when it has bytes, also
 * while header and trailer are written. eos() writes the trailer, signals the end and drops the
 * context, so a later chunk would start a new container.
 */
#include "oxad/MuxerDataSink.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include <cstdio>
#include <sstream>
#include <system_error>

#include "oxad/Active.h"

namespace Oxad {
namespace {
constexpr const char *kTag = "MuxerDataSink";
constexpr int kInvalidArgument = 22;
constexpr int kExperimental = FF_COMPLIANCE_EXPERIMENTAL;
constexpr const char *kPreferred[] = {"adts", "mp3", "mp4", "ac3", "eac3", "ogg"};
// The output cannot seek, so a plain mp4, whose sizes and index are patched in afterwards, is not
// possible. These flags make the muxer write fragments as it goes.
constexpr const char *kMp4Flags = "frag_every_frame+delay_moov+empty_moov+separate_moof+skip_trailer";
constexpr char kTypeTag = 0;

int writeTrampoline(void *opaque, uint8_t *buffer, int size) {
    return static_cast<MuxerDataSinkImpl *>(opaque)->writePacket(buffer, size);
}

std::string addressOf(const void *p) {
    char text[32];
    snprintf(text, sizeof text, "%p", p);
    return text;
}

std::string cannotMux(const AVOutputFormat *muxer, AVCodecID codec) {
    return std::string(muxer->name) + " is not capable of muxing Codec_ID(" + std::to_string(int(codec)) + ")";
}
}  // namespace

// avformat_free_context() does not free a custom pb. The buffer is taken from pb because
// libavformat may have replaced the one allocated in init(), and it goes first because
// avio_context_free() leaves it alone. pb is still null if init() stopped early.
void MuxerDataSinkImpl::ContextDeleter::operator()(AVFormatContext *context) const {
    base::LogMessage(3, kTag).stream() << ":deleteContext " << addressOf(context);
    if (!context) return;
    if (context->pb) {
        av_freep(&context->pb->buffer);
        avio_context_free(&context->pb);
    }
    avformat_free_context(context);
}

MuxerDataSinkImpl::~MuxerDataSinkImpl() {
    log(3, "~MuxerDataSink");
    disconnectAll();
    eos();
}

const void *MuxerDataSinkImpl::typeId() const { return elementTypeId(); }
const void *MuxerDataSinkImpl::elementTypeId() { return &kTypeTag; }

void MuxerDataSinkImpl::log(int level, const std::string &text) {
    base::LogMessage(level, kTag).stream() << cid() << ": " << text;
}

void MuxerDataSinkImpl::process(Chunk chunk) {
    const AVCodecParameters *parameters = chunk.codecParameters.get();
    if (!parameters) throw std::system_error(kInvalidArgument, std::generic_category(), "chunk without codec parameters");
    if (!mFormatContext) {
        const int result = init(parameters);
        if (result < 0) throw std::system_error(result, std::generic_category(), "init failed to write header");
    }
    if (chunk.timestamp == Chunk::kNoTimestamp) log(1, "Can't get timestamp from chunk!");
    // init() asks for a time base of one sample, but writing the header may change it, so the
    // stream's current value is used. With a time base of 1/1000, timestamp 96000 at 48000 Hz
    // becomes 2000.
    const int64_t pts = av_rescale_q(chunk.timestamp, AVRational{1, parameters->sample_rate}, mStream->time_base);
    AVPacket *packet = av_packet_alloc();
    if (!packet) throw std::bad_alloc();
    // The packet borrows the chunk's bytes without a reference-counted buffer, so av_packet_free()
    // releases just the packet and the chunk keeps its data.
    packet->data = chunk.data ? chunk.data->buffer : nullptr;
    packet->size = chunk.data ? int(chunk.data->size) : 0;
    packet->pts = pts;
    packet->dts = pts;
    packet->flags = AV_PKT_FLAG_KEY;
    packet->stream_index = 0;
    const int written = av_write_frame(mFormatContext.get(), packet);
    av_packet_free(&packet);
    if (written < 0 && written != AVERROR_EXIT) {
        throw std::system_error(written, std::generic_category(), "av_write_frame");
    }
}

int MuxerDataSinkImpl::init(const AVCodecParameters *parameters) {
    log(3, "init");
    // Null means that no muxer is forced for this codec or that the forced one is not built in.
    // Both cases go to the search in getMuxer(), which sets mMuxerName itself and throws when
    // nothing fits.
    const AVOutputFormat *muxer = forceUseMuxerForCodec(parameters->codec_id);
    if (muxer) {
        mMuxerName = muxer->name;
    } else {
        muxer = getMuxer(parameters->codec_id);
    }
    AVFormatContext *raw = nullptr;
    const int allocated = avformat_alloc_output_context2(&raw, muxer, mMuxerName.c_str(), nullptr);
    if (allocated < 0) {
        log(1, "avformat_alloc_output_context2 failed");
        return allocated;
    }
    mFormatContext.reset(raw);
    // The muxer queries use the same level, so a codec accepted there as experimental is not
    // refused for that reason when the header is written.
    raw->strict_std_compliance = kExperimental;
    mStream = avformat_new_stream(raw, nullptr);
    if (!mStream) {
        log(1, "failed to create avstream");
        return AVERROR(ENOMEM);
    }
    mStream->time_base = AVRational{1, parameters->sample_rate};
    const int copied = avcodec_parameters_copy(mStream->codecpar, parameters);
    if (copied < 0) {
        log(1, "failed to copy codec parameters");
        return copied;
    }
    auto *buffer = static_cast<unsigned char *>(av_malloc(kIoBufferSize));
    if (!buffer) {
        log(1, "failed to create avio context buffer");
        return AVERROR(ENOMEM);
    }
    // Write-only and without a seek callback, so muxers must produce their output strictly in
    // order. The this pointer comes back as opaque in writeTrampoline(), so the sink must outlive
    // the context.
    AVIOContext *io = avio_alloc_context(buffer, kIoBufferSize, 1, this, nullptr, writeTrampoline, nullptr);
    if (!io) {
        av_free(buffer);
        log(1, "failed to create avio context");
        return AVERROR(ENOMEM);
    }
    log(3, "created io context ptr " + addressOf(io));
    raw->pb = io;
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary *options = nullptr;
    if (mMuxerName == "ogg") {
        const int set = av_opt_set_int(raw, "page_duration", kOggPageDurationUs, AV_OPT_SEARCH_CHILDREN);
        if (set < 0) {
            log(1, "failed to set ogg page duration");
            return set;
        }
    }
    if (mMuxerName == "mp4") av_dict_set(&options, "movflags", kMp4Flags, 0);
    const int header = avformat_write_header(raw, &options);
    av_dict_free(&options);
    return header;
}

const AVOutputFormat *MuxerDataSinkImpl::forceUseMuxerForCodec(AVCodecID codec) {
    if (int(codec) == kForcedMp4CodecId) return av_guess_format("mp4", nullptr, nullptr);
    if (codec == AV_CODEC_ID_MP3) return av_guess_format("mp3", nullptr, nullptr);
    return nullptr;
}

const AVOutputFormat *MuxerDataSinkImpl::getMuxer(AVCodecID codec) {
    const AVOutputFormat *chosen = nullptr;
    for (const char *name : kPreferred) {
        const AVOutputFormat *muxer = av_guess_format(name, nullptr, nullptr);
        if (!muxer) {
            log(2, std::string(name) + " muxer is a preferred muxer, but it is not installed!");
            continue;
        }
        // The query returns 1 for yes, 0 for no and a negative value when the muxer cannot tell,
        // so an unknown answer counts as no.
        if (avformat_query_codec(muxer, codec, kExperimental) == 1) {
            chosen = muxer;
            break;
        }
        log(4, cannotMux(muxer, codec));
    }
    void *iterator = nullptr;
    while (!chosen) {
        const AVOutputFormat *muxer = av_muxer_iterate(&iterator);
        if (!muxer) break;
        if (avformat_query_codec(muxer, codec, kExperimental) == 1) {
            chosen = muxer;
        } else {
            log(4, cannotMux(muxer, codec));
        }
    }
    const std::string id = std::to_string(int(codec));
    if (!chosen) {
        log(1, "no muxers available can mux Codec_ID(" + id + ")");
        throw std::system_error(kInvalidArgument, std::generic_category(),
                                "no muxers available can mux Codec_ID(" + id + ")");
    }
    mMuxerName = chosen->name;
    log(3, "Using " + mMuxerName + " to mux Codec_ID(" + id + ")");
    return chosen;
}

int MuxerDataSinkImpl::writePacket(const uint8_t *buffer, int size) {
    if (!buffer || size <= 0) return size;
    // The bytes are copied because libavformat reuses its buffer once this returns. The blocks
    // need not match the input packets, and they carry no timestamp.
    push(Chunk(Chunk::copyOf(buffer, uint32_t(size)), Chunk::kNoTimestamp, false, OutputAudioFormat(), false, nullptr));
    return size;
}

void MuxerDataSinkImpl::eos() {
    if (!mFormatContext) {
        log(2, "EOS received with null context!");
        return;
    }
    log(3, "EOS");
    // The trailer still pushes bytes through writePacket(), so it has to come before pushEos().
    // The stream belongs to the context, hence mStream is cleared along with it. A second call
    // finds no context and just logs.
    av_write_trailer(mFormatContext.get());
    pushEos();
    mFormatContext.reset();
    mStream = nullptr;
}

}  // namespace Oxad
