// One reader/writer pair's reference queue. Alignment is exact: the 16-bit
// loopback samples of the capture block are searched bit for bit in the
// queued reference, decimated to the capture rate.
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cassert>
#include <cstring>

#include "er_log.h"
#include "voxdsp/asp/asp_utils.h"
#include "voxdsp/asp/echo_reference.h"

namespace asp {
namespace {

constexpr int kResamplerQuality = 4;
constexpr size_t kSizeTooLarge = 15001;
constexpr uintptr_t kSourceMatch = 0;
constexpr uintptr_t kSourceBeforeResampling = 1;
constexpr uintptr_t kSourceAfterResampling = 2;
constexpr size_t kTrimAbove = 80;  // reads' worth kept before trimming
constexpr size_t kTrimBy = 40;

bool suppressedLog(uintptr_t source, int32_t kind) {
    return LogSuppressor::instance().shouldLog(source, kind, kSuppressWindowMs, kSuppressMaxLines);
}

bool channelCountsEven(const EchoReferenceReader &reader, const EchoReferenceWriter &writer) {
    return writer.channel_count_ % 2 == 0 && reader.channel_count_ % 2 == 0;
}

// Whether the pair can be served; logs the first rejection.
bool validatePair(const EchoReferenceReader &r, const EchoReferenceWriter &w) {
    const bool swwref = r.pipeline == ASP_PIPELINE_SWWREF;
    if (r.format_ != w.format_ || r.channel_count_ != w.channel_count_) {
        ER_ERR("Read and write formats are different: reader (%d %d %d) writer (%d %d %d)", r.format_,
               r.channel_count_, r.sample_rate_, w.format_, w.channel_count_, w.sample_rate_);
        return false;
    }
    if (!swwref && r.in_format_ != ASP_AUDIO_FORMAT_PCM_32_BIT && r.in_format_ != ASP_AUDIO_FORMAT_PCM_24_BIT_PACKED) {
        ER_ERR("Unsupported input format: %d", r.in_format_);
        return false;
    }
    if (w.format_ != ASP_AUDIO_FORMAT_PCM_16_BIT) {
        ER_ERR("Unsupported reference format: %d", w.format_);
        return false;
    }
    if (!swwref && (r.mInSampleRate <= 0 || r.sample_rate_ % r.mInSampleRate != 0)) {
        ER_ERR("Reference sample rate must be multiple of input sample rate. ref %d in %d", r.sample_rate_,
               r.mInSampleRate);
        return false;
    }
    if (!swwref && r.in_channel_count_ <= r.channel_count_) {
        ER_ERR("Input channel count should be greater than ref channel count. in %d ref %d", r.in_channel_count_,
               r.channel_count_);
        return false;
    }
    if (!channelCountsEven(r, w)) {
        ER_ERR("Invalid number of channels: %d %d", w.channel_count_, r.channel_count_);
        return false;
    }
    return true;
}

}  // namespace

std::shared_ptr<EchoReferenceBuffer> EchoReferenceBuffer::Create(const EchoReferenceReader &reader,
                                                                 const EchoReferenceWriter &writer,
                                                                 EchoReference *parent) {
    ER_INFO("EchoReferenceBuffer::Create writer (%d %d %d) reader (%d %d %d; %d %d %d)", writer.format_,
            writer.channel_count_, writer.sample_rate_, reader.format_, reader.channel_count_, reader.sample_rate_,
            reader.in_format_, reader.in_channel_count_, reader.mInSampleRate);
    if (!validatePair(reader, writer)) return nullptr;
    // A resampler needs at least one channel; such a pair cannot be served.
    if (writer.sample_rate_ != reader.sample_rate_ && reader.channel_count_ <= 0) {
        ER_ERR("Invalid number of channels: %d %d", writer.channel_count_, reader.channel_count_);
        return nullptr;
    }
    return std::make_shared<EchoReferenceBufferMatching>(reader, writer.pipeline, writer.sample_rate_, parent);
}

EchoReferenceBufferMatching::EchoReferenceBufferMatching(const EchoReferenceReader &reader,
                                                         asp_pipeline_type_t writerPipeline, int32_t writerRate,
                                                         EchoReference *parent)
    : EchoReferenceBuffer(reader.pipeline, parent),
      refFormat_(reader.format_),
      refChannels_(reader.channel_count_),
      refRate_(reader.sample_rate_),
      refFrameSize_(reader.channel_count_ * asp_audio_format_bytes(reader.format_)),
      inFormat_(reader.in_format_),
      inChannels_(reader.in_channel_count_),
      inRate_(reader.mInSampleRate),
      inFrameSize_(reader.in_channel_count_ * asp_audio_format_bytes(reader.in_format_)),
      inSampleBytes_(asp_audio_format_bytes(reader.in_format_)),
      loopbackOffset_((reader.in_channel_count_ - reader.channel_count_) * asp_audio_format_bytes(reader.in_format_)),
      ratio_(reader.mInSampleRate > 0 ? reader.sample_rate_ / reader.mInSampleRate : 0),
      wr_sample_rate(writerRate),
      writerIsA2dp_(writerPipeline == ASP_PIPELINE_A2DP),
      readerIsSwwref_(reader.pipeline == ASP_PIPELINE_SWWREF),
      syncEnabled_(!writerIsA2dp_ && !readerIsSwwref_) {
    ER_INFO("sync is %s for writer pipeline %d (%s)", syncEnabled_ ? "enabled" : "disabled", writerPipeline,
            pipelineTypeName(writerPipeline));
    if (wr_sample_rate != refRate_) {
        int error = 0;
        resampler_ = speex_resampler_init(static_cast<spx_uint32_t>(refChannels_), static_cast<spx_uint32_t>(wr_sample_rate),
                                          static_cast<spx_uint32_t>(refRate_), kResamplerQuality, &error);
        assert(resampler_ && "resampler_");
        if (!resampler_) std::abort();
        ER_INFO("%s() speex resampler created", "EchoReferenceBufferMatching");
    }
}

EchoReferenceBufferMatching::~EchoReferenceBufferMatching() {
    if (resampler_) speex_resampler_destroy(resampler_);
}

size_t EchoReferenceBufferMatching::queuedBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return buffer_.size();
}

