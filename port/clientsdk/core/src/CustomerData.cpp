#include "clientsdk/core/CustomerData.h"

#include <algorithm>

#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace registrationManager {

CustomerDataHandler::CustomerDataHandler(std::shared_ptr<CustomerDataManagerInterface> manager)
        : m_manager(std::move(manager)) {
    if (!m_manager) {
        qvxCommon::utils::logger::ocsdkError(
            qvxCommon::utils::logger::LogEntry("CustomerDataHandler", "createFailed").d("reason", "nullManager"));
        return;
    }
    m_manager->addDataHandler(this);
}

CustomerDataHandler::~CustomerDataHandler() {
    if (m_manager) m_manager->removeDataHandler(this);
}

void CustomerDataManager::addDataHandler(CustomerDataHandler* handler) {
    if (!handler) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (std::find(m_handlers.begin(), m_handlers.end(), handler) == m_handlers.end()) m_handlers.push_back(handler);
}

void CustomerDataManager::removeDataHandler(CustomerDataHandler* handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handlers.erase(std::remove(m_handlers.begin(), m_handlers.end(), handler), m_handlers.end());
}

void CustomerDataManager::clearData() {
    // Handlers are called under the lock so none can go away meanwhile;
    // a handler must not register or remove handlers from clearData.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto* handler : m_handlers) handler->clearData();
}

std::shared_ptr<CustomerDataManagerInterface> CustomerDataManagerFactory::createCustomerDataManagerInterface() {
    return std::make_shared<CustomerDataManager>();
}

}  // namespace registrationManager
}  // namespace orlinClientSDK
