// The WAV reader on arbitrary bytes: never reads outside the image, and a
// decoded file's samples cover exactly its frames.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "voxdsp/wav_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    voxdsp::WavData wav;
    std::string error;
    if (voxdsp::decodeWav(data, size, &wav, &error) &&
        wav.samples.size() != static_cast<size_t>(wav.frames) * static_cast<size_t>(wav.channels))
        std::abort();
    return 0;
}
