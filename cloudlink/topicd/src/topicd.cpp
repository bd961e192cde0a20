// topicd: the cloud messaging daemon. Holds the device's registration
// context and the cloud link's client context while it runs; stops cleanly
// on SIGTERM or SIGINT.
#include "acm.h"
#include "cloudlink_daemon.h"
#include "ujo_log.h"
#include "ujo_qzp.h"

#include <cstdio>

namespace {
const char *const TAG = "topicd";
}

int main() {
    // Before any thread starts, so that none of them takes the signals.
    if (!cloudlink_daemon::blockStopSignals(TAG)) return 1;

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

    cloudlink_daemon::waitForStopSignal(TAG);
    rc = ujoQzp_deinit(&handle);
    if (rc != 0) ujoLog_log(0, UJO_LOG_WARNING, TAG, "registration context release failed (%d)", rc);
    return 0;
}
