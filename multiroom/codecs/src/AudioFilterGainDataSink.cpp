/*
 * Low-pass filters interleaved signed 16-bit PCM and amplifies it, overwriting the samples in the
 * chunk's own buffer before pushing the chunk on. Each chunk is scaled to floats, regrouped by
 * channel, run through the biquad sections channel by channel, then interleaved, amplified and
 * clamped back to 16 bits. Filter memory stays in the sink between chunks, so chunks must arrive
 * in stream order and chunk boundaries leave no break in the filtering.
 */
#include "oxad/AudioFilterGainDataSink.h"

#include <cmath>
#include <cstring>

#include "oxad/EngineConstants.h"
#include "oxad/Log.h"

namespace Oxad {
namespace {
constexpr float kSampleScale = 1.0f / 32768.0f;
constexpr float kFullScale = 32768.0f;
constexpr long kMinSample = -32768;
constexpr long kMaxSample = 32767;
constexpr unsigned kSections = 2;
constexpr unsigned kStatePerSection = 4;
}  // namespace

// Order: feedback for the last and the second-last output, then feedforward for the current,
// previous and second-last input. Feedback terms are added, so their signs are already folded in.
// Gain at 0 Hz is about 1: 0.000672895 / (1 - 1.96298003 + 0.963652968).
const float AudioFilterGainDataSink::kCoefficients[5] = {1.96298003f, -0.963652968f, 0.000168223705f, 0.000336447411f,
                                                         0.000168223705f};
const float AudioFilterGainDataSink::kGain = 3.75836325f;

AudioFilterGainDataSink::AudioFilterGainDataSink(unsigned channelCount)
    : mChannelCount(channelCount), mState(size_t(channelCount) * kStatePerChannel, 0.0f) {}

AudioFilterGainDataSink::~AudioFilterGainDataSink() { disconnectAll(); }

const void *AudioFilterGainDataSink::typeId() const { return &constants::kKindAudioFilterGain; }

void AudioFilterGainDataSink::deinterleave(std::vector<float> &buffer, unsigned frames, unsigned channels) {
    // The copy is needed because writes would overwrite samples not yet read. With 3 frames of 2
    // channels, frame 1 of channel 1 moves from index 3 to index 4.
    const std::vector<float> copy(buffer.begin(), buffer.begin() + size_t(frames) * channels);
    for (unsigned f = 0; f < frames; ++f) {
        for (unsigned c = 0; c < channels; ++c) buffer[size_t(c) * frames + f] = copy[size_t(f) * channels + c];
    }
}

void AudioFilterGainDataSink::interleave(std::vector<float> &buffer, unsigned frames, unsigned channels) {
    const std::vector<float> copy(buffer.begin(), buffer.begin() + size_t(frames) * channels);
    for (unsigned f = 0; f < frames; ++f) {
        for (unsigned c = 0; c < channels; ++c) buffer[size_t(f) * channels + c] = copy[size_t(c) * frames + f];
    }
}

void AudioFilterGainDataSink::biquadDF1(const float *in, float *out, const float *c, float *state, unsigned frames) {
    for (unsigned section = 0; section < kSections; ++section) {
        float *s = state + section * kStatePerSection;
        // The second section filters the first one's output with the same coefficients. In and out
        // may be the same buffer, since x is read before out[i] is written.
        const float *source = section == 0 ? in : out;
        for (unsigned i = 0; i < frames; ++i) {
            const float x = source[i];
            const float y = c[0] * s[0] + c[1] * s[1] + c[2] * x + c[3] * s[2] + c[4] * s[3];
            // State holds the last two outputs, then the last two inputs; the older slot must be
            // filled before the newer is replaced.
            s[1] = s[0];
            s[0] = y;
            s[3] = s[2];
            s[2] = x;
            out[i] = y;
        }
    }
}

void AudioFilterGainDataSink::process(Chunk chunk) {
    const size_t samples = chunk.data ? chunk.data->size / 2 : 0;
    const size_t frames = mChannelCount == 0 ? 0 : samples / mChannelCount;
    std::vector<float> buffer(samples);
    if (buffer.size() < samples || buffer.size() < frames * mChannelCount) {
        OXAD_LOG(kLogWarning, "AudioFilterGainDataSink:process:invalid processing sample %zu, frame %zu", samples,
                 frames);
        return;
    }
    uint8_t *bytes = samples > 0 ? chunk.data->buffer : nullptr;
    for (size_t i = 0; i < samples; ++i) {
        int16_t v;
        std::memcpy(&v, bytes + 2 * i, 2);
        buffer[i] = float(v) * kSampleScale;
    }
    deinterleave(buffer, unsigned(frames), mChannelCount);
    for (unsigned c = 0; c < mChannelCount && frames > 0; ++c) {
        float *channel = buffer.data() + size_t(c) * frames;
        biquadDF1(channel, channel, kCoefficients, mState.data() + size_t(c) * kStatePerChannel, unsigned(frames));
    }
    interleave(buffer, unsigned(frames), mChannelCount);
    for (size_t i = 0; i < samples; ++i) {
        long v = std::lround(buffer[i] * kGain * kFullScale);
        // Clamping prevents wrap-around in the cast: a filtered level of 10000 becomes 37584 after
        // the gain and is limited to 32767.
        if (v < kMinSample) v = kMinSample;
        if (v > kMaxSample) v = kMaxSample;
        const int16_t sample = int16_t(v);
        std::memcpy(bytes + 2 * i, &sample, 2);
    }
    push(std::move(chunk));
}

}  // namespace Oxad
