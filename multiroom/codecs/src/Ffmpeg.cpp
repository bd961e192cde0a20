/*
 * Turns audio frames into encoded packets with libav. Encoder opens its codec context from the
 * first frame it gets, then runs the samples through a Fifo that regroups them to the codec's
 * frame size. Packets are pushed downstream as soon as the codec yields them, and they share one
 * set of codec parameters. End of stream empties the Fifo, then the codec, before the end marker
 * goes out. Failures surface as exceptions, except that a frame the codec refuses is dropped.
 */
#include "ffmpeg/Ffmpeg.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <new>

#include "oxad/Active.h"
#include "oxad/EngineConstants.h"

namespace ffmpeg {
namespace {
constexpr size_t kErrorTextSize = 64;
constexpr int kInvalidArgument = 22;
constexpr const char *kEncoderTag = "Encoder";

std::system_error invalid(const char *text) {
    return std::system_error(kInvalidArgument, std::generic_category(), text);
}

std::string addressOf(const void *p) {
    char text[32];
    snprintf(text, sizeof text, "%p", p);
    return text;
}
}  // namespace

std::string errToStr(int code) {
    char text[kErrorTextSize] = {0};
    av_strerror(code, text, sizeof text);
    return text;
}

// libav returns errno values negated, so -code restores the positive one: -12 becomes 12. The
// libav text is added because the generic category does not know libav's own codes.
std::system_error error(int code, const char *what) {
    return std::system_error(-code, std::generic_category(), std::string(what) + ": " + errToStr(code));
}

Packet::Packet() : packet(av_packet_alloc()) {
    if (!packet) throw std::bad_alloc();
}

Packet::~Packet() { av_packet_free(&packet); }

std::shared_ptr<AVCodecParameters> makeCodecParameters() {
    AVCodecParameters *parameters = avcodec_parameters_alloc();
    if (!parameters) throw std::bad_alloc();
    // avcodec_parameters_free wants the address of a pointer, so the deleter passes that of its
    // own copy. Shared ownership lets packets outlive the encoder that made them.
    return std::shared_ptr<AVCodecParameters>(parameters, [](AVCodecParameters *p) { avcodec_parameters_free(&p); });
}

namespace impl {

// The first frame fixes the sample format, layout and rate that read gives to the frames it
// builds.
int Fifo::write(const Frame *frame) {
    const AVFrame *f = frame->frame;
    if (!mFifo) {
        mSampleFormat = f->format;
        mChannelLayout = f->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? f->ch_layout.u.mask : 0;
        mSampleRate = f->sample_rate;
        // The size is only a starting point, since av_audio_fifo_write grows the buffer; the
        // maximum keeps it above zero when the first frame is empty.
        mFifo.reset(av_audio_fifo_alloc(AVSampleFormat(f->format), f->ch_layout.nb_channels, std::max(1, f->nb_samples)));
        if (!mFifo) throw std::bad_alloc();
    }
    const int waiting = av_audio_fifo_size(mFifo.get());
    // The pts of the oldest waiting sample, not of the new frame: with 896 samples waiting and a
    // frame at pts 1920, the next read starts at 1024. This needs a pts that counts samples.
    mNextPts = f->pts == kNoPts ? kNoPts : f->pts - waiting;
    const int result = av_audio_fifo_write(mFifo.get(), reinterpret_cast<void **>(f->extended_data), f->nb_samples);
    if (result != f->nb_samples) throw error(result, "av_audio_fifo_write");
    return f->nb_samples;
}

std::shared_ptr<Frame> Fifo::read(int min, int max) {
    if (!mFifo) throw invalid("null av fifo!");
    const int waiting = av_audio_fifo_size(mFifo.get());
    // Null ends the loops in encode: with min at the frame size a partial frame stays back for the
    // next write, with min 1 the buffer is empty.
    if (waiting < min) return nullptr;
    const int n = std::min(waiting, max);
    auto frame = std::make_shared<Frame>(mSampleFormat, mChannelLayout, mSampleRate, n);
    const int result = av_audio_fifo_read(mFifo.get(), reinterpret_cast<void **>(frame->frame->extended_data), n);
    if (result != n) throw error(result, "av_audio_fifo_read");
    frame->frame->pts = mNextPts;
    if (mNextPts != kNoPts) mNextPts += n;
    return frame;
}

// Gives 0 before the first write, because encode asks for the size before it has written anything.
int Fifo::size() const { return mFifo ? av_audio_fifo_size(mFifo.get()) : 0; }

Encoder::Encoder(const std::string &codecName) : mCodecName(codecName) {
    base::LogMessage(3, kEncoderTag).stream() << "Encoder " << mCodecName << " " << addressOf(this);
    mCodec = avcodec_find_encoder_by_name(mCodecName.c_str());
    if (!mCodec) throw invalid("encoder not found");
}

Encoder::~Encoder() {
    disconnectAll();
    base::LogMessage(3, kEncoderTag).stream() << "~Encoder " << mCodecName << " " << addressOf(this);
}

const void *Encoder::typeId() const { return elementTypeId(); }
const void *Encoder::elementTypeId() { return &Oxad::constants::kKindEncoder; }

void Encoder::process(std::shared_ptr<Frame> frame) {
    if (!frame) throw invalid("null input frame!");
    init(frame->frame);
    encode(frame.get());
}

// The order matters: the last packets must be pushed before the end marker. Without any earlier
// frame encode does nothing and only the marker goes out.
void Encoder::eos() {
    encode(nullptr);
    pushEos();
}

void Encoder::init(const AVFrame *frame) {
    if (mContext) {
        if (frame->sample_rate != mContext->sample_rate) {
            base::LogMessage(1, kEncoderTag).stream() << "frame sample_rate(" << frame->sample_rate
                                                      << ") != encoder sample_rate(" << mContext->sample_rate << ")";
            throw invalid("unexpected sample rate!");
        }
        return;
    }
    // Held locally until the codec has opened, so a failed open leaves mContext null and the next
    // frame tries again.
    std::unique_ptr<AVCodecContext, ContextDeleter> context(avcodec_alloc_context3(mCodec));
    if (!context) throw std::bad_alloc();
    context->sample_rate = frame->sample_rate;
    context->sample_fmt = AVSampleFormat(frame->format);
    av_channel_layout_copy(&context->ch_layout, &frame->ch_layout);
    // One tick per sample, which is what lets Fifo do its pts arithmetic in sample counts.
    context->time_base = AVRational{1, frame->sample_rate};
    const int opened = avcodec_open2(context.get(), mCodec, nullptr);
    if (opened != 0) throw error(opened, "avcodec_open2");
    mContext = std::move(context);
    char layout[64] = {0};
    av_channel_layout_describe(&mContext->ch_layout, layout, sizeof layout);
    base::LogMessage(3, kEncoderTag).stream()
        << "sample_rate: " << mContext->sample_rate << " timebase: " << mContext->time_base.num << "/"
        << mContext->time_base.den << " channel_layout: " << layout << " sample_fmt: " << mContext->sample_fmt
        << " frame_size: " << mContext->frame_size;
    // Copied after the open, since the codec fills in parts of its parameters, such as extradata,
    // only then.
    mCodecParameters = makeCodecParameters();
    const int copied = avcodec_parameters_from_context(mCodecParameters.get(), mContext.get());
    if (copied < 0) throw error(copied, "avcodec_parameters_from_context");
}

void Encoder::encode(const Frame *frame) {
    if (!mContext) return;
    // Encoders of any frame size take whatever waits.
    const int frameSize = mContext->frame_size > 0 ? mContext->frame_size : std::max(1, mFifo.size());
    if (frame) {
        mFifo.write(frame);
        while (auto next = mFifo.read(frameSize, frameSize)) sendAndReceive(next->frame);
        return;
    }
    while (auto rest = mFifo.read(1, frameSize)) sendAndReceive(rest->frame);
    // End of stream: what the encoder still holds (its look-ahead) goes
    // out too.
    sendAndReceive(nullptr);
}

void Encoder::sendAndReceive(const AVFrame *frame) {
    // An encoder that refuses a frame (a short one it cannot take) skips it.
    if (avcodec_send_frame(mContext.get(), frame) < 0) return;
    // One frame may give no packet or several, so this reads until libav reports that it needs
    // more input, has ended or has failed.
    for (;;) {
        auto packet = std::make_shared<Packet>();
        if (avcodec_receive_packet(mContext.get(), packet->packet) != 0) break;
        packet->codecParameters = mCodecParameters;
        packet->packet->stream_index = 0;
        packet->timeBase = mContext->time_base;
        push(packet);
    }
}

}  // namespace impl
}  // namespace ffmpeg
