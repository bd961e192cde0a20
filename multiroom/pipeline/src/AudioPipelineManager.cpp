#include "oxad/AudioPipelineManager.h"

namespace Oxad {
namespace {
constexpr uint32_t kBytesPerKiB = 1024;
constexpr uint32_t kDefaultLowWatermark = 524288;
constexpr uint32_t kDefaultMediumWatermark = 1048576;
constexpr uint32_t kDefaultHighWatermark = 2097152;
constexpr uint32_t kHighAboveMedium = 1048576;

AudioPipelineManager::WatermarkThresholds watermarks(uint32_t mediumKiB, uint32_t lowKiB) {
    AudioPipelineManager::WatermarkThresholds w;
    w.low = lowKiB == 0 ? kDefaultLowWatermark : lowKiB * kBytesPerKiB;
    w.medium = mediumKiB == 0 ? kDefaultMediumWatermark : mediumKiB * kBytesPerKiB;
    w.high = w.medium > kHighAboveMedium ? w.medium + kHighAboveMedium : kDefaultHighWatermark;
    return w;
}
}  // namespace

AudioPipelineManager::AudioPipelineManager(uint32_t mediumWatermarkKiB, uint32_t lowWatermarkKiB)
    : mWatermarks(watermarks(mediumWatermarkKiB, lowWatermarkKiB)) {}

AudioPipelineManager::~AudioPipelineManager() = default;

void AudioPipelineManager::reportPacketLoss(int percent) { mPacketLoss = percent; }

}  // namespace Oxad
