/* Placeholder: the registry of player-info card providers. */
#ifndef VANTOR_AGENTS_TEMPLATE_RUNTIME_H
#define VANTOR_AGENTS_TEMPLATE_RUNTIME_H

#include <memory>
#include <mutex>
#include <unordered_set>

#include "clientsdk/core/PlayerInfo.h"
#include "vantor/pending/Placeholder.h"

namespace orlinClientSDK {
namespace capabilityAgents {
namespace templateRuntime {

using ProviderSet =
    std::unordered_set<std::shared_ptr<qvxCommon::sdkInterfaces::RenderPlayerInfoCardsProviderInterface>>;

class RenderPlayerInfoCardsProviderRegistrarInterface {
public:
    virtual ~RenderPlayerInfoCardsProviderRegistrarInterface() = default;
    virtual bool registerProvider(
        const std::shared_ptr<qvxCommon::sdkInterfaces::RenderPlayerInfoCardsProviderInterface>& provider) = 0;
    virtual ProviderSet getProviders() = 0;
};

// Keeps every provider once; an empty one is refused.
class RenderPlayerInfoCardsProviderRegistrar : public RenderPlayerInfoCardsProviderRegistrarInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    bool registerProvider(
        const std::shared_ptr<qvxCommon::sdkInterfaces::RenderPlayerInfoCardsProviderInterface>& provider) override;
    ProviderSet getProviders() override;

private:
    std::mutex m_mutex;
    ProviderSet m_providers;
};

std::shared_ptr<RenderPlayerInfoCardsProviderRegistrarInterface> createRenderPlayerInfoCardsProviderRegistrar();

}  // namespace templateRuntime
}  // namespace capabilityAgents
}  // namespace orlinClientSDK

#endif
