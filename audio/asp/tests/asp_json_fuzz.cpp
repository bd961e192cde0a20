// Command and event texts that arrive over IPC.
#include <cstddef>
#include <cstdint>
#include <string>

#include "voxdsp/asp/asp_utils.h"
#include "voxdsp/asp/audio_control.h"
#include "voxdsp/asp/audio_settings.h"

namespace {

// The stored user equaliser an adjust request is measured against.
const char *const kStoredBands =
    R"({"bands":[{"name":"BASS","level":1},{"name":"MIDRANGE","level":0},{"name":"TREBLE","level":-1}]})";

}  // namespace

// Passes one libFuzzer input to the converters in turn and ignores what they return, so a bad
// input shows only as a crash, a hang or a sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The copy adds the terminator that the raw bytes lack. A zero byte inside the input ends the
    // text early for the converters, while size still counts it.
    const std::string text(reinterpret_cast<const char *>(data), size);
    const char *t = text.c_str();
    asp::CrossoverRecord crossover;
    asp::VolumeCurveRecord curves;
    int32_t a = 0, b = 0;
    asp::convertOXALocalConfigReq(t);
    asp::convertOXAClusterConfigInfo(t);
    asp::convertCrossOverConfig(t, &crossover);
    asp::convertVolumeCurveConfig(t, &curves);
    asp::convertDolbyProfileToAVLContent(t, &a);
    asp::convertAudioNormalizationLevel(t, &a);
    asp::convertOxaClusterInfo(t);
    asp::convertUspdMetadataInputJson(t, &a, &b);
    asp::AudioSettings settings("audioNormalization");
    if (settings.setJsonToAudioSettings(t)) {
        char out[256];
        settings.getAudioSettingsJson(out, sizeof(out));
        // The input length doubles as arbitrary arguments; size % 3 keeps the second within 0 to
        // 2.
        settings.isEnabled(static_cast<int32_t>(size), static_cast<int32_t>(size % 3), &a);
    }
    cJSON *stored = cJSON_Parse(kStoredBands);
    asp::AudioControlI::BandLevels levels;
    std::vector<int32_t> bands;
    asp::convertUserEqJSONToVector(stored, t, true, &levels, 2);
    asp::convertUserEqJSONToVector(stored, t, false, &levels, 2);
    // The same request without a stored equaliser to measure against.
    asp::convertUserEqJSONToVector(nullptr, t, false, &levels, 2);
    asp::convertUserEqResetJSONToVector(t, &bands);
    // The tree is parsed anew on each run, so it must be freed here or the runs would add up to a
    // leak.
    cJSON_Delete(stored);
    return 0;
}
