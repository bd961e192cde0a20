/* Placeholder: the Bluetooth agent's component, with the connection rules
 * provider the client hands it. */
#ifndef VANTOR_BLUETOOTH_BLUETOOTH_COMPONENT_H
#define VANTOR_BLUETOOTH_BLUETOOTH_COMPONENT_H

#include <memory>
#include <set>

#include "ClientSdkAgents.h"
#include "clientsdk/Notifier.h"
#include "clientsdk/core/Bluetooth.h"
#include "clientsdk/core/Manufactory.h"
#include "clientsdk/core/MediaSession.h"
#include "vantor/pending/Placeholder.h"
#include "vantor/settings/SettingsComponents.h"

namespace orlinClientSDK {
namespace capabilityAgents {
namespace bluetooth {

// Which devices connect on which profiles.
class BluetoothConnectionRulesProviderInterface {
public:
    virtual ~BluetoothConnectionRulesProviderInterface() = default;
};

class BluetoothDeviceObserverInterface {
public:
    virtual ~BluetoothDeviceObserverInterface() = default;
    virtual void onActiveDeviceConnected(const std::string& deviceName) = 0;
    virtual void onActiveDeviceDisconnected(const std::string& deviceName) = 0;
};

using BluetoothNotifierInterface = notifierInterfaces::NotifierInterface<BluetoothDeviceObserverInterface>;

class BluetoothMediaInputTransformer {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty when switched to fail.
    static std::shared_ptr<BluetoothMediaInputTransformer> create(
        std::shared_ptr<qvxCommon::utils::bluetooth::BluetoothEventBus> eventBus,
        std::shared_ptr<qvxCommon::sdkInterfaces::PlaybackRouterInterface> playbackRouter);
};

// The agent's local operations.
class BluetoothLocalInterface {
public:
    virtual ~BluetoothLocalInterface() = default;
    virtual void setDiscoverableMode(bool discoverable) = 0;
    virtual void setScanMode(bool scanning) = 0;
};

class Bluetooth : public BluetoothLocalInterface, public qvxCommon::sdkInterfaces::MediaSessionHandlerInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty when switched to fail.
    static std::shared_ptr<Bluetooth> create(
        std::shared_ptr<qvxCommon::sdkInterfaces::ContextManagerInterface> contextManager,
        std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> messageSender,
        std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionSender,
        std::shared_ptr<qvxCommon::sdkInterfaces::storage::BluetoothStorageInterface> bluetoothStorage,
        std::shared_ptr<qvxCommon::sdkInterfaces::bluetooth::BluetoothDeviceManagerInterface> deviceManager,
        std::shared_ptr<qvxCommon::utils::bluetooth::BluetoothEventBus> eventBus,
        std::shared_ptr<registrationManager::CustomerDataManagerInterface> customerDataManager,
        std::shared_ptr<qvxCommon::sdkInterfaces::ApplicationAudioPipelineFactoryInterface> audioPipelineFactory,
        std::shared_ptr<qvxCommon::sdkInterfaces::FocusManagerInterface> focusManager,
        std::shared_ptr<ocsdkShutdownManager::ShutdownNotifierInterface> shutdownNotifier,
        endpoints::DefaultEndpointCapabilitiesRegistrarInterface endpointCapabilitiesRegistrar,
        std::shared_ptr<BluetoothConnectionRulesProviderInterface> connectionRulesProvider,
        std::shared_ptr<BluetoothMediaInputTransformer> mediaInputTransformer,
        std::shared_ptr<BluetoothNotifierInterface> bluetoothNotifier);
    void setDiscoverableMode(bool discoverable) override;
    void setScanMode(bool scanning) override;
};

class BluetoothComponent {
public:
    // Five retained recipes: the notifier <- (); the transformer <- (event
    // bus, playback router); the agent <- its fourteen dependencies; its
    // local interface and its media session handler <- (agent).
    static ocsdkManufactory::internal::CookBook getComponent();
};

}  // namespace bluetooth
}  // namespace capabilityAgents
}  // namespace orlinClientSDK

#endif
