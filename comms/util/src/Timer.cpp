#include "talkutil/Timer.h"

#include <atomic>

#include <pwr_timer.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

#include "talkutil/Platform.h"

namespace commsPackage {
namespace {

constexpr char kTimerTag[] = "Timer";
constexpr char kKernelTag[] = "KernelTimer";
constexpr char kBackOffTag[] = "TableDrivenBackOff";
const std::string kDefaultTaskName = "Unknown-Name";
// Kind and flags of the platform timer: a one-shot timer that may wake the
// device.
constexpr int kWakeTimerKind = 2;
constexpr int kOneShot = 0;

// Timers whose task runs now, with the thread running it; cancels wait
// for them (guarded by the map lock).
std::map<pwr_timer_struct *, std::thread::id> g_expiring;
std::condition_variable_any g_expiryDone;

std::string pointerText(const void *pointer) {
    std::ostringstream text;
    text << pointer;
    return text.str();
}

}  // namespace

std::map<pwr_timer_struct *, TimerEntry *> KernelTimer::m_timerHandleToTaskMap;
CommsMutex KernelTimer::m_timerHandleToTaskMapMutex("KernelTimer" "TimerHandleToTaskMapMutex");

TimerInterface::~TimerInterface() = default;

KernelTimer::KernelTimer() { Logger::logInfo("Constructor", kKernelTag); }

KernelTimer::~KernelTimer() {
    Logger::logInfo("Destructor", kKernelTag);
    std::lock_guard<CommsMutex> lock(m_timerHandleToTaskMapMutex);
    for (auto &item : m_timerHandleToTaskMap) {
        pwr_timer_delete(item.first);
        delete item.first;
        delete item.second->task;
        delete item.second;
    }
    m_timerHandleToTaskMap.clear();
}

KernelTimer *KernelTimer::getInstance() {
    // Never destroyed: the platform timer service may be gone at exit, and
    // timers still armed then die with the process.
    static KernelTimer *instance = new KernelTimer();
    Logger::logDebug("Initialized", kKernelTag);
    return instance;
}

void KernelTimer::release(pwr_timer_struct *handle, TimerEntry *entry) {
    delete handle;
    delete entry->task;
    delete entry;
}

void *KernelTimer::setTimer(unsigned long milliseconds, PackagedTaskBase *task) {
    auto *entry = new TimerEntry{milliseconds, task};
    auto *handle = new pwr_timer_struct{};
    int result = pwr_timer_new(handle, kWakeTimerKind, kOneShot, onTimerExpired, entry);
    if (result != 0) {
        Logger::logError("Error creating kernel timer : pwr_timer_new failed, result = " + std::to_string(result),
                         kKernelTag);
        release(handle, entry);
        return nullptr;
    }
    {
        std::lock_guard<CommsMutex> lock(m_timerHandleToTaskMapMutex);
        m_timerHandleToTaskMap[handle] = entry;
    }
    result = pwr_timer_start(handle, milliseconds);
    if (result != 0) {
        Logger::logError("Error starting kernel timer : pwr_timer_start failed, result = " + std::to_string(result),
                         kKernelTag);
        pwr_timer_delete(handle);
        eraseTimerEntryFromMap(handle);
        release(handle, entry);
        return nullptr;
    }
    Logger::logDebug("Started kernel timer for " + std::to_string(milliseconds / 1000) + " seconds.", kKernelTag);
    return handle;
}

void KernelTimer::onTimerExpired(void *userData) {
    auto *entry = static_cast<TimerEntry *>(userData);
    Logger::logInfo("Kernel timer with TimerEntry : " + pointerText(entry) + " expired.", kKernelTag);
    pwr_timer_struct *handle = takeHandleByEntry(entry);
    if (handle == nullptr) {
        // A cancel took the entry first; it waits for this callback to
        // return and then releases everything.
        return;
    }
    // The handle block stays allocated until the task is done, so its
    // address cannot name another timer while a cancel waits on it.
    if (entry->task != nullptr) {
        entry->task->execute();
        delete entry->task;
    }
    {
        std::lock_guard<CommsMutex> lock(m_timerHandleToTaskMapMutex);
        g_expiring.erase(handle);
    }
    g_expiryDone.notify_all();
    pwr_timer_delete(handle);
    delete handle;
    delete entry;
}

void KernelTimer::waitForExpiry(pwr_timer_struct *handle) {
    std::unique_lock<CommsMutex> lock(m_timerHandleToTaskMapMutex);
    g_expiryDone.wait(lock, [handle] {
        auto running = g_expiring.find(handle);
        return running == g_expiring.end() || running->second == std::this_thread::get_id();
    });
}

bool KernelTimer::cancelTimer(void *handleValue) {
    auto *handle = static_cast<pwr_timer_struct *>(handleValue);
    if (handle == nullptr) {
        Logger::logError("TimerHandle is invalid", kKernelTag);
        return false;
    }
    TimerEntry *entry = takeEntryByHandle(handle);
    if (entry == nullptr) {
        Logger::logError("getTimerEntryFromMap: TimerEntry not found for TimerHandle: " + pointerText(handle),
                         kKernelTag);
        waitForExpiry(handle);
        return false;
    }
    int result = pwr_timer_stop(handle, 0);
    if (result != 0) {
        Logger::logError("Error stopping kernel timer : pwr_timer_stop failed, result = " + std::to_string(result),
                         kKernelTag);
    } else {
        Logger::logDebug("Kernel Timer stopped", kKernelTag);
    }
    bool cancelled = true;
    result = pwr_timer_delete(handle);
    if (result != 0) {
        Logger::logError("Error deleting kernel timer : pwr_timer_delete failed, result = " + std::to_string(result),
                         kKernelTag);
        cancelled = false;
    }
    release(handle, entry);
    return cancelled;
}

void KernelTimer::printTimerEntries() {
    std::lock_guard<CommsMutex> lock(m_timerHandleToTaskMapMutex);
    for (const auto &item : m_timerHandleToTaskMap) {
        const TimerEntry *entry = item.second;
        std::string name = entry->task != nullptr ? entry->task->name() : kDefaultTaskName;
        Logger::logDebug("Timer for " + name + " with expiry " + std::to_string(entry->expiry) +
                             "  in milliseconds and handle " + pointerText(item.first),
                         kKernelTag);
    }
}

TimerEntry *KernelTimer::getTimerEntryFromMap(pwr_timer_struct *handle) {
    std::lock_guard<CommsMutex> lock(m_timerHandleToTaskMapMutex);
    auto found = m_timerHandleToTaskMap.find(handle);
    if (found == m_timerHandleToTaskMap.end()) {
        Logger::logError("getTimerEntryFromMap: TimerEntry not found for TimerHandle: " + pointerText(handle),
                         kKernelTag);
        return nullptr;
    }
    return found->second;
}

pwr_timer_struct *KernelTimer::getTimerHandleFromMap(TimerEntry *entry) {
    std::lock_guard<CommsMutex> lock(m_timerHandleToTaskMapMutex);
    for (const auto &item : m_timerHandleToTaskMap) {
        if (item.second == entry) {
            return item.first;
        }
    }
    Logger::logError("getTimerHandleFromMap: TimerHandle not found for TimerEntry: " + pointerText(entry),
                     kKernelTag);
    return nullptr;
}

void KernelTimer::eraseTimerEntryFromMap(pwr_timer_struct *handle) {
    std::lock_guard<CommsMutex> lock(m_timerHandleToTaskMapMutex);
    if (m_timerHandleToTaskMap.erase(handle) == 0) {
        Logger::logWarn("earseTimerEntryFromMap: TimerEntry not found for TimerHandle: " + pointerText(handle),
                        kKernelTag);
        return;
    }
    Logger::logDebug("earseTimerEntryFromMap: TimerEntry for TimerHandle: " + pointerText(handle) + " is removed.",
                     kKernelTag);
}

TimerEntry *KernelTimer::takeEntryByHandle(pwr_timer_struct *handle) {
    std::lock_guard<CommsMutex> lock(m_timerHandleToTaskMapMutex);
    auto found = m_timerHandleToTaskMap.find(handle);
    if (found == m_timerHandleToTaskMap.end()) {
        return nullptr;
    }
    TimerEntry *entry = found->second;
    m_timerHandleToTaskMap.erase(found);
    return entry;
}

pwr_timer_struct *KernelTimer::takeHandleByEntry(TimerEntry *entry) {
    std::lock_guard<CommsMutex> lock(m_timerHandleToTaskMapMutex);
    for (auto item = m_timerHandleToTaskMap.begin(); item != m_timerHandleToTaskMap.end(); ++item) {
        if (item->second == entry) {
            pwr_timer_struct *handle = item->first;
            m_timerHandleToTaskMap.erase(item);
            g_expiring[handle] = std::this_thread::get_id();
            return handle;
        }
    }
    return nullptr;
}

Timer::Timer() { Logger::logInfo("Constructor", kTimerTag); }
Timer::~Timer() { Logger::logInfo("Destructor", kTimerTag); }

namespace {
std::atomic<TimerInterface *> g_testTimer{nullptr};
}  // namespace

void *Timer::setTimerInternal(unsigned long milliseconds, PackagedTaskBase *task) {
    return getTimer()->setTimer(milliseconds, task);
}
bool Timer::cancelTimer(void *handle) { return getTimer()->cancelTimer(handle); }
void Timer::printTimerEntries() { getTimer()->printTimerEntries(); }
TimerInterface *Timer::getTimer() {
    TimerInterface *test = g_testTimer.load();
    return test ? test : KernelTimer::getInstance();
}
void Timer::setTimerForTesting(TimerInterface *timer) { g_testTimer.store(timer); }

uint64_t Timer::getCurrentTime() {
    timespec now = Platform::getSystemTime();
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

TableDrivenBackOff::TableDrivenBackOff(const unsigned long *table, unsigned int size, double randomizationFactor)
    : m_table(table), m_tableSize(size), m_randomizationFactor(randomizationFactor),
      m_mutex(std::string(kBackOffTag) + "Mutex") {
    srand(static_cast<unsigned int>(time(nullptr)));
}

unsigned long TableDrivenBackOff::getNextRetryTimeDelay() {
    uint32_t count;
    {
        std::lock_guard<CommsMutex> lock(m_mutex);
        count = m_retryCount;
    }
    uint32_t index = count > m_tableSize - 1 ? m_tableSize - 1 : count;
    double base = static_cast<double>(m_table[index]);
    {
        std::lock_guard<CommsMutex> lock(m_mutex);
        ++m_retryCount;
    }
    auto low = static_cast<uint32_t>(base / (m_randomizationFactor + 1));
    auto high = static_cast<uint32_t>(base * (m_randomizationFactor + 1));
    uint32_t span = high - low + 1;
    return low + static_cast<uint32_t>(rand()) % span;
}

unsigned int TableDrivenBackOff::getRetryCount() {
    std::lock_guard<CommsMutex> lock(m_mutex);
    return m_retryCount;
}

void TableDrivenBackOff::reset() {
    std::lock_guard<CommsMutex> lock(m_mutex);
    m_retryCount = 0;
}

}  // namespace commsPackage
