#include "vantorapp/CommunicationsController.h"

#include "clientsdk/Logger.h"

namespace corvane {
namespace vantorApp {
namespace callManager {

using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;

std::shared_ptr<CommunicationsController> CommunicationsController::create(
    std::shared_ptr<orlinSipUserAgent::SipUserAgent> sipUserAgent) {
    if (!sipUserAgent) {
        ocsdkError(LogEntry("CommunicationsController", "createFailed").d("reason", "nullSipUserAgent"));
        return nullptr;
    }
    return std::shared_ptr<CommunicationsController>(new CommunicationsController(std::move(sipUserAgent)));
}

void CommunicationsController::onRegistrationStatusChanged(RegistrationStatus status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_statuses.push_back(status);
}

std::vector<RegistrationStatus> CommunicationsController::getStatuses() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_statuses;
}

}  // namespace callManager
}  // namespace vantorApp
}  // namespace corvane
