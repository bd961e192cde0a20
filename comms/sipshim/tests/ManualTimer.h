// The timers of the calling stack under the test's hand.
#ifndef SIPSHIM_TESTS_MANUAL_TIMER_H
#define SIPSHIM_TESTS_MANUAL_TIMER_H

#include <cstdint>
#include <map>
#include <mutex>

#include "talkutil/Timer.h"

namespace sipshim_test {

// Nothing fires until the test says the time has come.
class ManualTimer : public commsPackage::TimerInterface {
public:
    // Tasks of timers that neither fired nor were cancelled are still owned here. No lock is
    // taken, so no other thread may be using the timer by now.
    ~ManualTimer() override {
        for (auto &entry : m_tasks) delete entry.second;
    }
    void *setTimer(unsigned long milliseconds, commsPackage::PackagedTaskBase *task) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counting before use makes the first handle 1, so a handle is not mistaken for a null
        // pointer.
        ++m_next;
        m_tasks[m_next] = task;
        m_lastDelay = milliseconds;
        return reinterpret_cast<void *>(m_next);
    }
    bool cancelTimer(void *handle) override {
        commsPackage::PackagedTaskBase *task = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto found = m_tasks.find(reinterpret_cast<uintptr_t>(handle));
            if (found == m_tasks.end()) return false;
            task = found->second;
            m_tasks.erase(found);
        }
        // The lock is already released, so a task's destructor may call the timer without
        // deadlock.
        delete task;
        return true;
    }
    void printTimerEntries() override {}
    size_t pending() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_tasks.size();
    }
    unsigned long lastDelay() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastDelay;
    }
    // The time of every pending timer has come.
    void fireAll() {
        std::map<uintptr_t, commsPackage::PackagedTaskBase *> due;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The swap empties m_tasks before any task runs, and the tasks run unlocked. A timer
            // set by a running task therefore waits for the next fireAll, and cancelling one that
            // is already due returns false instead of deleting it twice.
            due.swap(m_tasks);
        }
        for (auto &entry : due) {
            entry.second->execute();
            delete entry.second;
        }
    }

private:
    std::mutex m_mutex;
    std::map<uintptr_t, commsPackage::PackagedTaskBase *> m_tasks;
    uintptr_t m_next = 0;
    unsigned long m_lastDelay = 0;
};

}  // namespace sipshim_test

#endif
