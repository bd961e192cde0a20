// Named locks whose failures become CommsExceptions. By convention the name
// is the owner's log tag followed directly by the lock's role.
#ifndef TALKUTIL_COMMS_MUTEX_H
#define TALKUTIL_COMMS_MUTEX_H

#include <mutex>
#include <string>

#include "talkutil_export.h"

namespace commsPackage {

class TALKUTIL_EXPORT CommsMutex {
public:
    explicit CommsMutex(const std::string &name);
    void lock();
    void unlock();

private:
    std::mutex m_mutex;
    std::string m_name;
};

class TALKUTIL_EXPORT CommsRecursiveMutex {
public:
    explicit CommsRecursiveMutex(const std::string &name);
    void lock();
    void unlock();

private:
    std::recursive_mutex m_mutex;
    std::string m_name;
};

}  // namespace commsPackage

#endif
