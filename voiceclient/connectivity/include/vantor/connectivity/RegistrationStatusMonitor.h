/* Follows the device registration service's events on the D-Bus IPC
 * ("com.kiln42.qzp.event", "UJO_QZP_EVENTS": a byte array whose first four
 * bytes are a little-endian code, 1 registered, 2 deregistered) and tells
 * its observers the new registration status. */
#ifndef VANTOR_CONNECTIVITY_REGISTRATION_STATUS_MONITOR_H
#define VANTOR_CONNECTIVITY_REGISTRATION_STATUS_MONITOR_H

#include <memory>
#include <mutex>
#include <unordered_set>

#include "mipc.h"
#include "vantorapp/RegistrationStatus.h"

namespace corvane {
namespace util {
class MipcWrapper;
}  // namespace util

namespace vantorApp {

class RegistrationStatusMonitor {
public:
    static constexpr const char* SERVICE = "com.kiln42.qzp.event";
    static constexpr const char* EVENT = "UJO_QZP_EVENTS";
    static constexpr int REGISTERED_CODE = 1;
    static constexpr int DEREGISTERED_CODE = 2;

    // Empty (logged) without the wrapper or when the subscription is refused.
    static std::shared_ptr<RegistrationStatusMonitor> create(std::shared_ptr<util::MipcWrapper> mipcWrapper);
    virtual void addObserver(std::shared_ptr<RegistrationStatusObserverInterface> observer);
    virtual void removeObserver(std::shared_ptr<RegistrationStatusObserverInterface> observer);
    // Unsubscribes; an event being delivered finishes first.
    virtual ~RegistrationStatusMonitor();

private:
    explicit RegistrationStatusMonitor(std::shared_ptr<util::MipcWrapper> mipcWrapper);
    static void registrationStatusEventCallback(MipcHandleStruct* handle, const char* eventName,
                                                MipcEventHandleStruct* event, void* monitor);
    void onEvent(MipcEventHandleStruct* event);
    // Observers are called with the mutex held: they must not add or
    // remove observers of this monitor from inside the call.
    void handleRegistrationStatusChange(RegistrationStatus status);

    std::mutex m_mutex;
    std::unordered_set<std::shared_ptr<RegistrationStatusObserverInterface>> m_observers;
    const std::shared_ptr<util::MipcWrapper> m_mipcWrapper;
    bool m_subscribed = false;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
