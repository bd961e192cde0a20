// The daemon's wake locks as the calling stack asks for them: the
// communications client and the calling service both keep the device
// awake through it, so it lives below both.
#ifndef TALKUTIL_COMMS_POWER_RESOURCE_MANAGER_OBSERVER_INTERFACE_H
#define TALKUTIL_COMMS_POWER_RESOURCE_MANAGER_OBSERVER_INTERFACE_H

#include <string>

#include "talkutil_export.h"

namespace commsPackage {

class TALKUTIL_EXPORT CommsPowerResourceManagerObserverInterface {
public:
    // A time-out of 0 asks for a lock held until released.
    virtual void acquireWakeLock(const std::string &component, unsigned timeoutMs) = 0;
    virtual void releaseWakeLock(const std::string &component) = 0;
    virtual ~CommsPowerResourceManagerObserverInterface();
};

}  // namespace commsPackage

#endif
