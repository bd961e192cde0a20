/*
 * Pulls audio from a source object on a thread of its own and pushes it downstream as chunks. The
 * transfer thread passes the RateModeGate before each read; activate, deactivate, trickle and
 * rateMode act on that gate, and stop opens it for good and interrupts a pending read. Status,
 * MIME type, trickles and completion are told to the fork. Several methods allow for a missing
 * fork or puller; without a puller the thread reports a failure and finishes with an end of
 * stream.
 */
#include "oxad/OSStreamAudioFetcher.h"

#include <chrono>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "RateModeGate.h"
#include "oxad/AudioDistributionManager.h"
#include "oxad/BootTimeClock.h"
#include "oxad/Log.h"

namespace Oxad {
namespace {
constexpr const char *kClass = "OSStreamAudioFetcher";
constexpr const char *kThreadName = "OSSAF_xfer";
constexpr const char *kSeekFunction = "virtual int64_t Oxad::OSStreamAudioFetcher::seekCallback(int64_t, int)";
constexpr const char *kOctetStream = "application/octet-stream";
constexpr uint32_t kProgressBytes = 1048576;
constexpr std::chrono::seconds kSlowRead{10};
constexpr long kStatusOk = 200;
constexpr long kStatusNotFound = 404;
constexpr long kStatusNoData = 500;
constexpr int kPcmEncoding = Input::PCM;

double seconds(BootTimeClock::duration d) { return std::chrono::duration<double>(d).count(); }

// 1250000 bytes in 2 s give 5. An interval of zero gives 0 instead of a division by zero.
double megabitsPerSecond(uint32_t bytes, BootTimeClock::duration d) {
    const double s = seconds(d);
    return s > 0 ? double(bytes) * 8 / s / 1000000 : 0.0;
}

// Pullers are matched to forks by index: with two pullers, forks 0 and 1 get one each and fork 2
// gets null. The null is not reported here but by the transfer thread.
std::shared_ptr<AudioPuller> pullerFor(const std::shared_ptr<AudioPipeline::Fork> &fork, const AudioSource &source) {
    if (source.kind != AudioSource::Puller || !fork) return nullptr;
    const uint32_t index = fork->forkId();
    return index < source.pullers.size() ? source.pullers[index] : nullptr;
}
}  // namespace

bool OSStreamAudioFetcher::supportsAudioSource(const AudioSource &source) {
    return source.kind == AudioSource::Puller && !source.pullers.empty();
}

// The fork is passed to the base without a move because pullerFor still reads it afterwards.
OSStreamAudioFetcher::OSStreamAudioFetcher(std::shared_ptr<AudioPipeline::Fork> fork, const AudioSource &source)
    : AudioFetcher(fork, kClass, source.url()), mGate(new RateModeGate(kClass)), mPuller(pullerFor(fork, source)) {
    OXAD_LOG(kLogInfo, "OSStreamAudioFetcher:Constructor:osStreamAudioFetcherCreated,id=%d,fork=%u", cid(),
             mFork ? mFork->forkId() : 0u);
}

// The order matters. stop opens the gate and interrupts the puller so that the thread can finish,
// forgetThread keeps later wakes off the thread about to be joined, and the puller is released
// only after the join because the thread uses it until its end.
OSStreamAudioFetcher::~OSStreamAudioFetcher() {
    cancelPush();
    stop();
    mGate->forgetThread();
    if (mTransferThread.joinable()) mTransferThread.join();
    mPuller.reset();
    OXAD_LOG(kLogInfo, "OSStreamAudioFetcher:Destructor:osStreamAudioFetcherDeleted,id=%d,fork=%u", cid(),
             mFork ? mFork->forkId() : 0u);
}

// The start position is ignored, as this source cannot seek. A call while the thread is still
// joinable does nothing, so one transfer runs at a time.
void OSStreamAudioFetcher::start(int64_t) {
    if (mTransferThread.joinable()) return;
    mGate->startThread(mTransferThread, [this] { transferThread(); }, kThreadName);
}

int64_t OSStreamAudioFetcher::seekCallback(int64_t, int) {
    OXAD_LOG(kLogWarning, "OSStreamAudioFetcher:%s:Unexpected call, reason=NotValidForOSStream", kSeekFunction);
    return -1;
}

// Repeated calls, such as an explicit stop followed by the destructor's, return at the abort
// check. The gate's abort cannot be undone, so a stopped fetcher does not resume.
void OSStreamAudioFetcher::stop() {
    OXAD_LOG(kLogDetail, "OSStreamAudioFetcher:stop:id=%d", cid());
    if (mGate->aborted()) return;
    mGate->abort();
    rateMode(FetcherRateMode::Full, "stopping");
    // Opening the gate frees a thread waiting there; a thread inside getData has to be interrupted
    // separately.
    if (mPuller) mPuller->interrupt();
}

void OSStreamAudioFetcher::activate() {
    if (mGate->activate()) {
        OXAD_LOG(kLogInfo, "OSStreamAudioFetcher:activate:activatingTransfer,id=%d,fork=%u", cid(),
                 mFork ? mFork->forkId() : 0u);
    }
}

// Takes effect at the gate only once the prefetch cap has been passed; until then an inactive
// fetcher in Full mode goes on reading.
void OSStreamAudioFetcher::deactivate() {
    if (mGate->deactivate()) {
        OXAD_LOG(kLogInfo, "OSStreamAudioFetcher:deactivate:deactivatingTransfer,id=%d,fork=%u", cid(),
                 mFork ? mFork->forkId() : 0u);
    }
}

void OSStreamAudioFetcher::trickle() { mGate->trickle(); }

void OSStreamAudioFetcher::rateMode(FetcherRateMode mode, const std::string &reason) {
    mGate->rateMode(mode, reason);
}

std::string OSStreamAudioFetcher::mimeType() const {
    if (mPuller) return mPuller->audioMetadata().mimeType;
    OXAD_LOG(kLogError, "OSStreamAudioFetcher:mimeType:reason=noSourceObject,id=%d,sourceKey=%s", cid(),
             mSourceUrl.c_str());
    return kOctetStream;
}

// The flag is set even without a fork, so the transfer loop does not try again. The fork hears of
// the headers first, with null as there are none, and then of the code.
void OSStreamAudioFetcher::reportStatus(long code) {
    mStatusReported = true;
    if (!mFork) return;
    mFork->onHttpResponseHeaders(nullptr);
    mFork->onHttpStatusCode(code);
}

// Acts only when the pipeline still exists, has trickled beyond the limit and is not playing. It
// does not end the loop itself: it posts a forced deletion of the pipeline, and the thread goes on
// until it is stopped.
void OSStreamAudioFetcher::checkTrickledTooLong(int64_t trickleSeconds) {
    std::shared_ptr<AudioPipeline> pipeline = mFork ? mFork->pipeline().lock() : nullptr;
    if (!pipeline || trickleSeconds <= kMaxTrickleSeconds || pipeline->isPlaying()) return;
    std::ostringstream text;
    text << "OSStreamAudioFetcher" << ":" << "transferThread" << ":" << "reason=trickledForTooLong,stopping,id="
         << pipeline->id() << ",fork=" << mFork->forkId() << ",trickleDuration=" << trickleSeconds << " seconds";
    OXAD_LOG(kLogWarning, "%s", text.str().c_str());
    if (OSInterface *osi = Vp::mosi) {
        osi->recordCounterMetric("oxad", "TransferHealth", "TransferAbortedForPausedOSSFetcher", 1, {},
                                 metrics::TaviraIDs("", ""));
    }
    if (std::shared_ptr<AudioDistributionManager> distribution = Vp::get(Vp::madm)) {
        distribution->postForceDeletePipeline(pipeline, true, false);
    }
    mGate->clearTrickleStart();
}

// Body of the transfer thread: it announces the MIME type, then repeats gate, read and push until
// the puller reports a negative count, the gate is aborted or a push throws. Each of these ways
// out, and a missing puller, leads to the same closing steps at the bottom.
void OSStreamAudioFetcher::transferThread() {
    const uint32_t forkId = mFork ? mFork->forkId() : 0u;
    if (OSInterface *osi = Vp::mosi) {
        osi->logGroupMetric("transferStarted", "id=%d,fork=%u,source=%s", cid(), forkId, mSourceUrl.c_str());
    }
    // Used only for the closing log line.
    std::string result = "success";
    const BootTimeClock::time_point started = BootTimeClock::now();
    BootTimeClock::time_point progressFrom = started;
    if (mFork) mFork->onInputMimeType(mimeType());
    if (!mPuller) {
        OXAD_LOG(kLogError, "OSStreamAudioFetcher:transferThread:reason=noSourceObject,id=%d,sourceKey=%s", cid(),
                 mSourceUrl.c_str());
        mStatusReported = true;
        if (mFork) mFork->reportDownloadTrackFailureWithMetadata("NoSourceObject", "1", true, nullptr);
        reportStatus(kStatusNotFound);
    } else {
        const AudioPuller::AudioMetadata metadata = mPuller->audioMetadata();
        const bool pcm = metadata.format.encoding == kPcmEncoding;
        OutputAudioFormat format;
        // Just PCM has its format filled in; for other encodings the chunks carry a
        // default-constructed format.
        if (pcm) {
            format.encoding = Output::PCM;
            format.sampleRate = metadata.format.sampleRate;
            format.sampleFormat = metadata.format.sampleFormat;
            format.channelLayout = metadata.format.channelLayout;
        }
        for (;;) {
            const RateModeGate::Passage passage =
                mGate->pass(mBytesRead, [this] { return mFork && mFork->isZombie(); });
            // Handled before the abort check, as a passage can carry both flags. The permission is
            // used up before the read, so a read that returns nothing uses it up too.
            if (passage.letThrough) {
                OXAD_LOG(kLogInfo,
                         "OSStreamAudioFetcher:transferThread:pausedButLettingAChunkThrough,id=%d,fork=%u,reason=%s",
                         cid(), forkId, passage.reason.c_str());
                if (mFork) mFork->onFetcherTrickle();
                checkTrickledTooLong(passage.trickleSeconds);
                mGate->clearLetThrough();
            }
            if (passage.aborted) {
                result = "aborted";
                break;
            }
            // A new buffer for every read, because the previous one has gone downstream with its
            // chunk. The data object is told that it owns the bytes.
            std::unique_ptr<uint8_t[]> bytes(new uint8_t[kReadBytes]);
            auto data = std::make_shared<Chunk::Data>(bytes.release(), uint32_t(kReadBytes), true);
            uint64_t pts = uint64_t(Chunk::kNoTimestamp);
            const BootTimeClock::time_point before = BootTimeClock::now();
            const int count = mPuller->getData(data->buffer, kReadBytes, &pts);
            const BootTimeClock::duration took = BootTimeClock::now() - before;
            // Known only after getData has returned, so this logs a stall that is over and does
            // not cut one short.
            if (took > kSlowRead) {
                OXAD_LOG(kLogWarning,
                         "OSStreamAudioFetcher:transferThread:reason=NoDataFlowFromUpstreamSource,id=%d,fork=%u for "
                         "%f sec,bytesOnHand=%u,bytesRead=%d",
                         cid(), forkId, seconds(took), mBytesRead.load(), count);
            }
            // The first read settles the code for the whole transfer: 200 if it brought bytes,
            // otherwise 500.
            if (!mStatusReported) reportStatus(count >= 1 ? kStatusOk : kStatusNoData);
            // A negative count ends the stream, with the result still success. Zero means no data
            // this time, and the loop goes back through the gate, where an abort is noticed.
            if (count < 0) break;
            if (count == 0) continue;
            try {
                data->shrink(uint32_t(count));
                // A PCM chunk without a timestamp gets its position from the bytes read before it,
                // which works because mBytesRead is advanced only after the push. With 4-byte
                // frames, 8192 earlier bytes make 2048 samples. Other encodings keep kNoTimestamp.
                if (pts == uint64_t(Chunk::kNoTimestamp) && pcm) pts = uint64_t(format.toSamples(mBytesRead.load()));
                push(Chunk(std::move(data), int64_t(pts), pcm, format, false, nullptr));
            } catch (const std::runtime_error &) {
                result = "error";
                break;
            }
            mBytesRead += uint32_t(count);
            // Logged after more than 1048576 new bytes, with the rate taken over that stretch
            // alone; the closing line gives the rate over the whole transfer.
            if (mBytesRead - mBytesAtLastProgressLog > kProgressBytes) {
                const BootTimeClock::time_point now = BootTimeClock::now();
                OXAD_LOG(kLogInfo,
                         "OSStreamAudioFetcher:transferThread:reason=transferProgress,id=%d,fork=%u,source=%s,"
                         "bytes=%u,throughputMbps=%f",
                         cid(), forkId, mSourceUrl.c_str(), mBytesRead.load(),
                         megabitsPerSecond(mBytesRead - mBytesAtLastProgressLog, now - progressFrom));
                mBytesAtLastProgressLog = mBytesRead;
                progressFrom = now;
            }
        }
    }
    OXAD_LOG(kLogInfo,
             "OSStreamAudioFetcher:transferThread:reason=transferCompleted,id=%d,fork=%u,source=%s,bytes=%u,"
             "throughputMbps=%f,result=%s",
             cid(), forkId, mSourceUrl.c_str(), mBytesRead.load(),
             megabitsPerSecond(mBytesRead, BootTimeClock::now() - started), result.c_str());
    // Read before the closing steps, so a stop that arrives during them does not turn a finished
    // fetch into an aborted one.
    const bool aborted = mGate->aborted();
    // End of stream goes out after the last chunk, then the puller is closed and the fork told.
    // mFinished comes last, when these steps are done.
    pushEos();
    if (mPuller) mPuller->close();
    if (mFork) mFork->onFetchComplete(!aborted);
    mFinished = true;
}

}  // namespace Oxad
