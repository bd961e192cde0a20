/*
 * Hands out one manager per tag, each with a wake lock that can be taken, released at once or
 * released after a delay. A manager logs lock calls with its tag and passes them to its
 * WakeLockInterface, whose lock and timing calls only log an error when the power resource could
 * not be created. Delayed releases travel as messages through a Handler on one Looper shared by
 * the managers, and so run on that Looper's thread. The treatment type is read over a single IPC
 * handle that the wake locks share under gIpcMutex.
 */
#include "hearthbase/LPMManager.h"

#include <vantorutil/PowerResource.h>

#include "hearthbase/MipcWrapper.h"
#include "hearthbase/SmartHomeLogger.h"

namespace smarthome {

namespace {

// Loggers are never destroyed: threads may still log while the process exits.
const SmartHomeLogger &MANAGER_LOGGER = *new SmartHomeLogger("LPMManager");
const SmartHomeLogger &WAKELOCK_LOGGER = *new SmartHomeLogger("WakeLockInterface-Noart");

constexpr corvane::util::ujoPWR_resourceType_t RESOURCE_TYPE = 1;
constexpr unsigned int PARTIAL_CPU_MODES = 7;
constexpr unsigned int PARTIAL_NETWORK_MODES = 14;
constexpr int FAILED = -1;
constexpr char NO_RESOURCE[] = "%s:could not create power resource wrapper";

// The IPC handle every WakeLockInterface reads the treatment through.
std::mutex gIpcMutex;
std::shared_ptr<MipcWrapper> gIpc;

// One handle under the service name serves every wake lock; it is opened
// again only while none is open (a second open of the name is refused).
void ensureIpc() {
    std::lock_guard<std::mutex> lock(gIpcMutex);
    // A wrapper without a handle counts as not open, so the next WakeLockInterface built tries
    // again after a failed open.
    if (!gIpc || gIpc->getHandle() == nullptr) {
        gIpc = MipcWrapper::create(WakeLockInterface::IPC_SERVICE);
    }
}

// Returns a counted copy, so the caller can go on reading through the wrapper after the mutex is
// released, even if ensureIpc replaces it meanwhile.
std::shared_ptr<MipcWrapper> sharedIpc() {
    std::lock_guard<std::mutex> lock(gIpcMutex);
    return gIpc;
}

}  // namespace

std::map<std::string, std::shared_ptr<LPMManager>> LPMManager::sLPMManagersMap;
std::mutex LPMManager::sLPMManagersMapMutex;

// A failed create is not fatal: the object is still built, and the methods that use m_resource
// check it for null themselves.
WakeLockInterface::WakeLockInterface(const std::string& tag)
        : m_resource(corvane::util::PowerResourceWrapper::create(tag, RESOURCE_TYPE)) {
    if (!m_resource) {
        WAKELOCK_LOGGER.e(NO_RESOURCE, "WakeLockInterface");
    }
    ensureIpc();
}

void WakeLockInterface::acquireWakeLock(std::chrono::milliseconds duration) {
    if (!m_resource) {
        WAKELOCK_LOGGER.e(NO_RESOURCE, __func__);
        return;
    }
    WAKELOCK_LOGGER.i("%s:FULL LPM: ENABLED", __func__);
    m_resource->acquirePowerResource(duration);
}

void WakeLockInterface::releaseWakeLock() {
    if (!m_resource) {
        WAKELOCK_LOGGER.e(NO_RESOURCE, __func__);
        return;
    }
    WAKELOCK_LOGGER.i("%s:FULL LPM: DISABLED", __func__);
    m_resource->releasePowerResource();
}

int64_t WakeLockInterface::timeSinceLastResumeMSFullLPM() {
    if (!m_resource) {
        WAKELOCK_LOGGER.e(NO_RESOURCE, __func__);
        // Without a power resource the answer is 0, not FAILED as in getLPMTreatmentType.
        return 0;
    }
    return static_cast<int64_t>(m_resource->timeSinceLastResumeMS());
}

int64_t WakeLockInterface::timeSinceLastResumeMSPartialCPULPM() {
    if (!m_resource) {
        WAKELOCK_LOGGER.e(NO_RESOURCE, __func__);
        return 0;
    }
    unsigned scratch = 0;
    return m_resource->timeSinceLastPartialMS(&scratch, PARTIAL_CPU_MODES);
}

int64_t WakeLockInterface::timeSinceLastResumeMSPartialNetworkLPM() {
    if (!m_resource) {
        WAKELOCK_LOGGER.e(NO_RESOURCE, __func__);
        return 0;
    }
    unsigned scratch = 0;
    return m_resource->timeSinceLastPartialMS(&scratch, PARTIAL_NETWORK_MODES);
}

// Needs only the shared IPC handle, so it works even when m_resource could not be created. FAILED
// stands both for a missing handle and for a failed read; the log tells them apart.
int WakeLockInterface::getLPMTreatmentType() {
    auto ipc = sharedIpc();
    if (!ipc || ipc->getHandle() == nullptr) {
        WAKELOCK_LOGGER.e("%s:reason=MipcHandleNULL", __func__);
        return FAILED;
    }
    int value = 0;
    const int status = ipc->readIntProperty(TREATMENT_SERVICE, TREATMENT_PROPERTY, &value);
    if (status != 0) {
        WAKELOCK_LOGGER.e("%s:reason=readIntPropertyFailed, status=%d", __func__, status);
        return FAILED;
    }
    return value;
}

std::shared_ptr<Looper> LPMLooper::getLooper() {
    // Built on the first call; C++ makes the initialisation of a local static safe when several
    // threads arrive together.
    static const std::shared_ptr<Looper> looper = std::make_shared<Looper>();
    return looper;
}

std::shared_ptr<LPMManager> LPMManager::getInstance(const std::string& tag) {
    std::lock_guard<std::mutex> lock(sLPMManagersMapMutex);
    // A new tag gets an empty pointer here, which the check below fills. Lookup and creation
    // happen under one lock, so two threads asking for the same tag get the same manager, and the
    // map keeps it alive after they drop theirs.
    auto& manager = sLPMManagersMap[tag];
    if (!manager) {
        MANAGER_LOGGER.i("%s:Creating LPMManager, Tag=%s", __func__, tag.c_str());
        manager = std::make_shared<LPMManager>(tag);
    }
    return manager;
}

// The message callback captures this without owning it, so the Handler must not outlive the
// manager.
LPMManager::LPMManager(const std::string& tag)
        : m_tag(tag),
          m_handler(std::make_unique<Handler>(LPMLooper::getLooper(),
                                              [this](std::unique_ptr<Message> message) {
                                                  handleMessage(std::move(message));
                                              })) {
    MANAGER_LOGGER.i("%s:LPMManager init, tag=%s", "LPMManager", m_tag.c_str());
    m_wakeLock = std::make_unique<WakeLockInterface>(m_tag);
}

LPMManager::~LPMManager() {
    // The Handler goes first: no delayed release may reach a freed wake lock.
    m_handler.reset();
}

void LPMManager::acquireWakeLock() {
    MANAGER_LOGGER.d("%s:Acquiring WakeLock, tag=%s", __func__, m_tag.c_str());
    m_wakeLock->acquireWakeLock(std::chrono::milliseconds(0));
}

void LPMManager::acquireWakeLockFor(std::chrono::milliseconds duration) {
    MANAGER_LOGGER.d("%s:Acquiring WakeLock for %s milliseconds, tag=%s", __func__,
                     std::to_string(duration.count()).c_str(), m_tag.c_str());
    m_wakeLock->acquireWakeLock(duration);
}

void LPMManager::releaseWakeLock() {
    MANAGER_LOGGER.d("%s:Releasing WakeLock, tag=%s", __func__, m_tag.c_str());
    m_wakeLock->releaseWakeLock();
}

// Only queues the release and returns; handleMessage carries it out later. Each call queues a
// message of its own, and a later acquire does not cancel it.
void LPMManager::releaseWakeLockAfter(std::chrono::milliseconds delay) {
    MANAGER_LOGGER.d("%s:Releasing WakeLock after %s milliseconds, tag=%s", __func__,
                     std::to_string(delay.count()).c_str(), m_tag.c_str());
    if (!m_handler->sendEmptyMessageDelayed(kMsgReleaseWakelock, delay)) {
        MANAGER_LOGGER.e("%s:Unable to send kMsgReleaseWakelock", __func__);
    }
}

void LPMManager::handleMessage(std::unique_ptr<Message> message) {
    if (message->what != kMsgReleaseWakelock) {
        MANAGER_LOGGER.e("%s:unhandledEvent=%d, tag=%s", __func__, message->what, m_tag.c_str());
        return;
    }
    MANAGER_LOGGER.d("%s:Delayed Releasing Wakelock, tag=%s", __func__, m_tag.c_str());
    m_wakeLock->releaseWakeLock();
}

int LPMManager::getLPMTreatmentType() const {
    return m_wakeLock->getLPMTreatmentType();
}

int64_t LPMManager::timeSinceLastResumeMSFullLPM() {
    return m_wakeLock->timeSinceLastResumeMSFullLPM();
}

int64_t LPMManager::timeSinceLastResumeMSPartialCPULPM() {
    return m_wakeLock->timeSinceLastResumeMSPartialCPULPM();
}

int64_t LPMManager::timeSinceLastResumeMSPartialNetworkLPM() {
    return m_wakeLock->timeSinceLastResumeMSPartialNetworkLPM();
}

}  // namespace smarthome
