// Descriptions of audio entering and leaving the engine's processing
// chains. Sample formats and channel layouts are numbered as libavutil
// numbers them, so a format goes to libavcodec and libswresample as it is.
#ifndef OXAD_AUDIOFORMAT_H
#define OXAD_AUDIOFORMAT_H

#include <cstdint>
#include <string>

#include "oxaengine_export.h"

namespace Oxad {

// libavutil's sample formats, value for value.
enum OxadSampleFormat : int32_t {
    kSampleFormatNone = -1,
    kSampleFormatU8 = 0,
    kSampleFormatS16 = 1,
    kSampleFormatS32 = 2,
    kSampleFormatFlt = 3,
    kSampleFormatDbl = 4,
    kSampleFormatU8P = 5,
    kSampleFormatS16P = 6,
    kSampleFormatS32P = 7,
    kSampleFormatFltP = 8,
    kSampleFormatDblP = 9,
    kSampleFormatS64 = 10,
    kSampleFormatS64P = 11,
    kSampleFormatCount = 12,
};

// Bytes per sample; 0 for "none", the count and any unknown value.
OXA_EXPORT int32_t bytesPerSample(OxadSampleFormat format);

// Channel masks the engine uses (libavutil's speaker bits).
constexpr uint64_t kChannelLayoutStereo = 0x3;
constexpr uint64_t kChannelLayoutMono = 0x4;

namespace Input {
enum Encoding : int32_t { Autodetect = 0, PCM = 1, Opus = 2, Dolby = 3, Flac = 4 };
}
namespace Output {
enum Encoding : int32_t { None = 0, PCM = 1, Opus = 2, Dolby = 3, Opaque = 4, Flac = 5 };
}

// What a source delivers. Only a PCM input gives meaning to the sample
// format, layout and rate.
struct OXA_EXPORT InputAudioFormat {
    OxadSampleFormat sampleFormat = kSampleFormatU8;
    uint64_t channelLayout = 0;
    Input::Encoding encoding = Input::Autodetect;
    uint32_t sampleRate = 0;

    // Channels times bytes per sample; 0 when either is 0.
    int32_t bytesPerFrame() const;
    // Bytes divided by the frame size, truncated toward zero; callers ask
    // it only of formats with a frame size.
    int64_t toSamples(int64_t bytes) const;
    // Samples times the frame size, in 32-bit unsigned arithmetic.
    uint32_t toBytes(uint32_t samples) const;
};

// What a chain must produce, and the format a chunk carries.
struct OXA_EXPORT OutputAudioFormat {
    Output::Encoding encoding = Output::Opaque;
    // Short name of the container to write; empty: the encoding's own.
    std::string container;
    uint32_t sampleRate = 0;
    // Keep the input's rate, sample format, layout and bitrate.
    bool followInput = false;
    OxadSampleFormat sampleFormat = kSampleFormatU8;
    uint64_t channelLayout = 0;
    // Bits per second; meaningful for Opus.
    int64_t bitrate = 0;

    int32_t bytesPerFrame() const;
    int64_t toSamples(int64_t bytes) const;
    uint32_t toBytes(uint32_t samples) const;

    // Encoding and container always count; PCM also compares rate, sample
    // format, layout and followInput; Opus those and the bitrate.
    bool operator==(const OutputAudioFormat &other) const;
    bool operator!=(const OutputAudioFormat &other) const { return !(*this == other); }
};

// The pair the transcoding sinks work from.
struct AudioFormat {
    InputAudioFormat input;
    OutputAudioFormat output;
};

}  // namespace Oxad

#endif
