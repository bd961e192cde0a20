/* Placeholder: the message router factory the client's component takes.
 * It makes the SDK's cloud router (the configured gateway, cloud engine
 * only) and keeps a weak reference to the last router it made. */
#ifndef VANTOR_HYBRIDROUTER_HYBRID_MESSAGE_ROUTER_FACTORY_H
#define VANTOR_HYBRIDROUTER_HYBRID_MESSAGE_ROUTER_FACTORY_H

#include <functional>
#include <list>
#include <memory>
#include <string>

#include "ClientSdkAgents.h"
#include "ClientSdkCloud.h"
#include "vantor/pending/Placeholder.h"

namespace orlinClientSDK {
namespace hybridRouter {

// The local engine's components (the speech agents' side); opaque here.
class LocalEngineServices {
public:
    LocalEngineServices() = default;
    // The device (serial number, product), the engine's folder and where
    // it finds the device settings.
    LocalEngineServices(std::string serialNumber, std::string productId, std::string folder,
                        std::function<std::shared_ptr<void>()> deviceSettings)
        : m_serialNumber(std::move(serialNumber)),
          m_productId(std::move(productId)),
          m_folder(std::move(folder)),
          m_deviceSettings(std::move(deviceSettings)) {}
    virtual ~LocalEngineServices() = default;
    const std::string& folder() const { return m_folder; }

private:
    std::string m_serialNumber;
    std::string m_productId;
    std::string m_folder;
    std::function<std::shared_ptr<void>()> m_deviceSettings;
};

// The local engine's capabilities: no post-connect operation of its own.
// Also told of the client's endpoint registrations.
class LocalCapabilitiesDelegate : public qvxCommon::sdkInterfaces::PostConnectOperationProviderInterface,
                                  public qvxCommon::sdkInterfaces::endpoints::EndpointRegistrationObserverInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder() {
        return ::vantor::pending::control<LocalCapabilitiesDelegate>();
    }
    static std::shared_ptr<LocalCapabilitiesDelegate> create() {
        placeholder().record("create");
        return std::make_shared<LocalCapabilitiesDelegate>();
    }
    std::shared_ptr<qvxCommon::sdkInterfaces::PostConnectOperationInterface> createPostConnectOperation() override {
        return nullptr;
    }
};

/* The account as the router reports it: registered, its id (reported as a
 * hash), its region. */
class AccountAdapter {
public:
    AccountAdapter(std::function<bool()> isRegistered, std::function<std::string()> accountId,
                   std::function<int()> regionCode)
        : m_isRegistered(std::move(isRegistered)),
          m_accountId(std::move(accountId)),
          m_regionCode(std::move(regionCode)) {}
    bool isRegistered() const { return m_isRegistered && m_isRegistered(); }
    // The account may have changed: its observers are told (none yet).
    void notifyAccountChanged() { ++m_changes; }
    int changes() const { return m_changes; }
    int regionCode() const { return m_regionCode ? m_regionCode() : 0; }

private:
    std::function<bool()> m_isRegistered;
    std::function<std::string()> m_accountId;
    std::function<int()> m_regionCode;
    int m_changes = 0;
};

class HybridMessageRouterFactory : public acl::MessageRouterFactoryInterface {
public:
    using Encoding = capabilityAgents::aip::AudioInputProcessor::Encoding;
    using SetEncoding = std::function<int(Encoding)>;
    using RequestEncodings = std::function<capabilityAgents::aip::AudioInputProcessor::EncodingFormatResponse(
        const capabilityAgents::aip::AudioInputProcessor::EncodingFormatRequest&)>;
    using RouterObservers =
        std::function<std::list<std::weak_ptr<qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface>>()>;

    static ::vantor::pending::PlaceholderControl& placeholder();

    HybridMessageRouterFactory(
        std::shared_ptr<qvxCommon::sdkInterfaces::PostConnectFactoryInterface> localPostConnectFactory,
        std::shared_ptr<LocalEngineServices> localEngineServices, SetEncoding setEncoding,
        RequestEncodings requestEncodings, RouterObservers routerObservers,
        std::shared_ptr<AccountAdapter> accountAdapter, const std::string& configuration);

    // The SDK's cloud router; empty when switched to fail.
    std::shared_ptr<acl::MessageRouterInterface> createMessageRouter(
        std::shared_ptr<qvxCommon::sdkInterfaces::AuthDelegateInterface> authDelegate,
        std::shared_ptr<qvxCommon::qvx::attachment::AttachmentManagerInterface> attachmentManager,
        std::shared_ptr<acl::TransportFactoryInterface> transportFactory) override;
    std::shared_ptr<acl::MessageRouterInterface> lastRouter() const { return m_router.lock(); }

private:
    std::weak_ptr<acl::MessageRouterInterface> m_router;
};

}  // namespace hybridRouter
}  // namespace orlinClientSDK

#endif
