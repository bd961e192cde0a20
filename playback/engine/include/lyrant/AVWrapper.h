// The one object through which the engine calls FFmpeg, so that tests can
// put a double in its place, and the owning deleters of FFmpeg's objects.
// Operations forward to one FFmpeg function each and return its result.
#ifndef LYRANT_AV_WRAPPER_H
#define LYRANT_AV_WRAPPER_H

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <cstdint>
#include <memory>
#include <string>

#include "lyrant_export.h"

namespace lyrant {

class MediaDescriptor;

struct LYRANT_EXPORT AVCodecContextDeleter {
    void operator()(AVCodecContext *context) const;
};
// A context over caller-supplied I/O also frees that I/O context and its
// buffer, which it owns from the moment they are attached.
struct LYRANT_EXPORT AVFormatContextDeleter {
    void operator()(AVFormatContext *context) const;
};
struct LYRANT_EXPORT AVFrameDeleter {
    void operator()(AVFrame *frame) const;
};
struct LYRANT_EXPORT SwrContextDeleter {
    void operator()(SwrContext *context) const;
};
struct LYRANT_EXPORT AVPacketDeleter {
    void operator()(AVPacket *packet) const;
};

using AVCodecContextPtr = std::unique_ptr<AVCodecContext, AVCodecContextDeleter>;
using AVFormatContextPtr = std::unique_ptr<AVFormatContext, AVFormatContextDeleter>;
using AVFramePtr = std::unique_ptr<AVFrame, AVFrameDeleter>;
using SwrContextPtr = std::unique_ptr<SwrContext, SwrContextDeleter>;
using AVPacketPtr = std::unique_ptr<AVPacket, AVPacketDeleter>;

class LYRANT_EXPORT AVWrapper {
public:
    virtual ~AVWrapper();

    virtual void registerAll();
    virtual AVFormatContext *formatAllocContext();
    virtual int formatOpenInput(AVFormatContext **context, const std::string &url, const AVInputFormat *format,
                                AVDictionary **options);
    virtual int formatFindStreamInfo(const AVFormatContextPtr &context, AVDictionary **options);
    virtual void dumpFormat(const AVFormatContextPtr &context, int streamIndex, const std::string &url);
    virtual int findBestStream(const AVFormatContextPtr &context, AVMediaType type);
    virtual std::string getName(AVCodecID codecId);
    // "unknown" for a descriptor without codec parameters.
    virtual std::string getName(const MediaDescriptor &descriptor);
    virtual AVIOContext *avioAllocContext(unsigned char *buffer, int bufferSize, int writeFlag, void *opaque,
                                          int (*readPacket)(void *, uint8_t *, int),
                                          int (*writePacket)(void *, uint8_t *, int),
                                          int64_t (*seek)(void *, int64_t, int));
    virtual AVFramePtr frameAlloc();
    virtual int readFrame(const AVFormatContextPtr &context, AVPacket *packet);
    virtual int seekFrame(const AVFormatContextPtr &context, int streamIndex, int64_t timestamp, int flags);
    virtual int frameGetBuffer(const AVFramePtr &frame, int align);
    virtual void *malloc(size_t size);
    virtual int getBytesPerSample(AVSampleFormat format);
    // FFmpeg's default layout of `channels` as a channel mask; 0 when it has
    // none in mask form.
    virtual uint64_t getDefaultChannelLayout(int channels);
    virtual std::string getSampleFormatName(AVSampleFormat format);
    // Resets the packet's fields to their defaults (releasing any data).
    virtual void initPacket(AVPacket *packet);
    virtual void packetUnref(AVPacket *packet);
    virtual void dictFree(AVDictionary **dictionary);
    virtual int dictSet(AVDictionary **dictionary, const std::string &key, const std::string &value, int flags);
    virtual AVDictionaryEntry *dictGet(const AVDictionary *dictionary, const std::string &key,
                                       const AVDictionaryEntry *previous, int flags);
    virtual int64_t rescale(int64_t a, int64_t b, int64_t c);
    virtual int64_t rescaleQ(int64_t a, AVRational from, AVRational to);
    virtual int64_t rescaleRnd(int64_t a, int64_t b, int64_t c, AVRounding rounding);
    virtual AVCodecContext *codecAllocContext(const AVCodec *codec);
    virtual const AVCodec *codecFindDecoder(AVCodecID codecId);
    virtual const AVCodec *codecFindDecoder(const std::string &name);
    virtual void codecFlushBuffers(const AVCodecContextPtr &context);
    virtual int codecOpen(const AVCodecContextPtr &context, const AVCodec *codec, AVDictionary **options);
    virtual int codecParametersToContext(const AVCodecContextPtr &context, const AVCodecParameters *parameters);
    virtual int codecReceiveFrame(const AVCodecContextPtr &context, const AVFramePtr &frame);
    virtual int codecSendPacket(const AVCodecContextPtr &context, const AVPacket *packet);
    // Layouts as channel masks; an empty pointer when a mask is not a valid
    // layout or the context cannot be made. `existing` is taken over.
    virtual SwrContextPtr swrAllocSetOpts(SwrContext *existing, uint64_t outLayout, AVSampleFormat outFormat,
                                          int outRate, uint64_t inLayout, AVSampleFormat inFormat, int inRate);
    virtual int swrConvert(const SwrContextPtr &context, uint8_t **out, int outCount, const uint8_t **in,
                           int inCount);
    virtual int64_t swrGetDelay(const SwrContextPtr &context, int64_t base);
    virtual int swrInit(const SwrContextPtr &context);
    // A packet for the demuxer's chunks.
    virtual AVPacketPtr packetAlloc();

    // FFmpeg's description of `code`; for a code it does not know, the
    // description of the negated code (a system error number given with
    // the wrong sign).
    static std::string strerror(int code);
};

}  // namespace lyrant

#endif
