/*
 * Converts PCM chunks to one fixed output format through libswresample and passes them downstream.
 * process() sorts the chunks: what it cannot or need not convert goes on unchanged, and the rest
 * goes through a converter kept for the current input format. When that format changes, the old
 * converter is drained before init() builds a new one, and eos() drains it a last time. Set-up
 * errors gather in a map that the destructor reports as a single metric.
 */
#include "oxad/ResamplerDataSink.h"

extern "C" {
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

#include <bitset>

#include "LibavText.h"
#include "oxad/EngineConstants.h"
#include "oxad/Log.h"

namespace Oxad {
namespace {
constexpr const char *kProgram = "oxad";
constexpr const char *kSource = "ResamplerDataSink";
constexpr const char *kMetric = "ResamplerError";
constexpr const char *kAllocFailure = "AllocFailure";
constexpr const char *kOtherFailure = "OtherFailureReason";
constexpr const char *kInitSignature = "bool Oxad::ResamplerDataSink::init(const Oxad::OutputAudioFormat &)";
constexpr unsigned kBitsPerByte = 8;

unsigned channelCount(uint64_t layout) { return unsigned(std::bitset<64>(layout).count()); }
unsigned bitDepth(OxadSampleFormat format) { return unsigned(bytesPerSample(format)) * kBitsPerByte; }
}  // namespace

ResamplerDataSink::ResamplerDataSink(const OutputAudioFormat &output) : mOutputFormat(output) {
    OXAD_LOG(kLogInfo,
             "ResamplerDataSink:Constructor:output format: sample_rate=%zu, sample_fmt=%d, bit_depth=%u, "
             "channel_count=%u",
             size_t(output.sampleRate), int(output.sampleFormat), bitDepth(output.sampleFormat),
             channelCount(output.channelLayout));
}

// Disconnects before the converter is freed. The gathered reasons are sent once here, and are
// dropped when there is no OS interface.
ResamplerDataSink::~ResamplerDataSink() {
    disconnectAll();
    freeResampler();
    if (mErrorReasons.empty()) return;
    if (OSInterface *osi = Vp::mosi) {
        osi->recordCounterMetric(kProgram, kSource, kMetric, 1, mErrorReasons, metrics::TaviraIDs("", ""));
    }
}

const void *ResamplerDataSink::typeId() const { return &constants::kKindResampler; }

void ResamplerDataSink::freeResampler() {
    if (!mResampler) return;
    swr_close(mResampler);
    swr_free(&mResampler);
}

void ResamplerDataSink::process(Chunk chunk) {
    if (!chunk.hasFormat) {
        if (!mNoFormatWarned) OXAD_LOG(kLogWarning, "ResamplerDataSink:process:can't resample a chunk without a format");
        mNoFormatWarned = true;
        push(chunk);
        return;
    }
    if (chunk.format.encoding != Output::PCM) {
        if (!mNonPcmWarned) OXAD_LOG(kLogWarning, "ResamplerDataSink:process:can't resample non-PCM data");
        mNonPcmWarned = true;
        push(chunk);
        return;
    }
    if (chunk.format == mOutputFormat) {
        push(chunk);
        return;
    }
    // A format without a frame size has no samples to convert.
    if (chunk.format.bytesPerFrame() <= 0) return;
    // An equal input format is not enough: after a failed init() the converter is missing or
    // uninitialised, so the next chunk tries again. flush() must come first, since init() frees
    // the old converter with the samples it still holds.
    if (!(chunk.format == mInputFormat && mResampler && swr_is_initialized(mResampler))) {
        flush();
        if (!init(chunk.format)) return;
    }
    const int64_t inSamples = chunk.data ? chunk.format.toSamples(chunk.data->size) : 0;
    // Room for the samples still delayed in the converter plus the new ones, rounded up so that
    // none is left without space. With no delay, 441 samples at 44100 Hz need 441 * 48000 / 44100
    // = 480 at 48000 Hz.
    const int64_t capacity = av_rescale_rnd(swr_get_delay(mResampler, chunk.format.sampleRate) + inSamples,
                                            mOutputFormat.sampleRate, chunk.format.sampleRate, AV_ROUND_UP);
    const uint8_t *input = chunk.data ? chunk.data->buffer : nullptr;
    resampleAndPush(unsigned(capacity), &input, unsigned(inSamples));
}

bool ResamplerDataSink::init(const OutputAudioFormat &input) {
    OXAD_LOG(kLogInfo,
             "ResamplerDataSink:init:input format change: sample_rate=%zu, sample_fmt=%d, bit_depth=%u, "
             "channel_count=%u",
             size_t(input.sampleRate), int(input.sampleFormat), bitDepth(input.sampleFormat),
             channelCount(input.channelLayout));
    freeResampler();
    AVChannelLayout outLayout = libav::layoutOf(mOutputFormat.channelLayout);
    AVChannelLayout inLayout = libav::layoutOf(input.channelLayout);
    const int allocated = swr_alloc_set_opts2(&mResampler, &outLayout, AVSampleFormat(mOutputFormat.sampleFormat),
                                              int(mOutputFormat.sampleRate), &inLayout,
                                              AVSampleFormat(input.sampleFormat), int(input.sampleRate), 0, nullptr);
    if (allocated < 0 || !mResampler) {
        OXAD_LOG(kLogError, "ResamplerDataSink:%s:failed to allocate the resampler", kInitSignature);
        recordErrorMetric(kAllocFailure);
        return false;
    }
    const int result = swr_init(mResampler);
    if (result < 0) {
        const std::string text = libav::errorText(result);
        OXAD_LOG(kLogError, "ResamplerDataSink:init:failed to init resampler: %s", text.c_str());
        recordErrorMetric(text);
        return false;
    }
    mInputFormat = input;
    return true;
}

// A null `input` with zero samples drains the converter. The single plane pointer fits packed
// formats, whose channels share one buffer.
void ResamplerDataSink::resampleAndPush(unsigned outSamples, const uint8_t **input, unsigned inSamples) {
    const uint32_t capacityBytes = mOutputFormat.toBytes(outSamples);
    auto *buffer = new uint8_t[capacityBytes == 0 ? 1 : capacityBytes];
    uint8_t *planes[1] = {buffer};
    const int converted = swr_convert(mResampler, planes, int(outSamples), input, int(inSamples));
    if (converted < 0) {
        OXAD_LOG(kLogError, "ResamplerDataSink:resampleAndPush:resample failed: %s",
                 libav::errorText(converted).c_str());
        delete[] buffer;
        return;
    }
    // The converter may return fewer samples than the capacity, so the chunk's size comes from the
    // converted count. From here the chunk data holds the buffer.
    auto data = std::make_shared<Chunk::Data>(buffer, mOutputFormat.toBytes(unsigned(converted)), true);
    push(Chunk(data, Chunk::kNoTimestamp, true, mOutputFormat, false, nullptr));
}

void ResamplerDataSink::flush() {
    if (!mResampler || !swr_is_initialized(mResampler)) return;
    // An upper bound on what the converter could still give without new input; the true count
    // comes from the conversion.
    const int waiting = swr_get_out_samples(mResampler, 0);
    if (waiting <= 0) return;
    OXAD_LOG(kLogDetail, "ResamplerDataSink:flush:flushing %d samples", waiting);
    resampleAndPush(unsigned(waiting), nullptr, 0);
}

// The drained tail has to go out before the end mark. With the converter freed, a chunk that
// follows starts with a new init().
void ResamplerDataSink::eos() {
    flush();
    pushEos();
    freeResampler();
}

// Allocation failures share one fixed key; other texts are joined with an underscore, so "a"
// followed by "b" is stored as "a_b".
void ResamplerDataSink::recordErrorMetric(const std::string &reason) {
    if (reason == kAllocFailure) {
        mErrorReasons[kAllocFailure] = "1";
        return;
    }
    std::string &other = mErrorReasons[kOtherFailure];
    other = other.empty() ? reason : other + "_" + reason;
}

}  // namespace Oxad
