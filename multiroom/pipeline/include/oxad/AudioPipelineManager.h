// The audio pipeline manager, as far as the runtime and the stream framework
// reach it so far.
#ifndef OXAD_AUDIOPIPELINEMANAGER_H
#define OXAD_AUDIOPIPELINEMANAGER_H

#include <atomic>
#include <memory>

#include "oxad/Chunk.h"
#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT AudioPipelineManager {
public:
    virtual ~AudioPipelineManager();
    // The worst packet loss of the last cluster report, in whole percent.
    virtual void reportPacketLoss(int percent);
    int lastPacketLoss() const { return mPacketLoss; }
    // A payload block now sits in stage `typeId` of pipeline `cid`; the
    // accounting of audio in memory listens here (nothing is kept yet).
    virtual void onAudioDataTag(const std::shared_ptr<Chunk::Data> &data, int cid, const void *typeId) {}

private:
    std::atomic<int> mPacketLoss{0};
};

}  // namespace Oxad

#endif
