/*
 * Splits the bytes of a resource into packets of one audio stream with libavformat. open() reads
 * either through callbacks on the resource or, when the resource names a URI, lets FFmpeg open
 * that itself, and then selects the stream. getDemuxedChunk() is the working loop: it first deals
 * with a pending seek and otherwise reads one packet into a reusable chunk. seekFrame() only
 * records its request; the two share the seek state under mLocalSeekMutex, and a seek takes two
 * getDemuxedChunk() calls, one to announce it and one to perform it.
 */
#include "lyrant/AVDemuxerDelegate.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "CustomIO.h"
#include "lyrant/Log.h"

namespace lyrant {

namespace {

const char *const kComponent = "AVDemuxerDelegate";
const char *const kSeekMutex = "mLocalSeekMutex";
constexpr int kIOBufferSize = 1024;
constexpr int kFirstAudioCodecId = 0x10000;
constexpr int kEndAudioCodecId = 0x17000;
// The raw PCM codecs: those before the first ADPCM one.
constexpr int kEndPcmCodecId = 0x11000;
// What the stream analysis may read of raw PCM: its header told all there
// is to know, and by default the analysis reads on for up to 5 MB.
constexpr int64_t kPcmAnalysisBytes = 32;
constexpr int64_t kNanosPerSecond = 1000000000;
constexpr int64_t kMicrosPerMilli = 1000;
constexpr AVRational kMicrosecondBase{1, 1000000};

}  // namespace

// What FFmpeg reads through: the resource, and whether this demuxer's input
// has ended. Once it has, FFmpeg (which may ask again after an end) gets
// the end without the resource being asked: what a fetcher delivers after
// a format boundary belongs to the next demuxer.
struct AVDemuxerDelegate::Input {
    // Not owned: it points at what mResource keeps alive, and FFmpeg's callbacks reach it through
    // their opaque pointer.
    ResourceInterface *resource = nullptr;
    bool ended = false;
};

namespace {

// Negative results other than the end are passed on without setting `ended`, so after such a
// failure FFmpeg can ask the resource again.
int readCallback(void *opaque, uint8_t *buffer, int size) {
    auto *input = static_cast<AVDemuxerDelegate::Input *>(opaque);
    if (input->ended) return AVERROR_EOF;
    const int32_t read = input->resource->readData(buffer, size);
    // A resource's 0 is its end; FFmpeg wants the end said as such.
    if (read == 0 || read == AVERROR_EOF) {
        input->ended = true;
        return AVERROR_EOF;
    }
    return read;
}

int64_t seekCallback(void *opaque, int64_t offset, int whence) {
    auto *input = static_cast<AVDemuxerDelegate::Input *>(opaque);
    // With AVSEEK_SIZE the answer is a size and nothing moves, so `ended` must stay as it is. A
    // failed seek leaves it alone too.
    const int64_t position = input->resource->seekTo(offset, whence);
    // A byte seek moves the input off its end.
    if (position >= 0 && !(whence & AVSEEK_SIZE)) input->ended = false;
    return position;
}

// The upper bound is excluded: 0x10000 counts as audio, 0x17000 no longer does.
bool isAudioCodec(int codecId) { return codecId >= kFirstAudioCodecId && codecId < kEndAudioCodecId; }

// Every stream raw PCM whose rate and channels its header gave.
bool onlyDescribedPcm(const AVFormatContext &context) {
    // Some formats reveal their streams only while being read. With none known yet the answer is
    // no, and the stream analysis keeps its normal limit.
    if (context.nb_streams == 0) return false;
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        const AVCodecParameters *codec = context.streams[i]->codecpar;
        if (!codec || codec->codec_id < kFirstAudioCodecId || codec->codec_id >= kEndPcmCodecId) return false;
        if (codec->sample_rate <= 0 || codec->ch_layout.nb_channels <= 0) return false;
    }
    return true;
}

// Gives null both for a null chunk and for one made by another kind of demuxer, so callers need a
// single check.
AVDemuxerDataChunk *asAVChunk(const std::shared_ptr<DemuxerDataChunk> &chunk) {
    return dynamic_cast<AVDemuxerDataChunk *>(chunk.get());
}

}  // namespace

DemuxerDataChunk::~DemuxerDataChunk() = default;

AVDemuxerDataChunk::AVDemuxerDataChunk(AVPacketPtr packet) : mPacket(std::move(packet)) {}
AVDemuxerDataChunk::~AVDemuxerDataChunk() = default;

