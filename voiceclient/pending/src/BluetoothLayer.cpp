#include "vantor/bluetooth/BluetoothLayer.h"

#include <mutex>

#include "vantor/pending/PlaceholderAgent.h"

namespace corvane {
namespace bluetooth {

using ::vantor::pending::control;
using ::vantor::pending::createPlaceholder;

namespace {

// A process-wide instance made on first use.
template <typename T>
class Singleton {
public:
    template <typename Make>
    std::shared_ptr<T> get(Make make) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_instance) m_instance = make();
        return m_instance;
    }
    void release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_instance.reset();
    }

private:
    std::mutex m_mutex;
    std::shared_ptr<T> m_instance;
};

Singleton<UjoBTSessionManager>& sessionManager() {
    static Singleton<UjoBTSessionManager> instance;
    return instance;
}

Singleton<UjoBTCallbackRegistry>& callbackRegistry() {
    static Singleton<UjoBTCallbackRegistry> instance;
    return instance;
}

}  // namespace

::vantor::pending::PlaceholderControl& UjoBTSessionManager::placeholder() { return control<UjoBTSessionManager>(); }

std::shared_ptr<UjoBTSessionManager> UjoBTSessionManager::getInstance() {
    return sessionManager().get(
        [] { return createPlaceholder<UjoBTSessionManager>("UjoBTSessionManager", "getInstanceFailed", {}); });
}

void UjoBTSessionManager::releaseInstance() { sessionManager().release(); }

::vantor::pending::PlaceholderControl& UjoBTCallbackRegistry::placeholder() { return control<UjoBTCallbackRegistry>(); }

std::shared_ptr<UjoBTCallbackRegistry> UjoBTCallbackRegistry::getInstance() {
    return callbackRegistry().get([] {
        return createPlaceholder<UjoBTCallbackRegistry>(
            "UjoBTSessionManager::registerUjoCallbacks failed.", "registerUjoCallbacks",
            {{UjoBTSessionManager::getInstance() != nullptr, "failed to get an UjoBTSessionManager instance."}});
    });
}

void UjoBTCallbackRegistry::releaseInstance() { callbackRegistry().release(); }

::vantor::pending::PlaceholderControl& BluetoothHostController::placeholder() {
    return control<BluetoothHostController>();
}

std::future<bool> BluetoothHostController::refused() {
    std::promise<bool> promise;
    promise.set_value(false);
    return promise.get_future();
}

::vantor::pending::PlaceholderControl& BluetoothDeviceManager::placeholder() {
    return control<BluetoothDeviceManager>();
}

BluetoothDeviceManager::BluetoothDeviceManager(
    std::shared_ptr<orlinClientSDK::qvxCommon::utils::bluetooth::BluetoothEventBus> bus)
    : m_bus(std::move(bus)) {
    if (!BluetoothHostController::placeholder().createFails()) {
        m_hostController = std::make_shared<BluetoothHostController>();
    }
}

std::unique_ptr<BluetoothDeviceManager> BluetoothDeviceManager::create(
    std::shared_ptr<orlinClientSDK::qvxCommon::utils::bluetooth::BluetoothEventBus> eventBus,
    std::shared_ptr<orlinClientSDK::qvxCommon::utils::DeviceInfo>,
    std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::PowerResourceManagerInterface>) {
    placeholder().record("create");
    if (::vantor::pending::refuses("BluetoothDeviceManager", "createFailed",
                                   {{eventBus != nullptr, "eventBus is nullptr"}}) ||
        placeholder().createFails()) {
        return nullptr;
    }
    return std::make_unique<BluetoothDeviceManager>(std::move(eventBus));
}

::vantor::pending::PlaceholderControl& HeadlessBluetoothKeyEventObserver::placeholder() {
    return control<HeadlessBluetoothKeyEventObserver>();
}

std::shared_ptr<HeadlessBluetoothKeyEventObserver> HeadlessBluetoothKeyEventObserver::create(
    std::shared_ptr<orlinClientSDK::qvxCommon::utils::bluetooth::BluetoothEventBus> eventBus) {
    return createPlaceholder<HeadlessBluetoothKeyEventObserver>("HeadlessBluetoothKeyEventObserver", "createFailed",
                                                                {{eventBus != nullptr, "non-null event bus required"}});
}

::vantor::pending::PlaceholderControl& BluetoothOxaCommsManager::placeholder() {
    return control<BluetoothOxaCommsManager>();
}

std::shared_ptr<BluetoothOxaCommsManager> BluetoothOxaCommsManager::create(
    std::shared_ptr<orlinClientSDK::qvxCommon::utils::bluetooth::BluetoothEventBus> eventBus) {
    return createPlaceholder<BluetoothOxaCommsManager>("BluetoothOxaCommsManager", "createFailed",
                                                       {{eventBus != nullptr, "nullEventBus"}});
}

::vantor::pending::PlaceholderControl& BluetoothPeriodicMetricHandler::placeholder() {
    return control<BluetoothPeriodicMetricHandler>();
}

}  // namespace bluetooth
}  // namespace corvane
