// Times the registrar's authentication token: an alarm shortly before it
// expires tells the listener how many seconds are left, and the manager
// answers whether the token is still usable.
#ifndef CALLCORE_AUTH_TOKEN_MANAGER_H
#define CALLCORE_AUTH_TOKEN_MANAGER_H

#include <cstdint>
#include <ctime>
#include <memory>

#include "talkutil/CommsMutex.h"
#include "talkutil/CommsPowerResourceManagerObserverInterface.h"
#include "talkutil/SharedPtr.h"

namespace commsPackage {
namespace callCore {

class AuthTokenManagerListenerInterface {
public:
    virtual void onAuthTokenExpiry(long timeLeftInSecs) = 0;
    virtual ~AuthTokenManagerListenerInterface();
};

class AuthTokenManager : public RefCountedThreadSafe<AuthTokenManager> {
public:
    // What an armed alarm carries: a reference that keeps the manager alive
    // while the alarm is pending, the expiry it was set for, and its number
    // among the alarms of this manager (an expiry clears only its own
    // handle, not that of an alarm armed in its place).
    struct TimerParams {
        SharedPtr<AuthTokenManager> manager;
        int32_t expiryTime = 0;
        uint64_t alarmNumber = 0;
    };
    using WallClock = time_t (*)();

    // Neither pointer is owned; either may be null.
    AuthTokenManager(AuthTokenManagerListenerInterface *listener,
                     CommsPowerResourceManagerObserverInterface *powerObserver);
    ~AuthTokenManager() override;

    void setAuthTokenAlarm(uint32_t expiryIntervalInSecs);
    void cancelAuthTokenAlarm();
    // More than 10 seconds of validity left.
    bool isAuthTokenValid();
    // Runs on the timer's thread.
    void handleTimerExpiry(std::unique_ptr<TimerParams> &params);

    // The wall clock, in seconds; tests set their own (null restores the
    // system's).
    static void setWallClockForTesting(WallClock clock);
    // The alarm's delay for a token lifetime, given a draw of rand().
    static uint32_t alarmDelayMs(uint32_t expiryIntervalInSecs, int randomDraw);

private:
    static time_t now();

    AuthTokenManagerListenerInterface *m_listener;
    int32_t m_expiryTime = 0;
    void *m_timerHandle = nullptr;
    uint64_t m_alarmNumber = 0;
    CommsMutex m_mutex;
    CommsPowerResourceManagerObserverInterface *m_powerObserver;
};

}  // namespace callCore
}  // namespace commsPackage

#endif
