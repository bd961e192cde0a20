/*
 * Turns the target quality into the Opus output format an encoder is to produce, reading the
 * quality once per call and picking one of three bit rates from it.
 */
#include "oxad/AdaptiveQualityManager.h"

#include "oxad/Log.h"

namespace Oxad {
namespace {
constexpr uint32_t kOpusSampleRate = 48000;
constexpr float kHighQualityFrom = 0.5f;
constexpr float kMediumQualityFrom = 0.33f;

// The first match wins: 0.5 gives 128000, 0.4 gives 64000 and 0.2 gives 48000. Exactly 0, the
// target's initial value, counts as high, yet 0.01 falls to the low rate.
int64_t bitrateFor(float quality) {
    if (quality == 0.0f || quality == 1.0f || quality >= kHighQualityFrom) return AdaptiveQualityManager::kHighBitrate;
    if (quality >= kMediumQualityFrom) return AdaptiveQualityManager::kMediumBitrate;
    return AdaptiveQualityManager::kLowBitrate;
}
}  // namespace

AdaptiveQualityClient::~AdaptiveQualityClient() = default;

AdaptiveQualityManager::~AdaptiveQualityManager() = default;

int AdaptiveQualityManager::getFormat(const InputAudioFormat &input, OutputAudioFormat *output) const {
    if (input.encoding != Input::Opus) {
        OXAD_LOG(kLogError, "AdaptiveQualityManager:getOutputFormat:codec currently unsupported: %d", int(input.encoding));
        return 0;
    }
    if (!output) return 0;
    // Filled aside and assigned whole, so fields not set here take the type's defaults instead of
    // keeping old values from the caller.
    OutputAudioFormat format;
    format.encoding = Output::Opus;
    format.sampleRate = kOpusSampleRate;
    format.sampleFormat = kSampleFormatS16;
    format.channelLayout = kChannelLayoutStereo;
    format.bitrate = bitrateFor(getTargetQuality());
    *output = format;
    return 1;
}

}  // namespace Oxad
