/* Placeholders: the device's setup flow (headless setup, the Wi-Fi update
 * that follows it), the endpoint manager following the cloud connection,
 * the network profiles and the empty capabilities builder of the default
 * endpoint. Inputs owned by subsystems not built yet are taken as opaque
 * objects; observers are held weakly and counted. */
#ifndef VANTOR_CONNECTIVITY_SETUP_COMPONENTS_H
#define VANTOR_CONNECTIVITY_SETUP_COMPONENTS_H

#include <memory>

#include "clientsdk/ConnectionStatusObserverInterface.h"
#include "clientsdk/core/Observers.h"
#include "clientsdk/core/Registration.h"
#include "vantor/connectivity/VLinkController.h"
#include "vantor/pending/Placeholder.h"
#include "vantor/statepublishing/TimeObservers.h"

namespace corvane {
namespace util {
class MipcWrapper;
class ScheduledExecutor;
class VipcWrapper;
}  // namespace util
}  // namespace corvane

namespace vantor {
namespace connectivity {

using Opaque = std::shared_ptr<void>;

// Records "addObserver" per observer, "onConnectionStatusChanged" and
// "initialize" (with the out-of-box flag: "initialize:1" for a device
// not set up yet).
class HeadlessSetupManager : public orlinClientSDK::qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface,
                             public ::vantor::pending::KeepsObservers<HeadlessSetupManager> {
public:
    static pending::PlaceholderControl& placeholder();
    // Empty without either wrapper, the arbitrator, the update controller,
    // the locale assets manager or the authorisation.
    static std::shared_ptr<HeadlessSetupManager> create(std::shared_ptr<corvane::util::VipcWrapper> vipcWrapper,
                                                        std::shared_ptr<corvane::util::MipcWrapper> mipcWrapper,
                                                        Opaque uxEventArbitrator, Opaque softwareUpdateController,
                                                        Opaque localeAssetsManager, Opaque deviceSetupHandler,
                                                        Opaque speakerManager, Opaque authInfo);
    // Starts the setup flow; false when switched to fail.
    bool initialize(bool outOfBoxSetupEmpty);
    static void setInitializeFails(bool fails);

    using ConnectionStatusObserverInterface::onConnectionStatusChanged;
    void onConnectionStatusChanged(Status, ChangedReason) override {
        placeholder().record("onConnectionStatusChanged");
    }
};

class AutoWifiUpdateManager {
public:
    static pending::PlaceholderControl& placeholder();
    // Empty without the setup manager, the executor or the wrapper.
    static std::shared_ptr<AutoWifiUpdateManager> create(std::shared_ptr<HeadlessSetupManager> setupManager,
                                                         std::shared_ptr<corvane::util::ScheduledExecutor> executor,
                                                         Opaque authInfo,
                                                         std::shared_ptr<corvane::util::VipcWrapper> vipcWrapper);
};

// Takes a transfer of the device to another account; records
// "onRuvoAccountEventReceived".
class RemoteTransferHandler : public corvane::vantorApp::RuvoAccountObserverInterface {
public:
    static pending::PlaceholderControl& placeholder();
    // Empty without the interaction manager.
    static std::shared_ptr<RemoteTransferHandler> create(Opaque interactionManager);
    void onRuvoAccountEventReceived(const void*) override { placeholder().record("onRuvoAccountEventReceived"); }
};

}  // namespace connectivity
}  // namespace vantor

#endif
