/*
 * Converts decoded FFmpeg frames to a requested format and layout, at a rate the configuration
 * supports, into a buffer from the queue or a MediaFrame. Both resample overloads take the same
 * path: outputSize readies the swresample context and bounds the output, the overload provides
 * that many bytes, and convert fills them and reports the real sample count, timestamp and rate.
 * outputSize has to run first, since convert uses the context left in mContext. That context lives
 * on between frames, with the samples it holds back. Timestamps count from the first stamped
 * frame, whose time is kept in the shared TrackInformation.
 */
#include "lyrant/LibavResampler.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cstring>
#include <limits>

#include "lyrant/ChannelLayouts.h"
#include "lyrant/Log.h"
#include "lyrant/MediaDescriptor.h"

namespace lyrant {

namespace {

const char *const kComponent = "LibavResampler";
// The largest int64_t stands for "not set", so that 0 stays usable as a real first timestamp.
constexpr int64_t kNoAnchor = std::numeric_limits<int64_t>::max();
constexpr int64_t kNanosPerSecond = 1000000000;
constexpr int kMostPlanes = 64;

// The mask of a frame's layout; a layout given only by its channel count
// takes FFmpeg's default for that count.
uint64_t frameMask(AVWrapper &facade, const AVFrame &frame) {
    // The mask describes the whole layout only in native order, so every other order takes the
    // default for its channel count.
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_NATIVE) return frame.ch_layout.u.mask;
    return facade.getDefaultChannelLayout(frame.ch_layout.nb_channels);
}

// Channels of an output layout: a layout the table sends to stereo counts 2.
int outputChannels(SpeakerLayout layout) { return __builtin_popcountll(channelMaskOf(layout)); }

}  // namespace

LibavResampler::LibavResampler(std::shared_ptr<TrackInformation> trackInformation, std::shared_ptr<AVWrapper> facade,
                               const PlaybackConfig &config)
    : mTrackInformation(std::move(trackInformation)), mFacade(std::move(facade)), mConfig(config) {
    // Clears the shared anchor: the first stamped frame this resampler converts becomes time 0,
    // even if the same TrackInformation held an anchor before.
    if (mTrackInformation) mTrackInformation->firstTimestamp = kNoAnchor;
}

LibavResampler::~LibavResampler() = default;

LogEntry LibavResampler::entry(const char *event) const {
    LogEntry made(kComponent, event);
    made.kv("name", mTrackInformation ? mTrackInformation->name : "")
        .kv("id", mTrackInformation ? mTrackInformation->idText() : "");
    return made;
}

// An exact match wins; otherwise the highest supported rate that divides the source evenly, found
// as the smallest quotient. With 32000, 44100 and 48000 supported, a 96000 source gives quotients
// 3 and 2 and takes 48000. A 22050 source is divided by none of them and falls back to the default
// rate.
int32_t LibavResampler::getTargetRate(int32_t sourceRate) const {
    if (mConfig.ratesSupported.empty()) return mConfig.defaultRate;
    int32_t kept = 0;
    int64_t keptQuotient = 0;
    for (int32_t rate : mConfig.ratesSupported) {
        if (rate == sourceRate) return rate;
        if (rate == 0 || sourceRate % rate != 0) continue;
        const int64_t quotient = sourceRate / rate;
        if (kept == 0 || quotient < keptQuotient) {
            kept = rate;
            keptQuotient = quotient;
        }
    }
    return kept != 0 ? kept : mConfig.defaultRate;
}

int LibavResampler::initResampler(uint64_t inMask, SpeakerLayout outLayout, AVSampleFormat inFormat, int32_t inRate,
                                  AudioFormat outFormat) {
    const int32_t target = getTargetRate(inRate);
    // Later steps divide by both rates, the source when rescaling and the target when computing
    // durations, so neither may be below 1.
    if (inRate < 1 || target < 1) {
        LogEntry::log(LogLevel::ERROR, LogEntry(kComponent, "initResampler")
                                           .kv("initResampler failed", "wrong sample rate specified")
                                           .kv("sourceRate", inRate)
                                           .kv("targetRate", target));
        return -1;
    }
    // Reusing the context keeps the samples buffered inside it, which a rebuild for each frame
    // would lose.
    if (mContext && inMask == mInputMask && inFormat == mInputFormat && inRate == mInputRate) return 0;
    const uint64_t outMask = channelMaskOf(outLayout);
    const AVSampleFormat outAVFormat = avSampleFormatOf(outFormat);
    LogEntry::log(LogLevel::DEBUG, entry("initResampler")
                                       .kv("oldChannelLayout(mask)", inMask)
                                       .kv("newChannelLayout(mask)", outMask)
                                       .kv("oldFormat", static_cast<int>(inFormat))
                                       .kv("newFormat", static_cast<int>(outAVFormat))
                                       .kv("oldSampleRate", inRate)
                                       .kv("newSampleRate", target));
    // The old context goes before the new one is tried, so after a failure mContext is empty and
    // the next frame tries again instead of matching the remembered input.
    mContext.reset();
    SwrContextPtr context = mFacade->swrAllocSetOpts(nullptr, outMask, outAVFormat, target, inMask, inFormat, inRate);
    if (!context) {
        LogEntry::log(LogLevel::ERROR, entry("initResampler").kv("error", "allocatingResamplerContext"));
        return AVERROR(ENOMEM);
    }
    const int initialised = mFacade->swrInit(context);
    if (initialised < 0) {
        LogEntry::log(LogLevel::ERROR, entry("initResampler").kv("error", AVWrapper::strerror(initialised)));
        return initialised;
    }
    mContext = std::move(context);
    mInputMask = inMask;
    mInputFormat = inFormat;
    mInputRate = inRate;
    return 0;
}

