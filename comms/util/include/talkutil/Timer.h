// Wake-capable one-shot timers over the platform timer library, and
// table-driven retry back-off.
#ifndef TALKUTIL_TIMER_H
#define TALKUTIL_TIMER_H

#include <cstdint>
#include <condition_variable>
#include <map>
#include <thread>
#include <string>

#include "talkutil/CommsMutex.h"
#include "talkutil/PackagedTask.h"
#include "talkutil_export.h"

struct pwr_timer_struct;

namespace commsPackage {

class TALKUTIL_EXPORT TimerInterface {
public:
    // Takes ownership of `task`; null when the timer could not be armed
    // (the task is then deleted unrun).
    virtual void *setTimer(unsigned long milliseconds, PackagedTaskBase *task) = 0;
    // True when the timer was disarmed before it fired; its task is deleted
    // unrun. When it returns, the timer's task is not running (unless the
    // caller is that task).
    virtual bool cancelTimer(void *handle) = 0;
    virtual void printTimerEntries() = 0;
    virtual ~TimerInterface();
};

struct TimerEntry {
    uint64_t expiry;
    PackagedTaskBase *task;
};

// The process-wide owner of the platform timers. A timer's task runs on the
// timer library's thread, so tasks only hand work to an executor.
class TALKUTIL_EXPORT KernelTimer : public TimerInterface {
public:
    static KernelTimer *getInstance();

    void *setTimer(unsigned long milliseconds, PackagedTaskBase *task) override;
    bool cancelTimer(void *handle) override;
    void printTimerEntries() override;

    static void onTimerExpired(void *userData);
    static TimerEntry *getTimerEntryFromMap(pwr_timer_struct *handle);
    static pwr_timer_struct *getTimerHandleFromMap(TimerEntry *entry);
    static void eraseTimerEntryFromMap(pwr_timer_struct *handle);

private:
    KernelTimer();
    ~KernelTimer() override;
    // Removes the entry of `handle` from the map and returns it (null when
    // absent): whichever of cancel and expiry takes it releases it.
    static TimerEntry *takeEntryByHandle(pwr_timer_struct *handle);
    static pwr_timer_struct *takeHandleByEntry(TimerEntry *entry);
    static void release(pwr_timer_struct *handle, TimerEntry *entry);

    // Waits while the task of `handle` runs on another thread.
    static void waitForExpiry(pwr_timer_struct *handle);

    static std::map<pwr_timer_struct *, TimerEntry *> m_timerHandleToTaskMap;
    static CommsMutex m_timerHandleToTaskMapMutex;
};

class TALKUTIL_EXPORT Timer {
public:
    Timer();
    ~Timer();

    template <typename Object, typename Function, typename... Args>
    static void *setTimer(const std::string &name, unsigned long milliseconds, Object *object, Function function,
                          Args &&...args) {
        return setTimerInternal(milliseconds,
                                makePackagedTask(name, object, function, std::forward<Args>(args)...));
    }
    static void *setTimerInternal(unsigned long milliseconds, PackagedTaskBase *task);
    static bool cancelTimer(void *handle);
    static void printTimerEntries();
    static TimerInterface *getTimer();
    // Tests put their own timer in place of the kernel's (null restores
    // it): time then passes as the test says. The caller keeps ownership.
    static void setTimerForTesting(TimerInterface *timer);
    // Wall clock in milliseconds.
    static uint64_t getCurrentTime();
};

// Retry delays from a caller's table (its last entry repeats), each spread
// at random over [base / (1 + factor), base * (1 + factor)].
class TALKUTIL_EXPORT TableDrivenBackOff {
public:
    TableDrivenBackOff(const unsigned long *table, unsigned int size, double randomizationFactor);
    unsigned long getNextRetryTimeDelay();
    unsigned int getRetryCount();
    void reset();

private:
    const unsigned long *m_table;
    unsigned int m_tableSize;
    double m_randomizationFactor;
    uint32_t m_retryCount = 0;
    CommsMutex m_mutex;
};

}  // namespace commsPackage

#endif
