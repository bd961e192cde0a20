/* Placeholder: the monitor of the device's cloud registration status. */
#ifndef VANTOR_CONNECTIVITY_REGISTRATION_STATUS_MONITOR_H
#define VANTOR_CONNECTIVITY_REGISTRATION_STATUS_MONITOR_H

#include <memory>
#include <mutex>

#include "vantor/pending/Placeholder.h"
#include "vantorapp/RegistrationStatus.h"

namespace corvane {
namespace util {
class MipcWrapper;
}  // namespace util

namespace vantorApp {

// Tells its observers each change of the status, under its observer lock.
class RegistrationStatusMonitor {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    static std::shared_ptr<RegistrationStatusMonitor> create(std::shared_ptr<util::MipcWrapper> mipcWrapper);
    // An empty observer is refused ("addObserverFailed", "nullObserver").
    void addObserver(std::shared_ptr<RegistrationStatusObserverInterface> observer);
    std::vector<std::shared_ptr<RegistrationStatusObserverInterface>> getObservers() const { return m_observers.get(); }
    // What the platform's registration event would do.
    void setStatus(RegistrationStatus status);

private:
    std::mutex m_mutex;
    ::vantor::pending::ObserverList<RegistrationStatusObserverInterface> m_observers;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
