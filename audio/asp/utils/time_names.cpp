/*
 * Small stateless helpers for time, pipeline and device names, and file checks. Failures come back
 * as plain values such as 0, "unknown" or ASP_PIPELINE_INVALID.
 */
#include <sys/stat.h>

#include <ctime>

#include "utils_log.h"
#include "voxdsp/asp/asp_utils.h"

namespace asp {

int64_t monotonicTimeUs() {
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        UTILS_ERR("Failed to get monotonic time");
        return 0;
    }
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

int64_t samplesToUs(int64_t samples, uint32_t sampleRate) {
    if (sampleRate == 0) {
        UTILS_ERR("Failed to convert samples to US, sample rate is 0");
        return 0;
    }
    // Multiplies first to keep precision: 441 samples at 44100 Hz give 10000, where dividing first
    // would give 0. The remainder is dropped.
    return samples * 1000000 / static_cast<int64_t>(sampleRate);
}

// The table is indexed by the enum's value, so its order must follow the enum.
const char *pipelineTypeName(asp_pipeline_type_t type) {
    static const char *const names[] = {"asr",  "voice", "mic",       "speaker",    "a2dp",   "hdmi",
                                        "swwref", "erb", "composite", "asr_custom", "linein", "interleaved_n"};
    if (type == ASP_PIPELINE_INVALID) return "invalid";
    if (type < 0 || type >= static_cast<int32_t>(sizeof(names) / sizeof(names[0]))) return "unknown";
    return names[type];
}

// Matches the whole mask, so a speaker combined with another device gives ASP_PIPELINE_INVALID.
asp_pipeline_type_t outputDeviceToPipelineType(uint32_t deviceMask) {
    switch (deviceMask) {
        case kDeviceOutSpeaker: return ASP_PIPELINE_SPEAKER;
        case kDeviceOutA2dp:
        case kDeviceOutA2dpHeadphones:
        case kDeviceOutA2dpSpeaker: return ASP_PIPELINE_A2DP;
        case kDeviceOutHdmi: return ASP_PIPELINE_HDMI;
        default: return ASP_PIPELINE_INVALID;
    }
}

bool isSpeakerOnly(uint32_t deviceMask) { return deviceMask == kDeviceOutSpeaker; }

// False for every stat failure, including a dangling link or an unsearchable directory.
bool pathExists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

}  // namespace asp
