// Wake-lock requests of the communications libraries in a proxy process,
// passed to the host's power functions; untimed locks are counted.
#ifndef TALKPROXY_COMMS_POWER_RESOURCE_MANAGER_MULTI_PROCESS_H
#define TALKPROXY_COMMS_POWER_RESOURCE_MANAGER_MULTI_PROCESS_H

#include <cstdint>
#include <string>

#include "talkclient/SipUserAgentTypes.h"
#include "talkproxy_export.h"
#include "talkutil/CommsMutex.h"

namespace commsPackage {

class TALKPROXY_EXPORT CommsPowerResourceManagerMultiProcess {
public:
    explicit CommsPowerResourceManagerMultiProcess(SipUserAgentPowerResourceObserverInterface observer);
    ~CommsPowerResourceManagerMultiProcess();
    // A time-out of 0 asks for a lock held until released.
    void acquireWakeLock(const std::string &component, unsigned int timeoutMs);
    void releaseWakeLock(const std::string &component);
    uint32_t getUnTimedRefCount();

private:
    void (*m_acquire)(unsigned int);
    void (*m_release)();
    uint32_t m_unTimedRefCount = 0;
    CommsMutex m_refCountMutex;
};

}  // namespace commsPackage

#endif
