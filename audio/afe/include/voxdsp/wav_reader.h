// Reading WAV files: 16-bit PCM or 32-bit float samples (plain or
// extensible format), any channel count, into planar float frames.
#ifndef VOXDSP_WAV_READER_H
#define VOXDSP_WAV_READER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "voxdsp_export.h"

namespace voxdsp {

struct WavData {
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int64_t frames = 0;
    std::vector<float> samples;  // channel-major: channel c at c × frames
};

// Decodes a whole WAV image; false (with `error` set) for anything that is
// not a complete 16-bit PCM or 32-bit float WAV.
VOXDSP_API bool decodeWav(const uint8_t *bytes, size_t size, WavData *out, std::string *error);
VOXDSP_API bool readWavFile(const std::string &path, WavData *out, std::string *error);

}  // namespace voxdsp

#endif
