// The elected time-sync server's side of the exchange: answers each 8-byte
// UDP request with the request echoed and its own clock (big-endian ns), and
// keeps the speaker awake while requests keep coming (less than ~1 s apart).
#ifndef OXAD_TIMESYNCSERVER_H
#define OXAD_TIMESYNCSERVER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "oxad/SuspendSafeThread.h"
#include "oxad/TrackedLock.h"
#include "oxaengine_export.h"

namespace Oxad {

class Device;

class OXA_EXPORT TimeSyncServer {
public:
    static constexpr size_t kRequestSize = 8;
    static constexpr size_t kReplySize = 16;

    TimeSyncServer() = default;
    ~TimeSyncServer();
    TimeSyncServer(const TimeSyncServer &) = delete;
    TimeSyncServer &operator=(const TimeSyncServer &) = delete;

    // Starts answering on the device's time-sync port; logs and does
    // nothing while already running.
    void run(const std::shared_ptr<Device> &device);
    // Stops and joins both threads; logs and does nothing when stopped.
    void stop();
    // The UDP port actually bound (the device's, or the one the system
    // chose for port 0); 0 while not listening.
    int boundPort() const { return mBoundPort.load(); }

private:
    void serverThread(std::shared_ptr<Device> device);
    void wakeLockThread();
    void noteActivity();
    void closeWakePipe();

    TrackedMutex mStartStopMutex;
    TrackedMutex mMutex;
    std::atomic<bool> mKeepRunning{false};
    std::thread mServerThread;
    SuspendSafeThread mWakeLockThread;
    int64_t mLastActivityTime = 0;
    std::atomic<bool> mWakeLockThreadSuspended{false};
    int mWakePipe[2] = {-1, -1};
    std::atomic<int> mBoundPort{0};
};

}  // namespace Oxad

#endif
