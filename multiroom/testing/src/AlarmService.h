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
    // The boot clock moved (or was held or let go): every armed boot alarm
    // gets its new real deadline.
    void bootClockMoved();
    // The boot clock's reading, and whether it is held (then an alarm is due
    // only once the clock has been moved to its deadline).
    void setBootClock(const std::function<int64_t()> &now, const std::function<bool()> &held,
                      const std::function<int64_t()> &alarmBase) {
        mBootNow = now;
        mBootHeld = held;
        mAlarmBase = alarmBase;
    }
    int64_t bootNowNs() const;
    int64_t alarmBaseNs() const { return mAlarmBase ? mAlarmBase() : bootNowNs(); }
    bool bootHeld() const { return mBootHeld && mBootHeld(); }
    void stop();

private:
    void loop();

    int mEpoll;
    int mWake;
    std::mutex mMutex;
    std::map<int, std::weak_ptr<AlarmTimer>> mTimers;
    std::function<int64_t()> mBootNow;
    std::function<bool()> mBootHeld;
    std::function<int64_t()> mAlarmBase;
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
    // Re-arms a boot-time alarm after the clock moved.
    void rearm();

private:
    void armLocked();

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
