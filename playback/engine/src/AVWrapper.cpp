/*
 * Puts a C++ face on FFmpeg: deleters that free its objects for smart pointers, plus thin calls
 * that hand results and negative error codes straight back. Decoding runs from opening an input
 * and finding a stream, through copying its parameters into a codec context and opening that, to a
 * loop of reading packets, sending them and receiving frames, which a resampler can then convert.
 * The wrapper functions keep no state, so call order rests with the caller. Channel layouts cross
 * this interface as 64-bit masks and become AVChannelLayout only inside.
 */
#include "lyrant/AVWrapper.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include "CustomIO.h"
#include "lyrant/Log.h"
#include "lyrant/MediaDescriptor.h"

namespace lyrant {

namespace {

const char *const kComponent = "AVWrapper";
const char *const kEvent = "operator()";
constexpr size_t kErrorTextSize = 256;

void logRelease(const char *reason) {
    LogEntry::log(LogLevel::DEBUG_6, LogEntry(kComponent, kEvent).kv("reason", reason));
}

// FFmpeg rejects a mask of 0, so a layout that getDefaultChannelLayout reports as 0 fails here.
bool layoutFromMask(uint64_t mask, AVChannelLayout &layout) {
    return av_channel_layout_from_mask(&layout, mask) == 0;
}

}  // namespace

// Frees io->buffer rather than the pointer first given to avioAllocContext, because FFmpeg may
// have swapped in another buffer since. This has to happen before avio_context_free, which
// releases the context but not its buffer. The caller's pointer ends up null through the
// reference, and the opaque object behind the callbacks is left alone.
void freeCustomIOContext(AVIOContext *&io) {
    if (!io) return;
    av_freep(&io->buffer);
    av_opt_free(io);
    avio_context_free(&io);
}

void AVCodecContextDeleter::operator()(AVCodecContext *context) const {
    if (!context) return;
    logRelease("freeCodecContext");
    avcodec_free_context(&context);
}

void AVFormatContextDeleter::operator()(AVFormatContext *context) const {
    if (!context) return;
    // avformat_close_input does not free a caller-supplied pb, so it would leak without this step.
    // For I/O that FFmpeg opened itself the flag is unset and the close call deals with it.
    if ((context->flags & AVFMT_FLAG_CUSTOM_IO) && context->pb) {
        logRelease("freeIOContext");
        freeCustomIOContext(context->pb);
        context->pb = nullptr;
    }
    logRelease("closeInput");
    avformat_close_input(&context);
}

void AVFrameDeleter::operator()(AVFrame *frame) const {
    if (!frame) return;
    logRelease("freeFrame");
    av_frame_free(&frame);
}

void SwrContextDeleter::operator()(SwrContext *context) const {
    if (!context) return;
    logRelease("freeSwrContext");
    swr_free(&context);
}

void AVPacketDeleter::operator()(AVPacket *packet) const {
    if (!packet) return;
    av_packet_free(&packet);
}

AVWrapper::~AVWrapper() = default;

void AVWrapper::registerAll() {}

AVFormatContext *AVWrapper::formatAllocContext() { return avformat_alloc_context(); }

// Takes a raw double pointer because FFmpeg allocates a context when *context is null and, on
// failure, frees a supplied one and nulls the pointer. No smart pointer may own the context during
// this call; wrap it after success. A custom pb survives a failure and stays the caller's to free.
int AVWrapper::formatOpenInput(AVFormatContext **context, const std::string &url, const AVInputFormat *format,
                               AVDictionary **options) {
    return avformat_open_input(context, url.empty() ? nullptr : url.c_str(), format, options);
}

int AVWrapper::formatFindStreamInfo(const AVFormatContextPtr &context, AVDictionary **options) {
    return avformat_find_stream_info(context.get(), options);
}

void AVWrapper::dumpFormat(const AVFormatContextPtr &context, int streamIndex, const std::string &url) {
    av_dump_format(context.get(), streamIndex, url.c_str(), 0);
}

// Gives a stream index, or a negative error if no stream matches; the two -1 arguments mean no
// preferred and no related stream.
int AVWrapper::findBestStream(const AVFormatContextPtr &context, AVMediaType type) {
    return av_find_best_stream(context.get(), type, -1, -1, nullptr, 0);
}

std::string AVWrapper::getName(AVCodecID codecId) { return avcodec_get_name(codecId); }

std::string AVWrapper::getName(const MediaDescriptor &descriptor) {
    const AVCodecParameters *parameters = descriptor.getCodecParameters();
    return parameters ? getName(parameters->codec_id) : "unknown";
}

// The buffer must come from av_malloc, as AVWrapper::malloc provides, because freeCustomIOContext
// releases it with av_freep.
AVIOContext *AVWrapper::avioAllocContext(unsigned char *buffer, int bufferSize, int writeFlag, void *opaque,
                                         int (*readPacket)(void *, uint8_t *, int),
                                         int (*writePacket)(void *, uint8_t *, int),
                                         int64_t (*seek)(void *, int64_t, int)) {
    return avio_alloc_context(buffer, bufferSize, writeFlag, opaque, readPacket, writePacket, seek);
}

AVFramePtr AVWrapper::frameAlloc() { return AVFramePtr(av_frame_alloc()); }

int AVWrapper::readFrame(const AVFormatContextPtr &context, AVPacket *packet) {
    return av_read_frame(context.get(), packet);
}

int AVWrapper::seekFrame(const AVFormatContextPtr &context, int streamIndex, int64_t timestamp, int flags) {
    return av_seek_frame(context.get(), streamIndex, timestamp, flags);
}

int AVWrapper::frameGetBuffer(const AVFramePtr &frame, int align) { return av_frame_get_buffer(frame.get(), align); }

void *AVWrapper::malloc(size_t size) { return av_malloc(size); }

int AVWrapper::getBytesPerSample(AVSampleFormat format) { return av_get_bytes_per_sample(format); }

// Two channels give mask 3, front left plus front right. A count without a standard layout gets an
// unspecified order, which has no mask, so the result is 0.
uint64_t AVWrapper::getDefaultChannelLayout(int channels) {
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels);
    const uint64_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
    av_channel_layout_uninit(&layout);
    return mask;
}

