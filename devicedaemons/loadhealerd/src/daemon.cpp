/*
 * Runs the daemon from start to exit: it loads the settings, creates three samplers, polls them
 * about once a second and, when one reports a critical condition, hands that condition to an
 * IdleDetector. SIGTERM is read from a descriptor that both the polling loop and the detector
 * watch, so it can end either stage. The settings must be loaded before the samplers are built,
 * and they must outlive them because the samplers keep a pointer to them. Failures after the
 * settings are loaded are logged and the daemon still returns 0.
 */
#include "loadhealerd/daemon.h"

#include <signal.h>
#include <sys/select.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <thread>

#include "loadhealerd/device_upl_monitor.h"
#include "loadhealerd/idle_detector.h"
#include "loadhealerd/log.h"
#include "loadhealerd/metric_config.h"
#include "loadhealerd/process_memory_sampler.h"
#include "loadhealerd/system_memory_sampler.h"

namespace loadhealerd {
namespace {

constexpr const char *kClass = "LoadHealerD";
constexpr int kConfigFailedExit = -1;

void writeCrashReport(const std::vector<Sampler *> &samplers) {
    const char *f = "startMonitoring";
    const time_t now = time(nullptr);
    char text[64] = {0};
    // ctime_r needs room for at least 26 bytes, and its text ends in a newline.
    ctime_r(&now, text);
    LH_LOG(UJO_LOG_ERROR, kClass, f, "------Loadhealerd Crash Report------");
    LH_LOG(UJO_LOG_ERROR, kClass, f, "Date & Time: %s", text);
    // Every running sampler reports, not just the one that found the condition.
    for (Sampler *sampler : samplers) sampler->dumpReport();
}

// Samplers whose init failed are left out, in order.
std::vector<Sampler *> initialise(const std::vector<Sampler *> &all) {
    std::vector<Sampler *> running;
    for (Sampler *sampler : all) {
        // A false result is not necessarily an error: DeviceUplMonitor returns false when it is
        // disabled in the settings, and the daemon goes on with the rest.
        if (sampler->init()) running.push_back(sampler);
    }
    return running;
}

// The descriptor SIGTERM is read from, or -1 (logged).
int blockTerm() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
        LH_LOG(UJO_LOG_ERROR, kClass, "main", "Error: Failed to block signal");
        return -1;
    }
    // The signal has to be blocked first. Otherwise its default action would end the process
    // instead of leaving it pending for this descriptor.
    const int fd = signalfd(-1, &set, 0);
    if (fd < 0) LH_LOG(UJO_LOG_ERROR, kClass, "main", "Error: failed to associate signal with fd");
    return fd;
}

// Accepts -1, so it can be used even when blockTerm failed.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

// True means that result holds a condition. False means that a signal arrived or select failed,
// and result is left as the caller set it.
bool startMonitoring(int signalFd, const std::vector<Sampler *> &samplers, CriticalCondition &result) {
    const char *f = "startMonitoring";
    for (uint64_t tick = 0;; ++tick) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(signalFd, &readable);
        // Linux select overwrites both the timeout and the descriptor set, so they are rebuilt on
        // each pass. The one-second timeout is also what paces the ticks.
        struct timeval timeout = {1, 0};
        const int ready = select(signalFd + 1, &readable, nullptr, nullptr, &timeout);
        if (ready < 0) {
            if (errno == ENOMEM) throw std::runtime_error("Memory allocation error");
            return false;
        }
        // Readiness ends the loop even if the read comes up short; the read just supplies the
        // number for the log.
        if (ready > 0) {
            struct signalfd_siginfo info {};
            if (read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                LH_LOG(UJO_LOG_INFO, kClass, f, "Received signal %d", static_cast<int>(info.ssi_signo));
            }
            return false;
        }
        for (Sampler *sampler : samplers) {
            // The vector order decides ties: if process memory and latency are both critical on
            // one tick, the process memory sampler is asked first and its condition is returned.
            if (!sampler->sample(tick, false) || sampler->condition() == NONE) continue;
            result = sampler->condition();
            writeCrashReport(samplers);
            return true;
        }
    }
}

int runLoadHealerD() {
    const char *f = "main";
    LH_LOG(UJO_LOG_INFO, kClass, f, "Starting Performance Recovery Daemon");
    LH_LOG(UJO_LOG_INFO, kClass, f, "Setting up Config Variables");
    LoadHealerD config;
    if (!config.parseJSONConfig()) return kConfigFailedExit;
    // Unlike the main settings, a missing metric configuration is tolerated, since recovery can do
    // without metrics.
    if (!MetricConfig::getInstance().loadConfig(kMetricConfigPath)) {
        LH_LOG(UJO_LOG_WARNING, kClass, f, "WARN: Failed to load metric config file");
    }
    std::unique_ptr<ProcessMemorySampler> processSampler;
    std::unique_ptr<SystemMemorySampler> systemSampler;
    std::unique_ptr<DeviceUplMonitor> uplMonitor;
    CriticalCondition result = NONE;
    int signalFd = -1;
    try {
        LH_LOG(UJO_LOG_INFO, kClass, f, "Creating Process Memory sampler");
        processSampler = std::make_unique<ProcessMemorySampler>(&config);
        LH_LOG(UJO_LOG_INFO, kClass, f, "Creating System Memory sampler");
        systemSampler = std::make_unique<SystemMemorySampler>(&config);
        LH_LOG(UJO_LOG_INFO, kClass, f, "Creating Device Upl Monitor Event handler");
        uplMonitor = std::make_unique<DeviceUplMonitor>(&config);
        // SIGTERM is blocked before any sampler starts a thread, so that every
        // thread inherits the mask and the signal can only arrive through the
        // descriptor, never as its default action on some other thread.
        signalFd = blockTerm();
        LH_LOG(UJO_LOG_INFO, kClass, f, "Initializing samplers...");
        const std::vector<Sampler *> samplers =
            initialise({processSampler.get(), systemSampler.get(), uplMonitor.get()});
        LH_LOG(UJO_LOG_INFO, kClass, f, "monitoring with %zu samplers", samplers.size());
        if (signalFd >= 0) {
            try {
                startMonitoring(signalFd, samplers, result);
            } catch (const std::exception &error) {
                LH_LOG(UJO_LOG_ERROR, kClass, f, "main failed, reason=runttimeFailed %s", error.what());
            }
        }
        // The samplers are stopped before the detector starts, so the latency subscription is gone
        // by the time the idle subscription is made.
        for (Sampler *sampler : samplers) sampler->deinit();
        if (result == NONE) {
            LH_LOG(UJO_LOG_ERROR, kClass, f, "Invalid Critical Condition");
        } else {
            IdleDetector detector(&config, signalFd);
            // The lambda captures locals by reference, which holds because the join keeps this
            // scope alive until execute returns.
            std::thread recovery([&] { detector.execute(result); });
            recovery.join();
        }
    } catch (const std::exception &error) {
        LH_LOG(UJO_LOG_ERROR, kClass, f, "main failed, reason=runttimeFailed %s", error.what());
    }
    // Destroying the monitor waits for its detached threads, which still read config, so this has
    // to happen while config exists.
    uplMonitor.reset();
    systemSampler.reset();
    processSampler.reset();
    // Closed last, because the detector polls this descriptor until it finishes.
    FdCloser closer{signalFd};
    LH_LOG(UJO_LOG_INFO, kClass, f, "Exiting");
    return 0;
}

}  // namespace loadhealerd