bool EchoReferenceBufferMatching::checkedSize(uintptr_t source, size_t bytes) const {
    if (bytes >= kSizeTooLarge) return suppressedLog(source, LOG_KIND_SIZE_TOO_LARGE);
    suppressedLog(source, LOG_KIND_END);
    return false;
}

void EchoReferenceBufferMatching::appendResampled(const int16_t *data, int32_t frames, size_t *appended) {
    const int32_t capacity = static_cast<int32_t>(static_cast<int64_t>(frames) * refRate_ / wr_sample_rate);
    const size_t bytes = static_cast<size_t>(capacity) * refFrameSize_;
    if (checkedSize(kSourceBeforeResampling, bytes))
        ER_ERR("Size too large!! Before resampling, size = %d, in_frames = %d, out_frames = %d, ref_sample_rate = %d, "
               "wr_sample_rate = %d, ref_frame_size = %d",
               static_cast<int>(bytes), frames, capacity, refRate_, wr_sample_rate, refFrameSize_);
    scratch_.resize(bytes);
    spx_uint32_t inLength = static_cast<spx_uint32_t>(frames);
    spx_uint32_t outLength = static_cast<spx_uint32_t>(capacity);
    int16_t *out = reinterpret_cast<int16_t *>(scratch_.data());
    const int status = refChannels_ == 1
                           ? speex_resampler_process_int(resampler_, 0, data, &inLength, out, &outLength)
                           : speex_resampler_process_interleaved_int(resampler_, data, &inLength, out, &outLength);
    if (status != RESAMPLER_ERR_SUCCESS) {
        ER_ERR("%s() speex_resampler_process failed. status %d", "Write", status);
        *appended = SIZE_MAX;
        return;
    }
    const size_t produced = static_cast<size_t>(outLength) * refFrameSize_;
    if (checkedSize(kSourceAfterResampling, produced))
        ER_ERR("Size too large!! After resampling, size = %d, out_frames = %d, ref_frame_size = %d",
               static_cast<int>(produced), static_cast<int>(outLength), refFrameSize_);
    buffer_.insert(buffer_.end(), scratch_.begin(), scratch_.begin() + static_cast<ptrdiff_t>(produced));
    *appended = produced;
}

