// talkd's socket-IPC service: starts and stops service 211, hands every
// request and connection event to the application and publishes its events.
#ifndef TALKD_COMMS_VIPC_SERVICE_MANAGER_H
#define TALKD_COMMS_VIPC_SERVICE_MANAGER_H

#include <cstdint>

#include "talkutil/CommsMutex.h"
#include "talkutil/SharedPtr.h"
#include "ujo_vipc.h"

namespace commsPackage {
namespace TalkDaemon {

class CommsVipcServiceManager : public RefCountedThreadSafe<CommsVipcServiceManager> {
public:
    CommsVipcServiceManager();
    ~CommsVipcServiceManager() override;

    bool initVipcService();
    bool deinitVipcService();
    void publishEvent(int eventId, const char *data, unsigned length);
    int32_t handle();

    static int vipcServiceHandler(ujoVipc_parameter_t *task);
    static void commsVipcSyncHandler(ujoVipc_parameter_t *task);
    static void commsVipcAsyncHandler(ujoVipc_parameter_t *task);

private:
    CommsMutex m_handleMutex;
    int32_t m_serviceHandle = -1;
};

}  // namespace TalkDaemon
}  // namespace commsPackage

#endif
