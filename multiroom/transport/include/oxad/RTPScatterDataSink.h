// Between the RTP serializer and the UDP sinks: every packet gets its
// transmit index and is encrypted with the fork's stream key (rotated at the
// sequence wrap); every group of consecutive data packets gets an XOR parity
// packet; a block interleaver spreads a burst of lost datagrams over
// different groups.
#ifndef OXAD_RTPSCATTERDATASINK_H
#define OXAD_RTPSCATTERDATASINK_H

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "oxad/AudioPipeline.h"
#include "oxad/Chunk.h"
#include "oxad/EngineConstants.h"
#include "oxad/qzf/Filter.h"
#include "oxaengine_export.h"

namespace Oxad {

// Parity recovery packets: built from a group of serialized (encrypted)
// packets, and one lost packet rebuilt from the others and the parity.
class OXA_EXPORT RTPRecoveryUtil {
public:
    // Empty for an empty group.
    static std::shared_ptr<Chunk::Data> recoveryPacket(const std::list<Chunk> &group);
    // The bytes of the one packet of the group missing from `received`;
    // empty when the recovery packet cannot give it.
    static std::shared_ptr<Chunk::Data> recoverFrom(std::shared_ptr<Chunk::Data> recovery,
                                                    std::list<std::shared_ptr<Chunk::Data>> received);
};

class OXA_EXPORT RTPScatterDataSink : public qzf::SyncFilter<Chunk, Chunk> {
public:
    // The pipeline uses 3 columns of depth 3 and groups of 2; a group size
    // of 0 sends no recovery packets.
    RTPScatterDataSink(std::shared_ptr<AudioPipeline::Fork> fork, uint32_t columns, uint32_t depth,
                       uint32_t groupSize);
    ~RTPScatterDataSink() override;
    const void *typeId() const override;

protected:
    void process(Chunk chunk) override;
    void eos() override;

private:
    void maybeDrainColumn();
    void sendDelayedPacket();
    void maybeInjectRecoveryPacket();

    std::shared_ptr<AudioPipeline::Fork> mFork;
    uint32_t mCurrentColumn = 0;
    std::vector<uint32_t> mColumnCounters;
    uint32_t mColumns;
    uint32_t mDepth;
    std::vector<std::list<Chunk>> mColumnLists;
    std::list<Chunk> mDelayQueue;
    uint32_t mBaseTransmitIndex = 0;
    std::list<Chunk> mRecoveryGroup;
    uint32_t mRecoveryGroupSize;
};

// Builds a scatter sink; a scatter sink already behind the sender is reused.
struct RTPScatter {
    using Element = RTPScatterDataSink;
    std::shared_ptr<AudioPipeline::Fork> fork;
    uint32_t columns = 3;
    uint32_t depth = 3;
    uint32_t groupSize = 2;

    static const void *elementTypeId() { return &constants::kKindRTPScatter; }
    static bool reusable() { return true; }
    bool matches(const Element &) const { return true; }
    std::shared_ptr<Element> make() const { return std::make_shared<Element>(fork, columns, depth, groupSize); }
};

}  // namespace Oxad

#endif
