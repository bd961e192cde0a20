/* A weak, null-safe hold on the client for the parts that only add and
 * remove dialogue state observers: once the client is gone, both calls do
 * nothing. */
#ifndef VANTOR_INTERACTION_DEFAULT_CLIENT_WRAPPER_H
#define VANTOR_INTERACTION_DEFAULT_CLIENT_WRAPPER_H

#include <memory>

#include "clientsdk/agents/DefaultClientInterface.h"
#include "clientsdk/core/Observers.h"

namespace corvane {
namespace vantorApp {

class DefaultClientWrapper {
public:
    using Client = orlinClientSDK::qvxCommon::sdkInterfaces::DefaultClientInterface;
    using Observer = orlinClientSDK::qvxCommon::sdkInterfaces::DialogUXStateObserverInterface;

    // Empty (logged) without a client.
    static std::shared_ptr<DefaultClientWrapper> create(const std::shared_ptr<Client>& defaultClient);

    virtual ~DefaultClientWrapper() = default;
    virtual void addDialogUXStateObserver(std::shared_ptr<Observer> observer);
    virtual void removeDialogUXStateObserver(std::shared_ptr<Observer> observer);

protected:
    explicit DefaultClientWrapper(std::weak_ptr<Client> defaultClient) : m_defaultClient(std::move(defaultClient)) {}

private:
    const std::weak_ptr<Client> m_defaultClient;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
