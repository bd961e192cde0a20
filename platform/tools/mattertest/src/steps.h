// Blocking steps over the asynchronous client: the three wait rules, and
// the cluster operations built on them. Waits run on the osal clock.
#ifndef MATTERTEST_STEPS_H
#define MATTERTEST_STEPS_H

#include "session.h"

#include <cstdint>

namespace mattertest {

constexpr uint32_t kStepWaitSeconds = 30;
// A response of a stale session: drop it and ask once more.
constexpr int kStaleSession = -38;

// 0 when the signal came and the last status is `expected`, -1 when it is
// another, -2 ("Timeout." printed) at the deadline.
int waitStatus(Signal signal, int expected, uint32_t seconds);
// 0 for a cluster response status of 0, -38 for 2, -1 for others; time-out as above.
int waitResponse(Signal signal, uint32_t seconds);
// Waits for a failing report or the deadline: -1 when the response status
// is not 0, else 0.
int waitReport(Signal signal, uint32_t seconds);

// `confirmation` replaces the usual confirmation line (a format of the id).
int sendCommand(const ujoChip_clusterRequest_t &request, const char *confirmation = nullptr);
int readAttribute(const ujoChip_clusterRequest_t &request);
int writeAttribute(const ujoChip_clusterRequest_t &request);

}  // namespace mattertest

#endif
