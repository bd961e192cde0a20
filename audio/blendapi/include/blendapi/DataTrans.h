/* One end of a mixer stream: a shared-memory region laid out as a stream
 * queue (a 136-byte header and a ring of equal blocks) between a client
 * process and the mixer. The client end creates the region, the mixer end
 * opens it by name; both move whole blocks in place.
 *
 * Besides audio the header carries counters and a control channel
 * (commands, status, io state, stream format, the render time of the first
 * audio frame and event flags that wake an event thread in the client).
 *
 * Status values are Linux errno numbers: 2 bad arguments or no handle, 11
 * no block (lock failed or time-out 0), 14 damaged or failed, 110 timed
 * out, 112 the peer hung up, 114 the block is already being read. */
#ifndef BLENDAPI_DATATRANS_H
#define BLENDAPI_DATATRANS_H

#include "blendapi_export.h"

#include "blendapi/MixerTypes.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace mixer {

enum tInOutCmd : int32_t {
    IO_CMD_NONE = 0,
    IO_CMD_PAUSE = 1,
    IO_CMD_DRAIN = 2,
    IO_CMD_FLUSH = 3,
    IO_CMD_RESUME = 4,
    IO_CMD_LPM_1 = 6,
    IO_CMD_LPM_2 = 7,
    IO_CMD_LPM_3 = 8,
};

enum tInOutState : int32_t {
    IO_STATE_RUNNING = 0,
    IO_STATE_PAUSED = 2,
    IO_STATE_FLUSHED = 3,
    IO_STATE_DETACHED = 5,
};

/* statusCode when no reply waits. */
constexpr int32_t kNoStatus = INT32_MIN;

/* Event-flag bits of the header. */
constexpr uint32_t kAsyncStop = 0x01;
constexpr uint32_t kAsyncEventBit1 = 0x02;
constexpr uint32_t kAsyncEventBit2 = 0x04;
constexpr uint32_t kAsyncEventBit3 = 0x08;
constexpr uint32_t kAsyncFirstAudioFrame = 0x10;
constexpr uint32_t kAsyncEventBit5 = 0x20;

/* Time-outs of the block waits: no wait, and no limit. */
constexpr uint32_t kNoWait = 0;
constexpr uint32_t kWaitForever = 0xffffffffu;

class RingOp;

class BLENDAPI_EXPORT DataTrans {
public:
    DataTrans();
    ~DataTrans();
    DataTrans(const DataTrans &) = delete;
    DataTrans &operator=(const DataTrans &) = delete;

    /* Client end: creates the region `name` with `numBlk` blocks of
     * `userBlkSize` bytes (rounded up to 8). 0, 2 bad arguments, 14. */
    int Init(const char *name, uint32_t numBlk, uint32_t userBlkSize);
    /* Mixer end: opens the existing region. 0 or 14. */
    int Init(const char *name);
    /* Leaves the stream: the first end hangs up, the second unlinks. */
    bool DeInit();
    /* Mixer end: forced tear-down of a stream whose client is gone. */
    void SafeCleanUp();
    bool IsHungUp() const;

    uint8_t *PosToPtr(uint8_t *queue, uint32_t index) const;
    uint8_t *TailPosToPtr(uint8_t *queue, uint32_t index) const;

    /* A free block to write, waiting up to `timeoutMs` for one. nullptr
     * with *status 11 (none without a wait), 112 (hung up), ETIMEDOUT, or
     * ECANCELED when WakeWriter gave the wait up. */
    uint8_t *GetWriteBuff(int *status, uint32_t timeoutMs, uint64_t timestamp);
    /* From another thread of the writer's process: its wait for a free
     * block gives up at once (the next one, when none waits now), so a
     * stream being stopped is not held until the mixer frees a block. */
    void WakeWriter();
    bool CommitWriteBuff(uint32_t size);
    uint8_t *GetReadBuff(int *status, uint32_t *size, uint32_t timeoutMs);
    bool ReleaseReadBuff();

    void LogStatus() const;
    uint32_t GetNumBlkFree() const;
    uint32_t GetNumBlkReady() const;
    uint32_t GetNumBlk() const;
    uint32_t GetUserBlkSize() const;
    uint32_t AddCount(uint32_t bytes);
    uint32_t SubCount(uint32_t bytes);
    uint32_t AddUnderflowMs(uint32_t ms);
    uint32_t GetResetUnderflowMs();
    uint64_t GetTimestamp();
    void Flush();

