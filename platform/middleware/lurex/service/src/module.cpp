// lurexd's dispatcher module: every analysis, action and call runs on its
// one dispatcher thread, in posting order.
#include <mbedtls/md5.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "lurex.h"
#include "ujo_log.h"
#include "ujohal_device_info.h"

namespace {

constexpr const char *kTag = "lurexd";
constexpr int kInvalid = -11;
constexpr int kNotReady = -25;
constexpr uint32_t kMsPerSecond = 1000;

// Message payloads: the dispatcher copies them, so each request carries its
// own context and callback by value.
struct AnalyzeMessage {
    lurexAnalysisContext_t context;
    lurexResource_t mask;
    uint8_t proactive;
};

struct CallMessage {
    lurexCall_t function;
    uintptr_t argument;
};

struct ActionMessage {
    uint32_t action;
    uintptr_t userData;
    lurexActionStatus_t callback;
};

constexpr int kNoIdentity = -10008;
constexpr size_t kSerialRoom = 32;
constexpr double kRandRange = 2147483648.0;

struct Module {
    std::atomic<ujoDispatcher_module_t> handle{nullptr};
    std::atomic<lurexActionExecutor_t> executor{nullptr};
    std::atomic<lurexStartHook_t> startHook{nullptr};
    std::atomic<ujoDispatcher_t> dispatcher{nullptr};
    std::atomic<std::thread::id> thread{};  // the dispatcher's, once started
    const lurexAnalyzer_t *table = nullptr;
    size_t count = 0;
    // The periodic analysis (dispatcher thread and start-up).
    std::mutex periodicMutex;
    lurexAnalysisContext_t periodicContext = {};
    ujoDispatcher_work_t periodicWork = nullptr;
    bool periodicScheduled = false;
};

Module &module() {
    static Module *m = new Module;
    return *m;
}

int handle(uint32_t event, void *data, uint32_t length) {
    if (!data) return kInvalid;
    switch (event) {
    case LUREX_MSG_ACTION: {
        if (length != sizeof(ActionMessage)) return kInvalid;
        ActionMessage m;
        std::memcpy(&m, data, sizeof(m));
        ujo_log(0, UJO_LOG_DEBUG, kTag, "Received action %d", int(m.action));
        lurexActionExecutor_t executor = module().executor.load();
        return executor ? executor(m.action, m.callback, m.userData) : kNotReady;
    }
    case LUREX_MSG_CALL: {
        if (length != sizeof(CallMessage)) return kInvalid;
        CallMessage m;
        std::memcpy(&m, data, sizeof(m));
        m.function(m.argument);
        return 0;
    }
    case LUREX_MSG_ANALYZE: {
        if (length != sizeof(AnalyzeMessage)) return kInvalid;
        AnalyzeMessage m;
        std::memcpy(&m, data, sizeof(m));
        return lurexRegistry_run(&m.context, m.mask, m.proactive);
    }
    default: ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Invalid event ID", "module.cpp", __LINE__); return kInvalid;
    }
}

int moduleHandler(ujoDispatcher_module_t, uint32_t event, void *data, uint32_t length) {
    const int rc = handle(event, data, length);
    if (rc != 0)
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Error %d in a LUREX message dispatch for event %d", "module.cpp",
                __LINE__, rc, int(event));
    return 0;
}

int moduleStart(ujoDispatcher_t dispatcher, ujoDispatcher_module_t self, void *) {
    reportCount("LurexModuleStart", 1);
    if (!dispatcher) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: %s (%d)", "module.cpp", __LINE__, "Error initializing lurex lib", kInvalid);
        return kInvalid;
    }
    ujo_log(0, UJO_LOG_INFO, kTag, "LUREX started");
    Module &m = module();
    m.thread = std::this_thread::get_id();
    // Work the start posts (the periodic analysis) needs the handle, which
    // registration has not handed back yet.
    if (self) m.handle = self;
    int rc = lurexRegistry_init(m.table, m.count);
    if (rc != 0) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: %s (%d)", "module.cpp", __LINE__, "Error initiializing analyzers", rc);
        return rc;
    }
    const lurexStartHook_t hook = m.startHook.load();
    if (hook && (rc = hook()) != 0) return rc;
    return 0;
}

int post(uint32_t event, const void *data, uint32_t length) {
    ujoDispatcher_module_t handle = module().handle.load();
    if (!handle) return kNotReady;
    return ujoDispatcher_post(handle, event, data, length);
}

