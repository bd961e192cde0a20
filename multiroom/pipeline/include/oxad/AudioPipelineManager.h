// The audio pipeline manager, as far as the runtime, the stream framework
// and the cache entries reach it so far: the cache watermarks, the packet
// loss of the last cluster report and the hook of the audio accounting.
#ifndef OXAD_AUDIOPIPELINEMANAGER_H
#define OXAD_AUDIOPIPELINEMANAGER_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "oxad/Chunk.h"
#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT AudioPipelineManager {
public:
    // Byte counts of the cache entries' flow control.
    struct WatermarkThresholds {
        uint32_t low;
        uint32_t medium;
        uint32_t high;
    };

    // The medium and the low watermark in KiB; 0 takes 1 MiB and 512 KiB.
    // The high watermark is 1 MiB above a medium one larger than 1 MiB,
    // else 2 MiB. The engine passes 1024 and 0.
    explicit AudioPipelineManager(uint32_t mediumWatermarkKiB = 0, uint32_t lowWatermarkKiB = 0);
    virtual ~AudioPipelineManager();

    WatermarkThresholds watermarkThresholds() const { return mWatermarks; }

    // The worst packet loss of the last cluster report, in whole percent.
    virtual void reportPacketLoss(int percent);
    int lastPacketLoss() const { return mPacketLoss; }
    // A payload block now sits in stage `typeId` of pipeline `cid`; the
    // accounting of audio in memory listens here (nothing is kept yet).
    virtual void onAudioDataTag(const std::shared_ptr<Chunk::Data> &data, int cid, const void *typeId) {}

private:
    const WatermarkThresholds mWatermarks;
    std::atomic<int> mPacketLoss{0};
};

}  // namespace Oxad

#endif
