#include "DmrvSink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "blendapi/DataTrans.h"
#include "blendapi/MixerApi.h"

namespace {
constexpr int64_t kUntimed = -1;
constexpr unsigned kBits = 16;
constexpr std::chrono::milliseconds kDrainPoll{5};
// The mixer's own wait for room in a stream.
constexpr std::chrono::milliseconds kStallPeriod{1500};
constexpr int kMostStalledPeriods = 5;
}  // namespace

DmrvSink::DmrvSink(_GstPlugin *plugin) : mPlugin(plugin) {}

DmrvSink::~DmrvSink() { close(false); }

bool DmrvSink::open(const std::string &stream, unsigned rate, unsigned channels) {
    std::lock_guard<std::mutex> guard(mMutex);
    if (mHandle) return true;
    void *handle = MixerOpenPlay(rate, channels, kBits, stream.c_str());
    if (!handle) return false;
    {
        std::lock_guard<std::mutex> handleGuard(mHandleMutex);
        mHandle = handle;
    }
    mFirstFrame = false;
    tMixerAsyncCallbacks callbacks{};
    callbacks.userData = this;
    callbacks.onFirstAudioFrame = &DmrvSink::onFirstAudioFrame;
    MixerSetupAsyncCallbacks(mHandle, &callbacks);
    return true;
}

bool DmrvSink::isOpen() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mHandle != nullptr;
}

int64_t DmrvSink::write(const void *data, size_t bytes, size_t frameBytes, int64_t ptsNs) {
    std::lock_guard<std::mutex> guard(mMutex);
    if (!mHandle || frameBytes == 0) return -1;
    int status = 0;
    int size = 0;
    void *block = ptsNs == kUntimed ? MixerGetBufPlay(mHandle, &status, &size)
                                    : MixerGetBufPlayTimed(mHandle, &status, &size, static_cast<uint64_t>(ptsNs));
    if (!block && status == ECANCELED) return kInterrupted;
    if (!block || size <= 0) return status == 110 ? 0 : -1;  // 110: no room in time
    const size_t taken = std::min(bytes, static_cast<size_t>(size)) / frameBytes * frameBytes;
    std::memcpy(block, data, taken);
    if (MixerReleaseBufPlay(mHandle, static_cast<uint32_t>(taken)) != 0) return -1;
    return static_cast<int64_t>(taken);
}

void DmrvSink::interruptWrite() {
    std::lock_guard<std::mutex> guard(mHandleMutex);
    // A play handle is the stream's queue.
    if (mHandle) static_cast<mixer::DataTrans *>(mHandle)->WakeWriter();
}

void DmrvSink::waitUntilPlayed(const std::function<void()> &onStall) {
    // The mixer takes what is queued at its own pace, and a busy one later
    // than that; hanging up before it has would drop the end, or all of a
    // sound short enough to be queued whole before the mixer found the
    // stream. So the wait lasts while the mixer goes on taking blocks, and
    // ends only when it took none for several of its own waits for room.
    // A play handle is the stream's queue.
    auto *queue = static_cast<mixer::DataTrans *>(mHandle);
    uint32_t ready = queue->GetNumBlkReady();
    auto since = std::chrono::steady_clock::now();
    int stalled = 0;
    while (ready > 0) {
        std::this_thread::sleep_for(kDrainPoll);
        const uint32_t now = queue->GetNumBlkReady();
        const auto time = std::chrono::steady_clock::now();
        if (now != ready) {
            ready = now;
            since = time;
            stalled = 0;
        } else if (time - since >= kStallPeriod) {
            if (++stalled >= kMostStalledPeriods) return;
            if (onStall) onStall();
            since = time;
        }
    }
}

void DmrvSink::close(bool drain, const std::function<void()> &onStall) {
    std::lock_guard<std::mutex> guard(mMutex);
    if (!mHandle) return;
    if (drain) {
        MixerDrain(mHandle);
        waitUntilPlayed(onStall);
    } else {
        MixerFlush(mHandle);
    }
    MixerStopAsyncCallbacks(mHandle);
    std::lock_guard<std::mutex> handleGuard(mHandleMutex);
    MixerClose(mHandle);
    mHandle = nullptr;
}

bool DmrvSink::firstFrameRendered(std::chrono::steady_clock::time_point &time) const {
    if (!mFirstFrame) return false;
    time = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(mFirstFrameNs.load()));
    return true;
}

void DmrvSink::onFirstAudioFrame(void *self, uint64_t renderTimestamp) {
    auto *sink = static_cast<DmrvSink *>(self);
    sink->mFirstFrameNs = static_cast<int64_t>(renderTimestamp);
    sink->mFirstFrame = true;
}
