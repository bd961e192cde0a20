// The daemon's start-up, monitoring loop and recovery decision.
#ifndef LOADHEALERD_DAEMON_H
#define LOADHEALERD_DAEMON_H

#include <vector>

#include "loadhealerd/sampler.h"

namespace loadhealerd {

// Lets every sampler look at the system once per second until one of them
// is critical (true, `result` set, crash report written) or SIGTERM arrives
// on `signalFd` (false).
bool startMonitoring(int signalFd, const std::vector<Sampler *> &samplers, CriticalCondition &result);

// The whole daemon; the process's exit status.
int runLoadHealerD();

}  // namespace loadhealerd

#endif