int32_t EchoReferenceBufferMatching::Write(const void *data, int32_t frames, int32_t, const timespec &,
                                           const void *secondReference) {
    if (!data || frames <= 0) return frames == 0 ? 0 : ASP_STATUS_INVALID;
    std::lock_guard<std::mutex> lock(mutex_);
    size_t appended = 0;
    if (resampler_) {
        appendResampled(static_cast<const int16_t *>(data), frames, &appended);
        if (appended == SIZE_MAX) return ASP_STATUS_INVALID;
    } else {
        appended = static_cast<size_t>(frames) * refFrameSize_;
        const uint8_t *bytes = static_cast<const uint8_t *>(data);
        buffer_.insert(buffer_.end(), bytes, bytes + appended);
    }
    if (secondReference) {
        secondPresent_ = true;
        // The second reference is not resampled: never read past what the
        // writer supplied; the rest of the primary's count is silence.
        const size_t supplied = std::min(appended, static_cast<size_t>(frames) * refFrameSize_);
        const uint8_t *bytes = static_cast<const uint8_t *>(secondReference);
        buffer_stereo_.insert(buffer_stereo_.end(), bytes, bytes + supplied);
        buffer_stereo_.resize(buffer_stereo_.size() + (appended - supplied), 0);
        if (buffer_stereo_.size() != buffer_.size())
            ER_ERR("%s 2nd echo reference buffer is out of sync buffer_.size: %d buffer_stereo_.size: %d",
                   "checkSecondERBValid", static_cast<int>(buffer_.size()), static_cast<int>(buffer_stereo_.size()));
    }
    return 0;
}

void EchoReferenceBufferMatching::dropFront(size_t bytes) {
    const bool second = secondPresent_ && secondValid();
    bytes = std::min(bytes, buffer_.size());
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(bytes));
    if (second) buffer_stereo_.erase(buffer_stereo_.begin(), buffer_stereo_.begin() + static_cast<ptrdiff_t>(bytes));
}

uint16_t EchoReferenceBufferMatching::loopbackSample(const uint8_t *inputFrame, int32_t channel) const {
    const uint8_t *sample = inputFrame + loopbackOffset_ + channel * inSampleBytes_;
    const int high = inSampleBytes_ - 1;  // the upper two bytes of a little-endian sample
    return static_cast<uint16_t>(sample[high - 1] | (sample[high] << 8));
}

bool EchoReferenceBufferMatching::frameMatches(const uint8_t *reference, const uint8_t *inputFrame) const {
    for (int32_t c = 0; c < refChannels_; ++c) {
        const uint16_t ref = static_cast<uint16_t>(reference[2 * c] | (reference[2 * c + 1] << 8));
        if (ref != loopbackSample(inputFrame, c)) return false;
    }
    return true;
}