DemuxerDelegateInterface::~DemuxerDelegateInterface() = default;
AbstractDemuxer::~AbstractDemuxer() = default;

// Input is allocated on its own so that its address, which FFmpeg keeps as the callbacks' opaque
// pointer, stays the same.
AVDemuxerDelegate::AVDemuxerDelegate(std::shared_ptr<TrackInformation> trackInformation,
                                     std::shared_ptr<AVWrapper> facade)
    : mTrackInformation(std::move(trackInformation)),
      mFacade(std::move(facade)),
      mInput(std::make_unique<Input>()) {}

// Defined here, where Input is a complete type, because deleting it through mInput requires that.
AVDemuxerDelegate::~AVDemuxerDelegate() = default;

std::shared_ptr<AVDemuxerDelegate> AVDemuxerDelegate::create(std::shared_ptr<TrackInformation> trackInformation,
                                                             std::shared_ptr<ResourceInterface> resource,
                                                             std::shared_ptr<AVWrapper> facade) {
    if (!facade) facade = std::make_shared<AVWrapper>();
    std::shared_ptr<AVDemuxerDelegate> demuxer(new AVDemuxerDelegate(std::move(trackInformation), std::move(facade)));
    // A demuxer that could not open its resource is not handed out, so the other methods can count
    // on mResource being set.
    if (!demuxer->open(std::move(resource))) return nullptr;
    return demuxer;
}

LogEntry AVDemuxerDelegate::entry(const std::string &event) const {
    LogEntry made(kComponent, event);
    made.kv("name", mTrackInformation ? mTrackInformation->name : "")
        .kv("id", mTrackInformation ? mTrackInformation->idText() : "");
    return made;
}

// Builds the I/O context through which FFmpeg reads the resource. On failure everything allocated
// here is released and `context` is null again.
bool AVDemuxerDelegate::openCustomIO(AVFormatContext *&context, AVDictionary *&options) {
    // Must come from FFmpeg's allocator, since FFmpeg's own functions free it, as av_free() does
    // below.
    auto *buffer = static_cast<unsigned char *>(mFacade->malloc(kIOBufferSize));
    context = mFacade->formatAllocContext();
    mInput->resource = mResource.get();
    // The 0 and the null write callback make the context read-only.
    AVIOContext *io = buffer ? mFacade->avioAllocContext(buffer, kIOBufferSize, 0, mInput.get(), readCallback,
                                                         nullptr, seekCallback)
                             : nullptr;
    // Any of the three allocations may have failed. Once the I/O context exists it is released as
    // a whole, otherwise the bare buffer is; av_free() and avformat_free_context() both accept
    // null.
    if (!io || !context) {
        if (io) {
            freeCustomIOContext(io);
        } else {
            av_free(buffer);
        }
        avformat_free_context(context);
        context = nullptr;
        LogEntry::log(LogLevel::ERROR, entry("demuxFailed").kv("reason", "allocationFailed"));
        return false;
    }
    // An option of FFmpeg's MP3 demuxer: seek by the table of contents in the file.
    mFacade->dictSet(&options, "usetoc", "1", 0);
    // Prefers fast seeks to exact ones and ignores an index stored in the file.
    context->flags |= AVFMT_FLAG_FAST_SEEK | AVFMT_FLAG_IGNIDX;
    // With pb set before the open, FFmpeg marks the input as custom I/O and leaves the freeing of
    // pb to its owner. updateSeekability() looks at that mark later.
    context->pb = io;
    return true;
}

