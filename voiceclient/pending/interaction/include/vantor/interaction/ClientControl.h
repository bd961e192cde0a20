/* Placeholders: the mirror of the default client's settings and the
 * settings interaction handler. */
#ifndef VANTOR_INTERACTION_CLIENT_CONTROL_H
#define VANTOR_INTERACTION_CLIENT_CONTROL_H

#include <memory>

#include "clientsdk/agents/DefaultClientInterface.h"
#include "vantor/interaction/InteractionManager.h"
#include "vantor/pending/Placeholder.h"

namespace orlinClientSDK {
namespace settings {
class SupplementSettingsManager;
}  // namespace settings
}  // namespace orlinClientSDK

namespace corvane {
namespace util {
class MipcWrapper;
class VipcWrapper;
}  // namespace util

namespace vantorApp {

using DefaultClientPtr = std::shared_ptr<::orlinClientSDK::qvxCommon::sdkInterfaces::DefaultClientInterface>;

// The settings the interaction manager resets for a new account; records
// "resetSettings".
class SettingsInteractionHandler : public interaction::SettingsReset {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without the settings manager.
    static std::shared_ptr<SettingsInteractionHandler> create(
        std::shared_ptr<::orlinClientSDK::settings::SupplementSettingsManager> settings);
    void resetSettings() override { placeholder().record("resetSettings"); }
};

class SettingsChangeObserver {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without either wrapper, the client or the settings manager.
    static std::shared_ptr<SettingsChangeObserver> create(
        std::shared_ptr<util::MipcWrapper> mipcWrapper, std::shared_ptr<util::VipcWrapper> vipcWrapper,
        DefaultClientPtr defaultClient,
        std::shared_ptr<::orlinClientSDK::settings::SupplementSettingsManager> settings);
};

}  // namespace vantorApp
}  // namespace corvane

#endif
