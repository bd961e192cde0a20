/*
 * Lets consecutive tracks run through one open player stream. A data sink measures the playing
 * time of its track and, at the end of the track, reports it to onCloseLocalSink(), which adds it
 * to the stream's total and starts transition() as a separate task. That task either attaches the
 * next pipeline to the same receivers or ends the stream. mStreamOffsets, guarded by
 * mMetadataMutex, holds the total per URL path, and a path counts as an open stream only while it
 * has an entry there. localUrlPath() creates that entry, so it has to run before a following track
 * can join.
 */
#include "oxad/GaplessMux.h"

#include <bitset>
#include <sstream>
#include <thread>

#include "oxad/AudioDistributionManager.h"
#include "oxad/AudioPipeline.h"
#include "oxad/AudioPipelineManager.h"
#include "oxad/DeviceCluster.h"
#include "oxad/EngineConstants.h"
#include "oxad/Log.h"
#include "oxad/OSInterface.h"
#include "oxad/Vp.h"

namespace Oxad {
namespace {
constexpr int64_t kNoPlayAt = -1;
constexpr uint32_t kDefaultRate = 48000;
constexpr uint32_t kDefaultChannels = 2;
constexpr uint32_t kDefaultBits = 16;
constexpr int32_t kProgressEvery = 100;
constexpr int64_t kNsPerMs = 1000000;

// One "%s" line: the class, ":", the function, ":" and the pieces.
template <typename... Pieces>
void composed(int level, const char *className, const char *function, const Pieces &...pieces) {
    // The braced list below evaluates its elements from left to right, so the pieces are written
    // in argument order.
    std::ostringstream out;
    out << className << ":" << function << ":";
    (void)std::initializer_list<int>{(out << pieces, 0)...};
    // The text goes through "%s", so a percent sign in a URL is printed and not read as a format.
    OXAD_LOG(level, "%s", out.str().c_str());
}

std::chrono::milliseconds toMs(std::chrono::nanoseconds ns) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(ns);
}

}  // namespace

// Before C++17 a static constexpr member needs a definition outside the class once a reference
// binds to it, as operator- does with kDeferMargin.
constexpr std::chrono::seconds GaplessMux::kPlayAtWait;
constexpr std::chrono::milliseconds GaplessMux::kDeferMargin;

GaplessMux::GaplessMux() = default;

// The tasks capture this, so the object has to outlive them.
GaplessMux::~GaplessMux() { waitForPendingTransitions(); }

void GaplessMux::waitForPendingTransitions() {
    // get() blocks until the task has ended and leaves the future invalid, which is why the list
    // is cleared straight after.
    for (std::future<void> &f : mPendingTransitions) f.get();
    mPendingTransitions.clear();
}

