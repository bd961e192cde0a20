// talkd's wake locks: one power resource of the platform power service,
// acquired and released for the communications client.
#ifndef TALKD_COMMS_POWER_RESOURCE_WRAPPER_H
#define TALKD_COMMS_POWER_RESOURCE_WRAPPER_H

#include <cstdint>
#include <string>

#include "pwrsvc.h"
#include "talkclient/TalkClient.h"
#include "talkutil/CommsMutex.h"

namespace commsPackage {

class CommsPowerResourceWrapper : public CommsPowerResourceManagerObserverInterface {
public:
    CommsPowerResourceWrapper();
    ~CommsPowerResourceWrapper() override;

    void acquireWakeLock(const std::string &component, unsigned timeoutMs) override;
    void releaseWakeLock(const std::string &component) override;
    bool createPowerResourceHandle();
    void closePowerResourceHandle();

    uint32_t untimedCount();

private:
    pwr_res *m_handle = nullptr;
    uint32_t m_untimedCount = 0;
    CommsMutex m_mutex;
};

}  // namespace commsPackage

#endif
