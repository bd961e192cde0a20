// The stream's mutex and condition variable are futex words shared between
// processes (port/futex); these classes give them the standard library's
// lockable and condition shapes.
#include "clientsdk/Sds.h"

#include "port/futex.h"

#include <cerrno>

namespace orlinClientSDK {
namespace qvx_core {
namespace sds {

PThreadMutex::PThreadMutex() : m_state(0) {}

bool PThreadMutex::try_lock() { return port::futex::tryLock(m_state); }

void PThreadMutex::lock() { port::futex::lock(m_state); }

void PThreadMutex::unlock() { port::futex::unlock(m_state); }

PThreadConditionVariable::PThreadConditionVariable() : m_sequence(0) {}

uint32_t PThreadConditionVariable::snapshot() const { return port::futex::snapshot(m_sequence); }

int PThreadConditionVariable::sleepFrom(uint32_t snapshot, PThreadMutex& mutex, const struct timespec* deadline) {
    return port::futex::waitFrom(m_sequence, snapshot, mutex.m_state, deadline);
}

void PThreadConditionVariable::wait(std::unique_lock<PThreadMutex>& lock) {
    sleepFrom(snapshot(), *lock.mutex(), nullptr);
}

int PThreadConditionVariable::waitChange(uint32_t snapshot, const struct timespec* deadline) {
    return port::futex::waitChange(m_sequence, snapshot, deadline);
}

void PThreadConditionVariable::notify_one() { port::futex::notifyOne(m_sequence); }

void PThreadConditionVariable::notify_all() { port::futex::notifyAll(m_sequence); }

int PThreadConditionVariable::timedWait(native_handle_type cv, PThreadMutex::native_handle_type mutex,
                                        const struct timespec* deadline, const uint32_t* snapshot) {
    if (!cv || !mutex || !deadline) return EINVAL;
    return port::futex::waitFrom(cv->m_sequence, snapshot ? *snapshot : cv->snapshot(), mutex->m_state, deadline);
}

}  // namespace sds
}  // namespace qvx_core

namespace qvxCommon {
namespace utils {
namespace sds {

void NotificationHandle::trigger() {
    if (m_onTrigger) m_onTrigger();
}

void NotificationHandle::triggerAll(const std::vector<std::shared_ptr<NotificationHandle>>& handles) {
    for (const auto& handle : handles) {
        if (handle) handle->trigger();
    }
}

}  // namespace sds
}  // namespace utils
}  // namespace qvxCommon
}  // namespace orlinClientSDK
