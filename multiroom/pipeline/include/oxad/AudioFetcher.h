// The head of a pipeline fork: a sender that feeds the fork's chain with
// the audio of its source. The factory serves the platform's audio streams,
// local files and streams received over UDP from other speakers.
#ifndef OXAD_AUDIOFETCHER_H
#define OXAD_AUDIOFETCHER_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "oxad/AudioPipeline.h"
#include "oxad/AudioSource.h"
#include "oxad/Chunk.h"
#include "oxad/FetcherRateMode.h"
#include "oxad/qzf/Stream.h"
#include "oxaengine_export.h"

namespace Media {
namespace Demuxer {
class DemuxedFrameSourceInterface;
}
}  // namespace Media

namespace Oxad {

class OXA_EXPORT AudioFetcher : public qzf::Sender<Chunk> {
public:
    AudioFetcher(std::shared_ptr<AudioPipeline::Fork> fork, const std::string &name,
                 const std::string &sourceUrl = std::string());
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
    virtual void onPipelineInfoChanged() {}
    virtual void updatePipelineFork(std::shared_ptr<AudioPipeline::Fork> fork);
    virtual bool seekToTime(std::chrono::milliseconds) { return false; }
    // The media library's frame source of a fetcher of downloaded media;
    // none for the others.
    virtual std::shared_ptr<Media::Demuxer::DemuxedFrameSourceInterface> getDemuxedFrameSource() { return nullptr; }

    const std::string &name() const { return mName; }
    std::shared_ptr<AudioPipeline::Fork> pipelineFork() const { return mFork; }

    const std::string &sourceUrl() const { return mSourceUrl; }

    // What only a fetcher of an HTTP source uses.
    struct HttpOptions {
        bool fetchingFromCloud = true;
        std::chrono::milliseconds startOffset{0};
        std::chrono::milliseconds secondOffset{0};
        int uniqueIdentifier = 0;
        int peerTuning = 0;
        std::string playbackContext;
        bool useDemuxedSource = false;
        bool mcStream = false;
    };

    // The fetcher of a source for the fork: the first kind that serves it,
    // HTTP downloads, platform streams, files, then streams over UDP; empty
    // (logged) for a source no kind serves.
    static std::shared_ptr<AudioFetcher> createAudioFetcher(const AudioSource &source,
                                                            std::shared_ptr<AudioPipeline::Fork> fork);
    static std::shared_ptr<AudioFetcher> createAudioFetcher(const AudioSource &source,
                                                            std::shared_ptr<AudioPipeline::Fork> fork,
                                                            const HttpOptions &http);

protected:
    std::shared_ptr<AudioPipeline::Fork> mFork;
    std::string mName;
    // The URL the fetcher was made for; empty for sources without one.
    const std::string mSourceUrl;
};

}  // namespace Oxad

#endif
