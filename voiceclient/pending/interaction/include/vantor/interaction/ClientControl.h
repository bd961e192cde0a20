/* Placeholders: the parts that control the default client from the device
 * (the multichannel speech-recognition configuration, local control over
 * MIPC) and the mirror of its settings. */
#ifndef VANTOR_INTERACTION_CLIENT_CONTROL_H
#define VANTOR_INTERACTION_CLIENT_CONTROL_H

#include <memory>

#include "clientsdk/agents/DefaultClientInterface.h"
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

class LocalControlManager {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without the wrapper or the client.
    static std::unique_ptr<LocalControlManager> create(std::shared_ptr<util::MipcWrapper> mipcWrapper,
                                                       DefaultClientPtr defaultClient);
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
