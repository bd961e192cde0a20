// The 4-microphone device of tests/mic_scene_ref.py as the front end's tests
// configure it: microphones at 16 kHz, two echo references at 48 kHz, and
// coefficient files written as "%f," lines.
#ifndef VOXDSP_TESTS_ARRAY_SCENE_H
#define VOXDSP_TESTS_ARRAY_SCENE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "voxdsp/audio_front_end.h"

namespace arrayscene {

constexpr int32_t kRate = 16000, kMics = 4, kRefs = 2, kFrame = 128, kRefFrame = 3 * kFrame;

// `count` values, each followed by `separator` but the last.
inline std::string numbers(const float *values, size_t count, const char *separator) {
    std::string text;
    char item[48];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(item, sizeof item, "%.9g%s", static_cast<double>(values[i]), i + 1 < count ? separator : "");
        text += item;
    }
    return text;
}

// "/cfg/AFE.cfg" for the array device.
inline voxdsp::AfeConfiguration configuration() {
    voxdsp::AfeConfiguration c;
    c.asrFrameLength = kFrame;
    c.processingLength = 64;
    c.numMics = kMics;
    c.numRefs = kRefs;
    c.numSpeakers = 1;
    c.processingRate = kRate;
    c.micRate = kRate;
    c.refRate = 3 * kRate;
    c.speakerRate = 3 * kRate;
    c.configDirectory = "/cfg/";
    c.configFileName = "AFE.cfg";
    return c;
}

}  // namespace arrayscene

#endif