    // Control channel and events.
    tInOutCmd GetCmd();
    void SetCmd(tInOutCmd cmd);
    /* The mixer's reply, or kNoStatus when none could be collected (the
     * queue hung up, a lock failed, or no reply within the poll bound). */
    int32_t SetCmdSynchronously(tInOutCmd cmd);
    int32_t GetStatusCode();
    void SetStatusCode(int32_t value);
    int32_t GetRate();
    int32_t GetNumCh();
    int32_t GetSampleSize();
    void SetRate(int32_t value);
    void SetNumCh(int32_t value);
    void SetSampleSize(int32_t value);
    void SetIoState(tInOutState state);
    bool waitIoState(tInOutState expected, uint32_t timeoutMs);
    void SetFirstAudioFrameRenderTimestamp(uint64_t value);
    uint64_t GetFirstAudioFrameRenderTimestamp();
    void SetAsyncEventFlag(uint32_t flags);
    int SetupAsyncCallbacks(const tMixerAsyncCallbacks *callbacks);
    void StopAsyncCallbacks();
    void AsyncThread(uint8_t *queue);
    bool SetLowPowerMode(bool on);
    bool IsLowPowerMode() const;

    const std::string &name() const { return name_; }
    uint64_t lastTimestamp() const { return lastTimestamp_; }
    /* The mapped region (null when detached), for the tests' mixer end. */
    uint8_t *queue() const { return queue_; }

    /* Whether the shared-memory-open failure metric was recorded in this
     * process. */
    static bool shmFailMetricEmitted();

    /* Polls of SetCmdSynchronously before it gives up (16 ms apart). */
    static constexpr int kMaxSyncCmdPolls = 125;
    /* How SetCmdSynchronously lets the time before each poll pass: a sleep,
     * unless a test puts its own pause (its clock moved on) in place. */
    using PollPause = std::function<void(std::chrono::milliseconds)>;
    void setPollPause(PollPause pause) { pollPause_ = std::move(pause); }
    /* How the ring and command operations wait for the queue's mutex (the
     * futex word shared with the peer): 0 once it is theirs, ETIMEDOUT once
     * `limit` passed first. On the realtime clock, unless a test puts its
     * own wait (its clock moved on) in place. */
    using LockWait = std::function<int(std::atomic<uint32_t> &mutex, std::chrono::milliseconds limit)>;
    void setLockWait(LockWait wait) { lockWait_ = std::move(wait); }

private:
    bool attached() const { return queue_ != nullptr; }
    void detach();
    void raiseHangUpLocked();
    void joinEventThread();
    // The block at the end's index, inside its block operation.
    uint8_t *takeWriteBlock(const RingOp &op, int *status, uint64_t timestamp);
    uint8_t *takeReadBlock(const RingOp &op, int *status, uint32_t *size);
    uint32_t counterOp(const char *op, uint32_t (*change)(uint32_t, uint32_t), uint32_t offset, uint32_t arg);
    int32_t lockedGet32(uint32_t offset, int32_t detached);
    void lockedSet32(uint32_t offset, int32_t value);

    std::string name_;
    uint8_t *queue_ = nullptr;
    uint64_t lastTimestamp_ = 0;
    // Geometry as checked at attach: the ring is walked with these, so a
    // peer that rewrites the header cannot move an access out of the region.
    uint32_t mapSize_ = 0;
    uint32_t numBlk_ = 0;
    uint32_t blkSize_ = 0;
    uint32_t userBlkSize_ = 0;
    // Each end's own index as it last left it, and the flushes it knew of
    // then (a flush moves both).
    uint32_t writeAt_ = 0, readAt_ = 0;
    uint32_t writeSeen_ = 0xffffffffu, readSeen_ = 0xffffffffu;
    // Set by WakeWriter, taken by the wait for a free block it ends.
    std::atomic<bool> writerWoken_{false};
    // The client's event thread and callbacks stay here (the header's
    // words are too small for this host's pointers).
    tMixerAsyncCallbacks callbacks_{};
    std::thread asyncThread_;
    PollPause pollPause_ = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    static int lockOnTheRealtimeClock(std::atomic<uint32_t> &mutex, std::chrono::milliseconds limit);
    LockWait lockWait_ = &lockOnTheRealtimeClock;
};

}  // namespace mixer

#endif
