// The chunk source of a pipeline whose audio arrives already demuxed: it
// pulls compressed frames one by one from the media library's frame source
// of the pipeline's fetcher and sends each as a chunk carrying the stream's
// codec parameters, on its own worker thread. One chunk is held back so
// that the final one can be flagged last; bitrate changes are reported, and
// a demuxer error ends the stream after an error callback.
#ifndef OXAD_DEMUXEDDATASOURCE_H
#define OXAD_DEMUXEDDATASOURCE_H

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "lyrant/utils/LyrantError.h"
#include "media/demux/DemuxedFrameSource.h"
#include "oxad/AudioFetcher.h"
#include "oxad/Chunk.h"
#include "oxad/qzf/Source.h"
#include "oxaengine_export.h"

struct AVCodecParameters;

namespace Oxad {

using AudioFetcherPtr = std::shared_ptr<AudioFetcher>;
using onBitrateChangeCallback = std::function<void(int64_t bitrate)>;
using onDemuxerErrorCallback = std::function<void(lyrant::utils::LyrantError::MediaError error)>;

class OXA_EXPORT DemuxedDataSourceImpl : public qzf::Source<Chunk> {
public:
    // The media error the error callback is given for a demuxer failure.
    static constexpr int kDemuxerErrorCode = 4;

    DemuxedDataSourceImpl(uint32_t pipelineId, AudioFetcherPtr fetcher, onBitrateChangeCallback onBitrateChange,
                          onDemuxerErrorCallback onDemuxerError, qzf::ThrottlePolicy policy);
    // Cancels a blocked push and joins the worker.
    ~DemuxedDataSourceImpl() override;

    int cid() const override { return int(mPipelineId); }
    const void *typeId() const override;

    // Builds a chunk of a demuxed frame and queues it.
    void pushToChunkQueue(Media::Demuxer::DemuxerInterface::DemuxerDataChunkPtr frame);

protected:
    void read() override;

private:
    void updateCodecParameters();

    uint32_t mPipelineId;
    AudioFetcherPtr mFetcher;
    onBitrateChangeCallback mOnBitrateChange;
    onDemuxerErrorCallback mOnDemuxerError;
    std::shared_ptr<Media::Demuxer::DemuxedFrameSourceInterface> mDemuxer;
    bool mEosReceived = false;
    bool mEosPushed = false;
    std::deque<Chunk> mChunkQueue;
    const void *mFormatDescriptor = nullptr;
    bool mFormatSeen = false;
    std::shared_ptr<AVCodecParameters> mCodecParameters;
};

}  // namespace Oxad

#endif
