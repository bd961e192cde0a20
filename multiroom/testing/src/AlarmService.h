// Alarm timers on timerfd, served by one epoll thread.
#ifndef OXAD_TESTING_ALARMSERVICE_H
#define OXAD_TESTING_ALARMSERVICE_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "oxad/OSInterface.h"

namespace Oxad {
namespace test {

class AlarmTimer;

class AlarmService : public std::enable_shared_from_this<AlarmService> {
public:
    AlarmService();
    ~AlarmService();
    AlarmService(const AlarmService &) = delete;
    AlarmService &operator=(const AlarmService &) = delete;

    void add(int fd, const std::weak_ptr<AlarmTimer> &timer);
    void remove(int fd);
    // The boot clock moved: every armed boot alarm gets its new deadline.
    void bootClockMoved(int64_t offsetNs);
    void setBootOffset(const std::function<int64_t()> &offset) { mBootOffset = offset; }
    int64_t bootOffsetNs() const { return mBootOffset ? mBootOffset() : 0; }
    void stop();

private:
    void loop();

    int mEpoll;
    int mWake;
    std::mutex mMutex;
    std::map<int, std::weak_ptr<AlarmTimer>> mTimers;
    std::function<int64_t()> mBootOffset;
    std::thread mThread;
};

class AlarmTimer : public OSAlarmTimer, public std::enable_shared_from_this<AlarmTimer> {
public:
    AlarmTimer(std::shared_ptr<AlarmService> service, AlarmClockType type, OSInterface *osi);
    ~AlarmTimer() override;

    void duration(int64_t milliseconds) override;
    void callback(std::function<void()> fn) override;
    void start() override;
    void cancel() override;

    int fd() const { return mFd; }
    // Called by the service when the timerfd fired.
    void fire();
    // Re-arms a boot-time alarm for the clock's new offset.
    void rearm(int64_t offsetNs);

private:
    void armLocked(int64_t offsetNs);

    std::shared_ptr<AlarmService> mService;
    AlarmClockType mType;
    OSInterface *mOsi;
    int mFd;
    std::mutex mMutex;
    int64_t mDurationMs = -1;
    std::function<void()> mCallback;
    bool mArmed = false;
    int64_t mVirtualDeadlineNs = 0;  // boot alarms: on the moved clock
};

}  // namespace test
}  // namespace Oxad

#endif