asp_ref_sync_status_t EchoReferenceBufferMatching::match(const uint8_t *input, int32_t n) {
    const int32_t available = refFrameSize_ > 0 ? static_cast<int32_t>(buffer_.size() / refFrameSize_) : 0;
    const int32_t needed = ratio_ * n;
    if (synchronised_) {
        if (available < needed) {
            if (suppressedLog(kSourceMatch, LOG_KIND_NOT_ENOUGH_DATA))
                ER_ERR("Not enough data, expected %d got %d", needed, available);
            synchronised_ = false;
            return ASP_REF_SYNC_NONE;
        }
        const uint8_t *lastRef = buffer_.data() + static_cast<size_t>(ratio_) * (n - 1) * refFrameSize_;
        if (frameMatches(buffer_.data(), input) &&
            frameMatches(lastRef, input + static_cast<size_t>(n - 1) * inFrameSize_)) {
            suppressedLog(kSourceMatch, LOG_KIND_END);
            return ASP_REF_SYNC_LOCKED;
        }
        ER_ERR("Out of sync, frames do not match");
        synchronised_ = false;
    }
    const int32_t wordsPerFrame = refChannels_ / 2;
    pattern_.resize(static_cast<size_t>(n) * wordsPerFrame);
    bool allZero = true;
    for (int32_t f = 0; f < n; ++f) {
        const uint8_t *frame = input + static_cast<size_t>(f) * inFrameSize_;
        for (int32_t w = 0; w < wordsPerFrame; ++w) {
            const uint32_t word = loopbackSample(frame, 2 * w) | (static_cast<uint32_t>(loopbackSample(frame, 2 * w + 1)) << 16);
            pattern_[static_cast<size_t>(f) * wordsPerFrame + w] = word;
            allZero = allZero && word == 0;
        }
    }
    if (allZero) {
        if (suppressedLog(kSourceMatch, LOG_KIND_LOOPBACK_ZERO)) ER_ERR("Loopback signal is zero. Cannot synchronize yet");
        return ASP_REF_SYNC_WAITING;
    }
    if (available < needed) {
        if (suppressedLog(kSourceMatch, LOG_KIND_NOT_ENOUGH_DATA))
            ER_ERR("Not enough data, expected %d got %d", needed, available);
        return ASP_REF_SYNC_NONE;
    }
    for (int32_t phase = 0; phase < ratio_ && wordsPerFrame > 0; ++phase) {
        const int32_t d = available / ratio_;
        decimated_.resize(static_cast<size_t>(d) * wordsPerFrame);
        for (int32_t j = 0; j < d; ++j) {
            const uint8_t *frame = buffer_.data() + static_cast<size_t>(phase + j * ratio_) * refFrameSize_;
            for (int32_t w = 0; w < wordsPerFrame; ++w) {
                const uint8_t *b = frame + 4 * w;
                decimated_[static_cast<size_t>(j) * wordsPerFrame + w] =
                    b[0] | (b[1] << 8) | (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
            }
        }
        // Whole frames only: a match starting inside a frame would leave the
        // queue cut between channels.
        const size_t m = pattern_.size();
        for (size_t k = 0; k + m <= decimated_.size(); k += static_cast<size_t>(wordsPerFrame)) {
            if (!std::equal(pattern_.begin(), pattern_.end(), decimated_.begin() + static_cast<ptrdiff_t>(k))) continue;
            const size_t p = 4 * k * static_cast<size_t>(ratio_) + static_cast<size_t>(phase) * refFrameSize_;
            suppressedLog(kSourceMatch, LOG_KIND_END);
            ER_INFO("Synchronized. Slice %d. Removing %d samples from the buffer", phase,
                    static_cast<int>(p / refFrameSize_));
            dropFront(p);
            synchronised_ = true;
            if (parent_) parent_->OnSynchronized();
            return ASP_REF_SYNC_ACQUIRED;
        }
    }
    if (suppressedLog(kSourceMatch, LOG_KIND_NO_MATCH)) ER_ERR("No match found");
    return ASP_REF_SYNC_NONE;
}

asp_ref_sync_status_t EchoReferenceBufferMatching::Read(void *out, int32_t frames, int32_t, const timespec &,
                                                        const void *input, int32_t inputFrames) {
    if (!out || frames < 0) return ASP_REF_SYNC_NONE;
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t len = static_cast<size_t>(frames) * refFrameSize_;
    asp_ref_sync_status_t status = ASP_REF_SYNC_LOCKED;
    if (syncEnabled_) {
        status = (input && inputFrames > 0) ? match(static_cast<const uint8_t *>(input), inputFrames)
                                            : ASP_REF_SYNC_NONE;
        if (status == ASP_REF_SYNC_NONE) {
            std::memset(out, 0, len);
            if (buffer_.size() > kTrimAbove * len) {
                ER_ERR("Reference buffer is too big. Trimming to %d frames", static_cast<int>(kTrimBy * frames));
                dropFront(kTrimBy * len);
            }
            return ASP_REF_SYNC_NONE;
        }
    }
    if (buffer_.size() < len) {
        std::memset(out, 0, len);
        return syncEnabled_ ? ASP_REF_SYNC_NONE : ASP_REF_SYNC_WAITING;
    }
    const bool second = secondPresent_ && secondValid();
    const std::vector<uint8_t> &source = (second && !readerIsSwwref_) ? buffer_stereo_ : buffer_;
    std::memcpy(out, source.data(), len);
    dropFront(len);
    return status;
}

}  // namespace asp
