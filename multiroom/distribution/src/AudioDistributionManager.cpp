#include "oxad/AudioDistributionManager.h"

#include "oxad/AudioPipeline.h"
#include "oxad/Log.h"

namespace Oxad {

AudioDistributionManager::~AudioDistributionManager() = default;

int64_t AudioDistributionManager::playbackIdleTime() const { return 0; }

void AudioDistributionManager::postForceDeletePipeline(std::shared_ptr<AudioPipeline> pipeline, bool headOfQueue,
                                                       bool priority) {
    OXAD_LOG(kLogInfo, "AudioDistributionManager:postForceDeletePipeline:id=%u,headOfQueue=%d,priority=%d",
             pipeline ? pipeline->id() : 0u, int(headOfQueue), int(priority));
}

ReceiverFeedbackObserver::~ReceiverFeedbackObserver() = default;

}  // namespace Oxad
