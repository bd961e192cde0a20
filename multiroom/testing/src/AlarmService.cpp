/*
 * Runs timerfd alarms on one epoll thread and calls their callbacks there. A timer is registered
 * with add() and needs a duration and a callback before start(); when its descriptor expires,
 * loop() looks the timer up and calls fire(). Boot alarms keep their deadline on a clock that can
 * be held or moved, so bootClockMoved() has the armed ones work out their real expiry again. The
 * service lock is released before a timer's lock is taken.
 */
#include "AlarmService.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "oxad/testing/TestOSInterface.h"

namespace Oxad {
namespace test {
namespace {
constexpr int64_t kNsPerSecond = 1000000000LL;
constexpr int64_t kNsPerMs = 1000000LL;
constexpr int kMaxEvents = 16;

// The interval stays zero, so the timer expires once. 1500000000 ns becomes 1 s and 500000000 ns.
itimerspec absoluteAt(int64_t ns) {
    itimerspec value{};
    if (ns <= 0) ns = 1;  // a zero value would disarm
    value.it_value.tv_sec = ns / kNsPerSecond;
    value.it_value.tv_nsec = ns % kNsPerSecond;
    return value;
}
}  // namespace

AlarmService::AlarmService() : mEpoll(epoll_create1(EPOLL_CLOEXEC)), mWake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (mEpoll < 0 || mWake < 0) throw std::runtime_error("AlarmService: epoll or eventfd failed");
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = mWake;
    epoll_ctl(mEpoll, EPOLL_CTL_ADD, mWake, &event);
    mThread = std::thread(&AlarmService::loop, this);
}

AlarmService::~AlarmService() {
    stop();
    close(mWake);
    close(mEpoll);
}

void AlarmService::stop() {
    if (!mThread.joinable()) return;
    const uint64_t one = 1;
    if (write(mWake, &one, sizeof one) < 0) {
        // The eventfd cannot be full here; nothing else to do.
    }
    // Callbacks run on the service thread, which cannot join itself, so a stop from there
    // detaches. From elsewhere the join waits for a running callback to return.
    if (mThread.get_id() == std::this_thread::get_id()) {
        mThread.detach();
    } else {
        mThread.join();
    }
}

void AlarmService::add(int fd, const std::weak_ptr<AlarmTimer> &timer) {
    std::lock_guard<std::mutex> lock(mMutex);
    // Held weakly: each timer owns a reference to the service, and a strong one back would keep
    // both alive.
    mTimers[fd] = timer;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    epoll_ctl(mEpoll, EPOLL_CTL_ADD, fd, &event);
}

void AlarmService::remove(int fd) {
    std::lock_guard<std::mutex> lock(mMutex);
    epoll_ctl(mEpoll, EPOLL_CTL_DEL, fd, nullptr);
    mTimers.erase(fd);
}

int64_t AlarmService::bootNowNs() const { return mBootNow ? mBootNow() : MovableBootClock::realNs(); }

void AlarmService::bootClockMoved() {
    // Declared outside the locked block because dropping a timer's last reference runs its
    // destructor, whose remove() takes the same mutex.
    std::vector<std::shared_ptr<AlarmTimer>> timers;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        for (auto &entry : mTimers) {
            if (auto timer = entry.second.lock()) timers.push_back(timer);
        }
    }
    for (auto &timer : timers) timer->rearm();
}

void AlarmService::loop() {
    epoll_event events[kMaxEvents];
    for (;;) {
        const int n = epoll_wait(mEpoll, events, kMaxEvents, -1);
        if (n < 0) continue;
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == mWake) return;
            uint64_t expirations = 0;
            // Setting a timerfd clears its expiry count, so a timer cancelled or re-armed after
            // epoll_wait returned may have nothing to read and is skipped.
            if (read(fd, &expirations, sizeof expirations) != sizeof expirations) continue;
            std::shared_ptr<AlarmTimer> timer;
            {
                std::lock_guard<std::mutex> lock(mMutex);
                auto it = mTimers.find(fd);
                if (it != mTimers.end()) timer = it->second.lock();
            }
            if (timer) timer->fire();
        }
    }
}

AlarmTimer::AlarmTimer(std::shared_ptr<AlarmService> service, AlarmClockType type, OSInterface *osi)
    : mService(std::move(service)),
      mType(type),
      mOsi(osi),
      mFd(timerfd_create(type == AlarmClockType::Boot ? CLOCK_BOOTTIME : CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK)) {
    if (mFd < 0) throw std::runtime_error("AlarmTimer: timerfd_create failed");
}

AlarmTimer::~AlarmTimer() {
    // Must precede the close: the kernel may reuse a closed descriptor's number for another timer,
    // whose map entry would then be erased.
    mService->remove(mFd);
    close(mFd);
}

void AlarmTimer::duration(int64_t milliseconds) {
    std::lock_guard<std::mutex> lock(mMutex);
    mDurationMs = milliseconds;
}

void AlarmTimer::callback(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mMutex);
    mCallback = std::move(fn);
}

void AlarmTimer::start() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mDurationMs < 0 || !mCallback) {
        if (mOsi) mOsi->log(1, "AlarmTimer:start:interval or callback missing");
        return;
    }
    if (mType == AlarmClockType::Boot) {
        mVirtualDeadlineNs = mService->alarmBaseNs() + mDurationMs * kNsPerMs;
        mArmed = true;
        armLocked();
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    mArmed = true;
    const itimerspec when = absoluteAt(now.tv_sec * kNsPerSecond + now.tv_nsec + mDurationMs * kNsPerMs);
    timerfd_settime(mFd, TFD_TIMER_ABSTIME, &when, nullptr);
}

// The caller holds mMutex. With the deadline at 5 s, the boot reading at 3 s and the real clock at
// 100 s, expiry is set for 102 s. A deadline already reached becomes 1 ns, long past, and expires
// at once.
void AlarmTimer::armLocked() {
    const int64_t now = mService->bootNowNs();
    if (mService->bootHeld() && mVirtualDeadlineNs > now) {
        // Nothing but a move of the held clock makes it due.
        const itimerspec off{};
        timerfd_settime(mFd, 0, &off, nullptr);
        return;
    }
    const int64_t real = MovableBootClock::realNs();
    const itimerspec when = absoluteAt(mVirtualDeadlineNs > now ? real + (mVirtualDeadlineNs - now) : 1);
    timerfd_settime(mFd, TFD_TIMER_ABSTIME, &when, nullptr);
}

void AlarmTimer::rearm() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mArmed && mType == AlarmClockType::Boot) armLocked();
}

void AlarmTimer::cancel() {
    std::lock_guard<std::mutex> lock(mMutex);
    mArmed = false;
    const itimerspec off{};
    timerfd_settime(mFd, 0, &off, nullptr);
}

// A cancel() that comes after the expiry was read still suppresses the callback through mArmed.
// The callback is copied and run unlocked, so it may call start() or cancel() on this timer.
void AlarmTimer::fire() {
    std::function<void()> fn;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mArmed) return;
        mArmed = false;
        fn = mCallback;
    }
    if (fn) fn();
}

}  // namespace test
}  // namespace Oxad