// Gives an upper bound for the samples this frame can yield and the bytes they need. It also
// prepares the context, because the delay can only be asked of an initialised one.
bool LibavResampler::outputSize(const AVFramePtr &frame, AudioFormat outFormat, SpeakerLayout outLayout, int &samples,
                                uint32_t &capacity) {
    const int32_t source = frame->sample_rate;
    const int32_t target = getTargetRate(source);
    if (initResampler(frameMask(*mFacade, *frame), outLayout, static_cast<AVSampleFormat>(frame->format), source,
                      outFormat) < 0) {
        return false;
    }
    // The delay is counted in source-rate samples so that it can be added to the frame's own. With
    // 16 held back and 1024 new ones, 1040 samples from 44100 to 48000 make 1131.97, rounded up to
    // 1132; as 16-bit stereo that is 4528 bytes.
    const int64_t delay = mFacade->swrGetDelay(mContext, source);
    const int64_t wanted = mFacade->rescaleRnd(delay + frame->nb_samples, target, source, AV_ROUND_UP);
    const int64_t frameBytes =
        static_cast<int64_t>(mFacade->getBytesPerSample(avSampleFormatOf(outFormat))) * outputChannels(outLayout);
    const int64_t bytes = frameBytes * wanted;
    if (wanted < 0 || bytes > std::numeric_limits<int32_t>::max()) return false;
    samples = static_cast<int>(wanted);
    capacity = static_cast<uint32_t>(bytes);
    return true;
}

// Nanoseconds since the first stamped frame, or -1 if the frame has no timestamp or the time base
// no denominator; the track's output side reads -1 as "no timestamp". A frame stamped earlier than
// the anchor comes out negative. Without track information the time is returned unshifted.
int64_t LibavResampler::timestampOf(const AVFramePtr &frame, AVRational timeBase) {
    if (frame->pts == AV_NOPTS_VALUE || timeBase.den == 0) return -1;
    const int64_t timestamp = mFacade->rescale(frame->pts, timeBase.num * kNanosPerSecond, timeBase.den);
    if (!mTrackInformation) return timestamp;
    if (mTrackInformation->firstTimestamp == kNoAnchor) {
        mTrackInformation->firstTimestamp = timestamp;
        LogEntry::log(LogLevel::DEBUG, entry("resample").kv("firstTs:", timestamp));
    }
    return timestamp - mTrackInformation->firstTimestamp;
}

