extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include <cstdlib>
#include <cstring>

#include "media/common/Logger.h"
#include "media/demux/Demuxer.h"

namespace Media {
namespace Demuxer {

using Common::LogEntry;
using Common::TrackedGuard;

namespace {
const char *const kTag = "AVDemuxer";
constexpr int kIoBufferSize = 8192;
constexpr size_t kErrorTextSize = 256;
constexpr int kFirstAudioCodecId = 0x10000;
constexpr int kEndAudioCodecId = 0x17000;
constexpr int64_t kNanosPerSecond = 1000000000LL;
constexpr int64_t kMicrosPerMilli = 1000;
constexpr int64_t kMicrosPerMilliDuration = 1000;

// The opaque pointer is the raw resource pointer given to avio_alloc_context in open(). Negative
// results pass through unchanged as libavformat error codes.
int readCallback(void *opaque, uint8_t *buffer, int size) {
    const int n = static_cast<DemuxerResourceInterface *>(opaque)->readData(buffer, size);
    // libavformat reads 0 as "no data yet"; the resource's 0 is the end.
    return n == 0 ? AVERROR_EOF : n;
}

// libavformat may also pass AVSEEK_SIZE as whence, which asks for the total size instead of a
// move, so the resource sees that value too.
int64_t seekCallback(void *opaque, int64_t offset, int whence) {
    return static_cast<DemuxerResourceInterface *>(opaque)->seekTo(offset, whence);
}

// Only the local copy of the pointer is set to null. The caller's own copy is left dangling and
// must not be used again.
void releasePacket(AVPacket *packet) {
    if (packet) av_packet_free(&packet);
}

struct AVFormatContextDeleter {
    void operator()(AVFormatContext *context) const {
        if (!context) return;
        // avformat_close_input leaves custom byte I/O alone, so it is freed here. The buffer is
        // taken from the I/O context because libavformat may have replaced the one that open()
        // allocated.
        if ((context->flags & AVFMT_FLAG_CUSTOM_IO) && context->pb) {
            Common::log(Common::LOG_TRACE, LogEntry(kTag, "operator()").add("reason", "freeIOContext"));
            av_freep(&context->pb->buffer);
            av_opt_free(context->pb);
            avio_context_free(&context->pb);
            context->pb = nullptr;
        }
        Common::log(Common::LOG_TRACE, LogEntry(kTag, "operator()").add("reason", "closeInput"));
        avformat_close_input(&context);
    }
};

// The upper bound is excluded: 0x16fff still counts as audio, 0x17000 does not.
bool isAudioCodec(int id) { return id >= kFirstAudioCodecId && id < kEndAudioCodecId; }
}  // namespace

std::string avstrerror(int code) {
    char text[kErrorTextSize] = {};
    // For a code that libavutil has no text for, the system is asked instead. AVERROR(e) is the
    // negated errno value, so negating it again gives back e.
    if (av_strerror(code, text, sizeof text) < 0) return std::strerror(-code);
    return text;
}

CustomDemuxerResource::CustomDemuxerResource(std::function<int(unsigned char *, int)> read,
                                             std::function<long long(long long, int)> seek,
                                             std::function<bool()> isSeekable)
    : mRead(std::move(read)), mSeek(std::move(seek)), mIsSeekable(std::move(isSeekable)) {}

std::shared_ptr<DemuxerResourceInterface> DemuxerResourceInterface::create(
    std::function<int(unsigned char *, int)> read, std::function<long long(long long, int)> seek,
    std::function<bool()> isSeekable) {
    return std::make_shared<CustomDemuxerResource>(std::move(read), std::move(seek), std::move(isSeekable));
}

// Takes ownership of the packet, which may be null; the chunk then has size 0 and no data.
AVDemuxerDataChunk::AVDemuxerDataChunk(AVPacket *packet, long long duration, long long pts)
    : mPacket(packet), mDuration(duration), mPts(pts) {}

AVDemuxerDataChunk::~AVDemuxerDataChunk() { releasePacket(mPacket); }

int AVDemuxerDataChunk::getSize() { return mPacket ? mPacket->size : 0; }

void AVDemuxerDataChunk::setSize(int size) {
    // The size can only shrink. For a packet of 100 bytes, 90 and 0 are accepted, while 101 and -1
    // are ignored, so the chunk never claims bytes beyond its payload.
    if (mPacket && size >= 0 && size <= mPacket->size) mPacket->size = size;
}

unsigned char *AVDemuxerDataChunk::getData() { return mPacket ? mPacket->data : nullptr; }

// Hands ownership to the caller and leaves the chunk empty until givePacket. getDemuxedChunk uses
// the pair to recycle one packet from call to call.
AVPacket *AVDemuxerDataChunk::takePacket() {
    AVPacket *packet = mPacket;
    mPacket = nullptr;
    return packet;
}

// Frees a packet that is still held, so the new one must not be that same packet.
void AVDemuxerDataChunk::givePacket(AVPacket *packet, long long duration, long long pts) {
    releasePacket(mPacket);
    mPacket = packet;
    mDuration = duration;
    mPts = pts;
}

std::shared_ptr<DemuxerInterface> DemuxerInterface::create(const std::string &id, const std::string &name,
                                                           std::shared_ptr<DemuxerResourceInterface> resource) {
    auto demuxer = std::make_shared<AVDemuxer>(id, name);
    // After a failed open the demuxer is dropped here, and its destructor releases whatever open()
    // had already set up.
    if (!demuxer->open(std::move(resource))) return nullptr;
    return demuxer;
}

AVDemuxer::AVDemuxer(std::string id, std::string name) : mId(std::move(id)), mName(std::move(name)) {}

AVDemuxer::~AVDemuxer() {
    // The context (and its byte I/O) goes first, so no callback reaches a
    // released resource.
    mFormatContext.reset();
    mResource.reset();
}

bool AVDemuxer::usesCallbacks() const { return mResource && mResource->getUri().empty(); }

// Opens the input, probes it and picks the audio stream, in that order. A failure late in the
// sequence leaves the resource and the context set, so a demuxer that returned false should be
// destroyed and not used.
bool AVDemuxer::open(std::shared_ptr<DemuxerResourceInterface> resource) {
    if (!resource) {
        Common::log(Common::LOG_ERROR,
                    LogEntry(kTag, "demuxFailed").add("name", mName).add("id", mId).add("reason", "nullResource"));
        return false;
    }
    mResource = std::move(resource);
    const std::string uri = mResource->getUri();
    AVFormatContext *context = nullptr;
    AVDictionary *options = nullptr;
    if (uri.empty()) {
        // Must come from av_malloc, because libavformat may free or replace the buffer with its
        // own allocator.
        auto *buffer = static_cast<unsigned char *>(av_malloc(kIoBufferSize));
        context = avformat_alloc_context();
        const bool seekable = mResource->isSeekable();
        Common::log(Common::LOG_INFO, LogEntry(kTag, "open")
                                          .add("name", mName)
                                          .add("id", mId)
                                          .add("seekingCallbackEnabled", seekable ? "true" : "false"));
        // The 0 makes the I/O read-only. Without a seek callback libavformat treats the input as a
        // plain stream that can only be read forwards.
        AVIOContext *io = avio_alloc_context(buffer, kIoBufferSize, 0, mResource.get(), &readCallback, nullptr,
                                             seekable ? &seekCallback : nullptr);
        // The three allocations are checked together. Once the I/O context exists the buffer is
        // freed through it, otherwise directly; av_free and avformat_free_context both accept
        // null.
        if (!buffer || !context || !io) {
            if (io) {
                av_freep(&io->buffer);
                avio_context_free(&io);
            } else {
                av_free(buffer);
            }
            avformat_free_context(context);
            Common::log(Common::LOG_ERROR,
                        LogEntry(kTag, "couldNotOpenOrParseInput").add("name", mName).add("id", mId).add("error", "ENOMEM"));
            return false;
        }
        // Options that the detected format does not know stay in the dictionary and cause no
        // error, so settings meant for different formats can be passed for every input.
        av_dict_set(&options, "usetoc", "1", 0);
        // An MPEG-TS input learns its audio parameters from its program
        // tables; without scanning them all before the first packets, those
        // packets come out without durations, and so without times.
        av_dict_set(&options, "scan_all_pmts", "1", 0);
        // The deleter frees the byte I/O only when the custom I/O flag is set.
        context->flags |= AVFMT_FLAG_FAST_SEEK | AVFMT_FLAG_IGNIDX | AVFMT_FLAG_CUSTOM_IO;
        context->pb = io;
    }
    // Remembered before opening, because a failed open frees the context and sets the pointer to
    // null, after which the I/O could no longer be reached.
    AVIOContext *customIo = context ? context->pb : nullptr;
    // Without a URI the format is detected from the bytes that the callbacks deliver. With one,
    // the context is still null here and libavformat allocates it.
    const int opened = avformat_open_input(&context, uri.empty() ? nullptr : uri.c_str(), nullptr,
                                           options ? &options : nullptr);
    // Holds the options that were not used, and has to be freed on success as well as on failure.
    av_dict_free(&options);
    if (opened < 0) {
        // libavformat freed the context; the custom byte I/O is ours.
        if (customIo) {
            av_freep(&customIo->buffer);
            avio_context_free(&customIo);
        }
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "couldNotOpenOrParseInput")
                                           .add("name", mName)
                                           .add("id", mId)
                                           .add("error", avstrerror(opened)));
        return false;
    }
    // From here on the shared pointer owns the context, so the error returns below need no cleanup
    // of their own.
    mFormatContext.reset(context, AVFormatContextDeleter());
    // Reads ahead to fill in missing codec parameters. The packets read are buffered and come back
    // from av_read_frame later, so no audio is lost.
    const int info = avformat_find_stream_info(context, nullptr);
    if (info < 0) {
        Common::log(Common::LOG_ERROR,
                    LogEntry(kTag, "streamInfoNotFound").add("name", mName).add("id", mId).add("error", avstrerror(info)));
        return false;
    }
    mStreamIndex = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (mStreamIndex < 0) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "open")
                                           .add("name", mName)
                                           .add("id", mId)
                                           .add("reason", "playStreamNotFound")
                                           .add("error", avstrerror(mStreamIndex)));
        return false;
    }
    AVStream *stream = getStream();
    if (!stream || !stream->codecpar) {
        Common::log(Common::LOG_ERROR,
                    LogEntry(kTag, "open").add("name", mName).add("id", mId).add("reason", "codecParametersEmpty"));
        return false;
    }
    // Keeps libavformat from seeking on its own during normal reading. getDemuxedChunk switches
    // this back on for callback input when seeking is enabled or requested.
    if (context->pb) context->pb->seekable = 0;
    mCodecName = avcodec_get_name(stream->codecpar->codec_id);
    mUri = uri;
    Common::log(Common::LOG_INFO, LogEntry(kTag, "open")
                                      .add("name", mName)
                                      .add("id", mId)
                                      .add("codecId", static_cast<int>(stream->codecpar->codec_id))
                                      .add("Name", mCodecName));
    dumpFormat();
    return true;
}

