#include "vantor/hybridrouter/HybridMessageRouterFactory.h"

namespace orlinClientSDK {
namespace hybridRouter {

::vantor::pending::PlaceholderControl& HybridMessageRouterFactory::placeholder() {
    return ::vantor::pending::control<HybridMessageRouterFactory>();
}

HybridMessageRouterFactory::HybridMessageRouterFactory(
    std::shared_ptr<qvxCommon::sdkInterfaces::PostConnectFactoryInterface>, std::shared_ptr<LocalEngineServices>,
    SetEncoding, RequestEncodings, RouterObservers, std::shared_ptr<AccountAdapter>, const std::string&) {
    placeholder().record("construct");
}

std::shared_ptr<acl::MessageRouterInterface> HybridMessageRouterFactory::createMessageRouter(
    std::shared_ptr<qvxCommon::sdkInterfaces::AuthDelegateInterface> authDelegate,
    std::shared_ptr<qvxCommon::qvx::attachment::AttachmentManagerInterface> attachmentManager,
    std::shared_ptr<acl::TransportFactoryInterface> transportFactory) {
    placeholder().record("createMessageRouter");
    if (placeholder().createFails()) return nullptr;
    auto router = acl::MessageRouterFactory().createMessageRouter(std::move(authDelegate), std::move(attachmentManager),
                                                                  std::move(transportFactory));
    m_router = router;
    return router;
}

}  // namespace hybridRouter
}  // namespace orlinClientSDK