// The steps depend on each other: the header is read by the open, the streams are analysed next,
// and only then can the best audio stream be chosen. Every failure is logged and returns false.
bool AVDemuxerDelegate::open(std::shared_ptr<ResourceInterface> resource) {
    if (!resource) {
        LogEntry::log(LogLevel::ERROR, entry("demuxFailed").kv("reason", "nullResource"));
        return false;
    }
    mResource = std::move(resource);
    const std::string resourceUri = mResource->getUri();
    AVFormatContext *context = nullptr;
    AVDictionary *options = nullptr;
    if (resourceUri.empty()) {
        if (!openCustomIO(context, options)) return false;
    } else {
        context = mFacade->formatAllocContext();
        if (!context) {
            LogEntry::log(LogLevel::ERROR, entry("demuxFailed").kv("reason", "allocationFailed"));
            return false;
        }
    }
    // Remembered now, because a failed open sets `context` to null and the I/O context could no
    // longer be reached through it.
    AVIOContext *customIO = resourceUri.empty() ? context->pb : nullptr;
    const int opened = mFacade->formatOpenInput(&context, resourceUri, nullptr, options ? &options : nullptr);
    // The open leaves the options that no demuxer took in the dictionary, and these remain ours to
    // free.
    if (options) mFacade->dictFree(&options);
    if (opened < 0) {
        // A failed open frees the format context but not our I/O context.
        freeCustomIOContext(customIO);
        LogEntry::log(LogLevel::ERROR,
                      entry("couldNotOpenOrParseInput").kv("error", AVWrapper::strerror(opened)));
        return false;
    }
    // Ownership starts only here, since a failed open has already freed the context.
    mFormatContext.reset(context);

    // Has to happen between the open, which read the header, and the analysis, which obeys the
    // limit.
    if (onlyDescribedPcm(*mFormatContext)) mFormatContext->probesize = kPcmAnalysisBytes;
    const int found = mFacade->formatFindStreamInfo(mFormatContext, nullptr);
    if (found < 0) {
        LogEntry::log(LogLevel::ERROR, entry("streamInfoNotFound").kv("error", AVWrapper::strerror(found)));
        return false;
    }
    const int index = mFacade->findBestStream(mFormatContext, AVMEDIA_TYPE_AUDIO);
    if (index < 0) {
        LogEntry::log(LogLevel::ERROR, entry("open")
                                           .kv("reason", "playStreamNotFound")
                                           .kv("error", AVWrapper::strerror(index)));
        return false;
    }
    // Set before getStream(), which looks the stream up by this index.
    mStreamIndex = index;
    const AVStream *stream = getStream();
    if (!stream || !stream->codecpar) {
        LogEntry::log(LogLevel::ERROR, entry("open").kv("reason", "codecParametersEmpty"));
        return false;
    }
    // FFmpeg must not move in the resource on its own while reading.
    if (mFormatContext->pb) mFormatContext->pb->seekable = 0;
    codecName = mFacade->getName(stream->codecpar->codec_id);
    uri = mResource->getUri();
    LogEntry::log(LogLevel::INFO,
                  entry("open").kv("codecId", static_cast<int>(stream->codecpar->codec_id)).kv("Name", codecName));
    dumpFormat();
    return true;
}

AVStream *AVDemuxerDelegate::getStream() const {
    // Covers both an input that is not open and an index outside the stream list. A non-null
    // result therefore also proves that mFormatContext is set, which updatedMetadata() relies on.
    if (!mFormatContext || mStreamIndex < 0 || static_cast<unsigned>(mStreamIndex) >= mFormatContext->nb_streams) {
        return nullptr;
    }
    return mFormatContext->streams[mStreamIndex];
}

void AVDemuxerDelegate::dumpFormat() {
    if (!mFormatContext) return;
    // The description leaves the tags out.
    AVDictionary *metadata = mFormatContext->metadata;
    // The context owns its tags, so the pointer must go back after the call; otherwise they would
    // leak and getMetadata() would no longer find them.
    mFormatContext->metadata = nullptr;
    mFacade->dumpFormat(mFormatContext, mStreamIndex, uri);
    mFormatContext->metadata = metadata;
}

void AVDemuxerDelegate::copyMetadata(std::map<std::string, std::string> &metadata, const AVDictionary *dictionary) {
    // Each lookup goes on after the entry passed to it, and null starts at the beginning. A key
    // that is already in the map is overwritten.
    const AVDictionaryEntry *item = nullptr;
    while ((item = mFacade->dictGet(dictionary, "", item, AV_DICT_IGNORE_SUFFIX))) metadata[item->key] = item->value;
}

// Hands out a copy of the codec's extradata. When there is none or memory runs out, the result is
// false with data null and size 0.
bool AVDemuxerDelegate::getConfigurationData(uint8_t *&data, uint32_t &size) {
    data = nullptr;
    size = 0;
    const AVStream *stream = getStream();
    if (!stream || !stream->codecpar->extradata || stream->codecpar->extradata_size <= 0) return false;
    const auto length = static_cast<uint32_t>(stream->codecpar->extradata_size);
    // Allocated with malloc, so the caller has to release it with free().
    data = static_cast<uint8_t *>(std::malloc(length));
    if (!data) return false;
    std::memcpy(data, stream->codecpar->extradata, length);
    size = length;
    return true;
}