// Polls with a zero wait and drops the finished futures. One that is still running must stay in
// the list, because destroying a future from std::async blocks until its task ends.
void GaplessMux::cleanupOldPendingTransitons() {
    mPendingTransitions.remove_if(
        [](std::future<void> &f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
}

// Returns false and leaves the offset untouched if the path has no open stream. The offset pointer
// may be null when only that answer is wanted.
bool GaplessMux::streamOffset(const std::string &path, std::chrono::nanoseconds *offset) const {
    auto lock = TrackedLock(mMetadataMutex, "GaplessMux", "streamOffset", "mMetadataMutex");
    auto found = mStreamOffsets.find(path);
    if (found == mStreamOffsets.end()) return false;
    if (offset) *offset = found->second;
    return true;
}

// The caller holds mMetadataMutex, since mStreamOffsets is read here. The conditions are not
// symmetrical: waiting for the previous track is asked of the second pipeline, while an open
// stream and a lack of failures are asked of the first. A null pipeline on either side means no.
bool GaplessMux::canBeCombinedLocked(std::shared_ptr<AudioPipeline> first,
                                     std::shared_ptr<AudioPipeline> second) const {
    if (!first || !second) return false;
    const bool gaplessEnabled = first->isGaplessEnabled() && second->isGaplessEnabled();
    const bool sameQueue = second->playBehavior() == PlayBehavior::WaitForPreviousToComplete;
    const bool zombie = first->isZombie() || second->isZombie();
    const bool stopping = first->isStopping() || second->isStopping();
    const bool activeStream = mStreamOffsets.count(first->localUrlPath()) > 0;
    const bool noErrors = first->getLocalFailures().empty();
    const bool result = gaplessEnabled && sameQueue && !zombie && !stopping && activeStream && noErrors;
    composed(kLogInfo, "GaplessMux", "canBeCombined", "canBeCombined=", int(result), ", gaplessEnabled=",
             int(gaplessEnabled), ", tracksInSameQueue=", int(sameQueue), ", neitherTrackIsZombie=", int(!zombie),
             ", neitherTrackIsStopping=", int(!stopping), ", firstHasAnActiveStream=", int(activeStream),
             ", firstHasNoErrors= ", int(noErrors));
    return result;
}

// Returns the path of the preceding pipeline when the two can be combined, so that both tracks
// share its stream. Otherwise the proposed path is registered as a new stream with an offset of 0,
// which also resets an entry already there. forceNew skips the first choice.
std::string GaplessMux::localUrlPath(const std::shared_ptr<AudioPipeline> &pipeline, const std::string &proposedPath,
                                     bool forceNew) {
    std::shared_ptr<AudioPipelineManager> manager = Vp::get(Vp::mapm);
    std::shared_ptr<AudioPipeline> previous = manager && pipeline ? manager->audioPipelineBefore(pipeline->id()) : nullptr;
    // The neighbour is looked up before the lock is taken, so the manager is not called with
    // mMetadataMutex held.
    const std::string previousPath = previous ? previous->localUrlPath() : std::string();
    auto lock = TrackedLock(mMetadataMutex, "GaplessMux", "localUrlPath", "mMetadataMutex");
    if (!forceNew && canBeCombinedLocked(previous, pipeline)) return previousPath;
    mStreamOffsets[proposedPath] = std::chrono::nanoseconds(0);
    composed(kLogInfo, "GaplessMux", "localUrlPath", "pipelineId=", pipeline ? pipeline->id() : 0u,
             " creates stream with path ", proposedPath);
    return proposedPath;
}

void GaplessMux::pushEos(const ReceiverPtr &receiver) {
    if (receiver) receiver->onEos();
}

// Ends one pipeline's part in the playback. A null receiver leaves the player's stream open, which
// is how transition() hands the stream on to the next track.
void GaplessMux::onPipelinePlayerDistributionComplete(const std::shared_ptr<AudioPipeline> &pipeline,
                                                      ReceiverPtr receiver, const std::string &key) {
    pushEos(receiver);
    if (std::shared_ptr<AudioDistributionManager> distribution = Vp::get(Vp::madm))
        distribution->postLocalDistributionComplete(pipeline);
    if (pipeline) pipeline->deleteSink(key);
}

// Does the bookkeeping on the caller's thread and leaves the rest to a task, because transition()
// may block while it waits for a play-at time or for the next pipeline.
void GaplessMux::onCloseLocalSink(unsigned pipelineId, const std::chrono::nanoseconds &length, ReceiverPtr receiver,
                                  ReceiverPtr secondReceiver) {
    cleanupOldPendingTransitons();
    OXAD_LOG(kLogInfo, "GaplessMux:onCloseLocalSink:pipeline = %u", pipelineId);
    std::shared_ptr<AudioPipelineManager> manager = Vp::get(Vp::mapm);
    std::shared_ptr<AudioPipeline> pipeline = manager ? manager->audioPipelineForId(pipelineId) : nullptr;
    if (!pipeline) {
        OXAD_LOG(kLogError, "GaplessMux:onCloseLocalSink:Current pipeline in queue already destructed.");
        // With no pipeline there is no path to look up and nothing to continue with, so the
        // player's stream is ended directly.
        pushEos(receiver);
        return;
    }
    const std::string contentId = pipeline->contentId();
    const std::string localUrl = pipeline->localUrl();
    const std::string path = pipeline->localUrlPath();
    // Starts as the length of this track and becomes the stream's total if the stream is known.
    // With 180 s played before and a length of 200 s, the entry grows to 380 s and offset to
    // 380000 ms, while length stays at 200 s.
    std::chrono::milliseconds offset = toMs(length);
    {
        auto lock = TrackedLock(mMetadataMutex, "GaplessMux", "onCloseLocalSink", "mMetadataMutex");
        auto found = mStreamOffsets.find(path);
        if (found == mStreamOffsets.end()) {
            composed(kLogWarning, "GaplessMux", "onCloseLocalSink", "pipleine id=", pipelineId,
                     " finished playing on a stream that should be inactive:", localUrl);
            mStreamOffsets[path] = length;
        } else {
            found->second += length;
            offset = toMs(found->second);
        }
    }
    if (std::shared_ptr<AudioDistributionManager> distribution = Vp::get(Vp::madm))
        distribution->postGaplessMuxEndOfTrack(localUrl, contentId, offset);
    composed(kLogInfo, "GaplessMux", "onCloseLocalSink", "id=", pipelineId, ", length=", toMs(length).count(), "ms",
             ", cumulativeOffset=", offset.count(), "ms", ", callerPipeline playAtTime=", pipeline->lastPlayAtTime());
    // The task gets a weak pointer and the local reference is dropped, so a waiting task does not
    // keep the pipeline alive. transition() returns at once if the pipeline is gone by then.
    std::weak_ptr<AudioPipeline> weak = pipeline;
    pipeline.reset();
    // The future has to be stored: a discarded one would block in its destructor and make this
    // call wait for the whole transition.
    mPendingTransitions.push_back(std::async(std::launch::async, [this, localUrl, path, length, offset, weak,
                                                                   receiver, secondReceiver] {
        transition(localUrl, path, length, offset, weak, receiver, secondReceiver);
    }));
}

void GaplessMux::endStream(const std::shared_ptr<AudioPipeline> &pipeline, const std::string &localUrl,
                           const std::string &path, std::chrono::milliseconds offset, ReceiverPtr receiver,
                           const std::string &key) {
    {
        // Once the entry is gone, canBeCombinedLocked() refuses to join another track to this
        // path.
        auto lock = TrackedLock(mMetadataMutex, "GaplessMux", "transition", "mMetadataMutex");
        mStreamOffsets.erase(path);
    }
    if (std::shared_ptr<AudioDistributionManager> distribution = Vp::get(Vp::madm))
        distribution->postGaplessMuxEndOfStream(localUrl, offset);
    onPipelinePlayerDistributionComplete(pipeline, std::move(receiver), key);
}

// Runs in the task started by onCloseLocalSink(). The stream is ended through endStream() if no
// play-at time arrives, if there is no suitable next pipeline, or if attaching to that pipeline
// fails. Otherwise the receivers move on to the next pipeline.
void GaplessMux::transition(const std::string &localUrl, const std::string &path, std::chrono::nanoseconds length,
                            std::chrono::milliseconds offset, std::weak_ptr<AudioPipeline> weak, ReceiverPtr receiver,
                            ReceiverPtr secondReceiver) {
    std::shared_ptr<AudioPipeline> pipeline = weak.lock();
    if (!pipeline) return;
    const unsigned id = pipeline->id();
    std::string key;
    std::shared_ptr<DeviceClusterManager> clusters = Vp::get(Vp::mdcm);
    if (clusters && clusters->localDevice()) {
        key = clusters->localReceiverKey();
    } else {
        OXAD_LOG(kLogError, "GaplessMux:transition:Local device doesn't exist, this won't go well.");
    }
    // The end time below is counted from the play-at time, so without one there is no moment at
    // which the next track could start.
    if (pipeline->lastPlayAtTime() == kNoPlayAt) {
        composed(kLogInfo, "GaplessMux", "transition", "id=", id, ", waiting for play at time");
        if (!pipeline->waitForPlayAtTime(kPlayAtWait)) {
            composed(kLogWarning, "GaplessMux", "transition", "id=", id,
                     ", did not receive playAt time. Cannot make a gapless transition");
            endStream(pipeline, localUrl, path, offset, receiver, key);
            return;
        }
        composed(kLogInfo, "GaplessMux", "transition", "id=", id, ", received lastPlayAtTime=",
                 pipeline->lastPlayAtTime(), "ns");
    }
    // Start plus length, shifted by the difference of the two millisecond offsets. A play-at time
    // of 1000000000 ns, a length of 3000000000 ns and offsets of 250 and 50 ms give 4200000000 ns.
    const int64_t endTime = pipeline->lastPlayAtTime() + length.count() +
                            (pipeline->dynJoinOffsetMs() - pipeline->offsetFromStartOfTrack()) * kNsPerMs;
    std::shared_ptr<AudioPipelineManager> manager = Vp::get(Vp::mapm);
    std::shared_ptr<AudioPipeline> next;
    std::shared_ptr<DeviceCluster> cluster = pipeline->cluster();
    if (manager && cluster && cluster->canDeferGaplessTransitions()) {
        OSInterface *osi = Vp::mosi;
        const int64_t now = osi ? osi->currentCommonTimeNs() : 0;
        // endTime is on the common clock but the wait below takes a steady_clock deadline, so only
        // the remaining duration is carried over. If the end is closer than kDeferMargin, left is
        // negative and the deadline has already passed.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::nanoseconds(endTime - now) - kDeferMargin);
        composed(kLogInfo, "GaplessMux", "transition", "Wait up to ", left.count(), " milliseconds");
        next = manager->waitForAudioPipelineToExistAfter(id, std::chrono::steady_clock::now() + left);
    } else if (manager) {
        // Without deferral only a pipeline that exists by now can take over.
        next = manager->audioPipelineAfter(id);
    }
    bool combinable;
    {
        // Checked after the waits, because either pipeline may have begun to stop meanwhile. A
        // null next is refused in there too. The lock ends before the receivers are attached.
        auto lock = TrackedLock(mMetadataMutex, "GaplessMux", "transition", "mMetadataMutex");
        combinable = canBeCombinedLocked(pipeline, next);
    }
    if (!combinable) {
        composed(kLogInfo, "GaplessMux", "transition", "id=", id, ", No next pipeline to activate: nextPipeline ",
                 next ? "valid" : "invalid");
        endStream(pipeline, localUrl, path, offset, receiver, key);
        return;
    }
    // The next pipeline is attached to the same receivers before the old one is completed below,
    // so a failure here can still end the stream on behalf of the old one.
    const AudioPipeline::NewReceiverResult err = next->newSinkChain(key, receiver, secondReceiver, true);
    if (err != AudioPipeline::NewReceiverResult::Success) {
        OXAD_LOG(kLogError, "GaplessMux:transition:Failed to attach to pipeline (error %d) closing transport.", int(err));
        endStream(pipeline, localUrl, path, offset, receiver, key);
        return;
    }
    composed(kLogInfo, "GaplessMux", "transition", "Transitioning from pipeline ", id, " to ", next->id());
    // The cast gives null for a missing second receiver as well as for one without a cid, so both
    // are skipped.
    if (auto cid = std::dynamic_pointer_cast<qzf::EnableCid>(secondReceiver)) cid->setCid(int(next->id()));
    // The player's stream stays open: only this pipeline's part ends.
    onPipelinePlayerDistributionComplete(pipeline, nullptr, key);
    // By now the old pipeline has been reported complete, and the start of the next one follows.
    // offset is the total played so far, and so the position in the shared stream at which the new
    // track begins.
    if (std::shared_ptr<AudioDistributionManager> distribution = Vp::get(Vp::madm)) {
        distribution->postLocalDistributionStarted(next, ZombieCleanupReason::Default);
        distribution->postGaplessMuxNewTrackSameStream(next->localUrl(), next->contentId(), offset, pipeline, next,
                                                       endTime);
    }
}

// Holds the head only weakly, so head() may return null later. The terminal is held by a strong
// pointer until close() or eos() gives it up.
GaplessMuxDataSink::GaplessMuxDataSink(uint32_t pipelineId, ReceiverPtr head, ReceiverPtr terminal,
                                       std::shared_ptr<GaplessMux> mux)
    : mPipelineId(pipelineId), mMux(std::move(mux)), mHead(head), mTerminal(std::move(terminal)) {
    OXAD_LOG(kLogInfo, "GaplessMuxDataSink:GaplessMuxDataSink:ptr=%p, pipeline=%u", static_cast<void *>(this),
             pipelineId);
}

GaplessMuxDataSink::~GaplessMuxDataSink() {
    OXAD_LOG(kLogInfo, "GaplessMuxDataSink:~GaplessMuxDataSink:pipelineId=%u, counter=%d", mPipelineId, mCounter);
    if (!isClosed()) OXAD_LOG(kLogInfo, "GaplessMuxDataSink:~GaplessMuxDataSink:Destructed without being close()'d first");
    // Does nothing more if eos() or an earlier close() has already marked the sink closed.
    close();
    disconnectAll();
}

const void *GaplessMuxDataSink::typeId() const { return &constants::kKindGaplessMux; }

GaplessMuxDataSink::ReceiverPtr GaplessMuxDataSink::head() const { return mHead.lock(); }

GaplessMuxDataSink::ReceiverPtr GaplessMuxDataSink::terminal() const {
    auto lock = TrackedLock(mMutex, "GaplessMuxDataSink", "terminal");
    return mTerminal;
}

void GaplessMuxDataSink::close() {
    // Declared outside the locked block so that the terminal is released after mMutex is unlocked,
    // and its destructor cannot run under the lock.
    ReceiverPtr released;
    {
        auto lock = TrackedLock(mMutex, "GaplessMuxDataSink", "close");
        if (mClosed) return;
        mClosed = true;
        released = std::move(mTerminal);
    }
    // Chunks that still arrive are dropped instead of waiting for a player.
    cancelPush();
}

bool GaplessMuxDataSink::isClosed() const {
    auto lock = TrackedLock(mMutex, "GaplessMuxDataSink", "isClosed");
    return mClosed;
}

// Adds the playing time of each chunk to mTimeNs, which eos() later reports as the track's length,
// and then passes the chunk on.
void GaplessMuxDataSink::process(Chunk chunk) {
    if (isClosed()) return;
    uint64_t rate = kDefaultRate, channels = kDefaultChannels, bits = kDefaultBits;
    if (chunk.hasFormat) {
        rate = chunk.format.sampleRate;
        // The layout has one bit per channel, so a layout of 0x3 counts as 2 channels.
        channels = uint64_t(std::bitset<64>(chunk.format.channelLayout).count());
        bits = uint64_t(bytesPerSample(chunk.format.sampleFormat)) * 8;
    } else {
        OXAD_LOG(14, "GaplessMuxDataSink:onData:Output format not found for chunk. Using default values.");
        ++mNoFormatChunks;
    }
    const uint64_t frameBits = rate * bits * channels;
    const uint64_t bytes = chunk.data ? chunk.data->size : 0;
    // 48000 Hz, 16 bits and 2 channels make 1536000 bits or 192000 bytes a second, so a chunk of
    // 3840 bytes adds 20000000 ns. bits is a multiple of 8, so the divisor is at least 1 whenever
    // frameBits is positive.
    if (frameBits > 0) mTimeNs += bytes * 1000000000ULL / (frameBits / 8);
    if (mCounter % kProgressEvery == 0) {
        composed(kLogInfo, "GaplessMuxDataSink", "onData", "pipelineId=", mPipelineId, ", counter = ", mCounter,
                 ", time = ", double(mTimeNs) / 1e9, " seconds", ", noFormatChunksCount = ", mNoFormatChunks);
    }
    ++mCounter;
    // Comes last because the move gives the chunk away, and its size and format are needed above.
    push(std::move(chunk));
}

// Whichever of eos() and close() comes first takes the terminal and turns the other into a no-op.
// Only eos() reports the end of the track; close() sends nothing to the player.
void GaplessMuxDataSink::eos() {
    ReceiverPtr terminal;
    {
        auto lock = TrackedLock(mMutex, "GaplessMuxDataSink", "eos");
        if (mClosed) return;
        mClosed = true;
        terminal = std::move(mTerminal);
    }
    composed(kLogInfo, "GaplessMuxDataSink", "onEos", "pipelineId=", mPipelineId, ", counter = ", mCounter,
             ", time = ", mTimeNs, " nanoseconds", ", noFormatChunksCount = ", mNoFormatChunks);
    // The player's stream is the multiplexer's to continue or to end.
    if (mMux) {
        mMux->onCloseLocalSink(mPipelineId, std::chrono::nanoseconds(mTimeNs), head(), terminal);
    } else if (ReceiverPtr h = head()) {
        h->onEos();
    }
}

}  // namespace Oxad
