/* shmd: the shared-memory service "kiln42.service.shm".
 * Serves until SIGTERM or SIGINT; exits 1 when it cannot listen (for
 * example because another instance serves already). */
#include "shm_service.h"

#include "ujo_log.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace {
// The read end [0] stops the host's run loop, the write end [1] belongs to the signal handler.
int g_stopPipe[2] = {-1, -1};

void onSignal(int) {
    // The handler can interrupt code that is about to read errno, and write may change it.
    int saved = errno;
    char b = 1;
    (void)!::write(g_stopPipe[1], &b, 1);
    errno = saved;
}
}  // namespace

int main() {
    // Created before the handlers are installed, because they write to it; non-blocking, so a full
    // pipe cannot stall a handler.
    if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    auto service = std::make_shared<shmd::ShmService>();
    binderlite::ServiceHost host(SharedMem::SHM_SERVICE_NAME, service);
    // The handler stored in the host must not keep the service alive.
    std::weak_ptr<shmd::ShmService> weak = service;
    host.setDisconnectHandler([weak](uint64_t connection) {
        if (auto s = weak.lock()) s->clientGone(connection);
    });
    int rc = host.listen();
    // A failure comes back as a negated errno value.
    if (rc != 0) {
        ujo_log(0, UJO_LOG_ERROR, "shmd", "cannot serve %s at %s: %s", SharedMem::SHM_SERVICE_NAME,
                binderlite::servicePath(SharedMem::SHM_SERVICE_NAME).c_str(), strerror(-rc));
        return 1;
    }
    ujo_log(0, UJO_LOG_INFO, "shmd", "serving %s", SharedMem::SHM_SERVICE_NAME);
    rc = host.run(g_stopPipe[0]);
    return rc == 0 ? 0 : 1;
}
