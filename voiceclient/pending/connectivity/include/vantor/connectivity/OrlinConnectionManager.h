/* Placeholder: the connection manager. It observes the default client's
 * cloud connection and reports whether it is connected; the retries and
 * the connection policy of the real part are not here. */
#ifndef VANTOR_CONNECTIVITY_ORLIN_CONNECTION_MANAGER_H
#define VANTOR_CONNECTIVITY_ORLIN_CONNECTION_MANAGER_H

#include <atomic>
#include <memory>

#include "clientsdk/ConnectionStatusObserverInterface.h"
#include "clientsdk/agents/DefaultClientInterface.h"
#include "clientsdk/core/Connection.h"
#include "vantor/connectivity/ObserverInterfaces.h"
#include "vantor/pending/Placeholder.h"

namespace vantor {
namespace connectivity {

class OrlinConnectionManager : public orlinClientSDK::qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface,
                               public orlinClientSDK::qvxCommon::sdkInterfaces::InternetConnectionObserverInterface,
                               public corvane::vantorApp::BlockModeObserver,
                               public std::enable_shared_from_this<OrlinConnectionManager> {
public:
    using Client = orlinClientSDK::qvxCommon::sdkInterfaces::DefaultClientInterface;
    static pending::PlaceholderControl& placeholder();
    // Observes the client when it exists; the retriever is kept unread.
    static std::shared_ptr<OrlinConnectionManager> create(std::weak_ptr<Client> client,
                                                          std::shared_ptr<void> authInfoRetriever, bool enabled);
    bool isConnected() const { return m_connected.load(); }
    // Stops observing the client.
    void shutdown();

    using ConnectionStatusObserverInterface::onConnectionStatusChanged;
    void onConnectionStatusChanged(Status status, ChangedReason reason) override;
    // The network: recorded, nothing more.
    void onConnectionStatusChanged(bool) override { placeholder().record("onNetworkStatusChanged"); }
    // The block mode: recorded.
    void enterBlockMode(corvane::vantorApp::blocking::BlockCondition) override {
        placeholder().record("enterBlockMode");
    }
    void exitBlockMode() override { placeholder().record("exitBlockMode"); }

private:
    explicit OrlinConnectionManager(std::weak_ptr<Client> client) : m_client(std::move(client)) {}
    std::weak_ptr<Client> m_client;
    std::atomic<bool> m_connected{false};
};

}  // namespace connectivity
}  // namespace vantor

#endif