AVStream *AVDemuxer::getStream() const {
    // The index is checked against the current number of streams, so callers can rely on a null
    // result when nothing is open or no audio stream was chosen.
    if (!mFormatContext || mStreamIndex < 0 || mStreamIndex >= static_cast<int>(mFormatContext->nb_streams))
        return nullptr;
    return mFormatContext->streams[mStreamIndex];
}

void AVDemuxer::dumpFormat() {
    AVFormatContext *context = mFormatContext.get();
    AVDictionary *metadata = context->metadata;
    // Detached during the dump so that the tags are not printed. It must be put back, since the
    // context owns the dictionary and getMetadata reads it.
    context->metadata = nullptr;
    av_dump_format(context, mStreamIndex, mUri.c_str(), 0);
    context->metadata = metadata;
}

// Copies the codec's setup bytes into memory from malloc, which the caller releases with free.
// Without such bytes, or when memory runs out, it returns false with size 0 and a null pointer.
bool AVDemuxer::getConfigurationData(void *&data, unsigned int &size) {
    AVStream *stream = getStream();
    if (!stream || !stream->codecpar->extradata || stream->codecpar->extradata_size <= 0) {
        size = 0;
        data = nullptr;
        return false;
    }
    size = static_cast<unsigned>(stream->codecpar->extradata_size);
    data = std::malloc(size);
    if (!data) {
        size = 0;
        return false;
    }
    std::memcpy(data, stream->codecpar->extradata, size);
    return true;
}