// The registry's shutdown as a call on the dispatcher thread, waited for.
struct Stop {
    std::mutex mutex;
    std::condition_variable done;
    bool stopped = false;
};

void stopCall(uintptr_t argument) {
    lurexRegistry_deinit();
    auto *stop = reinterpret_cast<Stop *>(argument);
    std::lock_guard<std::mutex> lock(stop->mutex);
    stop->stopped = true;
    stop->done.notify_all();
}

// The analyzers stop between the dispatcher's messages, so no poll, event
// call or run of theirs is in progress meanwhile; from the dispatcher thread
// itself, or without a started module, at once.
void stopAnalyzers(ujoDispatcher_module_t handle, std::thread::id dispatcherThread) {
    if (!handle || dispatcherThread == std::thread::id() || dispatcherThread == std::this_thread::get_id()) {
        lurexRegistry_deinit();
        return;
    }
    Stop stop;
    const CallMessage m = {stopCall, reinterpret_cast<uintptr_t>(&stop)};
    if (ujoDispatcher_post(handle, LUREX_MSG_CALL, &m, sizeof(m)) != 0) {
        lurexRegistry_deinit();
        return;
    }
    std::unique_lock<std::mutex> lock(stop.mutex);
    stop.done.wait(lock, [&] { return stop.stopped; });
}

}  // namespace

extern "C" int lurexModule_register(ujoDispatcher_t dispatcher, const lurexAnalyzer_t *table, size_t count) {
    Module &m = module();
    m.table = table;
    m.count = count;
    m.dispatcher = dispatcher;
    ujoDispatcher_moduleDesc_t descriptor;
    std::memset(&descriptor, 0, sizeof(descriptor));
    std::strncpy(descriptor.name, "lurex", sizeof(descriptor.name) - 1);
    descriptor.handler = moduleHandler;
    descriptor.start = moduleStart;
    ujoDispatcher_module_t handle = nullptr;
    const int rc = ujoDispatcher_registerModule(dispatcher, &descriptor, &handle);
    if (rc == 0) m.handle = handle;
    return rc;
}

extern "C" int lurexModule_deregister(void) {
    Module &m = module();
    ujoDispatcher_module_t handle = m.handle.exchange(nullptr);
    const std::thread::id dispatcherThread = m.thread.exchange(std::thread::id());
    {
        std::lock_guard<std::mutex> lock(m.periodicMutex);
        if (m.periodicWork) ujoDispatcher_cancel(m.periodicWork);
        m.periodicWork = nullptr;
        m.periodicScheduled = false;
    }
    reportCount("LurexModuleStop", 1);
    stopAnalyzers(handle, dispatcherThread);
    return handle ? ujoDispatcher_deregisterModule(handle) : kNotReady;
}

extern "C" void lurexModule_setActionExecutor(lurexActionExecutor_t executor) { module().executor = executor; }

extern "C" void lurexModule_setStartHook(lurexStartHook_t hook) { module().startHook = hook; }

extern "C" int lurexAnalyze(lurexResource_t mask, lurexResultsCallback_t callback, uintptr_t userData) {
    if (!callback) return kInvalid;
    if (mask == 0) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "Empty resources (%d)", kInvalid);
        return kInvalid;
    }
    AnalyzeMessage m;
    std::memset(&m, 0, sizeof(m));
    m.context = {userData, callback};
    m.mask = mask;
    m.proactive = 0;
    return post(LUREX_MSG_ANALYZE, &m, sizeof(m));
}

extern "C" int lurexAction(uint32_t action, lurexActionStatus_t callback, uintptr_t userData) {
    if (!callback) return kInvalid;
    ujo_log(0, UJO_LOG_INFO, kTag, "Received action request: %d", int(action));
    ActionMessage m = {action, userData, callback};
    return post(LUREX_MSG_ACTION, &m, sizeof(m));
}

extern "C" int lurexPostCall(lurexCall_t function, uintptr_t argument) {
    if (!function) return kInvalid;
    CallMessage m = {function, argument};
    return post(LUREX_MSG_CALL, &m, sizeof(m));
}

