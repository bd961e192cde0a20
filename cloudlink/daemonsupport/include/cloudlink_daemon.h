// Stop signals of the cloud link daemons: SIGTERM and SIGINT are blocked
// before any thread starts (every thread inherits the mask), so only the
// main thread's wait sees them and the daemon can leave in order.
#ifndef CLOUDLINK_DAEMON_H
#define CLOUDLINK_DAEMON_H

#include "ujo_log.h"

#include <pthread.h>
#include <signal.h>

namespace cloudlink_daemon {

inline sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

// Call first thing in main. False (logged) when the mask cannot be set.
inline bool blockStopSignals(const char *tag) {
    sigset_t set = stopSignals();
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0) return true;
    ujoLog_log(0, UJO_LOG_ERROR, tag, "cannot block the stop signals");
    return false;
}

// Waits for a stop signal, logs it and returns it.
inline int waitForStopSignal(const char *tag) {
    sigset_t set = stopSignals();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    ujoLog_log(0, UJO_LOG_INFO, tag, "stopping on signal %d", sig);
    return sig;
}

}  // namespace cloudlink_daemon

#endif
