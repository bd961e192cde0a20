/*
 * Converts between interleaved PCM blocks and voxdsp frames. Each frame converter first checks
 * pointers and bounds, the latter with fits, then picks the format once and runs a small lambda
 * per sample through eachSample. Raw memory is reached through load, store and the 24-bit helpers,
 * and float samples become integers through the clamping floatTo functions. Two further functions
 * go from block to block without a frame: one averages the channels, the other picks channel 0 at
 * a reduced rate. No state is kept between calls.
 */
#include "voxdsp/asp/conversion.h"

#include <android/log.h>

#include <cmath>
#include <cstring>

#define CONV_ERR(...) __android_log_print(ANDROID_LOG_ERROR, "ASP/Conversion", __VA_ARGS__)

namespace asp {
namespace audio {
namespace {

constexpr float kQ15 = 3.0517578125e-05f;          // 2^-15
constexpr float kQ23 = 1.1920928955078125e-07f;    // 2^-23
constexpr float kQ31 = 4.656612873077393e-10f;     // 2^-31

// Shifts as unsigned because a left shift of a negative int is undefined before C++20. Bits pushed
// past the top are lost, which the 8.24 reader in toQ31Frame relies on.
int32_t shl(int32_t v, int bits) { return static_cast<int32_t>(static_cast<uint32_t>(v) << bits); }

// Little-endian: b[2] is the top byte and carries the sign, so it is widened from int8_t and
// multiplied instead of shifted. The bytes FF FF FF give 255 | 65280 | -65536 = -1.
int32_t load24(const uint8_t *b) {
    return static_cast<int32_t>(b[0]) | (static_cast<int32_t>(b[1]) << 8) | (static_cast<int32_t>(static_cast<int8_t>(b[2])) * 65536);
}

// Writes the low 24 bits, lowest byte first. The top byte of v is ignored, so sign-extended values
// and the masked words from floatTo824 both fit.
void store24(uint8_t *b, int32_t v) {
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
    b[2] = static_cast<uint8_t>(v >> 16);
}

// memcpy allows any alignment of base and avoids reading through a cast pointer. index counts
// elements of T, not bytes.
template <typename T>
T load(const void *base, size_t index) {
    T v;
    std::memcpy(&v, static_cast<const uint8_t *>(base) + index * sizeof(T), sizeof(T));
    return v;
}

template <typename T>
void store(void *base, size_t index, T v) {
    std::memcpy(static_cast<uint8_t *>(base) + index * sizeof(T), &v, sizeof(T));
}

// A block smaller than the frame is accepted, a larger one is not. Zero channels or frames pass
// too; eachSample then makes no call.
template <typename T>
bool fits(const voxdsp::Frame<T> &frame, int32_t channels, int32_t frames) {
    return frame.data && channels >= 0 && frames >= 0 && channels <= frame.channels && frames <= frame.capacity;
}

// Copies bit 23 over the top byte, whatever that held: 0x00FFFFFF is shifted to 0xFFFFFF00 and
// back down to -1. This needs >> to keep the sign.
int32_t sign24(int32_t word) { return shl(word, 8) >> 8; }

// Clamps to 24 bits, truncates toward zero and leaves the top byte zero, so negatives are not
// sign-extended: -0.5 gives -4194304, returned as 0xC00000. NaN is caught first, since both
// comparisons are false for it and casting it to an integer is undefined.
int32_t floatTo824(float x) {
    if (std::isnan(x)) return 0;
    const float v = x * 8388608.0f;
    if (v > 8388607.0f) return 8388607;
    if (v < -8388608.0f) return 0x800000;
    return static_cast<int32_t>(v) & 0xFFFFFF;
}

// 1.0 scales to 32768 and is clamped to 32767, while -1.0 gives -32768, which fits. Values between
// are truncated, not rounded.
int16_t floatTo16(float x) {
    if (std::isnan(x)) return 0;
    float v = x * 32768.0f;
    if (v > 32767.0f) return 32767;
    if (v < -32768.0f) v = -32768.0f;
    return static_cast<int16_t>(v);
}

// Scaled in double because float can't hold 2147483647: the limit would round up to 2147483648 and
// let that value through to a cast that can't represent it.
int32_t floatTo32(float x) {
    if (std::isnan(x)) return 0;
    const double v = static_cast<double>(x) * 2147483648.0;
    if (v > 2147483647.0) return INT32_MAX;
    if (v < -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

namespace {

// Calls convert(i, channel, frame) for every sample of an interleaved block,
// i being its index in the block. The format is chosen once per block by the
// callers, never per sample: these loops run on the audio threads.
template <typename Convert>
void eachSample(int32_t channels, int32_t frames, Convert convert) {
    // The cast comes before the multiplication, so a large block doesn't overflow int32_t. With 2
    // channels, frame 3 of channel 1 has index 3 * 2 + 1 = 7.
    for (int32_t s = 0; s < frames; ++s)
        for (int32_t c = 0; c < channels; ++c) convert(static_cast<size_t>(s) * channels + c, c, s);
}

}  // namespace

// Aligns samples to the top of 32 bits, so full scale is the same for each format: 16-bit 16384
// becomes 16384 * 65536 = 1073741824, half of 2^31. Float input has no case and is refused.
bool toQ31Frame(const void *in, asp_audio_format_t format, int32_t channels, int32_t frames,
                voxdsp::Frame<int32_t> *out) {
    if (!in || !out || !fits(*out, channels, frames)) return false;
    const uint8_t *bytes = static_cast<const uint8_t *>(in);
    voxdsp::Frame<int32_t> &o = *out;
    switch (format) {
        case ASP_AUDIO_FORMAT_PCM_16_BIT:
            eachSample(channels, frames, [&](size_t i, int32_t c, int32_t s) { o.at(c, s) = shl(load<int16_t>(in, i), 16); });
            return true;
        case ASP_AUDIO_FORMAT_PCM_32_BIT:
            eachSample(channels, frames, [&](size_t i, int32_t c, int32_t s) { o.at(c, s) = load<int32_t>(in, i); });
            return true;
        case ASP_AUDIO_FORMAT_PCM_8_24_BIT:
            // The shift pushes out the top byte, so it doesn't matter whether the word was
            // sign-extended.
            eachSample(channels, frames, [&](size_t i, int32_t c, int32_t s) { o.at(c, s) = shl(load<int32_t>(in, i), 8); });
            return true;
        case ASP_AUDIO_FORMAT_PCM_24_BIT_PACKED:
            eachSample(channels, frames, [&](size_t i, int32_t c, int32_t s) { o.at(c, s) = shl(load24(bytes + i * 3), 8); });
            return true;
        default:
            CONV_ERR("Invalid src format: %d", format);
            return false;
    }
}

// Narrower integer formats drop the low bits by a right shift, which rounds down: -1 stays -1 in
// 16 bits instead of becoming 0. Nothing needs clamping, since the shifted range fits each target.
bool fromQ31Frame(const voxdsp::Frame<int32_t> &in, int32_t channels, int32_t frames, void *out,
                  asp_audio_format_t format) {
    if (!out || !fits(in, channels, frames)) return false;
    uint8_t *bytes = static_cast<uint8_t *>(out);
    switch (format) {
        case ASP_AUDIO_FORMAT_PCM_16_BIT:
            eachSample(channels, frames,
                       [&](size_t i, int32_t c, int32_t s) { store<int16_t>(out, i, static_cast<int16_t>(in.at(c, s) >> 16)); });
            return true;
        case ASP_AUDIO_FORMAT_PCM_32_BIT:
            eachSample(channels, frames, [&](size_t i, int32_t c, int32_t s) { store<int32_t>(out, i, in.at(c, s)); });
            return true;
        case ASP_AUDIO_FORMAT_PCM_8_24_BIT:
            // Sign-extended here, unlike the 8.24 words that fromFloatFrame writes; the 8.24
            // readers in this file accept both.
            eachSample(channels, frames, [&](size_t i, int32_t c, int32_t s) { store<int32_t>(out, i, in.at(c, s) >> 8); });
            return true;
        case ASP_AUDIO_FORMAT_PCM_FLOAT:
            eachSample(channels, frames,
                       [&](size_t i, int32_t c, int32_t s) { store<float>(out, i, static_cast<float>(in.at(c, s)) * kQ31); });
            return true;
        case ASP_AUDIO_FORMAT_PCM_24_BIT_PACKED:
            eachSample(channels, frames, [&](size_t i, int32_t c, int32_t s) { store24(bytes + i * 3, in.at(c, s) >> 8); });
            return true;
        default:
            CONV_ERR("Invalid dst format: %d", format);
            return false;
    }
}

// Divides by the format's full scale through the kQ factors: 16-bit -32768 becomes -1.0 and 16384
// becomes 0.5.
bool toFloatFrame(const void *in, asp_audio_format_t format, int32_t channels, int32_t frames,
                  voxdsp::Frame<float> *out) {
    if (!in || !out || !fits(*out, channels, frames)) return false;
    const uint8_t *bytes = static_cast<const uint8_t *>(in);
    voxdsp::Frame<float> &o = *out;
    switch (format) {
        case ASP_AUDIO_FORMAT_PCM_16_BIT:
            eachSample(channels, frames, [&](size_t i, int32_t c, int32_t s) { o.at(c, s) = load<int16_t>(in, i) * kQ15; });
            return true;
        case ASP_AUDIO_FORMAT_PCM_32_BIT:
            eachSample(channels, frames, [&](size_t i, int32_t c, int32_t s) {
                // A float keeps 24 significant bits, so the low bits of large samples are rounded
                // away and INT32_MAX comes out as 1.0.
                o.at(c, s) = static_cast<float>(load<int32_t>(in, i)) * kQ31;
            });
            return true;
        case ASP_AUDIO_FORMAT_PCM_8_24_BIT:
            eachSample(channels, frames, [&](size_t i, int32_t c, int32_t s) {
                // The top byte may be zero for a negative sample, as floatTo824 leaves it, so the
                // sign is rebuilt first.
                o.at(c, s) = static_cast<float>(sign24(load<int32_t>(in, i))) * kQ23;
            });
            return true;
        case ASP_AUDIO_FORMAT_PCM_24_BIT_PACKED:
            eachSample(channels, frames, [&](size_t i, int32_t c, int32_t s) {
                o.at(c, s) = static_cast<float>(load24(bytes + i * 3)) * kQ23;
            });
            return true;
        default:
            CONV_ERR("Invalid src format: %d", format);
            return false;
    }
}

// Integer formats go through the clamping helpers, so samples beyond full scale, for example after
// a gain, saturate instead of wrapping.
bool fromFloatFrame(const voxdsp::Frame<float> &in, int32_t channels, int32_t frames, void *out,
                    asp_audio_format_t format) {
    if (!out || !fits(in, channels, frames)) return false;
    uint8_t *bytes = static_cast<uint8_t *>(out);
    switch (format) {
        case ASP_AUDIO_FORMAT_PCM_16_BIT:
            eachSample(channels, frames, [&](size_t i, int32_t c, int32_t s) { store<int16_t>(out, i, floatTo16(in.at(c, s))); });
            return true;
        case ASP_AUDIO_FORMAT_PCM_32_BIT:
            eachSample(channels, frames, [&](size_t i, int32_t c, int32_t s) { store<int32_t>(out, i, floatTo32(in.at(c, s))); });
            return true;
        case ASP_AUDIO_FORMAT_PCM_8_24_BIT:
            eachSample(channels, frames, [&](size_t i, int32_t c, int32_t s) { store<int32_t>(out, i, floatTo824(in.at(c, s))); });
            return true;
        case ASP_AUDIO_FORMAT_PCM_FLOAT:
            // Stored as is: values beyond 1.0 and NaN reach the output unchanged.
            eachSample(channels, frames, [&](size_t i, int32_t c, int32_t s) { store<float>(out, i, in.at(c, s)); });
            return true;
        case ASP_AUDIO_FORMAT_PCM_24_BIT_PACKED:
            eachSample(channels, frames, [&](size_t i, int32_t c, int32_t s) { store24(bytes + i * 3, floatTo824(in.at(c, s))); });
            return true;
        default:
            CONV_ERR("Invalid dst format: %d", format);
            return false;
    }
}

bool fromPcm16Frame(const voxdsp::Frame<int16_t> &in, int32_t channels, int32_t frames, void *out,
                    asp_audio_format_t format) {
    if (!out || !fits(in, channels, frames)) return false;
    uint8_t *bytes = static_cast<uint8_t *>(out);
    switch (format) {
        case ASP_AUDIO_FORMAT_PCM_16_BIT:
            eachSample(channels, frames, [&](size_t i, int32_t c, int32_t s) { store<int16_t>(out, i, in.at(c, s)); });
            return true;
        case ASP_AUDIO_FORMAT_PCM_32_BIT:
            eachSample(channels, frames, [&](size_t i, int32_t c, int32_t s) { store<int32_t>(out, i, shl(in.at(c, s), 16)); });
            return true;
        case ASP_AUDIO_FORMAT_PCM_8_24_BIT:
            eachSample(channels, frames, [&](size_t i, int32_t c, int32_t s) { store<int32_t>(out, i, shl(in.at(c, s), 8)); });
            return true;
        case ASP_AUDIO_FORMAT_PCM_FLOAT:
            eachSample(channels, frames, [&](size_t i, int32_t c, int32_t s) { store<float>(out, i, in.at(c, s) * kQ15); });
            return true;
        case ASP_AUDIO_FORMAT_PCM_24_BIT_PACKED:
            eachSample(channels, frames, [&](size_t i, int32_t c, int32_t s) { store24(bytes + i * 3, shl(in.at(c, s), 8)); });
            return true;
        default:
            CONV_ERR("Invalid dst format: %d", format);
            return false;
    }
}

namespace {

// Each sample is divided before it is added, so the running sum stays within T: two 16-bit samples
// of 32767 add up as 16383 + 16383 = 32766. The price is truncation per sample, so 3 and 3 average
// to 2.
template <typename T>
void averageInto(const void *in, int32_t inChannels, int32_t frames, void *out, int32_t outChannels) {
    for (int32_t f = 0; f < frames; ++f) {
        T sum = 0;
        for (int32_t c = 0; c < inChannels; ++c)
            sum = static_cast<T>(sum + load<T>(in, static_cast<size_t>(f) * inChannels + c) / inChannels);
        for (int32_t c = 0; c < outChannels; ++c) store<T>(out, static_cast<size_t>(f) * outChannels + c, sum);
    }
}

// Keeps the upper 16 bits of a sample. For 8.24 the cast drops the word's top byte, leaving bits 8
// to 23. A format without a case reads as 0.
int16_t to16(const void *in, size_t index, asp_audio_format_t format) {
    switch (format) {
        case ASP_AUDIO_FORMAT_PCM_16_BIT: return load<int16_t>(in, index);
        case ASP_AUDIO_FORMAT_PCM_32_BIT: return static_cast<int16_t>(load<int32_t>(in, index) >> 16);
        case ASP_AUDIO_FORMAT_PCM_8_24_BIT: return static_cast<int16_t>(load<int32_t>(in, index) >> 8);
        case ASP_AUDIO_FORMAT_PCM_24_BIT_PACKED:
            return static_cast<int16_t>(load24(static_cast<const uint8_t *>(in) + index * 3) >> 8);
        default: return 0;
    }
}

}  // namespace

// Needs the same format and frame count on both sides and two different buffers, as it converts
// neither rate nor format. The mean is written to each output channel.
bool toMonoAverage(const void *in, asp_audio_format_t inFormat, int32_t inChannels, int32_t inFrames, void *out,
                   asp_audio_format_t outFormat, int32_t outChannels, int32_t outFrames) {
    if (inFormat != outFormat || !in || !out || in == out || outChannels <= 0 || inChannels <= 0 ||
        inFrames != outFrames) {
        CONV_ERR("%s() Mismatched in_format %d and out_format %d", "toMonoAverage", inFormat, outFormat);
        return false;
    }
    switch (inFormat) {
        case ASP_AUDIO_FORMAT_PCM_16_BIT: averageInto<int16_t>(in, inChannels, inFrames, out, outChannels); return true;
        case ASP_AUDIO_FORMAT_PCM_8_BIT: averageInto<int8_t>(in, inChannels, inFrames, out, outChannels); return true;
        case ASP_AUDIO_FORMAT_PCM_32_BIT: averageInto<int32_t>(in, inChannels, inFrames, out, outChannels); return true;
        // Packed 24-bit, 8.24 and float blocks end here and are refused.
        default:
            CONV_ERR("%s() Mismatched in_format %d and out_format %d", "toMonoAverage", inFormat, outFormat);
            return false;
    }
}

// Lowers the rate by picking every step-th frame; those between are dropped, not averaged. The two
// unnamed parameters are the sample depths, which aren't needed because the format fixes the
// sample size.
bool passthroughFirstChannelOnly(const void *in, asp_audio_format_t inFormat, int32_t, int32_t inChannels,
                                 int32_t inRate, int32_t inFrames, void *out, asp_audio_format_t outFormat, int32_t,
                                 int32_t outChannels, int32_t outRate, int32_t outFrames) {
    // The input length must match the output length exactly: 160 frames at 16000 Hz ask for 160 *
    // 48000 / 16000 = 480 frames at 48000 Hz.
    const int64_t expected = outRate == 0 ? 0 : static_cast<int64_t>(outFrames) * inRate / outRate;
    if (!in || !out || in == out || outChannels != 1 || inFrames != expected || inChannels <= 0) {
        CONV_ERR("%s() invalid arguments", "passthroughFirstChannelOnly");
        return false;
    }
    const int32_t step = inRate / outRate;
    for (int32_t i = 0; i < outFrames; ++i) {
        // From 48000 to 16000 Hz step is 3. With 2 input channels, output frame 2 reads sample 2 *
        // 3 * 2 = 12, which is channel 0 of input frame 6.
        const int16_t v = to16(in, static_cast<size_t>(i) * step * inChannels, inFormat);
        switch (outFormat) {
            case ASP_AUDIO_FORMAT_PCM_16_BIT: store<int16_t>(out, i, v); break;
            // Samples pass through 16 bits, so the low bits are filled with zeros even when the
            // input had more precision.
            case ASP_AUDIO_FORMAT_PCM_32_BIT: store<int32_t>(out, i, shl(v, 16)); break;
            case ASP_AUDIO_FORMAT_PCM_8_24_BIT: store<int32_t>(out, i, shl(v, 8)); break;
            default: break;
        }
    }
    return true;
}

}  // namespace audio
}  // namespace asp
