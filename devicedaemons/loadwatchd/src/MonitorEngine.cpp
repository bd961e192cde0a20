/*
 * Wakes at a fixed interval to run the polled monitors in turn, and passes memory-pressure events
 * to a monitor of their own. The loop's wait doubles as the signal check: a timeout is a tick, and
 * a readable descriptor ends the loop. The current engine and the tick count are file-wide
 * atomics, because the event callback gets no context pointer and its work runs on threads apart
 * from the loop. Monitors and the signal descriptor must be set before the loop starts, since an
 * event can look up a monitor as soon as the subscription exists.
 */
#include "MonitorEngine.h"

#include <android/log.h>
#include <errno.h>
#include <sys/select.h>
#include <sys/signalfd.h>
#include <ujo_eventmgr.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "StatUtil.h"

namespace loadwatchd {
namespace {

const char kTag[] = "loadwatchd:MonitorEngine";
const char kVmPressureMonitor[] = "VmPressureMonitor";

std::atomic<MonitorEngine *> g_engine{nullptr};
std::atomic<uint64_t> g_currentTick{0};
// Null means there is no subscription to undo, which is what shutdown() tests.
ujoEventMgr_subscriberHandle_t g_subscriber = nullptr;

// Waits up to `seconds` for the signal descriptor; the result of select.
int waitForSignal(int fd, long seconds) {
    // Set and timeout are built anew for every call, because select overwrites the set and, on
    // Linux, the timeout too. The descriptor must lie between 0 and FD_SETSIZE - 1.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    struct timeval timeout = {seconds, 0};
    return select(fd + 1, &set, nullptr, nullptr, &timeout);
}

}  // namespace

MonitorEngine::MonitorEngine() : signalWait_(waitForSignal) {
    monitorsByName_.max_load_factor(1.0f);
    g_currentTick = 0;
    g_engine = this;
}

MonitorEngine::~MonitorEngine() {
    // Clears the pointer only while it still names this engine, so a newer engine built before
    // this one is destroyed stays reachable.
    MonitorEngine *self = this;
    g_engine.compare_exchange_strong(self, nullptr);
}

MonitorEngine *MonitorEngine::instance() { return g_engine.load(); }

uint64_t MonitorEngine::currentTick() { return g_currentTick.load(); }

// The key is taken from the settings now, so the name must be set beforehand. A second monitor of
// the same name replaces the first in lookups, yet both stay in the list that the ticks run
// through. The engine does not delete them.
void MonitorEngine::addMonitor(Monitor *monitor) {
    monitors_.push_back(monitor);
    monitorsByName_[monitor->settings.name] = monitor;
}

Monitor *MonitorEngine::getMonitor(const std::string &name) const {
    auto byName = monitorsByName_;
    auto it = byName.find(name);
    if (it != byName.end()) return it->second;
    __android_log_print(ANDROID_LOG_ERROR, kTag, "Did not find the monitor requested: %s", name.c_str());
    return nullptr;
}

bool MonitorEngine::loadwatchdEventListenerInit() {
    static const char kFunction[] = "bool loadwatchd::MonitorEngine::loadwatchdEventListenerInit()";
    ujoEventMgr_subscriberParams_t params{};
    params.kind = UJO_EVENTMGR_CALLBACK_KIND;
    params.callback = perfhalEventCallback;
    params.userData = nullptr;
    int rc = ujoEventMgr_registerSubscriber(kPerfHalModule, &params, &g_subscriber);
    if (rc != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag,
                            "%s: ujoEventMgr_registerSubscriber from perfhal module failed- error code %d\n",
                            kFunction, rc);
        return false;
    }
    rc = ujoEventMgr_subscribe(&g_subscriber, kPerfHalGroup, kVmPressureEvent);
    if (rc != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: ujoEventMgr_subscribe for perfhal events failed- error code %d\n",
                            kFunction, rc);
        // Undoes the registration, so that a failed start leaves a null handle and nothing for
        // shutdown() to do.
        ujoEventMgr_deregisterSubscriber(&g_subscriber);
        g_subscriber = nullptr;
        return false;
    }
    __android_log_print(ANDROID_LOG_INFO, kTag, "Subscribed to PERFHAL_EVENT_VM_STATE_PRESSURE events from PerfHal");
    return true;
}

