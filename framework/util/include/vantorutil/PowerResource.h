/* Power resources of the platform power service, as the framework uses them.
 *
 * - PowerResourceWrapper: one named wake lock with acquire and release.
 * - PowerResourceGuard: the process's single shared wake lock, held per
 *   thread. Each thread that runs work holds a guard; executors release it
 *   while their thread sleeps so the device can suspend when every thread of
 *   every daemon waits.
 * - PowerServiceTimer: a one-shot timer that can wake the device, with an
 *   overlap acquisition that keeps the device awake from the expiry until the
 *   owner has handled it (by calling stopTimer). */
#ifndef VANTORUTIL_POWER_RESOURCE_H
#define VANTORUTIL_POWER_RESOURCE_H

#include "vantorutil_base_export.h"

#include <pwr_timer.h>
#include <pwrsvc.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace corvane {
namespace util {

// The platform's resource types; their meaning belongs to the power service.
using ujoPWR_resourceType_t = int;
// Index (0..3) of a 2-bit mode field in a resource flags word.
using resource_type_enum = unsigned int;

class VANTORUTIL_BASE_EXPORT PowerResourceWrapper {
public:
    virtual ~PowerResourceWrapper() = default;
    // Acquires until the matching release.
    virtual void acquirePowerResource() = 0;
    // Acquires for `duration` (0: until the matching release); durations
    // beyond the service's 31-bit range are capped.
    virtual void acquirePowerResource(std::chrono::milliseconds duration) = 0;
    virtual void releasePowerResource() = 0;
    virtual bool isPowerResourceAcquired() = 0;
    virtual bool getIsRefCounted() = 0;
    virtual uint64_t timeSinceLastResumeMS() = 0;
    virtual int64_t timeSinceLastPartialMS(unsigned* out, unsigned count) = 0;

    // All return an empty pointer when the service refuses the resource.
    static std::shared_ptr<PowerResourceWrapper> create(const std::string& name, ujoPWR_resourceType_t type);
    static std::shared_ptr<PowerResourceWrapper> createWithRefCount(const std::string& name,
                                                                    ujoPWR_resourceType_t type);
    static std::shared_ptr<PowerResourceWrapper> createWithResourceFlags(const std::string& name, uint32_t flags,
                                                                         bool refCounted);
    // Sets field `kind` of `flags` to `mode`: 0, or -22 (flags unchanged) for a
    // mode of 3 or more. A kind above 3 leaves the flags unchanged.
    static int updateResourceFlags(uint32_t& flags, resource_type_enum kind, unsigned long mode);
};

class VANTORUTIL_BASE_EXPORT PowerServiceApiWrapper : public PowerResourceWrapper {
public:
    ~PowerServiceApiWrapper() override;
    void acquirePowerResource() override;
    void acquirePowerResource(std::chrono::milliseconds duration) override;
    void releasePowerResource() override;
    bool isPowerResourceAcquired() override;
    bool getIsRefCounted() override;
    uint64_t timeSinceLastResumeMS() override;
    int64_t timeSinceLastPartialMS(unsigned* out, unsigned count) override;

    static std::shared_ptr<PowerResourceWrapper> create(const std::string& name, ujoPWR_resourceType_t type);
    static std::shared_ptr<PowerResourceWrapper> createWithRefCount(const std::string& name,
                                                                    ujoPWR_resourceType_t type);
    static std::shared_ptr<PowerResourceWrapper> createWithResourceFlags(const std::string& name, uint32_t flags,
                                                                         bool refCounted);
    // Flags word for a platform resource type.
    static uint32_t getPwrsvcResType(ujoPWR_resourceType_t type);

private:
    PowerServiceApiWrapper(pwr_res* handle, bool refCounted, const std::string& name);

    pwr_res* m_handle;
    bool m_isRefCounted;
    std::string m_componentName;
    std::mutex m_mutex;
};

class VANTORUTIL_BASE_EXPORT PowerResourceGuard {
public:
    // Creates the process resource once; later calls succeed without effect.
    static bool init(const std::string& name, ujoPWR_resourceType_t type);
    // The calling thread's guard, made (and acquired when asked) if it has none.
    static std::shared_ptr<PowerResourceGuard> getInstance(bool acquireNow);
    // Drops the process resource taken by init (at the program's exit); a
    // later init takes a new one.
    static void deinit();
    // Whether init has succeeded in this process.
    static bool isInitialised();

    // Each guard holds at most one acquisition of the process resource.
    void acquire();
    void release();

    // Process-wide acquisitions not tied to a thread.
    static void acquirePowerResourceForComponent();
    static void releasePowerResourceForComponent();

    // Expect the guard lock to be held by the caller.
    static bool isResourceCreatedLocked(std::thread::id thread);
    bool isResourceAcquiredLocked();

    // Used while a thread sleeps: the calling thread's guard if it has a live
    // one, without making one.
    static std::shared_ptr<PowerResourceGuard> findForCurrentThread();

    ~PowerResourceGuard();
    PowerResourceGuard(const PowerResourceGuard&) = delete;
    PowerResourceGuard& operator=(const PowerResourceGuard&) = delete;

private:
    PowerResourceGuard(bool acquireNow, std::thread::id owner);
    void acquireLocked();
    void releaseLocked();

    bool m_acquired = false;
    std::thread::id m_owner;

    static std::shared_ptr<PowerResourceWrapper> s_powerResource;
    static bool s_isInitialised;
    static std::mutex s_resourceMutex;
    static std::map<std::thread::id, std::weak_ptr<PowerResourceGuard>> s_threadResourceMap;
    static int s_refCountForComponent;
    // Set (under the mutex) once static destruction has begun; see the source.
    static bool s_staticsGone;
    friend struct PowerResourceGuardStaticsEnd;
};

class VANTORUTIL_BASE_EXPORT PowerServiceTimer {
public:
    enum State { IDLE = 0, ARMED = 1, FIRED = 2, STOPPING = 3, STOP_FAILED = 4 };

    PowerServiceTimer();
    ~PowerServiceTimer();
    PowerServiceTimer(const PowerServiceTimer&) = delete;
    PowerServiceTimer& operator=(const PowerServiceTimer&) = delete;

    // Arms the timer; the callback runs once, on the timer service's thread.
    bool startTimer(std::chrono::milliseconds duration, std::function<void()> callback);
    // Disarms the timer, drops the overlap acquisition, and makes it startable.
    bool stopTimer();
    State getState();
    void releaseOverlapWakelock();

private:
    static void pwrTimeOutCallBack(void* context);
    void timedOut();
    bool stopTimerLocked(std::unique_lock<std::mutex>& lock);
    void acquireOverlapWakelockLocked();
    void releaseOverlapWakelockLocked();

    std::mutex m_mutex;
    pwr_timer_struct m_timer{};
    State m_state = IDLE;
    std::condition_variable m_stopped;
    std::function<void()> m_callback;
    bool m_registered = false;
    bool m_overlapHeld = false;
};

}  // namespace util
}  // namespace corvane

#endif
