// Keeps one channel of interleaved 16-bit PCM for this speaker, written
// twice (two equal channels). A mono stream is doubled into two channels;
// a channel the stream does not have leaves its chunks as they are.
#ifndef OXAD_CHANNELISOLATORDATASINK_H
#define OXAD_CHANNELISOLATORDATASINK_H

#include <cstdint>

#include "oxad/Chunk.h"
#include "oxad/qzf/Filter.h"
#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT ChannelIsolatorDataSink : public qzf::SyncFilter<Chunk, Chunk> {
public:
    // `channel` counts from 0.
    ChannelIsolatorDataSink(uint8_t channelCount, uint8_t channel);
    ~ChannelIsolatorDataSink() override;

    const void *typeId() const override;

protected:
    void process(Chunk chunk) override;
    void eos() override { pushEos(); }

private:
    // One sample becomes two: the chunk gets a new buffer twice as long.
    Chunk doubled(const Chunk &chunk) const;

    const uint8_t mChannelCount;
    const uint8_t mChannel;
};

}  // namespace Oxad

#endif
