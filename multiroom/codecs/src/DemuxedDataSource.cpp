/*
 * Reads compressed frames from a demuxer and sends them on as chunks that carry their codec
 * parameters and a timestamp in samples. Each read() fetches at most one frame and holds the
 * newest chunk back in mChunkQueue, because only the following read can tell whether it was the
 * last. A demuxer error is reported through the callback and then ends the stream as well. Once
 * the end has been seen, the next read() pushes the end of stream, once.
 */
#include "oxad/DemuxedDataSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <sstream>

#include "oxad/Log.h"

namespace Oxad {
namespace {
constexpr const char *kConstructorSignature =
    "Oxad::DemuxedDataSourceImpl::DemuxedDataSourceImpl(uint32_t, Oxad::AudioFetcherPtr, "
    "Oxad::onBitrateChangeCallback, Oxad::onDemuxerErrorCallback, qzf::ThrottlePolicy)";
constexpr const char *kDestructorSignature = "virtual Oxad::DemuxedDataSourceImpl::~DemuxedDataSourceImpl()";
constexpr const char *kReadSignature = "virtual void Oxad::DemuxedDataSourceImpl::read()";
constexpr const char *kPushSignature =
    "void Oxad::DemuxedDataSourceImpl::pushToChunkQueue(Media::Demuxer::DemuxerInterface::DemuxerDataChunkPtr)";
constexpr int64_t kNanosPerSecond = 1000000000;
constexpr char kTypeTag = 0;
using FrameSource = Media::Demuxer::DemuxedFrameSourceInterface;
}  // namespace

// The demuxer is taken from mFetcher because the fetcher argument has been moved from by then.
// Members are initialised in their order of declaration, so mFetcher must stay declared before
// mDemuxer.
DemuxedDataSourceImpl::DemuxedDataSourceImpl(uint32_t pipelineId, AudioFetcherPtr fetcher,
                                             onBitrateChangeCallback onBitrateChange,
                                             onDemuxerErrorCallback onDemuxerError, qzf::ThrottlePolicy policy)
    : qzf::Source<Chunk>(policy, "DemuxedDataSource"),
      mPipelineId(pipelineId),
      mFetcher(std::move(fetcher)),
      mOnBitrateChange(std::move(onBitrateChange)),
      mOnDemuxerError(std::move(onDemuxerError)),
      mDemuxer(mFetcher ? mFetcher->getDemuxedFrameSource() : nullptr) {
    OXAD_LOG(kLogInfo, "DemuxedDataSourceImpl:%s:constructor, pipelineId=%d", kConstructorSignature, int(mPipelineId));
}

DemuxedDataSourceImpl::~DemuxedDataSourceImpl() {
    cancelPush();
    // The worker is joined in the destructor body, while the queue and the demuxer that read()
    // uses still exist.
    joinWorker();
    OXAD_LOG(kLogInfo, "DemuxedDataSourceImpl:%s:thread terminated, pipelineId=%d", kDestructorSignature,
             int(mPipelineId));
}

// The tag's address is the identity; its value does not matter.
const void *DemuxedDataSourceImpl::typeId() const { return &kTypeTag; }

void DemuxedDataSourceImpl::read() {
    if (mEosReceived) {
        if (mEosPushed) {
            OXAD_LOG(kLogWarning, "DemuxedDataSourceImpl:read:id=%d, started after pushing EOS", int(mPipelineId));
        } else {
            mEosPushed = true;
            pushEos();
        }
        enable(true, false, false);
        return;
    }
    Media::Demuxer::DemuxerInterface::DemuxerDataChunkPtr frame;
    // Without a frame source there is nothing to read: a demuxer error.
    const int status = mDemuxer ? mDemuxer->getNextFrame(frame, nullptr) : FrameSource::kError;
    // A frame status that comes with a null frame ends up in the error branch.
    if (status == FrameSource::kFrame && frame) {
        pushToChunkQueue(frame);
    } else if (status == FrameSource::kEndOfStream) {
        OXAD_LOG(kLogInfo, "DemuxedDataSourceImpl:%s:received EOS, pipelineId=%d", kReadSignature, int(mPipelineId));
        mEosReceived = true;
        if (mChunkQueue.empty()) {
            OXAD_LOG(kLogError, "DemuxedDataSourceImpl:%s:EOS received while chunk queue is empty, pipelineId=%d",
                     kReadSignature, int(mPipelineId));
            return;
        }
        // At most one chunk can be waiting here, since a read that leaves two in the queue sends
        // one at once. The front is therefore the stream's final chunk.
        mChunkQueue.front().last = true;
    } else {
        OXAD_LOG(kLogError, "DemuxedDataSourceImpl:%s:error encountered while getting chunk from demuxer, pipelineId=%d",
                 kReadSignature, int(mPipelineId));
        if (mOnDemuxerError) mOnDemuxerError(lyrant::utils::LyrantError::MediaError(kDemuxerErrorCode));
        // A chunk still waiting is sent below without the last mark.
        mEosReceived = true;
    }
    // Example with frames A and B: the first read queues A, the second queues B and sends A, the
    // third meets the end, marks B as last and sends it, and the fourth pushes the end of stream.
    if (mChunkQueue.size() > 1 || (mChunkQueue.size() == 1 && mEosReceived)) {
        Chunk chunk = mChunkQueue.front();
        mChunkQueue.pop_front();
        send(chunk);
    }
}

void DemuxedDataSourceImpl::updateCodecParameters() {
    const void *descriptor = mDemuxer->getOpaqueFormatDescriptor();
    // The format counts as unchanged while the descriptor's address is the same; its contents are
    // not compared. mFormatSeen lets the first call through even when the descriptor is null.
    if (mFormatSeen && descriptor == mFormatDescriptor) return;
    mFormatSeen = true;
    mFormatDescriptor = descriptor;
    AVCodecParameters *parameters = avcodec_parameters_alloc();
    if (!parameters) throw std::bad_alloc();
    // A change gets a new object instead of an update in place, because chunks made earlier share
    // the previous parameters. Chunks of one format share one pointer.
    mCodecParameters.reset(parameters, [](AVCodecParameters *p) { avcodec_parameters_free(&p); });
    const int copied = descriptor ? avcodec_parameters_copy(parameters, static_cast<const AVCodecParameters *>(descriptor))
                                  : AVERROR(EINVAL);
    if (copied < 0) OXAD_LOG(kLogError, "DemuxedDataSourceImpl:%s:failed to copy codec parameters", kPushSignature);
    if (parameters->bit_rate <= 0) {
        OXAD_LOG(kLogWarning, "DemuxedDataSourceImpl:%s:pipelineId=%d,bitrateNotFoundInCodecPar", kPushSignature,
                 int(mPipelineId));
    } else {
        OXAD_LOG(kLogInfo, "DemuxedDataSourceImpl:%s:pipelineId=%d,bitrate=%lld", kPushSignature, int(mPipelineId),
                 static_cast<long long>(parameters->bit_rate));
        if (mOnBitrateChange) mOnBitrateChange(parameters->bit_rate);
    }
    std::ostringstream line;
    line << "DemuxedDataSourceImpl" << ":" << "pushToChunkQueue" << ":" << "dds id=" << mPipelineId
         << ", format changed";
    OXAD_LOG(kLogInfo, "%s", line.str().c_str());
}

void DemuxedDataSourceImpl::pushToChunkQueue(Media::Demuxer::DemuxerInterface::DemuxerDataChunkPtr frame) {
    const int size = frame->getSize();
    // A negative size is treated as an empty frame.
    auto data = Chunk::copyOf(frame->getData(), uint32_t(size > 0 ? size : 0));
    // This has to run before the rate is read, so that the first frame of a new format is timed
    // with its own rate.
    updateCodecParameters();
    // Whole seconds and the rest are converted apart: 1.5 s at 48000 Hz is 48000 + 24000 = 72000
    // samples.
    const int64_t rate = mCodecParameters ? mCodecParameters->sample_rate : 0;
    // Nanoseconds to samples, truncating toward zero; the product stays in
    // range for tracks of many days at any audio rate.
    const int64_t timestamp = frame->getPts() / kNanosPerSecond * rate +
                              frame->getPts() % kNanosPerSecond * rate / kNanosPerSecond;
    OutputAudioFormat format;
    format.sampleRate = uint32_t(rate);
    mChunkQueue.push_back(Chunk(data, timestamp, true, format, false, mCodecParameters));
}

}  // namespace Oxad
