#include "oxad/AudioPipelineManager.h"

namespace Oxad {

AudioPipelineManager::~AudioPipelineManager() = default;

void AudioPipelineManager::reportPacketLoss(int percent) { mPacketLoss = percent; }

}  // namespace Oxad
