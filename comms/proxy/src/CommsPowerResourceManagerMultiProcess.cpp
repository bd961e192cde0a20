#include "talkproxy/CommsPowerResourceManagerMultiProcess.h"

#include <mutex>

#include "talkutil/Logger.h"

namespace commsPackage {
namespace {

constexpr char kTag[] = "CommsPowerResourceManagerMultiProcess";
// The component every wake lock of this process is logged under.
const std::string kHolder = "CommsMultiProcessClient";

}  // namespace

CommsPowerResourceManagerMultiProcess::CommsPowerResourceManagerMultiProcess(
    SipUserAgentPowerResourceObserverInterface observer)
    : m_acquire(observer.acquire), m_release(observer.release), m_refCountMutex(std::string(kTag) + "RefCountMutex") {
    Logger::logInfo("Constructor", kTag);
}

CommsPowerResourceManagerMultiProcess::~CommsPowerResourceManagerMultiProcess() { Logger::logInfo("Destructor", kTag); }

void CommsPowerResourceManagerMultiProcess::acquireWakeLock(const std::string &component, unsigned int timeoutMs) {
    std::string request = "Comms Component " + component + " requested to acquire wake lock";
    if (timeoutMs != 0) {
        request += " with timeoutInMilliSeconds: " + std::to_string(timeoutMs);
    }
    Logger::logInfo(request, kTag);
    if (m_acquire != nullptr) {
        m_acquire(timeoutMs);
    } else {
        Logger::logWarn("acquireWakeLock: PowerResourceObserver not available", kTag);
    }
    uint32_t count;
    {
        std::lock_guard<CommsMutex> lock(m_refCountMutex);
        if (timeoutMs == 0) {
            ++m_unTimedRefCount;
        }
        count = m_unTimedRefCount;
    }
    Logger::logInfo("Wake Lock acquired. Component: " + kHolder + " refCount: " + std::to_string(count), kTag);
}

void CommsPowerResourceManagerMultiProcess::releaseWakeLock(const std::string &component) {
    Logger::logInfo("Comms Component " + component + " requested to release wake lock.", kTag);
    if (m_release != nullptr) {
        m_release();
    } else {
        Logger::logWarn("releaseWakeLock: PowerResourceObserver not available", kTag);
    }
    uint32_t count;
    {
        std::lock_guard<CommsMutex> lock(m_refCountMutex);
        if (m_unTimedRefCount > 0) {
            --m_unTimedRefCount;
        }
        count = m_unTimedRefCount;
    }
    Logger::logInfo("Wake Lock released. Component: " + kHolder + " refCount: " + std::to_string(count), kTag);
}

uint32_t CommsPowerResourceManagerMultiProcess::getUnTimedRefCount() {
    std::lock_guard<CommsMutex> lock(m_refCountMutex);
    return m_unTimedRefCount;
}

}  // namespace commsPackage
