#include "steps.h"

#include "callbacks.h"

namespace mattertest {

namespace {

constexpr uint8_t kStaleStatus = 2;

// The signal's wait, with the time-out's line.
int await(Signal signal, uint32_t seconds) {
    const int rc = session().signals.wait(signal, seconds);
    if (rc == -2) std::fputs("Timeout.\r\n", session().out);
    return rc;
}

int responseResult() {
    const uint8_t status = session().clusterStatus;
    return status == 0 ? 0 : status == kStaleStatus ? kStaleSession : -1;
}

using ClusterCall = int (*)(ujoChip_handle_t, const ujoChip_clusterRequest_t *, ujoChip_clusterEventCallback_t, int *,
                            void *);

// One request with its response wait; a read or write that meets a stale
// session drops it and asks once more.
int clusterStep(const ujoChip_clusterRequest_t &request, ClusterCall call, const char *name, bool retry,
                const char *confirmation = nullptr) {
    Session &s = session();
    ScopedSignal response(s.signals, Signal::kClusterResponse);
    ScopedSignal caseRetry(s.signals, Signal::kCaseAfterRetry);
    ScopedSignal responseRetry(s.signals, Signal::kClusterResponseAfterRetry);
    s.awaitedCluster = request.clusterId;
    int rc = call(s.handle, &request, localClusterEventHandler, &s.confirmationId, &s.context);
    if (rc != 0) {
        std::fprintf(s.out, "%s() failed with error(%d)\r\n", name, rc);
        s.retryMode = false;
        return rc;
    }
    if (confirmation)
        std::fprintf(s.out, confirmation, s.confirmationId);
    else
        std::fprintf(s.out, "%s() confirmation_id = %d\r\n", name, s.confirmationId);
    rc = waitResponse(Signal::kClusterResponse, kStepWaitSeconds);
    if (retry && rc == kStaleSession) {
        ujoChip_disconnectFromDevice(s.handle, request.remoteNodeId);
        s.retryMode = true;
        rc = call(s.handle, &request, localClusterEventHandler, &s.confirmationId, &s.context);
        if (rc != 0)
            std::fprintf(s.out, "%s() failed with error(%d)\r\n", name, rc);
        else
            rc = waitResponse(Signal::kClusterResponseAfterRetry, kStepWaitSeconds);
    }
    s.retryMode = false;
    return rc;
}

}  // namespace

int waitStatus(Signal signal, int expected, uint32_t seconds) {
    const int rc = await(signal, seconds);
    if (rc != 0) return rc;
    return session().lastStatus == expected ? 0 : -1;
}

int waitResponse(Signal signal, uint32_t seconds) {
    const int rc = await(signal, seconds);
    return rc != 0 ? rc : responseResult();
}

int waitReport(Signal signal, uint32_t seconds) {
    const int rc = session().signals.wait(signal, seconds);
    std::fputs("Finished waiting for cluster response.\r\n", session().out);
    if (rc == -1) return -1;
    return session().clusterStatus != 0 ? -1 : 0;
}

int sendCommand(const ujoChip_clusterRequest_t &request, const char *confirmation) {
    return clusterStep(request, ujoChip_clusterSendCommand, "ujoChip_clusterSendCommand", false, confirmation);
}

int readAttribute(const ujoChip_clusterRequest_t &request) {
    return clusterStep(request, ujoChip_clusterReadAttribute, "ujoChip_clusterReadAttribute", true);
}

int writeAttribute(const ujoChip_clusterRequest_t &request) {
    return clusterStep(request, ujoChip_clusterWriteAttribute, "ujoChip_clusterWriteAttribute", true);
}

}  // namespace mattertest
