// The gapless multiplexer and the data sink that ends a gapless pipeline's
// local-player chain in it.
#ifndef OXAD_GAPLESSMUX_H
#define OXAD_GAPLESSMUX_H

#include <chrono>
#include <cstdint>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "oxad/Chunk.h"
#include "oxad/TrackedLock.h"
#include "oxad/qzf/Filter.h"
#include "oxaengine_export.h"

namespace Oxad {

class AudioPipeline;

// The gapless multiplexer: one per engine, shared by every pipeline the
// pipeline manager makes. It keeps, for every local stream path, how much
// audio has gone through it, lets a queued track continue the stream of the
// pipeline before it, and when a track's data ends hands the local player's
// receivers over to the next pipeline instead of ending the player's
// stream. Every way a continuation fails ends the stream: the path is
// forgotten, the distribution manager told and the player's receiver ended.
class OXA_EXPORT GaplessMux {
public:
    using ReceiverPtr = std::shared_ptr<qzf::Receiver<Chunk>>;
    // How long a transition waits for the pipeline's play-at time.
    static constexpr std::chrono::seconds kPlayAtWait{10};
    // How long before the track stops sounding a deferred wait for the
    // next pipeline gives up.
    static constexpr std::chrono::milliseconds kDeferMargin{500};

    GaplessMux();
    // Waits for every pending transition.
    virtual ~GaplessMux();
    GaplessMux(const GaplessMux &) = delete;
    GaplessMux &operator=(const GaplessMux &) = delete;

    // A track's data has ended after `length` of audio (called by the data
    // sink): the end of track is posted and a transition starts. Calls must
    // not overlap one another or the destruction.
    virtual void onCloseLocalSink(unsigned pipelineId, const std::chrono::nanoseconds &length, ReceiverPtr receiver,
                                  ReceiverPtr secondReceiver);
    // Whether `second` may continue `first`'s stream; the caller holds
    // mMetadataMutex.
    virtual bool canBeCombinedLocked(std::shared_ptr<AudioPipeline> first, std::shared_ptr<AudioPipeline> second) const;

    // The path under which the local player reads the pipeline: the
    // previous pipeline's when this one continues its stream, else
    // `proposedPath`, for which a new stream starts (always with
    // `forceNew`).
    std::string localUrlPath(const std::shared_ptr<AudioPipeline> &pipeline, const std::string &proposedPath,
                             bool forceNew);
    // The audio that has gone through the open stream at `path`; none
    // when no stream is open there.
    bool streamOffset(const std::string &path, std::chrono::nanoseconds *offset) const;
    void waitForPendingTransitions();

private:
    void transition(const std::string &localUrl, const std::string &localUrlPath, std::chrono::nanoseconds length,
                    std::chrono::milliseconds offset, std::weak_ptr<AudioPipeline> pipeline, ReceiverPtr receiver,
                    ReceiverPtr secondReceiver);
    // Forgets the stream, posts its end and ends the player's receiver.
    void endStream(const std::shared_ptr<AudioPipeline> &pipeline, const std::string &localUrl,
                   const std::string &path, std::chrono::milliseconds offset, ReceiverPtr receiver,
                   const std::string &key);
    void onPipelinePlayerDistributionComplete(const std::shared_ptr<AudioPipeline> &pipeline, ReceiverPtr receiver,
                                              const std::string &key);
    static void pushEos(const ReceiverPtr &receiver);
    void cleanupOldPendingTransitons();

    std::map<std::string, std::chrono::nanoseconds> mStreamOffsets;
    std::list<std::future<void>> mPendingTransitions;
    mutable TrackedMutex mMetadataMutex;
};

// A pipeline's entry into the multiplexer: delivers to the head it is given
// (its maker connects the two, `qzf::connect(sink, sink->head())`), counts
// the audio time it forwards and stands for the terminal sink, which it
// keeps alive until closed. It never forwards the end of the stream: it
// hands the head and the terminal sink to the multiplexer, which continues
// the player's stream with the next pipeline or ends it. Close it before
// it goes; the destruction closes it when that was not done.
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
    // Nanoseconds of audio forwarded so far.
    uint64_t forwardedNs() const { return mTimeNs; }

protected:
    void process(Chunk chunk) override;
    void eos() override;

private:
    const uint32_t mPipelineId;
    const std::shared_ptr<GaplessMux> mMux;
    // Touched only on the delivery thread.
    int32_t mCounter = 0;
    uint64_t mTimeNs = 0;
    int32_t mNoFormatChunks = 0;
    // Weak: a receiver owns its senders, so the head owns this sink.
    const std::weak_ptr<qzf::Receiver<Chunk>> mHead;
    mutable TrackedMutex mMutex;
    ReceiverPtr mTerminal;
    bool mClosed = false;
};

}  // namespace Oxad

#endif
