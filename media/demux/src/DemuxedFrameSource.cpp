/*
 * Pulls bytes from a delegate through a demuxer and hands out one timed frame per getNextFrame
 * call. A demuxer is built lazily over callbacks that read from the delegate, and dropping
 * mDemuxer is how a format boundary, a fetcher seek or a reset makes the next pass build a new
 * one. Seek calls only leave a request under mSeekRequestMutex; getNextFrame picks it up and
 * carries it out between reads. mStateMutex guards the demuxer pointer and the queue of announced
 * bitrates, which createDemuxer consumes in order. Chunk times pass through the normalizer, so the
 * offset checks work on times counted from the last reset.
 */
#include "media/demux/DemuxedFrameSource.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <algorithm>

#include "media/common/Logger.h"
#include "media/common/MetricNames.h"

namespace Media {
namespace Demuxer {

using Common::LogEntry;
using Common::TrackedGuard;

namespace {
const char *const kTag = "DemuxedFrameSourceImpl";
// Chunk times are in nanoseconds while offsets are in milliseconds: a pts of 1500000000 is
// compared as 1500.
constexpr long long kNanosPerMilli = 1000000;
}  // namespace

// Opens nothing; the first getNextFrame builds the demuxer. Both offsets are kept as plain
// millisecond counts, and an end offset of 0 means no end limit.
DemuxedFrameSourceImpl::DemuxedFrameSourceImpl(const Common::MediaConfig &config, std::weak_ptr<Delegate> delegate,
                                               std::chrono::milliseconds startOffset,
                                               std::chrono::milliseconds endOffset)
    : mConfig(config),
      mDelegate(std::move(delegate)),
      mStartOffset(startOffset.count()),
      mEndOffset(endOffset.count()),
      mNormalizer(config, TimestampNormalizer::kDefaultGapThreshold) {
    Common::log(Common::LOG_INFO, LogEntry(kTag, "DemuxedFrameSourceImpl")
                                      .add("id", mConfig.id)
                                      .add("startOffset", startOffset)
                                      .add("endOffset", endOffset));
    // Stands for the first input, which nobody announces. A zero leaves the demuxer's own bitrate
    // in force when createDemuxer takes the larger of the two.
    mFormatChangeQueue.push_back(0);
}

std::string DemuxedFrameSourceImpl::metric(const char *base) const {
    return Common::suffixedMetricName(base, mConfig.name);
}

// Returns a shared copy, so a caller can go on using the demuxer after resetDemuxer has dropped
// the member from another thread.
std::shared_ptr<DemuxerInterface> DemuxedFrameSourceImpl::currentDemuxer() {
    std::lock_guard<std::mutex> lock(mStateMutex);
    return mDemuxer;
}

void DemuxedFrameSourceImpl::setDemuxer(std::shared_ptr<DemuxerInterface> demuxer) {
    std::lock_guard<std::mutex> lock(mStateMutex);
    mDemuxer = std::move(demuxer);
}

// Wraps the delegate in read, seek and seekable callbacks for one demuxer. Each call makes a fresh
// InputState, shared by the callbacks and mInput, so getNextFrame and createDemuxer can later see
// how this input ended. The delegate is held weakly and is not kept alive by the demuxer. The last
// callback reads a member through this, so the resource must not be used after this object is
// gone.
std::shared_ptr<DemuxerResourceInterface> DemuxedFrameSourceImpl::makeResource() {
    std::weak_ptr<Delegate> weak = mDelegate;
    auto input = std::make_shared<InputState>();
    mInput = input;
    return DemuxerResourceInterface::create(
        [weak, input](unsigned char *buffer, int size) {
            // A demuxer may ask again after the end of its input (libavformat
            // does, to be sure of the end); the bytes after a boundary are the
            // next demuxer's.
            if (input->ended) return input->atBoundary ? AVERROR_EOF : 0;
            auto delegate = weak.lock();
            // A delegate that has gone away reads as 0 bytes, which is taken below as the end of
            // the stream.
            const int n = delegate ? delegate->readData(buffer, size) : 0;
            if (n > 0) {
                // The count matters to createDemuxer, which tells an empty input from one whose
                // bytes could not be opened.
                input->bytes += static_cast<unsigned>(n);
            } else if ((n == 0 && size > 0) || n == AVERROR_EOF) {
                // From here the same result is repeated without asking the delegate. AVERROR_EOF
                // marks a format boundary and 0 the end of the stream. A zero-size read returning
                // 0 proves nothing and is left out, and other negative results pass through
                // without ending the input.
                input->ended = true;
                input->atBoundary = n == AVERROR_EOF;
            }
            return n;
        },
        [weak, input](long long offset, int whence) -> long long {
            // Nothing of the next format is reachable from this one.
            if (input->ended && input->atBoundary) return -1;
            auto delegate = weak.lock();
            const long long position = delegate ? delegate->seekTo(offset, whence) : -1;
            // A byte seek moves the input off its end.
            if (position >= 0 && !(whence & AVSEEK_SIZE)) input->ended = false;
            return position;
        },
        [weak, this] {
            auto delegate = weak.lock();
            // mSeekingDisabled bears on questions asked while a demuxer is being opened:
            // getNextFrame sets it before the open and clears it once a demuxer exists.
            return delegate && !mSeekingDisabled && delegate->isSeekable();
        });
}

// On success the demuxer is both returned and stored in mDemuxer. On failure it returns false with
// result set to kEndOfStream or kError, and mDemuxer is null. The loop repeats for an empty input
// that ended at another boundary.
bool DemuxedFrameSourceImpl::createDemuxer(const std::shared_ptr<Delegate> &delegate,
                                           std::shared_ptr<DemuxerInterface> &demuxer, int &result) {
    for (;;) {
        demuxer = DemuxerInterface::create(mConfig.id, mConfig.name, makeResource());
        if (demuxer) break;
        setDemuxer(nullptr);
        // makeResource has just set mInput, so this is the state left by the failed attempt.
        const InputState input = *mInput;
        // All three conditions are needed: an input with bytes in it, or an empty one that does
        // not follow a boundary, counts as a failed open and is reported as kError.
        if (mAfterBoundary && input.ended && input.bytes == 0) {
            // A boundary at the very end of the stream: nothing follows it.
            if (!input.atBoundary) {
                Common::log(Common::LOG_INFO,
                            LogEntry(kTag, "getNextFrame").add("id", mConfig.id).add("reason", "endAfterLastBoundary"));
                mAfterBoundary = false;
                result = kEndOfStream;
                return false;
            }
            // Two boundaries at one place: the next input follows the second.
            continue;
        }
        mAfterBoundary = false;
        Common::log(Common::LOG_ERROR,
                    LogEntry(kTag, "getNextFrame").add("id", mConfig.id).add("reason", "createDemuxerFailed"));
        Common::counter(metric(Common::MetricNames::kAudioTrackInitializationError), 1);
        result = kError;
        return false;
    }
    mAfterBoundary = false;
    unsigned int bitrate = demuxer->getBitrate();
    {
        std::lock_guard<std::mutex> lock(mStateMutex);
        if (!mFormatChangeQueue.empty()) {
            // Takes one queue entry per demuxer, in the order announced. With 128000 announced and
            // 96000 reported by the demuxer, 128000 is requested. After resetDemuxer the queue may
            // be empty, and then the demuxer's value stands alone.
            bitrate = std::max(bitrate, mFormatChangeQueue.front());
            mFormatChangeQueue.pop_front();
        }
    }
    // Called after mStateMutex is released, because onNewBitrateAdded and resetDemuxer take that
    // non-recursive mutex and a delegate calling back into them would deadlock.
    delegate->requestSinkCapacity(static_cast<unsigned>(mConfig.bufferTimeSec.count()), bitrate);
    setDemuxer(demuxer);
    return true;
}

// Returns kFrame with a filled chunk, kEndOfStream or kError. The loop goes round for retries,
// seek progress and skipped chunks, and looks for a new seek request each time. A fetcher seek or
// a boundary drops the demuxer and calls this method again, which then builds the next one.
int DemuxedFrameSourceImpl::getNextFrame(DemuxerInterface::DemuxerDataChunkPtr &chunk, TagStripper tagStripper) {
    auto delegate = mDelegate.lock();
    if (!delegate) return kEndOfStream;
    auto demuxer = currentDemuxer();
    if (!demuxer) {
        // Demuxers refill the chunk they are given, so one left from an earlier demuxer is
        // released before a new demuxer sees it.
        chunk.reset();
        int result = kError;
        if (!createDemuxer(delegate, demuxer, result)) return result;
    }
    mSeekingDisabled = false;
    int attempts = 0;
    bool seekingEnabled = false;
    DemuxerInterface::DemuxResult status = DemuxerInterface::DEMUX_OK;
    for (;;) {
        {
            TrackedGuard guard(mSeekRequestMutex, kTag, "getNextFrame");
            if (mSeekRequest.mode != NO_SEEK) {
                // The request is moved out under the lock and worked on without it. A later seek
                // call replaces a request not yet taken, so the last one wins.
                mSeekingState = mSeekRequest;
                mSeekRequest = {NO_SEEK, 0};
                if (mSeekingState.mode == SEEK_REQUESTED) {
                    // seekToTime leaves the choice open. If the delegate can seek during playback
                    // the demuxer moves within its input, otherwise the fetch is restarted at the
                    // new time.
                    mSeekingState.mode = delegate->isSeekableMidPlayback() ? DEMUXER_SEEK : MEDIA_FETCHER_SEEK;
                }
                // Whatever the mode, the first chunk after the request becomes time 0. Without
                // this the jump would look like a gap and the old timeline would continue.
                mNormalizer.reset(0);
            }
        }
        if (mSeekingState.mode == DEMUXER_SEEK) {
            Common::log(Common::LOG_INFO, LogEntry(kTag, "getNextFrame")
                                              .add("id", mConfig.id)
                                              .add("reason", "demuxerSeek")
                                              .add("offsetMs", mSeekingState.offset));
            demuxer->seekFrame(mSeekingState.offset, 0);
            // Clears the mode but keeps the offset, which is needed when DEMUX_SEEK_DONE arrives
            // from a later read.
            mSeekingState.mode = NO_SEEK;
        } else if (mSeekingState.mode == MEDIA_FETCHER_SEEK) {
            Common::log(Common::LOG_INFO, LogEntry(kTag, "getNextFrame")
                                              .add("id", mConfig.id)
                                              .add("reason", "mediaFetcherSeek")
                                              .add("offsetMs", mSeekingState.offset));
            delegate->setResetInProgress(true);
            // The delegate is stopped before it is moved and started again only once the old
            // demuxer is dropped, so bytes from the new place are not read by the old demuxer.
            delegate->stop();
            delegate->seekToTime(std::chrono::milliseconds(mSeekingState.offset));
            mSeekingState.mode = NO_SEEK;
            chunk.reset();
            setDemuxer(nullptr);
            // The input after a seek does not follow a boundary, so if it is empty and cannot be
            // opened, that is an error and not the end of the stream.
            mAfterBoundary = false;
            delegate->start();
            {
                std::lock_guard<std::mutex> lock(mStateMutex);
                // An entry for the input about to be opened, like the one the constructor adds.
                mFormatChangeQueue.push_back(0);
            }
            mSeekingDisabled = !delegate->isSeekableMidPlayback();
            return getNextFrame(chunk, std::move(tagStripper));
        }
        status = demuxer->getDemuxedChunk(chunk, seekingEnabled);
        if (status == DemuxerInterface::DEMUX_INVALID_DATA && attempts < kMaxInvalidDataAttempts) {
            ++attempts;
            // The first read runs without seeking. After invalid data the demuxer may seek to
            // recover, provided the delegate allows it. Attempts are counted per call; once they
            // are used up the status leaves the loop below.
            if (delegate->isSeekable()) seekingEnabled = true;
            Common::log(Common::LOG_WARN, LogEntry(kTag, "getDemuxedChunkFailed")
                                              .add("id", mConfig.id)
                                              .add("attemptsMade", attempts)
                                              .add("seekingEnabledForNextAttempt", seekingEnabled));
            continue;
        }
        if (status == DemuxerInterface::DEMUX_SEEK_DONE) {
            // The new start is published only now, when the demuxer has really moved; a failed
            // seek leaves mStartOffset untouched here.
            mStartOffset = mSeekingState.offset;
            Common::log(Common::LOG_INFO, LogEntry(kTag, "getNextFrame")
                                              .add("id", mConfig.id)
                                              .add("reason", "startOffsetUpdated")
                                              .add("offsetMs", mStartOffset.load()));
            continue;
        }
        if (status == DemuxerInterface::DEMUX_SEEK_FAILED) {
            Common::log(Common::LOG_ERROR, LogEntry(kTag, "getNextFrame").add("id", mConfig.id).add("reason", "seekFailure"));
            Common::counter(metric(Common::MetricNames::kTrackSeekError), 1);
            chunk.reset();
            setDemuxer(nullptr);
            return kError;
        }
        // No chunk yet. Going round again also lets a seek request that has just arrived take
        // effect before the next read.
        if (status == DemuxerInterface::DEMUX_AGAIN || status == DemuxerInterface::DEMUX_SEEK_PENDING) continue;
        if (status != DemuxerInterface::DEMUX_OK) break;
        // The time is rewritten inside the chunk, so everything below, and the caller, sees
        // normalized values.
        chunk->setPts(mNormalizer.getNormalizedTimestamp(chunk->getPts(), 0));
        const long long ptsMs = chunk->getPts() / kNanosPerMilli;
        if (mSeekingState.mode == SKIP_SEEK) {
            const long long target = mSeekingState.offset;
            // Skip seeking reads and drops chunks up to the target, which is counted from the
            // first chunk after the request. For a target of 5000, a chunk at 4990 is dropped and
            // one at 5000 or later is kept.
            if (ptsMs < target) {
                Common::log(Common::LOG_MEASURE, LogEntry(kTag, "getNextFrame")
                                                     .add("id", mConfig.id)
                                                     .add("reason", "skipseeking")
                                                     .add("offset", ptsMs)
                                                     .add("targetOffset", target));
                continue;
            }
            Common::log(Common::LOG_INFO, LogEntry(kTag, "getNextFrame")
                                              .add("id", mConfig.id)
                                              .add("reason", "skipseekingComplete")
                                              .add("offset", ptsMs)
                                              .add("targetOffset", target));
            if (auto current = mDelegate.lock()) {
                // The target is relative, so the delegate's own start is added: 60000 plus a
                // target of 5000 gives 65000.
                mStartOffset = current->getStartOffset().count() + target;
                Common::log(Common::LOG_INFO, LogEntry(kTag, "getNextFrame")
                                                  .add("id", mConfig.id)
                                                  .add("reason", "startOffsetUpdated")
                                                  .add("offsetMs", mStartOffset.load()));
            }
            mSeekingState.mode = NO_SEEK;
            mNormalizer.reset(0);
            // The reset makes this kept chunk the first again, so it goes out with time 0.
            chunk->setPts(mNormalizer.getNormalizedTimestamp(chunk->getPts(), 0));
            break;
        }
        if (mEndOffset > 0) {
            // Chunk times count from the start offset, so the end is made relative as well. With
            // an end of 30000 and a start of 10000, 20000 remain: a chunk at 20000 is still
            // returned and one at 20001 ends the track. A start at or past the end turns the check
            // off.
            const long long remaining = mEndOffset - getStartOffset().count();
            if (remaining > 0 && ptsMs > remaining) {
                Common::log(Common::LOG_INFO, LogEntry(kTag, "getNextFrame")
                                                  .add("id", mConfig.id)
                                                  .addText("End Track at requested duration")
                                                  .add("bufPts", chunk->getPts())
                                                  .add("RequestedDuration", remaining * kNanosPerMilli));
                return kEndOfStream;
            }
        }
        break;
    }
    // The input ended at a format boundary (a switch or a discontinuity the
    // fetcher ended it at, whether or not its announcement is queued); an
    // input that ended otherwise is the end of the stream.
    if (status == DemuxerInterface::DEMUX_END_OF_STREAM && mInput && mInput->ended && mInput->atBoundary) {
        size_t queued = 0;
        {
            std::lock_guard<std::mutex> lock(mStateMutex);
            queued = mFormatChangeQueue.size();
        }
        Common::log(Common::LOG_INFO, LogEntry(kTag, "getNextFrame")
                                          .add("id", mConfig.id)
                                          .add("reason", "switchingDemuxerToNewBitrate")
                                          .add("formatChangeQueueSize", static_cast<unsigned long>(queued)));
        chunk.reset();
        setDemuxer(nullptr);
        // Tells createDemuxer that an empty input from here on may be a second boundary or the end
        // of the stream and need not be an error.
        mAfterBoundary = true;
        mSeekingDisabled = !delegate->isSeekableMidPlayback();
        return getNextFrame(chunk, std::move(tagStripper));
    }
    // Container metadata goes out before the tags stripped from this chunk, and also when the
    // demuxer has just reached its end.
    if (demuxer->updatedMetadata()) delegate->onMetadata(demuxer->getMetadata());
    // DEMUX_EXIT may still carry a last frame. Any other status, or a chunk without data, is
    // reported as the end of the stream.
    if ((status == DemuxerInterface::DEMUX_OK || status == DemuxerInterface::DEMUX_EXIT) && chunk &&
        chunk->getData()) {
        for (const auto &tags : stripTags(chunk, tagStripper)) delegate->onMetadata(tags);
        return kFrame;
    }
    return kEndOfStream;
}

// Runs the caller's stripper over the chunk in place. The size goes in as the chunk's length, and
// whatever the stripper leaves in it becomes the new length. Without a stripper the chunk is
// untouched and the list is empty.
std::list<std::map<std::string, std::string>> DemuxedFrameSourceImpl::stripTags(
    DemuxerInterface::DemuxerDataChunkPtr &chunk, const TagStripper &tagStripper) {
    std::list<std::map<std::string, std::string>> tags;
    if (!tagStripper) return tags;
    unsigned int size = static_cast<unsigned>(chunk->getSize());
    tagStripper(chunk->getData(), size, tags);
    chunk->setSize(static_cast<int>(size));
    return tags;
}

// Returns null while no demuxer is installed, that is before the first getNextFrame and between
// dropping one demuxer and opening the next.
void *DemuxedFrameSourceImpl::getOpaqueFormatDescriptor() {
    auto demuxer = currentDemuxer();
    return demuxer ? demuxer->getOpaqueFormatDescriptor() : nullptr;
}

// Records the seek for getNextFrame to carry out. The start offset changes at once, before any
// data from the new position has been read.
void DemuxedFrameSourceImpl::seekToTime(std::chrono::milliseconds offset) {
    Common::log(Common::LOG_INFO, LogEntry(kTag, "seekToTime").add("id", mConfig.id).add("seekToTime", offset));
    TrackedGuard guard(mSeekRequestMutex, kTag, "seekToTime");
    mSeekRequest = {SEEK_REQUESTED, offset.count()};
    mStartOffset = offset.count();
}

// The caller picks the method here, so the delegate is not asked whether it can seek. The start
// offset stays as it is until getNextFrame has completed the seek.
void DemuxedFrameSourceImpl::onMediaSourceSeek(unsigned int offsetMs, bool useDemuxerSeek) {
    Common::log(Common::LOG_INFO, LogEntry(kTag, "onMediaSourceSeek")
                                      .add("id", mConfig.id)
                                      .add("reason", "onMediaSourceSeek")
                                      .add("offsetMs", offsetMs)
                                      .add("useDemuxerSeek", useDemuxerSeek));
    TrackedGuard guard(mSeekRequestMutex, kTag, "onMediaSourceSeek");
    mSeekRequest = {useDemuxerSeek ? DEMUXER_SEEK : SKIP_SEEK, static_cast<long long>(offsetMs)};
}

// Drops the demuxer and the announced bitrates under one lock, so no other thread sees the one
// gone and the other still there. The next getNextFrame opens a new demuxer.
void DemuxedFrameSourceImpl::resetDemuxer(std::chrono::milliseconds offset) {
    {
        // The fetch starts again: the boundaries announced for the old one
        // are not ahead any more.
        std::lock_guard<std::mutex> lock(mStateMutex);
        mDemuxer.reset();
        mFormatChangeQueue.clear();
    }
    mStartOffset = offset.count();
    Common::log(Common::LOG_INFO, LogEntry(kTag, "resetDemuxer")
                                      .add("id", mConfig.id)
                                      .add("reason", "demuxerReset")
                                      .add("offsetMs", mStartOffset.load()));
}

// Announces the bitrate of an input still ahead. It waits in the queue until the demuxer for that
// input is created.
void DemuxedFrameSourceImpl::onNewBitrateAdded(unsigned int bitrate) {
    std::lock_guard<std::mutex> lock(mStateMutex);
    mFormatChangeQueue.push_back(bitrate);
}

}  // namespace Demuxer
}  // namespace Media