// Only stores the request, because the format context belongs to the reading thread. A negative
// offset becomes 0. True means accepted, not done: the outcome shows in the results of
// getDemuxedChunk. A second request before the seek replaces the offset and starts again from
// state 1.
bool AVDemuxer::seekFrame(long long offsetMs, long long) {
    if (offsetMs < 0) {
        Common::log(Common::LOG_WARN,
                    LogEntry(kTag, "seekFrame").add("name", mName).add("id", mId).add("negativeSeekOffset", offsetMs));
        offsetMs = 0;
    }
    Common::log(Common::LOG_INFO, LogEntry(kTag, "seekFrame").add("name", mName).add("id", mId).add("offsetMs", offsetMs));
    TrackedGuard guard(mLocalSeekMutex, kTag, "seekFrame");
    // Returns before anything is stored, so a request accepted earlier stays in place.
    if (!mResource || !mResource->isSeekable()) return false;
    mSeekOffsetMs = static_cast<uint32_t>(offsetMs);
    mSeekState = 1;
    return true;
}

// Runs with mLocalSeekMutex held by getDemuxedChunk. The offset goes from milliseconds to
// microseconds and then to the stream's time base: 1500 ms is 1500000 microseconds, which at
// 1/90000 becomes 135000.
int AVDemuxer::performSeek() {
    Common::log(Common::LOG_INFO,
                LogEntry(kTag, "performSeek").add("name", mName).add("id", mId).add("offset", mSeekOffsetMs));
    // Widened before the multiplication, as in 32 bits the product would wrap for offsets above
    // 4294967 ms, about 71 minutes.
    int64_t target = static_cast<int64_t>(static_cast<uint64_t>(mSeekOffsetMs) * kMicrosPerMilli);
    if (AVStream *stream = getStream()) target = av_rescale_q(target, AVRational{1, 1000000}, stream->time_base);
    Common::log(Common::LOG_INFO, LogEntry(kTag, "performSeek")
                                      .add("name", mName)
                                      .add("id", mId)
                                      .add("rescaledSeekOffset", static_cast<long long>(target)));
    // The backward flag picks a position at or before the target, so the first frame after a seek
    // can be earlier than asked for.
    return av_seek_frame(mFormatContext.get(), mStreamIndex, target, AVSEEK_FLAG_BACKWARD);
}

