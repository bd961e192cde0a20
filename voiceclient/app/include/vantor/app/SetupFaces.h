/* The setup flow's narrow view of the client's device-setup capability. */
#ifndef VANTOR_APP_SETUP_FACES_H
#define VANTOR_APP_SETUP_FACES_H

#include <memory>

#include "vantor/connectivity/SetupManager.h"
#include "vantor/settings/SettingsComponents.h"

namespace corvane {
namespace vantorApp {

// Empty without the client's handler.
std::shared_ptr<DeviceSetupHandlerInterface> deviceSetupReport(
    std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::DeviceSetupHandlerInterface> handler);

}  // namespace vantorApp
}  // namespace corvane

#endif
