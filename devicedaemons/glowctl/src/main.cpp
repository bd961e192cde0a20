// glowctl's process entry: the controller runs until SIGTERM or SIGINT; a
// shutdown that takes longer than its grace period (10 seconds unless set)
// is cut short with status 1.
// Signal handlers only record, ignore further signals and wake the main
// thread through a pipe; the main thread logs and arms the shutdown timer.
#include <android/log.h>
#include <cutils/properties.h>
#include <vantorutil/PowerResource.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "Controller.h"
#include "ShutdownGrace.h"

namespace {

constexpr const char* kTag = "Glowd/main";
constexpr const char* kFirstLaunchProperty = "firsttime.glowctl.launch";
constexpr const char* kPowerResourceName = "GlowCtl";
constexpr int kPowerResourceType = 1;
constexpr auto kPowerInitLimit = std::chrono::seconds(5);
constexpr auto kPowerInitRetry = std::chrono::milliseconds(100);

volatile sig_atomic_t g_running = 1;
volatile sig_atomic_t g_controllerExists = 0;
volatile sig_atomic_t g_timerArmed = 0;
volatile sig_atomic_t g_pendingSignal = 0;
int g_wakePipe[2] = {-1, -1};

std::unique_ptr<corvane::Controller> g_controller;

// True on the first start since boot; every later start sees "0".
bool firstLaunchFlag() {
    const bool first = property_get_bool(kFirstLaunchProperty, true) != 0;
    property_set(kFirstLaunchProperty, "0");
    return first;
}

void onTerminateSignal(int signal) {
    const int saved = errno;
    g_pendingSignal = signal;
    if (g_controllerExists) {
        g_running = 0;
        ::signal(signal, SIG_IGN);
    }
    (void)!::write(g_wakePipe[1], "s", 1);
    errno = saved;
}

void onShutdownTimer(int signal) {
    if (!g_timerArmed) return;
    __android_log_print(ANDROID_LOG_INFO, kTag, "GlowCtl - received forced shutdown signal %d (%s), forcing exit",
                        signal, strsignal(signal));
    g_timerArmed = 0;
    _exit(1);
}

void installHandlers() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    // Other threads' blocking calls go on after a signal.
    action.sa_flags = SA_RESTART;
    action.sa_handler = onTerminateSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    action.sa_handler = onShutdownTimer;
    sigaction(SIGALRM, &action, nullptr);
}

void logPendingSignal() {
    const int signal = g_pendingSignal;
    if (signal == 0) return;
    g_pendingSignal = 0;
    __android_log_print(ANDROID_LOG_INFO, kTag, "GlowCtl - received signal %d (%s) ", signal, strsignal(signal));
}

void initPowerResource() {
    using corvane::util::PowerResourceGuard;
    const auto start = std::chrono::steady_clock::now();
    bool ok = PowerResourceGuard::init(kPowerResourceName, kPowerResourceType);
    while (!ok && std::chrono::steady_clock::now() - start < kPowerInitLimit) {
        __android_log_print(ANDROID_LOG_INFO, kTag, "Waiting for PowerResourceGuard initialize to happen sucessfully");
        std::this_thread::sleep_for(kPowerInitRetry);
        ok = PowerResourceGuard::init(kPowerResourceName, kPowerResourceType);
    }
    if (ok) {
        __android_log_print(ANDROID_LOG_INFO, kTag, "PowerResource initialised successfully");
    } else {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "PowerResource not initialised successfully");
    }
}

void armShutdownTimer() {
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    const int seconds = corvane::shutdownGraceSeconds();
    timer_t timer;
    if (timer_create(CLOCK_REALTIME, &event, &timer) != 0) return;
    g_timerArmed = 1;
    itimerspec expiry{};
    expiry.it_value.tv_sec = seconds;
    timer_settime(timer, 0, &expiry, nullptr);
    __android_log_print(ANDROID_LOG_INFO, kTag, "GlowCtl - shutdown timer set for %s second(s)",
                        std::to_string(seconds).c_str());
}

void waitForSignal() {
    pollfd wake{g_wakePipe[0], POLLIN, 0};
    while (::poll(&wake, 1, -1) < 0 && errno == EINTR) {
    }
    char drained[16];
    while (::read(g_wakePipe[0], drained, sizeof drained) > 0) {
    }
}

int runGlowCtl(bool firstLaunch) {
    g_running = 1;
    if (::pipe2(g_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    installHandlers();
    initPowerResource();
    const auto power = corvane::util::PowerResourceGuard::getInstance(true);
    __android_log_print(ANDROID_LOG_INFO, kTag, "start");
    g_controller = std::make_unique<corvane::Controller>(firstLaunch);
    g_controllerExists = 1;
    __android_log_print(ANDROID_LOG_INFO, kTag, "Created glowCtl");
    logPendingSignal();
    while (g_running) {
        power->release();
        waitForSignal();
        logPendingSignal();
        if (!g_running) break;
        power->acquire();
    }
    armShutdownTimer();
    g_controller.reset();
    g_controllerExists = 0;
    g_timerArmed = 0;
    __android_log_print(ANDROID_LOG_INFO, kTag, "Returning EXIT_SUCCESS");
    return 0;
}

}  // namespace

int main() { return runGlowCtl(firstLaunchFlag()); }