// Records the request and returns without moving anything; getDemuxedChunk() carries it out. A
// newer request replaces one not yet performed, while a refusal by an unseekable resource leaves
// the earlier one standing.
bool AVDemuxerDelegate::seekFrame(uint32_t targetMs, uint32_t currentMs) {
    LogEntry::log(LogLevel::INFO, entry("seekFrame").kv("offsetMs", targetMs));
    auto lock = lockTraced(mLocalSeekMutex, kSeekMutex, kComponent, "seekFrame");
    if (!mResource->isSeekable()) return false;
    mSeekTargetMs = targetMs;
    // Decides which side of the target performSeek() asks for. A target equal to the current
    // position counts as backward.
    mSeekForward = targetMs > currentMs;
    mSeekState = SEEK_REQUESTED;
    return true;
}

std::map<std::string, std::string> AVDemuxerDelegate::getMetadata() {
    std::map<std::string, std::string> metadata;
    if (!mFormatContext) return metadata;
    copyMetadata(metadata, mFormatContext->metadata);
    // Copied second, so a tag of the stream wins over one of the container with the same key.
    if (const AVStream *stream = getStream()) copyMetadata(metadata, stream->metadata);
    return metadata;
}

// libavformat sets these flags but leaves clearing them to its user. Clearing both here means each
// change is reported once.
bool AVDemuxerDelegate::updatedMetadata() {
    AVStream *stream = getStream();
    if (!stream) return false;
    const bool updated = (mFormatContext->event_flags & AVFMT_EVENT_FLAG_METADATA_UPDATED) ||
                         (stream->event_flags & AVSTREAM_EVENT_FLAG_METADATA_UPDATED);
    if (!updated) return false;
    mFormatContext->event_flags &= ~AVFMT_EVENT_FLAG_METADATA_UPDATED;
    stream->event_flags &= ~AVSTREAM_EVENT_FLAG_METADATA_UPDATED;
    return true;
}

int32_t AVDemuxerDelegate::getBitrate() {
    const AVStream *stream = getStream();
    return stream ? static_cast<int32_t>(stream->codecpar->bit_rate) : 0;
}

int32_t AVDemuxerDelegate::getSamplerate() {
    const AVStream *stream = getStream();
    return stream ? stream->codecpar->sample_rate : 0;
}

// libavformat counts the duration in microseconds: 185,500,000 becomes 185,500 ms. An unknown
// duration is given as 0.
int32_t AVDemuxerDelegate::getDurationMs() {
    if (!mFormatContext || mFormatContext->duration == AV_NOPTS_VALUE) return 0;
    return static_cast<int32_t>(mFacade->rescale(mFormatContext->duration, 1, kMicrosPerMilli));
}

std::string AVDemuxerDelegate::getUri() { return uri; }

std::string AVDemuxerDelegate::getCodecName() { return codecName; }

// open() switched seeking off for the I/O context; this sets it again to what the resource allows
// at the moment.
void AVDemuxerDelegate::updateSeekability() {
    AVIOContext *io = mFormatContext->pb;
    if (!io) return;
    const bool seekable = mResource->isSeekable();
    io->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
    // Only for our own I/O context: seekCallback() takes the opaque pointer to be an Input, which
    // is not so for a context FFmpeg opened by itself.
    if (seekable && (mFormatContext->flags & AVFMT_FLAG_CUSTOM_IO)) io->seek = seekCallback;
}

// Returns -1 when no seek is pending, which tells the caller to read a packet; the other results
// end the call. The first call after a request reports DEMUX_SEEK_STARTED and the second one
// seeks. If seekFrame() is called again in between, the state goes back to requested and the start
// is announced once more, for the new target.
int32_t AVDemuxerDelegate::handleSeek(bool enableSeeking, TracedLock &lock) {
    if (enableSeeking || mSeekState != SEEK_NONE) updateSeekability();
    if (mSeekState == SEEK_REQUESTED) {
        mSeekState = SEEK_TO_PERFORM;
        return DEMUX_SEEK_STARTED;
    }
    if (mSeekState == SEEK_TO_PERFORM) {
        // Runs with the lock held, so seekFrame() cannot change the target or the direction
        // halfway. The state is cleared on failure too: a failed seek is not tried again.
        const int result = performSeek();
        mSeekState = SEEK_NONE;
        lock.unlock();
        if (result >= 0) {
            LogEntry::log(LogLevel::DEBUG, LogEntry(kComponent, "getDemuxedChunk").m("SeekCompleted"));
            return DEMUX_SEEK_COMPLETED;
        }
        LogEntry::log(LogLevel::ERROR, entry("seekFailed").kv("seekResult", result));
        return DEMUX_SEEK_FAILED;
    }
    return -1;
}

