#include "AuthTokenManager.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "talkutil/Logger.h"
#include "talkutil/Timer.h"

namespace commsPackage {
namespace callCore {
namespace {

constexpr char kTag[] = "CCL-AuthTokenManager";
// The alarm of a long-lived token fires this long before the expiry, less
// up to kJitterSecs so that many devices do not refresh at once.
constexpr uint32_t kRefreshLeadSecs = 300;
constexpr double kJitterSecs = 10.0;
constexpr double kRandMax = 2147483647.0;
constexpr int32_t kValidityMarginSecs = 10;
constexpr unsigned kExpiryWakeLockMs = 10000;

std::atomic<AuthTokenManager::WallClock> g_wallClock{nullptr};

}  // namespace

AuthTokenManagerListenerInterface::~AuthTokenManagerListenerInterface() = default;

AuthTokenManager::AuthTokenManager(AuthTokenManagerListenerInterface *listener,
                                   CommsPowerResourceManagerObserverInterface *powerObserver)
    : m_listener(listener), m_mutex(std::string(kTag) + "Mutex"), m_powerObserver(powerObserver) {
    Logger::logInfo("Constructor", kTag);
    srand(static_cast<unsigned>(now()));
}

AuthTokenManager::~AuthTokenManager() {
    Logger::logInfo("Destructor", kTag);
    cancelAuthTokenAlarm();
    m_listener = nullptr;
    m_powerObserver = nullptr;
}

void AuthTokenManager::setWallClockForTesting(WallClock clock) { g_wallClock = clock; }

time_t AuthTokenManager::now() {
    WallClock clock = g_wallClock;
    return clock != nullptr ? clock() : time(nullptr);
}

uint32_t AuthTokenManager::alarmDelayMs(uint32_t expiryIntervalInSecs, int randomDraw) {
    if (expiryIntervalInSecs <= kRefreshLeadSecs) {
        return expiryIntervalInSecs * 1000u;
    }
    double delay =
        ((expiryIntervalInSecs - kRefreshLeadSecs) + (randomDraw / kRandMax) * kJitterSecs) * 1000.0;
    if (delay >= 4294967295.0) {
        return 4294967295u;
    }
    return static_cast<uint32_t>(delay);
}

void AuthTokenManager::setAuthTokenAlarm(uint32_t expiryIntervalInSecs) {
    Logger::logInfo("setAuthTokenAlarm:expiryIntervalInSecs:" + std::to_string(expiryIntervalInSecs), kTag);
    time_t current = now();
    auto params = std::make_unique<TimerParams>();
    params->manager = this;
    int32_t expiry = 0;
    {
        std::lock_guard<CommsMutex> lock(m_mutex);
        m_expiryTime = static_cast<int32_t>(current + expiryIntervalInSecs);
        expiry = m_expiryTime;
    }
    params->expiryTime = expiry;
    uint32_t delay = alarmDelayMs(expiryIntervalInSecs, rand());
    void *replaced = nullptr;
    {
        std::lock_guard<CommsMutex> lock(m_mutex);
        if (m_timerHandle != nullptr) {
            Logger::logWarn("setAuthTokenAlarm:settingNewAlarmWhileAlarmIsActive", kTag);
            replaced = m_timerHandle;
        }
        params->alarmNumber = ++m_alarmNumber;
        // The task owns the record: a cancelled task frees it unrun.
        m_timerHandle = Timer::setTimerInternal(
            delay, makePackagedTask("AuthTokenAlarm", this, &AuthTokenManager::handleTimerExpiry, std::move(params)));
    }
    // Cancelling waits for an expiry already running, which takes the
    // mutex: never cancel with it held.
    if (replaced != nullptr) {
        Timer::cancelTimer(replaced);
    }
    Logger::logDebug("setAuthTokenAlarm:timerDelay:" + std::to_string(delay) + ":expiryTime:" +
                         std::to_string(expiry),
                     kTag);
}

void AuthTokenManager::cancelAuthTokenAlarm() {
    Logger::logInfo("cancelAuthTokenAlarm", kTag);
    void *handle = nullptr;
    {
        std::lock_guard<CommsMutex> lock(m_mutex);
        handle = m_timerHandle;
        m_timerHandle = nullptr;
    }
    if (handle == nullptr) {
        Logger::logWarn("cancelAuthTokenAlarm:CancelingNullTimerHandle", kTag);
        return;
    }
    Timer::cancelTimer(handle);
}

bool AuthTokenManager::isAuthTokenValid() {
    int32_t expiry = 0;
    {
        std::lock_guard<CommsMutex> lock(m_mutex);
        expiry = m_expiryTime;
    }
    Logger::logInfo("isAuthTokenValid:expireTime:" + std::to_string(expiry), kTag);
    return static_cast<int64_t>(expiry) - static_cast<int64_t>(now()) > kValidityMarginSecs;
}

void AuthTokenManager::handleTimerExpiry(std::unique_ptr<TimerParams> &held) {
    std::unique_ptr<TimerParams> params = std::move(held);
    if (m_powerObserver != nullptr) {
        m_powerObserver->acquireWakeLock(kTag, kExpiryWakeLockMs);
    }
    {
        std::lock_guard<CommsMutex> lock(m_mutex);
        // An alarm armed in this one's place keeps its handle.
        if (params->alarmNumber == m_alarmNumber) {
            m_timerHandle = nullptr;
        }
    }
    Logger::logInfo("handleTimerExpiry expiryTime:" + std::to_string(params->expiryTime), kTag);
    int64_t left = static_cast<int64_t>(params->expiryTime) - static_cast<int64_t>(now());
    if (m_listener != nullptr) {
        m_listener->onAuthTokenExpiry(left > 0 ? static_cast<long>(left) : 0);
    } else {
        Logger::logWarn("handleTimerExpiry:NullListener", "");
    }
    // Freeing the record may drop the last reference to this manager.
    params.reset();
}

}  // namespace callCore
}  // namespace commsPackage
