// Pulls a media fetcher's frames through its demuxed frame source, as a
// player does, on a thread of its own until the end of the stream or an
// error; on the way out (also after a failed assertion) it stops the
// fetcher and joins the thread.
#ifndef MEDIA_TESTING_FRAME_READER_H
#define MEDIA_TESTING_FRAME_READER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media/sources/MediaFetcher.h"

namespace Media {
namespace Testing {

struct DemuxedFrame {
    int64_t ptsNs;
    int size;
};

class FrameReader {
public:
    explicit FrameReader(std::shared_ptr<Sourcer::MediaFetcherInterface> fetcher);
    ~FrameReader();
    FrameReader(const FrameReader &) = delete;
    FrameReader &operator=(const FrameReader &) = delete;

    // Whether the reading ended within `limit` (scaled by the test time scale).
    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
    // What was read; complete once wait() answered true.
    std::vector<DemuxedFrame> frames() const;
    // The frame source's answer that ended the reading (1 end of stream,
    // -1 error), or 0 while it goes on.
    int endStatus() const;

private:
    void run();

    std::shared_ptr<Sourcer::MediaFetcherInterface> mFetcher;
    mutable std::mutex mMutex;
    std::condition_variable mDone;
    std::vector<DemuxedFrame> mFrames;
    int mEndStatus = 0;
    bool mFinished = false;
    std::thread mThread;
};

}  // namespace Testing
}  // namespace Media

#endif
