#include "vantor/connectivity/RegistrationStatusMonitor.h"

#include "clientsdk/Logger.h"
#include "clientsdk/Values.h"

namespace corvane {
namespace vantorApp {

using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;

::vantor::pending::PlaceholderControl& RegistrationStatusMonitor::placeholder() {
    return ::vantor::pending::control<RegistrationStatusMonitor>();
}

std::shared_ptr<RegistrationStatusMonitor> RegistrationStatusMonitor::create(std::shared_ptr<util::MipcWrapper>) {
    placeholder().record("create");
    if (placeholder().createFails()) return nullptr;
    return std::make_shared<RegistrationStatusMonitor>();
}

void RegistrationStatusMonitor::addObserver(std::shared_ptr<RegistrationStatusObserverInterface> observer) {
    placeholder().record("addObserver");
    if (!observer) {
        ocsdkError(LogEntry("RegistrationStatusMonitor", "addObserverFailed").d("reason", "nullObserver"));
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_observers.add(observer);
}

void RegistrationStatusMonitor::setStatus(RegistrationStatus status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& observer : m_observers.get()) observer->onRegistrationStatusChanged(status);
}

}  // namespace vantorApp
}  // namespace corvane
