#include "vantorutil/PowerResource.h"

#include "vantorutil/Log.h"
#include "Counters.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace corvane {
namespace util {

namespace {
long currentThreadNumber() { return static_cast<long>(::syscall(SYS_gettid)); }
}  // namespace

std::shared_ptr<PowerResourceWrapper> PowerResourceGuard::s_powerResource;
bool PowerResourceGuard::s_isInitialised = false;
std::mutex PowerResourceGuard::s_resourceMutex;
std::map<std::thread::id, std::weak_ptr<PowerResourceGuard>> PowerResourceGuard::s_threadResourceMap;
int PowerResourceGuard::s_refCountForComponent = 0;
bool PowerResourceGuard::s_staticsGone = false;

// Destroyed before the members above (defined after them): from then on a
// guard that ends on a thread still running while the process exits (a queue
// worker idling out after its last task) leaves the map and the resource alone.
struct PowerResourceGuardStaticsEnd {
    ~PowerResourceGuardStaticsEnd() {
        std::lock_guard<std::mutex> lock(PowerResourceGuard::s_resourceMutex);
        PowerResourceGuard::s_staticsGone = true;
    }
};
static PowerResourceGuardStaticsEnd s_staticsEnd;

bool PowerResourceGuard::init(const std::string& name, ujoPWR_resourceType_t type) {
    {
        std::lock_guard<std::mutex> lock(s_resourceMutex);
        if (s_isInitialised) {
            VU_LOGD("Already Power Resource Wrapper created");
            return true;
        }
        s_powerResource = PowerResourceWrapper::createWithRefCount(name, type);
        if (s_powerResource) {
            s_isInitialised = true;
            return true;
        }
    }
    VU_LOGE("Unable to create Power Resource Wrapper");
    countLibraryMetric("PowerResourceGuard", "CreateFailed");
    return false;
}

void PowerResourceGuard::deinit() {
    std::shared_ptr<PowerResourceWrapper> resource;
    {
        std::lock_guard<std::mutex> lock(s_resourceMutex);
        resource = std::move(s_powerResource);
        s_powerResource.reset();
        s_isInitialised = false;
    }
    // Given back to the power service outside the lock.
}

bool PowerResourceGuard::isInitialised() {
    std::lock_guard<std::mutex> lock(s_resourceMutex);
    return s_isInitialised;
}

std::shared_ptr<PowerResourceGuard> PowerResourceGuard::getInstance(bool acquireNow) {
    std::thread::id self = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> lock(s_resourceMutex);
        auto it = s_threadResourceMap.find(self);
        if (it != s_threadResourceMap.end()) {
            if (auto guard = it->second.lock()) return guard;
        }
    }
    std::shared_ptr<PowerResourceGuard> guard(new PowerResourceGuard(acquireNow, self));
    std::lock_guard<std::mutex> lock(s_resourceMutex);
    s_threadResourceMap[self] = guard;
    return guard;
}

std::shared_ptr<PowerResourceGuard> PowerResourceGuard::findForCurrentThread() {
    std::lock_guard<std::mutex> lock(s_resourceMutex);
    auto it = s_threadResourceMap.find(std::this_thread::get_id());
    return it == s_threadResourceMap.end() ? nullptr : it->second.lock();
}

PowerResourceGuard::PowerResourceGuard(bool acquireNow, std::thread::id owner) : m_owner(owner) {
    if (acquireNow) acquire();
    VU_LOGV("Resource Created %ld", currentThreadNumber());
}

PowerResourceGuard::~PowerResourceGuard() {
    std::lock_guard<std::mutex> lock(s_resourceMutex);
    if (s_staticsGone) return;
    releaseLocked();
    // Forget the owner's entry, unless the owner already has a newer guard.
    auto it = s_threadResourceMap.find(m_owner);
    if (it != s_threadResourceMap.end() && it->second.expired()) s_threadResourceMap.erase(it);
}

void PowerResourceGuard::acquireLocked() {
    if (!s_isInitialised) {
        VANTORUTIL_LOG_AT(UJO_LOG_VERBOSE, "PowerResourceGuard", "acquire", "Power Resource is not initialised");
        return;
    }
    if (!m_acquired) {
        s_powerResource->acquirePowerResource();
        m_acquired = true;
    }
}

void PowerResourceGuard::releaseLocked() {
    if (!s_isInitialised) {
        VANTORUTIL_LOG_AT(UJO_LOG_VERBOSE, "PowerResourceGuard", "release", "Power Resource is not initialised");
        return;
    }
    if (m_acquired) {
        s_powerResource->releasePowerResource();
        m_acquired = false;
    }
}

void PowerResourceGuard::acquire() {
    std::lock_guard<std::mutex> lock(s_resourceMutex);
    acquireLocked();
}

void PowerResourceGuard::release() {
    std::lock_guard<std::mutex> lock(s_resourceMutex);
    releaseLocked();
}

void PowerResourceGuard::acquirePowerResourceForComponent() {
    std::lock_guard<std::mutex> lock(s_resourceMutex);
    if (!s_isInitialised) {
        VU_LOGW("Power Resource is not initialised");
        return;
    }
    s_powerResource->acquirePowerResource();
    ++s_refCountForComponent;
}

void PowerResourceGuard::releasePowerResourceForComponent() {
    std::lock_guard<std::mutex> lock(s_resourceMutex);
    if (!s_isInitialised) {
        VU_LOGW("Power Resource is not initialised");
        return;
    }
    if (s_refCountForComponent <= 0) {
        VU_LOGW("Power Resource not acquired for the component");
        return;
    }
    s_powerResource->releasePowerResource();
    --s_refCountForComponent;
}

bool PowerResourceGuard::isResourceCreatedLocked(std::thread::id thread) {
    auto it = s_threadResourceMap.find(thread);
    return it != s_threadResourceMap.end() && !it->second.expired();
}

bool PowerResourceGuard::isResourceAcquiredLocked() { return m_acquired; }

}  // namespace util
}  // namespace corvane
