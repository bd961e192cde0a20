#include "DmrvSink.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "blendapi/DataTrans.h"
#include "blendapi/MixerApi.h"

namespace {
constexpr int64_t kUntimed = -1;
constexpr unsigned kBits = 16;
}  // namespace

DmrvSink::DmrvSink(_GstPlugin *plugin) : mPlugin(plugin) {}

DmrvSink::~DmrvSink() { close(false); }

bool DmrvSink::open(const std::string &stream, unsigned rate, unsigned channels) {
    std::lock_guard<std::mutex> guard(mMutex);
    if (mHandle) return true;
    mHandle = MixerOpenPlay(rate, channels, kBits, stream.c_str());
    if (!mHandle) return false;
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
    if (!block || size <= 0) return status == 110 ? 0 : -1;  // 110: no room in time
    const size_t taken = std::min(bytes, static_cast<size_t>(size)) / frameBytes * frameBytes;
    std::memcpy(block, data, taken);
    if (MixerReleaseBufPlay(mHandle, static_cast<uint32_t>(taken)) != 0) return -1;
    return static_cast<int64_t>(taken);
}

void DmrvSink::waitUntilPlayed() {
    // The mixer takes what is queued at its own pace; hanging up before it
    // has would cut off the end. The wait is bounded by what was queued.
    // A play handle is the stream's queue.
    auto *queue = static_cast<mixer::DataTrans *>(mHandle);
    const int rate = std::max(1, MixerGetRate(mHandle));
    const int frameBytes = std::max(1, MixerGetNumCh(mHandle) * MixerGetSampleSizeBits(mHandle) / 8);
    const uint64_t queued = static_cast<uint64_t>(queue->GetNumBlkReady()) * queue->GetUserBlkSize();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(500) +
                       std::chrono::milliseconds(1000ULL * queued / frameBytes / rate);
    while (queue->GetNumBlkReady() > 0 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void DmrvSink::close(bool drain) {
    std::lock_guard<std::mutex> guard(mMutex);
    if (!mHandle) return;
    if (drain) {
        MixerDrain(mHandle);
        waitUntilPlayed();
    } else {
        MixerFlush(mHandle);
    }
    MixerStopAsyncCallbacks(mHandle);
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
