/*
 * Wraps a plain and a recursive mutex so that a failed lock surfaces as a CommsException carrying
 * the mutex's name; both share one locking helper.
 */
#include "talkutil/CommsMutex.h"

#include "talkutil/CommsException.h"

namespace commsPackage {
namespace {

// Only system_error is translated, so an exception of another type passes through unchanged.
template <typename Mutex>
void lockOrThrow(Mutex &mutex, const char *prefix, const std::string &name) {
    try {
        mutex.lock();
    } catch (const std::system_error &error) {
        throw CommsException(prefix + describeSystemError(error) + " " + name);
    }
}

}  // namespace

CommsMutex::CommsMutex(const std::string &name) : m_name(name) {}
void CommsMutex::lock() { lockOrThrow(m_mutex, "ExceptionLockingMutex: ", m_name); }
void CommsMutex::unlock() { m_mutex.unlock(); }

CommsRecursiveMutex::CommsRecursiveMutex(const std::string &name) : m_name(name) {}
void CommsRecursiveMutex::lock() { lockOrThrow(m_mutex, "ExceptionLockingRecursiveMutex: ", m_name); }
void CommsRecursiveMutex::unlock() { m_mutex.unlock(); }

}  // namespace commsPackage
