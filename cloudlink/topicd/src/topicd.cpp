// topicd: the cloud messaging daemon. Holds the device's registration
// context and the cloud link's client context while it runs; stops cleanly
// on SIGTERM or SIGINT.
#include "acm.h"
#include "ujo_log.h"
#include "ujo_qzp.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace {
const char *const TAG = "topicd";
}

int main() {
    // Every thread started from here on inherits the blocked signals, so
    // only sigwait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    if (pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr) != 0) {
        ujoLog_log(0, UJO_LOG_ERROR, TAG, "cannot block the stop signals");
        return 1;
    }

    ujoQzp_handle_t handle = 0;
    int rc = ujoQzp_init(nullptr, &handle);
    if (rc != 0) {
        ujoLog_log(0, UJO_LOG_ERROR, TAG, "registration context failed (%d)", rc);
        return 1;
    }
    lws_context *context = nullptr;
    if (acm_init() != 0 || (rc = acmHttpClient_get_context(&context)) != 0) {
        ujoLog_log(0, UJO_LOG_ERROR, TAG, "cloud link client context failed (%d)", rc);
        ujoQzp_deinit(&handle);
        return 1;
    }
    int32_t state = 0;
    if (ujoQzp_getRegistrationState(&state) == 0)
        ujoLog_log(0, UJO_LOG_INFO, TAG, "started, registration state %d", state);

    printf("ready\n");
    fflush(stdout);

    int sig = 0;
    while (sigwait(&stopSignals, &sig) != 0) {
    }
    ujoLog_log(0, UJO_LOG_INFO, TAG, "stopping on signal %d", sig);
    rc = ujoQzp_deinit(&handle);
    if (rc != 0) ujoLog_log(0, UJO_LOG_WARNING, TAG, "registration context release failed (%d)", rc);
    return 0;
}