// First serves a waiting seek, then reads one packet, sorts out packets of other streams and
// converts the times to nanoseconds. The packet taken at the start has one owner throughout: each
// return either releases it or has put it into the chunk.
DemuxerInterface::DemuxResult AVDemuxer::getDemuxedChunk(DemuxerDataChunkPtr &chunk, bool seekingEnabled) {
    AVDemuxerDataChunk *reuse = nullptr;
    if (chunk) {
        // Only this class's own chunk type can give up and take back a packet, so any other type
        // is refused before anything is read.
        reuse = dynamic_cast<AVDemuxerDataChunk *>(chunk.get());
        if (!reuse) {
            Common::log(Common::LOG_ERROR,
                        LogEntry(kTag, "getDemuxedChunk").add("name", mName).add("id", mId).addText("FailedIncompatibleContext"));
            return DEMUX_ERROR;
        }
    }
    AVPacket *packet = reuse ? reuse->takePacket() : nullptr;
    if (packet) {
        // Drops the old payload but keeps the packet structure, which saves an allocation per
        // frame.
        av_packet_unref(packet);
    } else {
        packet = av_packet_alloc();
    }
    AVFormatContext *context = mFormatContext.get();
    {
        // The lock covers the seek steps only. It is released before av_read_frame, so that a read
        // waiting for data does not block seekFrame.
        TrackedGuard guard(mLocalSeekMutex, kTag, "getDemuxedChunk");
        // Undoes the switch-off made in open(). A waiting seek is enough, even with seekingEnabled
        // false. The callback is set again because the resource may not have been seekable when
        // the input was opened.
        if ((seekingEnabled || mSeekState != 0) && usesCallbacks() && context->pb) {
            const bool seekable = mResource->isSeekable();
            context->pb->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
            if (seekable) context->pb->seek = &seekCallback;
        }
        if (mSeekState == 2) {
            const int r = performSeek();
            // Cleared whatever the result, so a failed seek is reported once and not tried again
            // on the next call.
            mSeekState = 0;
            releasePacket(packet);
            if (r < 0) {
                Common::log(Common::LOG_ERROR,
                            LogEntry(kTag, "seekFailed").add("name", mName).add("id", mId).add("seekResult", r));
                return DEMUX_SEEK_FAILED;
            }
            Common::log(Common::LOG_DEBUG, LogEntry(kTag, "getDemuxedChunk").addText("SeekCompleted"));
            return DEMUX_SEEK_DONE;
        }
        if (mSeekState == 1) {
            // Announces the seek without moving anything; the caller's next call finds state 2 and
            // performs it.
            mSeekState = 2;
            releasePacket(packet);
            return DEMUX_SEEK_PENDING;
        }
    }
    DemuxResult status = DEMUX_OK;
    const int r = av_read_frame(context, packet);
    if (r == AVERROR_EXIT) {
        // In this and the other early returns the packet is freed, so a reused chunk comes back
        // with size 0.
        releasePacket(packet);
        return DEMUX_EXIT;
    }
    if (r == AVERROR_INVALIDDATA) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "readFrameFailedInvalidData")
                                           .add("name", mName)
                                           .add("id", mId)
                                           .add("error", avstrerror(r)));
        releasePacket(packet);
        return DEMUX_INVALID_DATA;
    }
    if (r == AVERROR_EOF) {
        releasePacket(packet);
        return DEMUX_END_OF_STREAM;
    }
    // This case and the general error do not return here. The packet is blank after a failed read,
    // so the chunk is handed back without data and with both times at -1.
    if (r == AVERROR(EAGAIN)) {
        status = DEMUX_AGAIN;
    } else if (r < 0) {
        Common::log(Common::LOG_ERROR,
                    LogEntry(kTag, "readFrameFailed").add("name", mName).add("id", mId).add("error", avstrerror(r)));
        status = DEMUX_ERROR;
    }
    AVStream *stream = getStream();
    // The stream index means something only after a successful read. Another audio codec is
    // reported as a change, another stream with the same codec is passed on as normal, and any
    // other codec is skipped.
    if (r >= 0 && packet->stream_index != mStreamIndex) {
        const int expected = static_cast<int>(stream->codecpar->codec_id);
        const int actual = static_cast<int>(context->streams[packet->stream_index]->codecpar->codec_id);
        auto foreign = [&] {
            LogEntry e(kTag, "getDemuxedChunk");
            e.add("name", mName)
                .add("id", mId)
                .add("wrongStreamIndex", packet->stream_index)
                .add("expectedIndex", mStreamIndex)
                .add("expectedCodecId", expected)
                .add("wrongStreamCodecId", actual);
            return e;
        };
        Common::log(Common::LOG_DEBUG, foreign());
        if (isAudioCodec(actual) && actual != expected) {
            Common::log(Common::LOG_WARN, foreign().addText("demuxAndDecoderWillChange"));
            status = DEMUX_CODEC_CHANGE;
        } else if (actual != expected) {
            // Warns only when the skipped codec differs from the last one, since such packets can
            // arrive all the time between the audio.
            if (actual != mSkippedCodecId) {
                mSkippedCodecId = actual;
                Common::log(Common::LOG_WARN, foreign().addText("skippingNonAudioCodec"));
            }
            releasePacket(packet);
            return DEMUX_AGAIN;
        }
    }
    long long pts = -1;
    long long duration = -1;
    // Without a timestamp both values stay at -1, even if the packet has a duration.
    if (packet->pts != AV_NOPTS_VALUE) {
        const int64_t scale = static_cast<int64_t>(stream->time_base.num) * kNanosPerSecond;
        // With a time base of 1/90000, a timestamp of 135000 becomes 135000 * 1000000000 / 90000 =
        // 1500000000 ns. av_rescale copes with an intermediate product that would not fit in 64
        // bits.
        pts = av_rescale(packet->pts, scale, stream->time_base.den);
        duration = av_rescale(packet->duration, scale, stream->time_base.den);
    }
    if (reuse) {
        reuse->givePacket(packet, duration, pts);
    } else {
        chunk = std::make_shared<AVDemuxerDataChunk>(packet, duration, pts);
    }
    return status;
}

