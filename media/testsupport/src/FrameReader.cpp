/*
 * Pulls frames on a second thread and shares their times and sizes with the test under a mutex.
 * The thread runs until the source answers something other than a frame, then publishes that
 * status and wakes wait().
 */
#include "media/testing/FrameReader.h"

#include "port/testing/eventually.h"

namespace Media {
namespace Testing {

FrameReader::FrameReader(std::shared_ptr<Sourcer::MediaFetcherInterface> fetcher)
    : mFetcher(std::move(fetcher)), mThread([this] { run(); }) {}

FrameReader::~FrameReader() {
    // Stopping comes before joining, which would otherwise wait for the stream to end by itself.
    mFetcher->stop();
    if (mThread.joinable()) mThread.join();
}

void FrameReader::run() {
    auto source = mFetcher->getDemuxedFrameSource();
    Demuxer::DemuxerInterface::DemuxerDataChunkPtr chunk;
    int status = Demuxer::DemuxedFrameSourceInterface::kFrame;
    while ((status = source->getNextFrame(chunk, nullptr)) == Demuxer::DemuxedFrameSourceInterface::kFrame) {
        // Taken per frame and not across getNextFrame, so frames() and wait() are not held up
        // while the source waits for data.
        std::lock_guard<std::mutex> lock(mMutex);
        mFrames.push_back({chunk->getPts(), chunk->getSize()});
    }
    std::lock_guard<std::mutex> lock(mMutex);
    // Status and flag change under one lock, so whoever sees wait() succeed also sees the final
    // status.
    mEndStatus = status;
    mFinished = true;
    mDone.notify_all();
}

bool FrameReader::wait(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mDone.wait_for(lock, port::testing::scaled(limit), [this] { return mFinished; });
}

std::vector<DemuxedFrame> FrameReader::frames() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mFrames;
}

int FrameReader::endStatus() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEndStatus;
}

}  // namespace Testing
}  // namespace Media
