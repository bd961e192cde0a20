// The head of a pipeline fork: a sender that feeds the fork's chain with
// the audio of its source. So far the factory serves streams received over
// UDP from other speakers.
#ifndef OXAD_AUDIOFETCHER_H
#define OXAD_AUDIOFETCHER_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "oxad/AudioPipeline.h"
#include "oxad/AudioSource.h"
#include "oxad/Chunk.h"
#include "oxad/qzf/Stream.h"
#include "oxaengine_export.h"

namespace Oxad {

// How fast a fetcher may fetch; the lowest mode asked for a fork wins.
enum class FetcherRateMode : int { Paused = 0, Trickle = 1, Full = 2 };

class OXA_EXPORT AudioFetcher : public qzf::Sender<Chunk> {
public:
    AudioFetcher(std::shared_ptr<AudioPipeline::Fork> fork, const std::string &name);
    ~AudioFetcher() override;

    // The fork's pipeline id.
    int cid() const override;

    virtual void start(int64_t offset) = 0;
    virtual int64_t seekCallback(int64_t offset, int whence) = 0;
    virtual void stop() = 0;
    virtual void activate() = 0;
    virtual void deactivate() = 0;
    virtual void trickle() = 0;
    virtual void rateMode(FetcherRateMode mode, const std::string &reason) = 0;
    virtual std::chrono::milliseconds offsetAdjustment() = 0;
    virtual bool abortCurrentTransfer() = 0;
    virtual int64_t contentLength() = 0;
    virtual bool isSeekHandler() const = 0;
    virtual bool finished() const = 0;
    virtual void updatePipelineFork(std::shared_ptr<AudioPipeline::Fork> fork);

    const std::string &name() const { return mName; }
    std::shared_ptr<AudioPipeline::Fork> pipelineFork() const { return mFork; }

    // The fetcher of a source for the fork; empty for kinds not served.
    static std::shared_ptr<AudioFetcher> createAudioFetcher(const AudioSource &source,
                                                            std::shared_ptr<AudioPipeline::Fork> fork);

protected:
    std::shared_ptr<AudioPipeline::Fork> mFork;
    std::string mName;
};

}  // namespace Oxad

#endif