std::map<std::string, std::string> AVDemuxer::getMetadata() {
    std::map<std::string, std::string> result;
    auto collect = [&](AVDictionary *dictionary) {
        const AVDictionaryEntry *entry = nullptr;
        while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX))) result[entry->key] = entry->value;
    };
    if (mFormatContext) collect(mFormatContext->metadata);
    // Collected after the container's tags, so where both have the same key the stream's value
    // wins.
    if (AVStream *stream = getStream()) collect(stream->metadata);
    return result;
}

// Reports each update once: libavformat sets the flags and leaves clearing them to the user. Both
// are cleared together, so a change in container and stream tags counts as one.
bool AVDemuxer::updatedMetadata() {
    AVStream *stream = getStream();
    if (!mFormatContext || !stream) return false;
    const bool updated = (mFormatContext->event_flags & AVFMT_EVENT_FLAG_METADATA_UPDATED) ||
                         (stream->event_flags & AVSTREAM_EVENT_FLAG_METADATA_UPDATED);
    if (!updated) return false;
    mFormatContext->event_flags &= ~AVFMT_EVENT_FLAG_METADATA_UPDATED;
    stream->event_flags &= ~AVSTREAM_EVENT_FLAG_METADATA_UPDATED;
    return true;
}

unsigned int AVDemuxer::getBitrate() {
    AVStream *stream = getStream();
    // Gives 0 without a stream, and also when the input states no bit rate.
    return stream ? static_cast<unsigned>(stream->codecpar->bit_rate & 0xffffffff) : 0;
}

int AVDemuxer::getSamplerate() {
    AVStream *stream = getStream();
    return stream ? stream->codecpar->sample_rate : 0;
}

// libavformat keeps the container's duration in microseconds, so 2500000 gives 2500.
long long AVDemuxer::getDurationMs() { return mFormatContext ? mFormatContext->duration / kMicrosPerMilliDuration : 0; }

void *AVDemuxer::getOpaqueFormatDescriptor() {
    AVStream *stream = getStream();
    // Points into the format context and is valid only as long as this demuxer lives; the caller
    // must not free it.
    return stream ? stream->codecpar : nullptr;
}

}  // namespace Demuxer
}  // namespace Media
