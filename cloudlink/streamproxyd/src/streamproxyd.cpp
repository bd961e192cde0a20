// streamproxyd: the secure-streams proxy daemon. Keeps the cloud link's
// client context and its event loop running; stops cleanly on SIGTERM or
// SIGINT.
#include "acm.h"
#include "cloudlink_daemon.h"
#include "ujo_log.h"

#include <cstdio>

namespace {
const char *const TAG = "streamproxyd";
}

int main() {
    if (!cloudlink_daemon::blockStopSignals(TAG)) return 1;
    lws_context *context = nullptr;
    int rc = 0;
    if (acm_init() != 0 || (rc = acmHttpClient_get_context(&context)) != 0) {
        ujoLog_log(0, UJO_LOG_ERROR, TAG, "client context failed (%d)", rc);
        return 1;
    }
    ujoLog_log(0, UJO_LOG_INFO, TAG, "started");
    printf("ready\n");
    fflush(stdout);

    cloudlink_daemon::waitForStopSignal(TAG);
    return 0;
}