extern "C" int lurexSchedulePoll(ujoDispatcher_work_t *work, uint32_t initialDelaySeconds, uint32_t periodSeconds,
                                 lurexCall_t function) {
    ujoDispatcher_module_t handle = module().handle.load();
    if (!work || !function) return kInvalid;
    if (!handle) return kNotReady;
    CallMessage m = {function, 0};
    int rc = ujoDispatcher_createWork(work, handle, LUREX_MSG_CALL, &m, sizeof(m));
    if (rc != 0) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "Error creating periodic dispatcher work (%d)", rc);
        return rc;
    }
    rc = ujoDispatcher_setPeriod(*work, initialDelaySeconds * kMsPerSecond, periodSeconds * kMsPerSecond);
    if (rc != 0) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "Error setting period (%d)", rc);
        ujoDispatcher_cancel(*work);
        *work = nullptr;
        return rc;
    }
    return ujoDispatcher_postEx(module().dispatcher.load(), *work);
}

extern "C" int lurexPeriodicDelayMs(const char *serial, int64_t nowSeconds, uint32_t periodSeconds, uint32_t *delayMs) {
    if (!serial || !delayMs) return kInvalid;
    unsigned char digest[16];
    if (mbedtls_md5_ret(reinterpret_cast<const unsigned char *>(serial), std::strlen(serial), digest) != 0) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "Failed to hash DSN (%d)", -1);
        return -1;
    }
    auto word = [&](int i) {
        return uint32_t(digest[i * 4]) | uint32_t(digest[i * 4 + 1]) << 8 | uint32_t(digest[i * 4 + 2]) << 16 |
               uint32_t(digest[i * 4 + 3]) << 24;
    };
    // Devices spread their daily run over the whole period.
    std::srand(unsigned(uint32_t(nowSeconds) ^ word(0) ^ word(2)));
    *delayMs = uint32_t(double(periodSeconds) * 1000.0 * double(std::rand()) / kRandRange);
    return 0;
}

extern "C" int lurexSchedulePeriodicAnalysis(uintptr_t userData, uint32_t periodSeconds, lurexResultsCallback_t callback,
                                             lurexResource_t mask) {
    Module &m = module();
    if (!callback) return kInvalid;
    if (mask == 0) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "Empty resources (%d)", kInvalid);
        return kInvalid;
    }
    ujoDispatcher_module_t handle = m.handle.load();
    if (!handle) return kNotReady;
    std::lock_guard<std::mutex> lock(m.periodicMutex);
    m.periodicContext = {userData, callback};
    AnalyzeMessage message;
    std::memset(&message, 0, sizeof(message));
    message.context = m.periodicContext;
    message.mask = mask;
    message.proactive = 1;
    if (m.periodicScheduled) {
        ujo_log(0, UJO_LOG_DEBUG, kTag, "Rescheduling periodic analysis. New period = %u seconds", periodSeconds);
        const int rc = ujoDispatcher_cancel(m.periodicWork);
        m.periodicWork = nullptr;
        m.periodicScheduled = false;
        if (rc != 0) {
            ujo_log(0, UJO_LOG_ERROR, kTag, "Error cancelling periodic work (%d)", rc);
            return rc;
        }
    }
    int rc = ujoDispatcher_createWork(&m.periodicWork, handle, LUREX_MSG_ANALYZE, &message, sizeof(message));
    if (rc != 0) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "Error creating periodic dispatcher work (%d)", rc);
        return rc;
    }
    char serial[kSerialRoom + 1] = {};
    uint32_t delay = 0;
    if (ujoDeviceInfoDsHal_getEntry(UJOHAL_DEVICE_INFO_SERIAL_NUMBER, serial, kSerialRoom) < 1) {
        rc = kNoIdentity;
    } else {
        rc = lurexPeriodicDelayMs(serial, int64_t(time(nullptr)), periodSeconds, &delay);
    }
    if (rc != 0) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "Failed to get periodic delay (%d)", rc);
        ujoDispatcher_cancel(m.periodicWork);
        m.periodicWork = nullptr;
        return rc;
    }
    ujo_log(0, UJO_LOG_DEBUG, kTag, "Adding a random jitter delay of %u milliseconds before periodic analysis", delay);
    if ((rc = ujoDispatcher_setPeriod(m.periodicWork, delay, periodSeconds * kMsPerSecond)) != 0) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "Error setting period (%d)", rc);
        ujoDispatcher_cancel(m.periodicWork);
        m.periodicWork = nullptr;
        return rc;
    }
    if ((rc = ujoDispatcher_postEx(m.dispatcher.load(), m.periodicWork)) != 0) return rc;
    m.periodicScheduled = true;
    return 0;
}

extern "C" int lurexCancelWork(ujoDispatcher_work_t work) { return work ? ujoDispatcher_cancel(work) : kInvalid; }
