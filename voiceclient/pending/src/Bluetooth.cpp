#include "vantor/bluetooth/BluetoothComponent.h"
#include "vantor/core/Manufactory.h"

namespace orlinClientSDK {
namespace capabilityAgents {
namespace bluetooth {

using ocsdkManufactory::internal::CookBook;
namespace sdk = qvxCommon::sdkInterfaces;
using EventBus = std::shared_ptr<qvxCommon::utils::bluetooth::BluetoothEventBus>;

::vantor::pending::PlaceholderControl& BluetoothMediaInputTransformer::placeholder() {
    return ::vantor::pending::control<BluetoothMediaInputTransformer>();
}

std::shared_ptr<BluetoothMediaInputTransformer> BluetoothMediaInputTransformer::create(
    EventBus, std::shared_ptr<sdk::PlaybackRouterInterface>) {
    placeholder().record("create");
    if (placeholder().createFails()) return nullptr;
    return std::make_shared<BluetoothMediaInputTransformer>();
}

::vantor::pending::PlaceholderControl& Bluetooth::placeholder() { return ::vantor::pending::control<Bluetooth>(); }

std::shared_ptr<Bluetooth> Bluetooth::create(
    std::shared_ptr<sdk::ContextManagerInterface>, std::shared_ptr<sdk::MessageSenderInterface>,
    std::shared_ptr<sdk::ExceptionEncounteredSenderInterface>, std::shared_ptr<sdk::storage::BluetoothStorageInterface>,
    std::shared_ptr<sdk::bluetooth::BluetoothDeviceManagerInterface>, EventBus,
    std::shared_ptr<registrationManager::CustomerDataManagerInterface>,
    std::shared_ptr<sdk::ApplicationAudioPipelineFactoryInterface>, std::shared_ptr<sdk::FocusManagerInterface>,
    std::shared_ptr<ocsdkShutdownManager::ShutdownNotifierInterface>,
    endpoints::DefaultEndpointCapabilitiesRegistrarInterface,
    std::shared_ptr<BluetoothConnectionRulesProviderInterface>, std::shared_ptr<BluetoothMediaInputTransformer>,
    std::shared_ptr<BluetoothNotifierInterface>) {
    placeholder().record("create");
    if (placeholder().createFails()) return nullptr;
    return std::make_shared<Bluetooth>();
}

void Bluetooth::setDiscoverableMode(bool discoverable) {
    placeholder().record(std::string("setDiscoverableMode ") + (discoverable ? "true" : "false"));
}

void Bluetooth::setScanMode(bool scanning) {
    placeholder().record(std::string("setScanMode ") + (scanning ? "true" : "false"));
}

namespace {

std::shared_ptr<BluetoothNotifierInterface> createBluetoothNotifier() {
    return std::make_shared<notifier::Notifier<BluetoothDeviceObserverInterface>>();
}
std::shared_ptr<BluetoothLocalInterface> localOf(std::shared_ptr<Bluetooth> agent) { return agent; }
std::shared_ptr<sdk::MediaSessionHandlerInterface> mediaSessionHandlerOf(std::shared_ptr<Bluetooth> agent) {
    return agent;
}

}  // namespace

CookBook BluetoothComponent::getComponent() {
    CookBook cookBook;
    cookBook.addRetainedFactory(&createBluetoothNotifier)
        .addRetainedFactory(&BluetoothMediaInputTransformer::create)
        .addRetainedFactory(&Bluetooth::create)
        .addRetainedFactory(&localOf)
        .addRetainedFactory(&mediaSessionHandlerOf);
    return cookBook;
}

}  // namespace bluetooth
}  // namespace capabilityAgents
}  // namespace orlinClientSDK
