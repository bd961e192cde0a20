// PCM sample formats, speaker layouts and what an output accepts.
#ifndef LYRANT_MEDIA_TYPES_H
#define LYRANT_MEDIA_TYPES_H

#include <cstdint>
#include <vector>

#include "lyrant_export.h"

namespace lyrant {

// FFmpeg's sample formats, with the same numbers.
enum AudioFormat : int32_t {
    AUDIO_FORMAT_NONE = -1,
    AUDIO_FORMAT_U8 = 0,
    AUDIO_FORMAT_S16 = 1,
    AUDIO_FORMAT_S32 = 2,
    AUDIO_FORMAT_FLT = 3,
    AUDIO_FORMAT_DBL = 4,
    AUDIO_FORMAT_U8P = 5,
    AUDIO_FORMAT_S16P = 6,
    AUDIO_FORMAT_S32P = 7,
    AUDIO_FORMAT_FLTP = 8,
    AUDIO_FORMAT_DBLP = 9,
    AUDIO_FORMAT_S64 = 10,
    AUDIO_FORMAT_S64P = 11,
};

enum SpeakerLayout : int32_t {
    LAYOUT_UNSPECIFIED = 0,
    LAYOUT_MONO = 1,
    LAYOUT_STEREO = 2,
    LAYOUT_2POINT1 = 3,
    LAYOUT_2_1 = 4,
    LAYOUT_SURROUND = 5,
    LAYOUT_3POINT1 = 6,
    LAYOUT_4POINT0 = 7,
    LAYOUT_4POINT1 = 8,
    LAYOUT_2_2 = 9,
    LAYOUT_QUAD = 10,
    LAYOUT_5POINT0 = 11,
    LAYOUT_5POINT1 = 12,
    LAYOUT_5POINT1POINT4 = 13,
    LAYOUT_5POINT0_BACK = 14,
    LAYOUT_5POINT1_BACK = 15,
    LAYOUT_6POINT0 = 16,
    LAYOUT_6POINT0_FRONT = 17,
    LAYOUT_HEXAGONAL = 18,
    LAYOUT_6POINT1 = 19,
    LAYOUT_6POINT1_BACK = 20,
    LAYOUT_6POINT1_FRONT = 21,
    LAYOUT_7POINT0 = 22,
    LAYOUT_7POINT0_FRONT = 23,
    LAYOUT_7POINT1 = 24,
    LAYOUT_7POINT1_WIDE = 25,
    LAYOUT_7POINT1_WIDE_BACK = 26,
    LAYOUT_OCTAGONAL = 27,
    LAYOUT_HEXADECAGONAL = 28,
};

// What an output accepts.
struct LYRANT_EXPORT PlaybackConfig {
    int32_t defaultRate = 0;
    std::vector<int32_t> ratesSupported;
    AudioFormat preferredFormat = AUDIO_FORMAT_NONE;
    std::vector<AudioFormat> supportedFormats;
    SpeakerLayout preferredLayout = LAYOUT_UNSPECIFIED;
    std::vector<SpeakerLayout> supportedLayouts;
    int32_t trailingValue = 0;

    // The configuration of a track with no renderer to ask: 48000 Hz
    // (further rate 4800), signed 16-bit, stereo (mono accepted).
    static PlaybackConfig defaultConfig();
};

}  // namespace lyrant

#endif
