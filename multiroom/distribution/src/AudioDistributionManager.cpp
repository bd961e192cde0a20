#include "oxad/AudioDistributionManager.h"

namespace Oxad {

AudioDistributionManager::~AudioDistributionManager() = default;

int64_t AudioDistributionManager::playbackIdleTime() const { return 0; }

ReceiverFeedbackObserver::~ReceiverFeedbackObserver() = default;

}  // namespace Oxad