bool LibavResampler::convert(const AVFramePtr &frame, AudioFormat outFormat, SpeakerLayout outLayout,
                             AVRational timeBase, uint8_t *data, uint32_t capacity, Converted &converted) {
    const AVSampleFormat format = avSampleFormatOf(outFormat);
    const int channels = outputChannels(outLayout);
    const int bytesPerSample = mFacade->getBytesPerSample(format);
    // Recovers the per-channel count from the byte capacity, with 0 instead of a division by zero
    // when the format or layout has no size.
    const int samples = bytesPerSample * channels > 0 ? static_cast<int>(capacity / (bytesPerSample * channels)) : 0;
    if (capacity > 0) std::memset(data, 0, capacity);
    uint8_t *planes[kMostPlanes] = {};
    // With a single channel, planar and packed data are the same, so one plane is enough.
    const bool planar = av_sample_fmt_is_planar(format) && channels > 1;
    const size_t planeBytes = static_cast<size_t>(samples) * bytesPerSample;
    // Planes lie end to end in the one buffer, each sized for the full estimate; packed output
    // uses only the first pointer.
    for (int c = 0; c < (planar ? channels : 1) && c < kMostPlanes; ++c) planes[c] = data + c * planeBytes;
    const int done = mFacade->swrConvert(mContext, planes, samples, const_cast<const uint8_t **>(frame->extended_data),
                                         frame->nb_samples);
    if (done < 0) {
        LogEntry::log(LogLevel::ERROR, entry("resample").kv("resamplingFailed", AVWrapper::strerror(done)));
        return false;
    }
    // Planes of a shorter output are moved up against each other.
    if (planar && done < samples) {
        // With room for 1132 float samples and 1100 done, plane 1 moves from byte 4528 to byte
        // 4400. Source and target can overlap, hence memmove; going upwards is needed so that no
        // plane is overwritten before it has been moved.
        const size_t doneBytes = static_cast<size_t>(done) * bytesPerSample;
        for (int c = 1; c < channels; ++c) std::memmove(data + c * doneBytes, planes[c], doneBytes);
    }
    converted.samples = done;
    // Taken only after a successful conversion, so a frame that failed never becomes the anchor.
    converted.timestampNs = timestampOf(frame, timeBase);
    converted.rate = getTargetRate(frame->sample_rate);
    return true;
}

// Returns a filled buffer, or nullptr if the frame is missing, the context or size cannot be set
// up, the queue gives no buffer or the conversion fails. The buffer is not queued here; that is
// left to the caller.
std::shared_ptr<PcmBuffer> LibavResampler::resample(const AVFramePtr &frame, AudioFormat outFormat,
                                                    SpeakerLayout outLayout, AVRational timeBase,
                                                    PcmBufferQueue &queue) {
    int samples = 0;
    uint32_t capacity = 0;
    if (!frame || !outputSize(frame, outFormat, outLayout, samples, capacity)) return nullptr;
    std::shared_ptr<PcmBuffer> buffer = queue.obtainBuffer(capacity);
    if (!buffer) return nullptr;
    Converted converted;
    if (!convert(frame, outFormat, outLayout, timeBase, buffer->data, capacity, converted)) {
        // The buffer came from the queue and has to go back to it, as the caller gets no pointer
        // to return.
        queue.releaseBuffer(std::move(buffer));
        return nullptr;
    }
    const int channels = outputChannels(outLayout);
    const uint32_t frameBytes =
        static_cast<uint32_t>(mFacade->getBytesPerSample(avSampleFormatOf(outFormat)) * channels);
    buffer->pts = converted.timestampNs;
    buffer->format = outFormat;
    buffer->channels = channels;
    buffer->layout = outLayout;
    buffer->sampleRate = converted.rate;
    // Size and duration follow the samples really produced, not the estimate: 1024 samples at
    // 48000 last 21333333 ns. The rate cannot be 0 here, as initResampler has refused such a
    // target.
    buffer->size = static_cast<uint32_t>(converted.samples) * frameBytes;
    buffer->durationNs = static_cast<int64_t>(converted.samples) * kNanosPerSecond / converted.rate;
    return buffer;
}

// Same conversion into a caller's frame, which must carry an AudioDescriptor. Timestamp,
// descriptor and duration are written only after success, but the byte buffer may already have
// been resized when false is returned.
bool LibavResampler::resample(const AVFramePtr &frame, AudioFormat outFormat, SpeakerLayout outLayout,
                              AVRational timeBase, const std::shared_ptr<MediaFrame> &out) {
    if (!out || !frame) return false;
    auto descriptor = std::dynamic_pointer_cast<AudioDescriptor>(out->getDescriptor());
    if (!descriptor) return false;
    int samples = 0;
    uint32_t capacity = 0;
    if (!outputSize(frame, outFormat, outLayout, samples, capacity)) return false;
    auto bytes = out->getBuffer();
    bytes->resize(capacity);
    Converted converted;
    if (!convert(frame, outFormat, outLayout, timeBase, bytes->data(), capacity, converted)) return false;
    const int channels = outputChannels(outLayout);
    const size_t frameBytes = static_cast<size_t>(mFacade->getBytesPerSample(avSampleFormatOf(outFormat)) * channels);
    out->setTimestampNs(converted.timestampNs);
    descriptor->setFormat(outFormat);
    descriptor->setChannels(static_cast<uint8_t>(channels));
    descriptor->setLayout(outLayout);
    descriptor->setSampleRate(converted.rate);
    // Cuts off the unused tail of the estimate, so that the buffer's length matches the samples
    // produced.
    bytes->resize(static_cast<size_t>(converted.samples) * frameBytes);
    out->setDurationNs(static_cast<int64_t>(converted.samples) * kNanosPerSecond / converted.rate);
    return true;
}

}  // namespace lyrant
