// actcoordd: coordinates device activities between components by a policy.
#include <port/port_path.h>

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "DacActivityListener.h"
#include "DacEventDispatcher.h"
#include "DacLog.h"
#include "DacTaskManager.h"

namespace {

using namespace corvane::dac;

constexpr const char* kServiceName = "com.corvane.dac";
constexpr const char* kPolicyFolder = "/system/etc/";
constexpr const char* kPolicyFile = "dac_policy.json";

// The number is passed in by hand and ends up in the log text; the tests look for "main:84", for
// example.
int fail(int line, const char* what) {
    ujoLog_log(kLogId, UJO_LOG_ERROR, kLogTag, "%s:%d %s", "main", line, what);
    return EXIT_FAILURE;
}

// Waits for SIGTERM or SIGINT; other signals of the set are ignored.
void waitForTermination(const sigset_t& set) {
    for (;;) {
        int signal = 0;
        // A failing sigwait counts as a request to end, so the loop cannot spin on an error.
        if (sigwait(&set, &signal) != 0) return;
        if (signal == SIGTERM || signal == SIGINT) return;
    }
}

}  // namespace

int main() {
    ujoLog_log(kLogId, UJO_LOG_INFO, kLogTag, "DAC daemon is starting");
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGCHLD);
    // Has to come before anything that starts a thread, because new threads inherit the mask. In a
    // thread with SIGTERM unblocked, the default action would end the process without the shutdown
    // below.
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return fail(70, "Failed to block signal");

    std::shared_ptr<DacEventDispatcher> dispatcher = DacEventDispatcher::create(kServiceName);
    if (!dispatcher) return fail(77, "Failed to create DacEventDispatcher");
    auto manager = DacTaskManager::create(port::path(kPolicyFolder) + kPolicyFile, dispatcher);
    if (!manager) return fail(84, "Failed to create DacTaskManager");
    // The listener gets a plain pointer, so the manager has to outlive it; being declared earlier,
    // it is destroyed later.
    auto listener = DacActivityListener::create(kServiceName, manager.get());
    if (!listener) return fail(91, "Failed to create DacActivityListener");
    if (!listener->start()) return fail(95, "Failed to start DacActivityListener");

    std::thread signals([&set] { waitForTermination(set); });
    signals.join();

    manager->stop();
    listener->stop();
    // Stopped after the listener; the tests check that order in the log.
    dispatcher->stop();
    ujoLog_log(kLogId, UJO_LOG_INFO, kLogTag, "DAC daemon has stopped");
    return EXIT_SUCCESS;
}
