/*
 * Keeps one power resource open and takes or drops wake locks on it for named components; the name
 * itself goes only to the log. The handle is opened by createPowerResourceHandle() or by the first
 * acquisition that finds none, so acquiring after a close opens it again. m_mutex guards the
 * handle and the count of untimed locks, and logging is done outside it.
 * createPowerResourceHandle() takes that mutex itself, so acquireWakeLock() lets go of it before
 * calling.
 */
#include "talkd/CommsPowerResourceWrapper.h"

#include <mutex>

#include "callcommon/MetricsManagerWrapper.h"
#include "talkutil/Logger.h"

namespace commsPackage {
namespace {

constexpr char kTag[] = "CommsPowerResourceWrapperPwrSvc";
const char kResourceName[] = "TalkDaemonService";
const uint32_t kResourceType = 1;
const std::string kMetricSource = "CommsPowerResourceWrapper";

void recordCounter(const char *name) {
    callCore::MetricsManagerWrapper::recordCounter(kMetricSource, name, 1, qzmp::MetricInterface::HIGH);
}

}  // namespace

CommsPowerResourceWrapper::CommsPowerResourceWrapper() : m_mutex(std::string(kTag) + "PowerResourceMutex") {
    Logger::logInfo("Constructor", kTag);
}

CommsPowerResourceWrapper::~CommsPowerResourceWrapper() { Logger::logInfo("Destructor", kTag); }

bool CommsPowerResourceWrapper::createPowerResourceHandle() {
    Logger::logInfo("createPowerResourceHandle", kTag);
    recordCounter("CreatePowerResourceCounter");
    {
        std::lock_guard<CommsMutex> lock(m_mutex);
        // An open handle is kept, so a repeated call succeeds without opening a second resource
        // over the first. The counter recorded above therefore counts calls, not resources opened.
        if (m_handle == nullptr) {
            m_handle = pwr_res_open(kResourceName, kResourceType);
        }
        if (m_handle != nullptr) {
            return true;
        }
    }
    recordCounter("CreatePowerResourceFailed");
    Logger::logError(std::string("Failed to create power resource. component: ") + kResourceName, kTag);
    return false;
}

void CommsPowerResourceWrapper::closePowerResourceHandle() {
    Logger::logInfo("closePowerResourceHandle", kTag);
    std::lock_guard<CommsMutex> lock(m_mutex);
    // Clearing the pointer makes a second close do nothing and lets a later acquisition open a new
    // handle.
    if (m_handle != nullptr) {
        pwr_res_close(m_handle);
        m_handle = nullptr;
    }
}

void CommsPowerResourceWrapper::acquireWakeLock(const std::string &component, unsigned timeoutMs) {
    std::string request = "Comms Component " + component + " requested to acquire wake lock";
    if (timeoutMs != 0) {
        request += " with timeoutInMilliSeconds: " + std::to_string(timeoutMs);
    }
    Logger::logInfo(request, kTag);
    // Two threads may both find no handle here; the second to reach createPowerResourceHandle()
    // then keeps the one the first opened.
    bool open;
    {
        std::lock_guard<CommsMutex> lock(m_mutex);
        open = m_handle != nullptr;
    }
    if (!open && !createPowerResourceHandle()) {
        return;
    }
    std::unique_lock<CommsMutex> lock(m_mutex);
    // A close between the check and here leaves no handle: that is a failed
    // acquisition, never a call on a closed resource.
    if (m_handle == nullptr || pwr_res_acquire(m_handle, timeoutMs) != 0) {
        lock.unlock();
        Logger::logError(std::string("Failed to acquire wake lock. component: ") + kResourceName, kTag);
        return;
    }
    // A timeout of 0 marks an untimed lock, and only those are counted. Acquiring with 0 and then
    // with 15000 leaves the count at 1, which is also what the log line shows as refCount.
    if (timeoutMs == 0) {
        ++m_untimedCount;
    }
    uint32_t count = m_untimedCount;
    lock.unlock();
    Logger::logInfo(std::string("Wake Lock acquired. component: ") + kResourceName + " refCount: " +
                        std::to_string(count),
                    kTag);
}

void CommsPowerResourceWrapper::releaseWakeLock(const std::string &component) {
    Logger::logInfo("Comms Component " + component + " requested to release wake lock.", kTag);
    std::unique_lock<CommsMutex> lock(m_mutex);
    if (m_handle == nullptr) {
        lock.unlock();
        Logger::logWarn(std::string("Power Resource Handle is already closed. component: ") + kResourceName, kTag);
        return;
    }
    // The service's own count decides whether there is anything to release, because timed locks
    // never enter m_untimedCount.
    if (pwr_res_get_refcount(m_handle) == 0) {
        lock.unlock();
        Logger::logInfo(std::string("Wake Lock is already released. component: ") + kResourceName, kTag);
        return;
    }
    if (pwr_res_release(m_handle) != 0) {
        lock.unlock();
        Logger::logError(std::string("Failed to release wake lock. component: ") + kResourceName, kTag);
        return;
    }
    // Releasing a timed lock may find the count at 0; without this test the unsigned value would
    // wrap to 4294967295.
    if (m_untimedCount > 0) {
        --m_untimedCount;
    }
    uint32_t count = m_untimedCount;
    lock.unlock();
    Logger::logInfo(std::string("Wake Lock released. component: ") + kResourceName + " refCount: " +
                        std::to_string(count),
                    kTag);
}

uint32_t CommsPowerResourceWrapper::untimedCount() {
    std::lock_guard<CommsMutex> lock(m_mutex);
    return m_untimedCount;
}

}  // namespace commsPackage
