// The proxy's socket-IPC client: connects to talkd's service, subscribes to
// its events, sends requests and reconnects on a back-off schedule when the
// daemon goes away.
#ifndef TALKPROXY_COMMS_VIPC_CLIENT_MANAGER_H
#define TALKPROXY_COMMS_VIPC_CLIENT_MANAGER_H

#include <cstdint>
#include <vector>

#include "talkclient/CommsIpcTypes.h"
#include "talkproxy_export.h"
#include "talkutil/CommsMutex.h"
#include "talkutil/SharedPtr.h"
#include "talkutil/Timer.h"
#include "ujo_vipc.h"

namespace commsPackage {
namespace talkClientProxy {

class TALKPROXY_EXPORT CommsVipcClientManager : public RefCountedThreadSafe<CommsVipcClientManager> {
public:
    CommsVipcClientManager();
    ~CommsVipcClientManager() override;

    void initialize();
    void initVipcClient();
    void shutdown();
    bool rpcAsync(CommsIpcMessageType functionId, unsigned char *data, unsigned int length);
    void reconnectToCommsService();

    int vipcConnect();
    void onVipcServiceConnected();
    bool subscribeToCommsServiceIpcEvents();
    void deinitVipcClient();

    void startServiceRecoveryTimer();
    void cancelServiceRecoveryTimer();
    void onServiceRecoveryTimerExpiry(SharedPtr<CommsVipcClientManager> self);

    static int vipcClientHandler(ujoVipc_parameter_t *parameter);
    static void commsEventHandler(ujoVipc_parameter_t *parameter);
    static void onSendEvent(void *payload);
    static void onUpdateState(void *payload);
    static void onUpdateContext(void *payload);
    static void onUpdateDtmfTones(void *payload);
    static void onAcquireFocus();
    static void onReleaseFocus();
    static void onVipcServiceDown();

    // For tests: whether a recovery timer is pending, and the retry count.
    bool recoveryPending();
    unsigned int retryCount();

private:
    CommsMutex m_serviceHandleMutex;
    int32_t m_commsServiceHandle = -1;
    CommsMutex m_recoveryTimerMutex;
    void *m_recoveryTimer = nullptr;
    bool m_stopped = false;  // shutdown begun: no timer is armed any more
    TableDrivenBackOff m_backOff;
    std::vector<CommsIpcEventId> m_eventIds;
};

}  // namespace talkClientProxy
}  // namespace commsPackage

#endif