std::string AVWrapper::getSampleFormatName(AVSampleFormat format) {
    const char *name = av_get_sample_fmt_name(format);
    return name ? name : "";
}

// Drops any data the packet refers to and resets its fields, so the packet must already be valid,
// for instance from packetAlloc, and not raw memory.
void AVWrapper::initPacket(AVPacket *packet) { av_packet_unref(packet); }

void AVWrapper::packetUnref(AVPacket *packet) { av_packet_unref(packet); }

void AVWrapper::dictFree(AVDictionary **dictionary) { av_dict_free(dictionary); }

int AVWrapper::dictSet(AVDictionary **dictionary, const std::string &key, const std::string &value, int flags) {
    return av_dict_set(dictionary, key.c_str(), value.c_str(), flags);
}

AVDictionaryEntry *AVWrapper::dictGet(const AVDictionary *dictionary, const std::string &key,
                                      const AVDictionaryEntry *previous, int flags) {
    return av_dict_get(dictionary, key.c_str(), previous, flags);
}

// Computes a * b / c without overflowing in the product, rounded to nearest: 1024 samples at 48000
// Hz are rescale(1024, 1000, 48000) = 21 ms, where rescaleRnd with AV_ROUND_UP gives 22.
int64_t AVWrapper::rescale(int64_t a, int64_t b, int64_t c) { return av_rescale(a, b, c); }

int64_t AVWrapper::rescaleQ(int64_t a, AVRational from, AVRational to) { return av_rescale_q(a, from, to); }

int64_t AVWrapper::rescaleRnd(int64_t a, int64_t b, int64_t c, AVRounding rounding) {
    return av_rescale_rnd(a, b, c, rounding);
}

AVCodecContext *AVWrapper::codecAllocContext(const AVCodec *codec) { return avcodec_alloc_context3(codec); }

const AVCodec *AVWrapper::codecFindDecoder(AVCodecID codecId) { return avcodec_find_decoder(codecId); }

const AVCodec *AVWrapper::codecFindDecoder(const std::string &name) {
    return avcodec_find_decoder_by_name(name.c_str());
}

void AVWrapper::codecFlushBuffers(const AVCodecContextPtr &context) { avcodec_flush_buffers(context.get()); }

int AVWrapper::codecOpen(const AVCodecContextPtr &context, const AVCodec *codec, AVDictionary **options) {
    return avcodec_open2(context.get(), codec, options);
}

int AVWrapper::codecParametersToContext(const AVCodecContextPtr &context, const AVCodecParameters *parameters) {
    return avcodec_parameters_to_context(context.get(), parameters);
}

int AVWrapper::codecReceiveFrame(const AVCodecContextPtr &context, const AVFramePtr &frame) {
    return avcodec_receive_frame(context.get(), frame.get());
}

// A null packet starts draining. AVERROR(EAGAIN) means frames must be received before this packet
// is sent again; after a drain, codecFlushBuffers is needed before new input.
int AVWrapper::codecSendPacket(const AVCodecContextPtr &context, const AVPacket *packet) {
    return avcodec_send_packet(context.get(), packet);
}

SwrContextPtr AVWrapper::swrAllocSetOpts(SwrContext *existing, uint64_t outLayout, AVSampleFormat outFormat,
                                         int outRate, uint64_t inLayout, AVSampleFormat inFormat, int inRate) {
    // Takes ownership of existing at once, so the early return for a bad mask frees it too. It is
    // then released because FFmpeg reuses the context or, on failure, frees it itself. The result
    // is configured but not initialised: swrInit must succeed before swrConvert.
    SwrContextPtr owned(existing);
    AVChannelLayout out{};
    AVChannelLayout in{};
    if (!layoutFromMask(outLayout, out) || !layoutFromMask(inLayout, in)) return SwrContextPtr();
    SwrContext *context = owned.release();
    const int result = swr_alloc_set_opts2(&context, &out, outFormat, outRate, &in, inFormat, inRate, 0, nullptr);
    av_channel_layout_uninit(&out);
    av_channel_layout_uninit(&in);
    SwrContextPtr made(context);
    if (result < 0) return SwrContextPtr();
    return made;
}

int AVWrapper::swrConvert(const SwrContextPtr &context, uint8_t **out, int outCount, const uint8_t **in,
                          int inCount) {
    return swr_convert(context.get(), out, outCount, in, inCount);
}

int64_t AVWrapper::swrGetDelay(const SwrContextPtr &context, int64_t base) {
    return swr_get_delay(context.get(), base);
}

int AVWrapper::swrInit(const SwrContextPtr &context) { return swr_init(context.get()); }

AVPacketPtr AVWrapper::packetAlloc() { return AVPacketPtr(av_packet_alloc()); }

// Accepts codes of either sign. For 22, the first lookup fails and the second tries -22, which is
// AVERROR(EINVAL) where errno values are positive, and gives its text. If both fail, the generic
// text with the original number is returned.
std::string AVWrapper::strerror(int code) {
    char text[kErrorTextSize] = {};
    if (av_strerror(code, text, sizeof text) >= 0) return text;
    char negated[kErrorTextSize] = {};
    // FFmpeg fills in "Error number N occurred" for a code it does not know.
    if (av_strerror(-code, negated, sizeof negated) >= 0) return negated;
    return text;
}

}  // namespace lyrant
