/* Placeholders: the device's Bluetooth layer as the application wires it
 * at start-up: the process-wide service session and callback registry,
 * the device manager with its host controller, the key event observer,
 * the whole-home Bluetooth manager and the periodic metric handler. No
 * Bluetooth device is ever found. */
#ifndef VANTOR_BLUETOOTH_BLUETOOTH_LAYER_H
#define VANTOR_BLUETOOTH_BLUETOOTH_LAYER_H

#include <future>
#include <memory>
#include <string>

#include "clientsdk/Values.h"
#include "clientsdk/agents/Calling.h"
#include "clientsdk/core/Bluetooth.h"
#include "vantor/bluetooth/HostControllerObserver.h"
#include "vantor/interaction/BlockingModeController.h"
#include "vantor/interaction/DemoModeController.h"
#include "vantor/pending/Placeholder.h"
#include "vantor/statepublishing/DeviceStateObservers.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace sdkInterfaces {
class PowerResourceManagerInterface;
}  // namespace sdkInterfaces
}  // namespace qvxCommon
}  // namespace orlinClientSDK

namespace corvane {
namespace bluetooth {

// Process-wide, made on first use; empty while switched to fail.
class UjoBTSessionManager {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    static std::shared_ptr<UjoBTSessionManager> getInstance();
    static void releaseInstance();
};

class UjoBTCallbackRegistry {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty (logged) without a session manager.
    static std::shared_ptr<UjoBTCallbackRegistry> getInstance();
    static void releaseInstance();
};

class BluetoothHostController
    : public orlinClientSDK::qvxCommon::sdkInterfaces::bluetooth::BluetoothHostControllerInterface,
      public vantorApp::BlockModeObserver,
      public vantorApp::BluetoothAdapterControl {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // The adapter stays off: records "enableAdapter" and "disableAdapter",
    // each refused.
    bool isEnabled() override { return false; }
    std::future<bool> enableAdapter() override {
        placeholder().record("enableAdapter");
        return refused();
    }
    std::future<bool> disableAdapter() override {
        placeholder().record("disableAdapter");
        return refused();
    }
    std::string getMac() const override { return ""; }
    std::string getFriendlyName() const override { return ""; }
    bool isDiscoverable() const override { return false; }
    std::future<bool> enterDiscoverableMode() override { return refused(); }
    std::future<bool> exitDiscoverableMode() override { return refused(); }
    bool isScanning() const override { return false; }
    std::future<bool> startScan() override { return refused(); }
    std::future<bool> stopScan() override { return refused(); }
    void enterBlockMode(vantorApp::blocking::BlockCondition) override { placeholder().record("enterBlockMode"); }
    void exitBlockMode() override { placeholder().record("exitBlockMode"); }
    void addObserver(std::shared_ptr<HostControllerObserverInterface> observer) { m_observers.add(observer); }
    std::vector<std::shared_ptr<HostControllerObserverInterface>> getObservers() const { return m_observers.get(); }
    // The media component: none here.
    std::shared_ptr<void> getMediaComponent() const { return nullptr; }
    // Who the controller hands key presses to; held weakly.
    void setInteractionManager(std::shared_ptr<void> interactionManager) {
        placeholder().record("setInteractionManager");
        m_interactionManager = interactionManager;
    }

private:
    static std::future<bool> refused();
    ::vantor::pending::ObserverList<HostControllerObserverInterface> m_observers;
    std::weak_ptr<void> m_interactionManager;
};

class BluetoothDeviceManager
    : public orlinClientSDK::qvxCommon::sdkInterfaces::bluetooth::BluetoothDeviceManagerInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty ("createFailed", "eventBus is nullptr") without the bus.
    static std::unique_ptr<BluetoothDeviceManager> create(
        std::shared_ptr<orlinClientSDK::qvxCommon::utils::bluetooth::BluetoothEventBus> eventBus,
        std::shared_ptr<orlinClientSDK::qvxCommon::utils::DeviceInfo> deviceInfo,
        std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::PowerResourceManagerInterface> powerResourceManager);
    explicit BluetoothDeviceManager(
        std::shared_ptr<orlinClientSDK::qvxCommon::utils::bluetooth::BluetoothEventBus> bus);
    // Empty while the host controller's placeholder is switched to fail.
    std::shared_ptr<BluetoothHostController> hostController() const { return m_hostController; }
    std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::bluetooth::BluetoothHostControllerInterface>
    getHostController() override {
        return m_hostController;
    }
    std::list<std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::bluetooth::BluetoothDeviceInterface>>
    getDiscoveredDevices() override {
        return {};
    }
    std::shared_ptr<orlinClientSDK::qvxCommon::utils::bluetooth::BluetoothEventBus> getEventBus() override {
        return m_bus;
    }

private:
    const std::shared_ptr<orlinClientSDK::qvxCommon::utils::bluetooth::BluetoothEventBus> m_bus;
    std::shared_ptr<BluetoothHostController> m_hostController;
};

class HeadlessBluetoothKeyEventObserver {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without the bus.
    static std::shared_ptr<HeadlessBluetoothKeyEventObserver> create(
        std::shared_ptr<orlinClientSDK::qvxCommon::utils::bluetooth::BluetoothEventBus> eventBus);
    void addObserver(std::shared_ptr<HostControllerObserverInterface> observer) { m_observers.add(observer); }
    void setHostController(std::shared_ptr<BluetoothHostController> controller) {
        if (controller) m_hostController = std::move(controller);
    }
    std::shared_ptr<BluetoothHostController> hostController() const { return m_hostController; }
    // Held weakly; records "setInteractionManager".
    void setInteractionManager(std::shared_ptr<void> interactionManager, std::shared_ptr<void> blockingModeController) {
        placeholder().record("setInteractionManager");
        m_interactionManager = interactionManager;
        m_blockingModeController = blockingModeController;
    }

private:
    ::vantor::pending::ObserverList<HostControllerObserverInterface> m_observers;
    std::shared_ptr<BluetoothHostController> m_hostController;
    std::weak_ptr<void> m_interactionManager;
    std::weak_ptr<void> m_blockingModeController;
};

class BluetoothOxaCommsManager : public vantorApp::OxaPlayingStateObserverInterface,
                                 public orlinClientSDK::qvxCommon::sdkInterfaces::CallStateObserverInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty ("createFailed", "nullEventBus") without the bus.
    static std::shared_ptr<BluetoothOxaCommsManager> create(
        std::shared_ptr<orlinClientSDK::qvxCommon::utils::bluetooth::BluetoothEventBus> eventBus);
    void onOxaPlayingStateChanged(bool) override { placeholder().record("onOxaPlayingStateChanged"); }
    void onCallStateChange(CallState) override { placeholder().record("onCallStateChange"); }
};

// Records "start" and keeps its host controller.
class BluetoothPeriodicMetricHandler {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    void setHostController(std::shared_ptr<BluetoothHostController> controller) {
        m_hostController = std::move(controller);
    }
    void start() { placeholder().record("start"); }

private:
    std::shared_ptr<BluetoothHostController> m_hostController;
};

}  // namespace bluetooth
}  // namespace corvane

#endif
