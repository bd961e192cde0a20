#include "oxad/AudioPipelineManager.h"

#include "oxad/CommonUtil.h"
#include "oxad/Log.h"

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

void AudioPipelineManager::trackSuccessfullyDownload(ClientId client, const std::string &clusterType,
                                                     const std::string &clusterCreator) {
    OXAD_LOG(kLogInfo, "AudioPipelineManager:trackSuccessfullyDownload:client=%s,clusterType=%s,creator=%s",
             CommonUtil::toString(client).c_str(), clusterType.c_str(), clusterCreator.c_str());
}

void AudioPipelineManager::reportPacketLoss(int percent) { mPacketLoss = percent; }

}  // namespace Oxad
