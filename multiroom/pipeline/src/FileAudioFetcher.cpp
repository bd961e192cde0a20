/*
 * Reads a local file on its own thread and pushes it on as raw chunks, reporting to the fork the
 * way an HTTP fetch would, with headers and status code. start() ends an earlier transfer, builds
 * the chain downstream and launches transferThread(), whose transferLoop() passes the rate gate
 * before every read. stop() aborts through the gate and lets the thread finish by itself, while
 * abortCurrentTransfer() sets mStopTransferThread and joins it.
 */
#include "oxad/FileAudioFetcher.h"

#include <strings.h>

#include <memory>
#include <stdexcept>

#include "RateModeGate.h"
#include "oxad/Log.h"

namespace Oxad {
namespace {
constexpr const char *kClass = "FileAudioFetcher";
constexpr const char *kScheme = "file://";
constexpr size_t kSchemeLength = 7;
constexpr const char *kThreadFunction = "void Oxad::FileAudioFetcher::transferThread()";
constexpr const char *kAbortFunction = "virtual bool Oxad::FileAudioFetcher::abortCurrentTransfer()";
constexpr long kStatusOk = 200;
constexpr long kStatusNotFound = 404;
}  // namespace

bool FileAudioFetcher::supportsAudioSource(const AudioSource &source) {
    const std::string url = source.url();
    return url.size() >= kSchemeLength && strncasecmp(url.c_str(), kScheme, kSchemeLength) == 0;
}

FileAudioFetcher::FileAudioFetcher(std::shared_ptr<AudioPipeline::Fork> fork, const std::string &url)
    : AudioFetcher(std::move(fork), kClass, url), mGate(new RateModeGate(kClass)) {
    OXAD_LOG(kLogInfo, "FileAudioFetcher:Constructor:FileAudioFetcherCreated,id=%d", cid());
}

FileAudioFetcher::~FileAudioFetcher() {
    cancelPush();
    // The running thread holds a shared reference to the fetcher, so the last one may go on that
    // very thread. Joining itself would fail there, hence the detach; elsewhere a joinable thread
    // has to be joined before its object is destroyed.
    if (std::this_thread::get_id() == mTransferThreadId.load()) {
        // The transfer thread let go of the last owner: it ends by itself.
        mGate->forgetThread();
        mTransferThread.detach();
    } else {
        abortCurrentTransfer();
    }
    OXAD_LOG(kLogInfo, "FileAudioFetcher:Destructor:FileAudioFetcherDeleted,id=%d", cid());
}

void FileAudioFetcher::start(int64_t offset) {
    // Joining the old thread first means the fields below are set while no transfer is using them.
    abortCurrentTransfer();
    mSeekByteOffset = offset;
    mFinished = false;
    mBytesSent = 0;
    // The chain behind the fetcher exists before the first chunk goes out:
    // a chunk pushed to no receiver is lost.
    if (mFork) mFork->buildHttpFetcherDownstreamSink(true, "audio/wav", std::chrono::milliseconds(0),
                                                     std::chrono::milliseconds(0));
    // Keeps the fetcher alive as long as the thread runs. It requires the fetcher to be owned by a
    // shared_ptr already.
    std::shared_ptr<FileAudioFetcher> self = shared_from_this();
    mGate->startThread(mTransferThread, [self] { self->transferThread(); }, kClass);
}

// Seeking restarts the whole transfer from the new offset. It returns once the new thread is
// launched, not when data has arrived; the second argument is ignored.
int64_t FileAudioFetcher::seekCallback(int64_t offset, int) {
    start(offset);
    return offset;
}

// Does not wait for the thread, which learns of the abort at its next pass through the gate.
// Further calls do nothing.
void FileAudioFetcher::stop() {
    if (mGate->aborted()) return;
    mGate->abort();
    rateMode(FetcherRateMode::Full, "stopping");
}

void FileAudioFetcher::activate() {
    if (mGate->activate()) OXAD_LOG(kLogInfo, "FileAudioFetcher:activate:activatingTransfer,id=%d", cid());
}

void FileAudioFetcher::deactivate() {
    if (mGate->deactivate()) OXAD_LOG(kLogInfo, "FileAudioFetcher:deactivate:deactivatingTransfer,id=%d", cid());
}

void FileAudioFetcher::trickle() { mGate->trickle(); }

void FileAudioFetcher::rateMode(FetcherRateMode mode, const std::string &reason) { mGate->rateMode(mode, reason); }

// Returns whether there was a thread to end. It must not run on the transfer thread, which cannot
// join itself.
bool FileAudioFetcher::abortCurrentTransfer() {
    if (!mTransferThread.joinable()) return false;
    mGate->locked("abortCurrentTransfer", [this] { mStopTransferThread = true; });
    mGate->forgetThread();
    mTransferThread.join();
    OXAD_LOG(kLogInfo, "FileAudioFetcher:%s:Original transfer successfully aborted.", kAbortFunction);
    // Reset after the join, or the next transfer would stop at its first check.
    mGate->locked("abortCurrentTransfer", [this] { mStopTransferThread = false; });
    return true;
}

void FileAudioFetcher::transferThread() {
    mTransferThreadId = std::this_thread::get_id();
    if (OSInterface *osi = Vp::mosi) {
        osi->logGroupMetric("transferStarted", "id=%d,source=%s", cid(), mSourceUrl.c_str());
    }
    std::string result = "success";
    if (mFork) mFork->onInputMimeType("application/octet-stream");
    const std::string path = mSourceUrl.size() >= kSchemeLength ? mSourceUrl.substr(kSchemeLength) : std::string();
    mFileStream.open(path, std::ios::binary);
    if (mFork) mFork->onHttpResponseHeaders(nullptr);
    if (mFileStream.is_open()) {
        if (mFork) mFork->onHttpStatusCode(kStatusOk);
    } else {
        OXAD_LOG(kLogError, "FileAudioFetcher:transferThread:reason=noSuchFile,id=%d,source=%s", cid(),
                 mSourceUrl.c_str());
        if (mFork) mFork->onHttpStatusCode(kStatusNotFound);
    }
    // A second stream opened at the end gives the size through tellg() and leaves the read
    // position of mFileStream alone.
    std::ifstream sized(path, std::ios::binary | std::ios::ate);
    if (sized.is_open()) mContentLength = int64_t(sized.tellg());
    OXAD_LOG(kLogInfo, "FileAudioFetcher:%s:File size=%lld", kThreadFunction, (long long)mContentLength.load());
    if (mSeekByteOffset > 0) {
        OXAD_LOG(kLogInfo, "FileAudioFetcher:%s:Seek is enabled. mSeekByteOffset =%lld", kThreadFunction,
                 (long long)mSeekByteOffset);
        mFileStream.seekg(mSeekByteOffset, std::ios::beg);
        mSeekByteOffset = 0;
    }
    // False means abortCurrentTransfer() ended the loop. No end of stream goes out then, as a
    // restarted transfer may go on feeding the receivers.
    if (transferLoop(&result)) {
        OXAD_LOG(kLogInfo, "FileAudioFetcher:transferThread:reason=transferCompleted,id=%d,source=%s,bytes=%u,result=%s",
                 cid(), mSourceUrl.c_str(), mBytesSent.load(), result.c_str());
        // Read once, so that the kind of end of stream and the value given to onFetchComplete()
        // agree even if stop() comes in between.
        const bool aborted = mGate->aborted();
        mFileStream.close();
        // A stopped fetcher's chain may be gone: its end goes to whoever is
        // still connected, without waiting for a receiver that never comes.
        if (aborted) {
            pushEosNonblocking();
        } else {
            pushEos();
        }
        if (mFork) mFork->onFetchComplete(!aborted);
    }
    mFinished = true;
}

// Returns false only when mStopTransferThread was seen. End of file, an abort and a failed push
// return true, the last two with their own result text.
bool FileAudioFetcher::transferLoop(std::string *result) {
    if (!mFileStream.good()) return true;
    while (mFileStream.is_open()) {
        const bool stopping = mGate->locked("transferThread", [this] {
            if (!mStopTransferThread) return false;
            OXAD_LOG(kLogInfo, "FileAudioFetcher:%s:Stopping current transfer thread.", kThreadFunction);
            mFileStream.close();
            return true;
        });
        if (stopping) return false;
        const RateModeGate::Passage passage = mGate->pass(mBytesSent, [this] { return mFork && mFork->isZombie(); });
        if (passage.letThrough) {
            OXAD_LOG(kLogInfo, "FileAudioFetcher:transferThread:pausedButLettingAChunkThrough,id=%d,reason=%s", cid(),
                     passage.reason.c_str());
            if (mFork) mFork->onFetcherTrickle();
            mGate->clearLetThrough();
        }
        if (passage.aborted) {
            *result = "aborted";
            return true;
        }
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[kChunkBytes]);
        mFileStream.read(reinterpret_cast<char *>(buffer.get()), std::streamsize(kChunkBytes));
        // The last read may be short or empty. A file of exactly two times kChunkBytes gives two
        // full chunks and then one of size 0, since the end shows only on the third read.
        const uint32_t count = uint32_t(mFileStream.gcount());
        // A receiver refusing data throws a runtime_error, as CacheEntry::process() does after its
        // end of stream. That ends the transfer, and the refused chunk is not added to mBytesSent.
        try {
            // The data block takes over the buffer and, being marked as owner, deletes it.
            auto data = std::make_shared<Chunk::Data>(buffer.release(), count, true);
            push(Chunk(std::move(data), Chunk::kNoTimestamp, false, OutputAudioFormat(), false, nullptr));
        } catch (const std::runtime_error &) {
            *result = "error";
            return true;
        }
        mBytesSent += count;
        if (mFileStream.eof() || mFileStream.fail()) return true;
    }
    return true;
}

}  // namespace Oxad
