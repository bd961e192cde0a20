#include "DmrvSink.h"

#include <cstring>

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

void DmrvSink::close(bool drain) {
    std::lock_guard<std::mutex> guard(mMutex);
    if (!mHandle) return;
    if (drain) {
        MixerDrain(mHandle);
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
