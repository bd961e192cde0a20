#include "vantor/interaction/DefaultClientWrapper.h"

#include "clientsdk/Logger.h"

namespace corvane {
namespace vantorApp {

using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;

std::shared_ptr<DefaultClientWrapper> DefaultClientWrapper::create(const std::shared_ptr<Client>& defaultClient) {
    if (!defaultClient) {
        ocsdkError(LogEntry("DefaultClientWrapper", "create").d("createFailed reason", "null DefaultClient"));
        return nullptr;
    }
    return std::shared_ptr<DefaultClientWrapper>(new DefaultClientWrapper(defaultClient));
}

void DefaultClientWrapper::addDialogUXStateObserver(std::shared_ptr<Observer> observer) {
    if (auto client = m_defaultClient.lock()) client->addDialogUXStateObserver(std::move(observer));
}

void DefaultClientWrapper::removeDialogUXStateObserver(std::shared_ptr<Observer> observer) {
    if (auto client = m_defaultClient.lock()) client->removeDialogUXStateObserver(std::move(observer));
}

}  // namespace vantorApp
}  // namespace corvane
