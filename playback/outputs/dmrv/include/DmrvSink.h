// The mixer library's sink: PCM written into one named mixer stream
// through the mixer client, in timed blocks (untimed for a time of -1),
// with the time the mixer rendered the first frame.
#ifndef DMRV_SINK_H
#define DMRV_SINK_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "dmrv_memixer.h"
#include "dmrvadapter_export.h"

class DMRVADAPTER_EXPORT DmrvSink {
public:
    explicit DmrvSink(_GstPlugin *plugin);
    ~DmrvSink();
    DmrvSink(const DmrvSink &) = delete;
    DmrvSink &operator=(const DmrvSink &) = delete;

    // Opens the stream (16-bit PCM); false when the mixer refuses it.
    bool open(const std::string &stream, unsigned rate, unsigned channels);
    bool isOpen() const;
    // Bytes of whole frames taken (0: the stream took nothing); -1 on
    // failure; kInterrupted when interruptWrite gave its wait for room up.
    int64_t write(const void *data, size_t bytes, size_t frameBytes, int64_t ptsNs);
    // From another thread: a write waiting for the mixer to free a block
    // returns at once (else the next one that would wait), taking nothing.
    void interruptWrite();
    static constexpr int64_t kInterrupted = -2;
    // The queued audio plays out (drain) or is dropped (flush), then the
    // stream closes. A drain waits while the mixer goes on taking the
    // audio; `onStall` hears of each long wait in which it took none.
    void close(bool drain, const std::function<void()> &onStall = {});
    bool firstFrameRendered(std::chrono::steady_clock::time_point &time) const;

private:
    static void onFirstAudioFrame(void *self, uint64_t renderTimestamp);
    void waitUntilPlayed(const std::function<void()> &onStall);

    _GstPlugin *mPlugin;
    mutable std::mutex mMutex;
    // Held while the handle changes, and by interruptWrite, which cannot
    // wait for mMutex (a waiting write holds it): taken after mMutex.
    std::mutex mHandleMutex;
    void *mHandle = nullptr;
    std::atomic<bool> mFirstFrame{false};
    std::atomic<int64_t> mFirstFrameNs{0};
};

#endif
