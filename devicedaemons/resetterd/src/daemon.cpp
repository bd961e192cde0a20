#include "resetterd/daemon.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <vantorutil/MipcWrapper.h>
#include <vantorutil/PowerResource.h>
#include <vantorutil/ScheduledConditionVariable.h>
#include <vantorutil/VipcWrapper.h>

#include "resetterd/handler.h"
#include "resetterd/log.h"
#include "resetterd/names.h"

namespace resetterd {
namespace {

constexpr const char *kSource = "main";
constexpr int kPowerResourceType = 1;
constexpr int kServerThreads = 10;
constexpr int kFailedExit = 1;

std::mutex gStopMutex;
corvane::util::ScheduledConditionVariable gStopCondition;
bool gStop = false;

// SIGTERM stays blocked in every thread; this one takes it synchronously,
// so logging and locking happen outside any signal context.
void waitForTerm(sigset_t set) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) return;
    FR_LOG(UJO_LOG_INFO, kSource, "sigTermHandler", "signal received %d", signal);
    {
        std::lock_guard<std::mutex> lock(gStopMutex);
        gStop = true;
    }
    gStopCondition.notify_all();
}

sigset_t termSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    return set;
}

// Blocked before any library starts a thread, so that every thread inherits
// the mask and SIGTERM never meets its default action on one of them.
bool blockTerm() {
    const sigset_t set = termSet();
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

void installTermHandling() {
    FR_LOG(UJO_LOG_INFO, kSource, "main", "registering signal handlers");
    // The thread only waits; the process may end while it does.
    std::thread(waitForTerm, termSet()).detach();
}

void waitForStop() {
    std::unique_lock<std::mutex> lock(gStopMutex);
    if (gStop) {
        FR_LOG(UJO_LOG_INFO, kSource, "main", "SIGTERM received before starting");
        return;
    }
    // The wait gives the process's power resource back until it ends.
    while (!gStop) gStopCondition.wait(lock);
}

}  // namespace

int runResetterD() {
    const char *f = "main";
    if (!blockTerm()) {
        FR_LOG(UJO_LOG_ERROR, kSource, f, "failed to block SIGTERM");
        return kFailedExit;
    }
    if (!corvane::util::PowerResourceGuard::init("FactoryReset", kPowerResourceType)) {
        FR_LOG(UJO_LOG_ERROR, kSource, f, "PowerResource Init failed in Factory-Reset");
    }
    auto guard = corvane::util::PowerResourceGuard::getInstance(true);
    installTermHandling();
    auto mipcWrapper = corvane::util::MipcWrapper::create(kOwnService);
    if (!mipcWrapper) {
        FR_LOG(UJO_LOG_ERROR, kSource, f, "failed to create mipcWrapper. exiting application");
        return kFailedExit;
    }
    auto vipcWrapper = corvane::util::VipcWrapper::getInstance(kOwnService);
    if (!vipcWrapper) {
        FR_LOG(UJO_LOG_ERROR, kSource, f, "Failed to create VIPCWrapper");
        return kFailedExit;
    }
    if (!vipcWrapper->initServer(kServerThreads)) {
        FR_LOG(UJO_LOG_WARNING, kSource, f, "VIPCWrapper - Failed to init server");
        return kFailedExit;
    }
    auto handler = FactoryResetHandler::create(mipcWrapper, vipcWrapper, FactoryResetHandler::Settings());
    if (!handler) {
        FR_LOG(UJO_LOG_ERROR, kSource, f, "factoryResetHandler create fail. exiting application");
        vipcWrapper->deInitServer();
        return kFailedExit;
    }
    FR_LOG(UJO_LOG_INFO, kSource, f, "factory reset handler ready");
    waitForStop();
    handler.reset();
    vipcWrapper->deInitServer();
    return 0;
}

}  // namespace resetterd