int AVDemuxerDelegate::performSeek() {
    LogEntry::log(LogLevel::INFO, entry("performSeek").kv("offset", mSeekTargetMs));
    // Milliseconds become microseconds and then the stream's own units: 2500 ms is 2,500,000
    // microseconds, or 110,250 in a time base of 1/44100.
    int64_t timestamp = static_cast<int64_t>(static_cast<uint64_t>(mSeekTargetMs) * kMicrosPerMilli);
    if (const AVStream *stream = getStream()) timestamp = mFacade->rescaleQ(timestamp, kMicrosecondBase, stream->time_base);
    LogEntry::log(LogLevel::INFO, entry("performSeek").kv("rescaledSeekOffset", timestamp));
    // Forward seeks ask for a point at or after the target, backward ones for a point at or before
    // it.
    return mFacade->seekFrame(mFormatContext, mStreamIndex, timestamp, mSeekForward ? 0 : AVSEEK_FLAG_BACKWARD);
}

// Sorts libavformat's answers into the DEMUX_ results. DEMUX_SKIP means that no packet came this
// time but the input has not ended, and codes without a case of their own become DEMUX_ERROR.
int32_t AVDemuxerDelegate::readPacket(AVDemuxerDataChunk &chunk) {
    AVPacket *packet = chunk.packet();
    const int read = mFacade->readFrame(mFormatContext, packet);
    if (read == AVERROR_INVALIDDATA) {
        LogEntry::log(LogLevel::ERROR, entry("readFrameFailed").kv("error", AVWrapper::strerror(read)));
        return DEMUX_INVALID_DATA;
    }
    if (read == AVERROR_EOF) {
        LogEntry::log(LogLevel::DEBUG, entry("readFrameFailed").m("EndOfFile"));
        return DEMUX_END_OF_FILE;
    }
    if (read == AVERROR_EXIT) {
        LogEntry::log(LogLevel::DEBUG, entry("readFrameFailed").m("Done"));
        return DEMUX_EXIT;
    }
    if (read == AVERROR(EAGAIN)) {
        LogEntry::log(LogLevel::DEBUG, entry("readFrameFailed").m("Skip"));
        return DEMUX_SKIP;
    }
    if (read < 0) {
        LogEntry::log(LogLevel::INFO, entry("readFrameFailed").kv("error", AVWrapper::strerror(read)));
        return DEMUX_ERROR;
    }
    return DEMUX_CHUNK;
}

