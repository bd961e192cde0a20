// The gapless multiplexer: one per engine, shared by every pipeline the
// pipeline manager makes. It is to join the local streams of consecutive
// pipelines of a gapless stream into one player stream; so far it never
// combines: every pipeline is played under its own local path.
#ifndef OXAD_GAPLESSMUX_H
#define OXAD_GAPLESSMUX_H

#include <cstdint>
#include <memory>
#include <string>

#include "oxad/Chunk.h"
#include "oxad/TrackedLock.h"
#include "oxad/qzf/Filter.h"
#include "oxaengine_export.h"

namespace Oxad {

class AudioPipeline;

class OXA_EXPORT GaplessMux {
public:
    GaplessMux();
    ~GaplessMux();
    GaplessMux(const GaplessMux &) = delete;
    GaplessMux &operator=(const GaplessMux &) = delete;

    // The path under which the local player reads the pipeline: the
    // pipeline's own path, for which a new stream starts (nothing is
    // combined with the stream already playing yet).
    std::string localUrlPath(const std::shared_ptr<AudioPipeline> &pipeline, const std::string &ownPath, bool force);

private:
    mutable TrackedMutex mMetadataMutex;
};

// A pipeline's entry into the multiplexer: delivers to the head it is given
// (its maker connects the two, `qzf::connect(sink, sink->head())`) and
// stands for the terminal sink, which it keeps alive until closed. Close
// it before it goes; the destruction closes it when that was not done.
class OXA_EXPORT GaplessMuxDataSink : public qzf::SyncFilter<Chunk, Chunk> {
public:
    using ReceiverPtr = std::shared_ptr<qzf::Receiver<Chunk>>;
    GaplessMuxDataSink(uint32_t pipelineId, ReceiverPtr head, ReceiverPtr terminal, std::shared_ptr<GaplessMux> mux);
    ~GaplessMuxDataSink() override;

    const void *typeId() const override;
    uint32_t pipelineId() const { return mPipelineId; }
    ReceiverPtr head() const;
    ReceiverPtr terminal() const;
    // Lets go of the head and the terminal sink; later chunks go nowhere.
    void close();
    bool isClosed() const;

protected:
    void process(Chunk chunk) override;
    void eos() override;

private:
    const uint32_t mPipelineId;
    const std::shared_ptr<GaplessMux> mMux;
    // Weak: a receiver owns its senders, so the head owns this sink.
    const std::weak_ptr<qzf::Receiver<Chunk>> mHead;
    mutable TrackedMutex mMutex;
    ReceiverPtr mTerminal;
    bool mClosed = false;
};

}  // namespace Oxad

#endif