// The monitors of one pass see the same tick, as the count rises only after the last of them; the
// first pass has tick 0. A failing monitor is logged and the rest still run. The wait starts after
// the pass, so a tick lasts the interval plus the run time.
void MonitorEngine::runMonitors() {
    for (Monitor *monitor : monitors_) {
        if (monitor->settings.eventDriven) continue;
        if (!monitor->run(g_currentTick.load(), false))
            __android_log_print(ANDROID_LOG_ERROR, kTag, "Error while running %s", monitor->settings.name.c_str());
    }
    ++g_currentTick;
}

void MonitorEngine::run() {
    long uptime = StatUtil::getUpTime();
    __android_log_print(ANDROID_LOG_INFO, kTag, "Current Uptime=%ld", uptime);
    // 0 is how getUpTime reports failure, so the loop is not entered and no subscription is made.
    if (uptime == 0) {
        __android_log_print(ANDROID_LOG_INFO, kTag, "getUpTime failed to get uptime %ld\n", uptime);
        return;
    }
    // An uptime of 150 leaves 30 seconds to wait; from 180 on there is no delay.
    long delay = uptime < kStartDelayUptime ? kStartDelayUptime - uptime : 0;
    if (delay > 0) __android_log_print(ANDROID_LOG_INFO, kTag, "Need to wait for wait time=%ld", delay);
    // Without the subscription the polled monitors still work, so the loop goes on.
    if (!loadwatchdEventListenerInit())
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Could not init event listener");
    // The result is not needed: a signal that cuts the delay short is still unread, so the first
    // wait of the loop returns at once and ends it before a tick is run.
    if (delay > 0) signalWait_(signalFd_, delay);
    for (;;) {
        int rc = signalWait_(signalFd_, tickIntervalSeconds_);
        if (rc == 0) {
            runMonitors();
            continue;
        }
        if (rc == 1) {
            struct signalfd_siginfo info;
            if (read(signalFd_, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info)))
                __android_log_print(ANDROID_LOG_INFO, kTag, "Received signal %d", static_cast<int>(info.ssi_signo));
            break;
        }
        if (errno == ENOMEM) throw std::runtime_error("Memory allocation error");
        break;
    }
    shutdown();
}

void MonitorEngine::shutdown() {
    if (!g_subscriber) return;
    // Unsubscribing needs the handle, so it comes before the deregistration.
    ujoEventMgr_unsubscribe(&g_subscriber, kPerfHalGroup, kVmPressureEvent);
    ujoEventMgr_deregisterSubscriber(&g_subscriber);
    g_subscriber = nullptr;
}

void perfhalEventCallback(ujoEventMgr_eventParams_s *params, void *) {
    static const char kFunction[] = "void loadwatchd::perfhalEventCallback(ujoEventMgr_eventParams_t *, void *)";
    if (params->eventId != MonitorEngine::kVmPressureEvent) {
        __android_log_print(ANDROID_LOG_INFO, kTag, "%s ignored evt: type= %d", kFunction,
                            static_cast<int>(params->eventId));
        return;
    }
    uint8_t buffer[MonitorEngine::kEventBytes] = {};
    uint32_t length = params->length;
    if (length == 0 || length > MonitorEngine::kEventBytes)
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Received event data that is too big or 0 %d",
                            static_cast<int>(length));
    // An odd length is only logged above. The copy is bounded by the buffer, so 100 bytes are cut
    // to 64, and a shorter payload leaves zeros behind it.
    if (params->payload) memcpy(buffer, params->payload, std::min<size_t>(length, sizeof(buffer)));
    MonitorEngine *engine = MonitorEngine::instance();
    if (!engine) return;
    Monitor *monitor = engine->getMonitor(kVmPressureMonitor);
    if (!monitor) return;
    // The thread outlives this call and with it the stack buffer, so the bytes travel in a heap
    // block.
    auto *block = static_cast<uint8_t *>(malloc(MonitorEngine::kEventBytes));
    if (!block) return;
    memcpy(block, buffer, sizeof(buffer));
    // The work leaves the event manager's callback at once. The tick is read when the thread runs,
    // not when the event came, and the monitor must stay alive until onEvent returns.
    std::thread([monitor, block, length] { monitor->onEvent(block, length, MonitorEngine::currentTick()); })
        .detach();
}

}  // namespace loadwatchd