// Pass null to have a chunk created, or an earlier chunk to reuse it; one made by another kind of
// demuxer is refused. When a seek is reported, the chunk comes back without data.
int32_t AVDemuxerDelegate::getDemuxedChunk(std::shared_ptr<DemuxerDataChunk> &chunk, bool enableSeeking) {
    if (chunk && !asAVChunk(chunk)) {
        LogEntry::log(LogLevel::ERROR, entry("getDemuxedChunk").m("FailedIncompatibleContext"));
        return DEMUX_ERROR;
    }
    if (!chunk) {
        AVPacketPtr packet = mFacade->packetAlloc();
        if (!packet) return DEMUX_ERROR;
        mFacade->initPacket(packet.get());
        packet->data = nullptr;
        packet->size = 0;
        chunk = std::make_shared<AVDemuxerDataChunk>(std::move(packet));
    }
    auto &avChunk = *asAVChunk(chunk);
    // The chunk's own pointers are cleared below together with the packet, so no early return
    // leaves them pointing at released data.
    AVPacket *packet = avChunk.packet();
    // Data the caller did not release is released now: the chunk is reused.
    if (packet->buf) mFacade->packetUnref(packet);
    packet->size = 0;
    packet->pts = AV_NOPTS_VALUE;
    avChunk.data = nullptr;
    avChunk.size = 0;
    {
        // The lock covers the seek handling only. The read that follows may wait for the resource,
        // and seekFrame() must be able to record a request meanwhile.
        auto lock = lockTraced(mLocalSeekMutex, kSeekMutex, kComponent, "getDemuxedChunk");
        const int32_t seekResult = handleSeek(enableSeeking, lock);
        if (seekResult >= 0) return seekResult;
    }

    int32_t result = readPacket(avChunk);
    if (result != DEMUX_CHUNK) return result;
    const AVStream *selected = getStream();
    const AVStream *own = mFormatContext->streams[packet->stream_index];
    // A packet from another stream has three outcomes: with the same codec it is delivered like
    // any other, with another audio codec it is delivered as DEMUX_CODEC_CHANGED, and with
    // anything else, a picture say, it is released and skipped.
    if (packet->stream_index != mStreamIndex) {
        const int expected = selected->codecpar->codec_id;
        const int wrong = own->codecpar->codec_id;
        auto wrongStream = [&](const std::string &event) {
            LogEntry made = entry(event);
            made.kv("wrongStreamIndex", packet->stream_index)
                .kv("expectedIndex", mStreamIndex)
                .kv("expectedCodecId", expected)
                .kv("wrongStreamCodecId", wrong);
            return made;
        };
        LogEntry::log(LogLevel::DEBUG, wrongStream("getDemuxedChunk"));
        if (wrong != expected) {
            if (!isAudioCodec(wrong)) {
                LogEntry::log(LogLevel::WARNING, wrongStream("getDemuxedChunk").m("skippingNonAudioCodec"));
                mFacade->packetUnref(packet);
                return DEMUX_SKIP;
            }
            LogEntry::log(LogLevel::WARNING, wrongStream("getDemuxedChunk").m("demuxAndDecoderWillChange"));
            // The packet is still filled in below, so the caller gets the first data of the new
            // codec along with the news.
            result = DEMUX_CODEC_CHANGED;
        }
    }
    // The conversion multiplies before it divides: a pts of 66,150 in a time base of 1/44100 gives
    // 1,500,000,000 ns.
    if (packet->pts != AV_NOPTS_VALUE) {
        // In the packet's own stream's time base: a second stream of the same
        // codec may count in another one.
        avChunk.timestampNs = mFacade->rescale(packet->pts, own->time_base.num * kNanosPerSecond, own->time_base.den);
    }
    // These point into the packet and are valid until releaseChunk() or until the chunk is passed
    // to getDemuxedChunk() again.
    avChunk.data = packet->data;
    avChunk.size = packet->size;
    return result;
}

// Frees the packet's data but keeps the chunk, which can go back to getDemuxedChunk(). Its
// pointers are cleared so that they do not outlive the data.
void AVDemuxerDelegate::releaseChunk(std::shared_ptr<DemuxerDataChunk> chunk) {
    AVDemuxerDataChunk *avChunk = asAVChunk(chunk);
    if (!avChunk) {
        LogEntry::log(LogLevel::ERROR, entry("releaseChunk").m("InvalidDemuxerFrame"));
        return;
    }
    mFacade->packetUnref(avChunk->packet());
    avChunk->data = nullptr;
    avChunk->size = 0;
}

// Works on the packet's bytes in place. Without a delegate the chunk stays as it is and `tags`
// gains nothing.
void AVDemuxerDelegate::stripTags(std::shared_ptr<TagStripDelegate> delegate, std::shared_ptr<DemuxerDataChunk> chunk,
                                  TagMaps &tags) {
    AVDemuxerDataChunk *avChunk = asAVChunk(chunk);
    if (!avChunk) {
        LogEntry::log(LogLevel::ERROR, entry("stripTags").m("InvalidDemuxerFrame"));
        return;
    }
    if (!delegate) return;
    AVPacket *packet = avChunk->packet();
    int size = packet->size;
    delegate->stripTags(packet->data, size, tags);
    // A delegate only removes bytes.
    if (size < 0) size = 0;
    // Keeps the size between 0 and the packet's own: for a packet of 400 bytes, 380 is taken as
    // given, 450 becomes 400 and -5 becomes 0.
    if (size > packet->size) size = packet->size;
    // Both sizes have to agree, since AVDecoderDelegate sends the packet itself to the codec while
    // others read the chunk's fields.
    packet->size = size;
    avChunk->size = size;
}

}  // namespace lyrant
