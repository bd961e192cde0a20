/*
 * Turns demultiplexed packets into resampled PCM buffers and pushes them into a PcmBufferQueue.
 * With a demuxer, decode() sends one packet to libavcodec and receiveFrames() then pulls out the
 * frames it yields, converts each through mResampler and applies the seek and duration rules.
 * Without a demuxer no codec is opened, and transferPcm() feeds raw 16-bit stereo from a resource
 * straight to the resampler. seek() records a request under mSeekMutex, beginDecode() takes it up
 * at the next decode, and receiveFrames() ends it at the first buffer that reaches the target.
 */
#include "lyrant/AVDecoderDelegate.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <limits>

#include "CodecOpening.h"
#include "lyrant/ChannelLayouts.h"
#include "lyrant/Log.h"

namespace lyrant {

namespace {

const char *const kComponent = "AVDecoderDelegate";
// Written to the track's first timestamp when a seek starts, in place of the value from before the
// seek.
constexpr int64_t kNoAnchor = std::numeric_limits<int64_t>::max();
constexpr int64_t kNanosPerMilli = 1000000;
constexpr int kStereoChannels = 2;
constexpr int64_t kNoTimestamp = -1;

// A libavcodec answer as a decode result.
int decodeResultOf(int code) {
    if (code == AVERROR_EXIT) return DecoderDelegateInterface::DECODE_DONE;
    // EAGAIN is the normal end of a receive loop: the codec has given all it can until the next
    // packet arrives.
    if (code == AVERROR(EAGAIN)) return DecoderDelegateInterface::DECODE_DECODED;
    // libavcodec answers EOF once a drain, started by a null packet, has delivered the last frame.
    if (code == AVERROR_EOF) return DecoderDelegateInterface::DECODE_END_OF_DATA;
    if (code == AVERROR_INVALIDDATA) return DecoderDelegateInterface::DECODE_INVALID_DATA;
    return DecoderDelegateInterface::DECODE_ERROR;
}

}  // namespace

DecoderDelegateInterface::~DecoderDelegateInterface() = default;

// The resampler gets its copy of trackInformation before the last initializer moves the pointer
// away, and frameAlloc() needs mFacade already set. Members are built in the order the class
// declares them, so the declarations must keep to this order too.
AVDecoderDelegate::AVDecoderDelegate(std::shared_ptr<AVDemuxerDelegate> demuxer,
                                     std::shared_ptr<TrackInformation> trackInformation,
                                     const PlaybackConfig &playbackConfig, std::shared_ptr<AVWrapper> facade)
    : mFacade(facade ? std::move(facade) : std::make_shared<AVWrapper>()),
      mDemuxer(std::move(demuxer)),
      mFrame(mFacade->frameAlloc()),
      mConfig(playbackConfig),
      mResampler(trackInformation, mFacade, mConfig),
      mTrackInformation(std::move(trackInformation)) {}

AVDecoderDelegate::~AVDecoderDelegate() = default;

std::shared_ptr<DecoderDelegateInterface> AVDecoderDelegate::create(std::shared_ptr<AVDemuxerDelegate> demuxer,
                                                                    std::shared_ptr<TrackInformation> trackInformation,
                                                                    const PlaybackConfig &playbackConfig,
                                                                    std::shared_ptr<AVWrapper> facade,
                                                                    AudioFormat format, int64_t startOffsetNs) {
    std::shared_ptr<AVDecoderDelegate> decoder(
        new AVDecoderDelegate(std::move(demuxer), std::move(trackInformation), playbackConfig, std::move(facade)));
    // A decoder whose codec does not open is dropped here, so a non-null result from this factory
    // can decode at once.
    if (!decoder->openCodec(playbackConfig, format)) return nullptr;
    LogEntry::log(LogLevel::INFO, LogEntry(kComponent, "create").kv("DecoderStartOffset", startOffsetNs));
    decoder->mStartOffsetNs = startOffsetNs;
    return decoder;
}

// No demuxer and no codec: mContext stays empty and decode() answers DECODE_ERROR. What works on
// such a decoder is transferPcm(), which needs only the facade, the frame and the resampler.
std::shared_ptr<AVDecoderDelegate> AVDecoderDelegate::create(std::shared_ptr<TrackInformation> trackInformation,
                                                             const PlaybackConfig &playbackConfig,
                                                             std::shared_ptr<AVWrapper> facade) {
    return std::shared_ptr<AVDecoderDelegate>(
        new AVDecoderDelegate(nullptr, std::move(trackInformation), playbackConfig, std::move(facade)));
}

LogEntry AVDecoderDelegate::entry(const char *event) const {
    LogEntry made(kComponent, event);
    made.kv("name", mTrackInformation ? mTrackInformation->name : "")
        .kv("id", mTrackInformation ? mTrackInformation->idText() : "");
    return made;
}

// The demuxer's bitrate, sample rate and duration are taken first because the rate is handed on to
// openDecoder(). Context, format and layout are stored only after that call succeeds, so a failure
// leaves the previous ones in place.
bool AVDecoderDelegate::openCodec(const PlaybackConfig &config, AudioFormat format) {
    LogEntry::log(LogLevel::INFO, LogEntry(kComponent, "openCodec"));
    const AVStream *stream = mDemuxer ? mDemuxer->getStream() : nullptr;
    if (mDemuxer) {
        mBitrate = mDemuxer->getBitrate();
        mSampleRate = mDemuxer->getSamplerate();
        mDurationMs = mDemuxer->getDurationMs();
    }
    OpenedCodec opened;
    const CodecOpening how{kComponent, false, mSampleRate.load()};
    if (!openDecoder(how, *mFacade, stream ? stream->codecpar : nullptr, config, format, opened)) return false;
    mContext = std::move(opened.context);
    mFormat = opened.format;
    mLayout = opened.layout;
    return true;
}

// Moves a requested seek to in progress exactly once and drops the start offset, so that buffer
// times are compared with the target without it. targetNs is written only while a seek is in
// progress: a target of 2500 ms becomes 2,500,000,000 ns. A seek may last over several decode()
// calls, and each of them gets the target again.
AVDecoderDelegate::SeekState AVDecoderDelegate::beginDecode(int64_t &targetNs) {
    std::lock_guard<std::mutex> guard(mSeekMutex);
    if (mSeekState.load() == SEEK_REQUESTED) {
        mSeekState = SEEK_IN_PROGRESS;
        if (mTrackInformation) mTrackInformation->firstTimestamp = kNoAnchor;
        mStartOffsetNs = 0;
    }
    const auto state = static_cast<SeekState>(mSeekState.load());
    if (state == SEEK_IN_PROGRESS) targetNs = static_cast<int64_t>(mSeekTargetMs) * kNanosPerMilli;
    return state;
}

int AVDecoderDelegate::decode(std::shared_ptr<DemuxerDataChunk> chunk, PcmBufferQueue &queue,
                              int64_t requestedDurationNs) {
    // The flag counts for one call: a stop raised before this point is forgotten, one raised later
    // ends the loop in receiveFrames() before its next frame.
    mStopDecodingEarly.store(false);
    // Stays null when there is no chunk, which tells libavcodec to drain the frames it still
    // holds.
    const AVPacket *packet = nullptr;
    if (chunk) {
        auto *avChunk = dynamic_cast<AVDemuxerDataChunk *>(chunk.get());
        if (!avChunk) {
            LogEntry::log(LogLevel::ERROR, entry("decode").m("InvalidDemuxerFrame"));
            return DECODE_ERROR;
        }
        packet = avChunk->packet();
    }
    if (!mContext) return DECODE_ERROR;
    const AVStream *stream = mDemuxer ? mDemuxer->getStream() : nullptr;
    // Without a stream there is no time base, and 0/0 goes to the resampler in its place.
    const AVRational timeBase = stream ? stream->time_base : AVRational{0, 0};
    const int sent = mFacade->codecSendPacket(mContext, packet);
    if (sent < 0) {
        const int result = decodeResultOf(sent);
        LogEntry::log(LogLevel::WARNING,
                      entry("decode").kv("errorSendPacket", AVWrapper::strerror(sent)).kv("decodeResult", result));
        return result;
    }
    int64_t targetNs = 0;
    const SeekState seekState = beginDecode(targetNs);
    return receiveFrames(queue, timeBase, seekState, targetNs, requestedDurationNs);
}

// Runs until the codec has no more frames, a stop is raised, a conversion fails or the requested
// duration is passed. seekState is a copy taken at the start of decode(), so the mutex is not
// needed for every frame.
int AVDecoderDelegate::receiveFrames(PcmBufferQueue &queue, AVRational timeBase, SeekState seekState,
                                     int64_t targetNs, int64_t requestedDurationNs) {
    for (;;) {
        if (mStopDecodingEarly.load()) return DECODE_DECODED;
        const int received = mFacade->codecReceiveFrame(mContext, mFrame);
        if (received < 0) {
            const int result = decodeResultOf(received);
            // Running out of frames is expected and passes silently; only bad data and real errors
            // are logged.
            if (result == DECODE_INVALID_DATA || result == DECODE_ERROR) {
                LogEntry::log(LogLevel::ERROR, entry("decodePacketError").kv("errorDecoding", AVWrapper::strerror(received)));
            }
            return result;
        }
        std::shared_ptr<PcmBuffer> buffer = mResampler.resample(mFrame, mFormat, mLayout, timeBase, queue);
        if (!buffer) return DECODE_DONE;
        // A buffer without a time stays without one.
        if (buffer->pts != kNoTimestamp) buffer->pts += mStartOffsetNs;
        // The rate of the decoded frame replaces the one the demuxer announced.
        mSampleRate = mFrame->sample_rate;
        if (seekState == SEEK_IN_PROGRESS) {
            // Whole buffers are kept or skipped. With a target of 2,000,000,000 ns, a buffer
            // starting at 1,990,000,000 is dropped even if it runs past the target, and one
            // starting at 2,010,000,000 is the first to be queued. A buffer without a time, at -1,
            // lies below every target and is skipped as well.
            const bool reached = buffer->pts >= targetNs;
            LogEntry line = entry("decode");
            line.m(reached ? "Seek Fulfilled" : "Skipping buffer due to seek.")
                .kv("bufPts", buffer->pts)
                .kv("rescaledOffset", targetNs);
            LogEntry::log(reached ? LogLevel::INFO : LogLevel::DEBUG, line);
            if (!reached) {
                queue.releaseBuffer(std::move(buffer));
                continue;
            }
            std::lock_guard<std::mutex> guard(mSeekMutex);
            mSeekState = SEEK_NONE;
            // The local copy is cleared too, or the later frames of this call would still be
            // measured against the target.
            seekState = SEEK_NONE;
        }
        // Read before the move, which leaves `buffer` empty.
        const int64_t pts = buffer->pts;
        queue.pushBuffer(std::move(buffer));
        mLastPtsNs = pts;
        // The buffer that passes the limit has already been queued. With 30,000,000,000 ns
        // requested, a buffer at exactly that time lets decoding go on, and the next one, at
        // 30,020,000,000, is queued and ends the track. 0 or less means no limit.
        if (requestedDurationNs > 0 && pts > requestedDurationNs) {
            LogEntry::log(LogLevel::INFO, entry("decode")
                                              .m("End Track at requested duration")
                                              .kv("bufPts", pts)
                                              .kv("RequestedDuration", requestedDurationNs));
            return DECODE_DONE;
        }
    }
}

// A drain pushes the frames still inside the codec into the queue, with no duration limit. The
// codec flush has to follow, because after a null packet libavcodec takes no new ones until it is
// flushed. Without a drain the held frames are lost and the result is DECODE_DONE.
int AVDecoderDelegate::flushBuffers(PcmBufferQueue &queue, bool drain) {
    int result = DECODE_DONE;
    if (drain) result = decode(nullptr, queue, 0);
    if (mContext) mFacade->codecFlushBuffers(mContext);
    return result;
}

// There are two ways to seek. With useDemux the demuxer moves in the source, and the result is
// false if there is none or it refuses; otherwise the decoder goes on from where it is and drops
// buffers until the target. Asking for 0 while at 0 cancels a pending decoder seek and succeeds.
bool AVDecoderDelegate::seek(uint32_t offsetMs, uint32_t currentPositionMs, bool useDemux) {
    LogEntry::log(LogLevel::INFO, entry("seek")
                                      .kv("offsetMs", offsetMs)
                                      .kv("currentPos", currentPositionMs)
                                      .kv("useDemux", useDemux ? 1 : 0));
    std::lock_guard<std::mutex> guard(mSeekMutex);
    if (offsetMs == 0 && currentPositionMs == 0) {
        mSeekState = SEEK_NONE;
        mSeekTargetMs = 0;
        return true;
    }
    mSeekTargetMs = offsetMs;
    if (useDemux) {
        mSeekState = SEEK_NONE;
        return mDemuxer && mDemuxer->seekFrame(offsetMs, currentPositionMs);
    }
    mSeekState = SEEK_REQUESTED;
    return true;
}

// `buffer` is working space whose size sets how much is read, and it must be larger than the
// carried remainder. false ends the transfer; true means call again, even when nothing was queued.
bool AVDecoderDelegate::transferPcm(std::shared_ptr<ResourceInterface> resource, uint32_t sampleRateHz,
                                    std::vector<uint8_t> buffer, PcmBufferQueue &queue) {
    if (!resource || buffer.size() <= mPcmRemainder.size()) return false;
    // The bytes of a sample frame an earlier read cut in two come first.
    const size_t carried = mPcmRemainder.size();
    std::copy(mPcmRemainder.begin(), mPcmRemainder.end(), buffer.begin());
    const int32_t read =
        resource->readData(buffer.data() + carried, static_cast<int32_t>(buffer.size() - carried));
    // A resource reads 0 once nothing more can be read: the end, as its
    // end of data and -1 are; another failure is tried again.
    if (read == 0 || read == AVERROR_EOF || read == -1) return false;
    // mPcmRemainder has not been touched yet, so the next try starts with the same carried bytes.
    if (read < 0) return true;
    const size_t bytesPerSample = static_cast<size_t>(mFacade->getBytesPerSample(AV_SAMPLE_FMT_S16));
    const size_t frameBytes = bytesPerSample * kStereoChannels;
    const size_t total = carried + static_cast<size_t>(read);
    const size_t frames = frameBytes > 0 ? total / frameBytes : 0;
    // Keeps the tail that does not fill a sample frame. At 4 bytes per stereo frame, 3 carried
    // bytes and 1022 read ones make 1025: 256 frames use 1024 and 1 byte waits for the next call.
    mPcmRemainder.assign(buffer.begin() + static_cast<long>(frames * frameBytes),
                         buffer.begin() + static_cast<long>(total));
    if (frames == 0) return true;
    mFrame = mFacade->frameAlloc();
    if (!mFrame) {
        LogEntry::log(LogLevel::ERROR, entry("transferPcm").kv("reason", "frameAllocFailed"));
        return false;
    }
    // Layout, format and sample count must all be set before frameGetBuffer(), which works out the
    // size of the allocation from them.
    av_channel_layout_uninit(&mFrame->ch_layout);
    av_channel_layout_from_mask(&mFrame->ch_layout, mFacade->getDefaultChannelLayout(kStereoChannels));
    mFrame->format = AV_SAMPLE_FMT_S16;
    mFrame->nb_samples = static_cast<int>(frames);
    mFrame->sample_rate = static_cast<int>(sampleRateHz);
    mFrame->pts = AV_NOPTS_VALUE;
    const int got = mFacade->frameGetBuffer(mFrame, 0);
    if (got < 0) {
        LogEntry::log(LogLevel::ERROR,
                      entry("transferPcm").kv("reason", "getFrameBufferFailed").kv("error", AVWrapper::strerror(got)));
        return false;
    }
    // Interleaved samples have a single plane, so data[0] takes both channels.
    std::memcpy(mFrame->data[0], buffer.data(), frames * frameBytes);
    mLayout = LAYOUT_STEREO;
    std::shared_ptr<PcmBuffer> converted =
        mResampler.resample(mFrame, AUDIO_FORMAT_S16, LAYOUT_STEREO, AVRational{0, 0}, queue);
    if (!converted) return false;
    queue.pushBuffer(std::move(converted));
    return true;
}

}  // namespace lyrant
