// The audio pipeline manager, as far as the runtime reaches it.
#ifndef OXAD_AUDIOPIPELINEMANAGER_H
#define OXAD_AUDIOPIPELINEMANAGER_H

#include <atomic>

#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT AudioPipelineManager {
public:
    virtual ~AudioPipelineManager();
    // The worst packet loss of the last cluster report, in whole percent.
    virtual void reportPacketLoss(int percent);
    int lastPacketLoss() const { return mPacketLoss; }

private:
    std::atomic<int> mPacketLoss{0};
};

}  // namespace Oxad

#endif
