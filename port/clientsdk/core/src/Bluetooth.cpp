#include "clientsdk/core/Bluetooth.h"

#include <algorithm>

#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace sdkInterfaces {
namespace bluetooth {

const char* deviceStateToString(DeviceState state) {
    switch (state) {
        case DeviceState::FOUND: return "FOUND";
        case DeviceState::UNPAIRED: return "UNPAIRED";
        case DeviceState::PAIRED: return "PAIRED";
        case DeviceState::IDLE: return "IDLE";
        case DeviceState::DISCONNECTED: return "DISCONNECTED";
        case DeviceState::CONNECTED: return "CONNECTED";
    }
    return "UNKNOWN";
}

}  // namespace bluetooth
}  // namespace sdkInterfaces

namespace utils {
namespace bluetooth {

BluetoothEvent::BluetoothEvent(BluetoothEventType type, std::shared_ptr<BluetoothDeviceInterface> device,
                               DeviceState deviceState, int32_t a2dpStreamingState, std::shared_ptr<int32_t> a2dpRole,
                               std::shared_ptr<int32_t> mediaCommand, bool scanningState, bool a2dpEnable,
                               int32_t avrcpValue1, int32_t avrcpValue2, int32_t avrcpValue3,
                               std::vector<int32_t> avrcpAttributeIds)
        : m_type(type),
          m_device(std::move(device)),
          m_deviceState(deviceState),
          m_a2dpStreamingState(a2dpStreamingState),
          m_a2dpRole(std::move(a2dpRole)),
          m_mediaCommand(std::move(mediaCommand)),
          m_scanningState(scanningState),
          m_a2dpEnable(a2dpEnable),
          m_avrcpValue1(avrcpValue1),
          m_avrcpValue2(avrcpValue2),
          m_avrcpValue3(avrcpValue3),
          m_avrcpAttributeIds(std::move(avrcpAttributeIds)) {}

void FormattedAudioStreamAdapter::setListener(std::shared_ptr<FormattedAudioStreamAdapterListener> listener) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listener = listener;
}

size_t FormattedAudioStreamAdapter::send(const unsigned char* buffer, size_t size) {
    std::shared_ptr<FormattedAudioStreamAdapterListener> listener;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        listener = m_listener.lock();
    }
    if (!listener || !buffer || size == 0) return 0;
    listener->onFormattedAudioStreamAdapterData(m_audioFormat, buffer, size);
    return size;
}

BluetoothEventBus::~BluetoothEventBus() {
    // Events already sent are still delivered.
}

void BluetoothEventBus::sendEvent(const BluetoothEvent& event) {
    auto copy = std::make_shared<BluetoothEvent>(event);
    const bool queued = m_delivery.execute(
        [this, copy] {
            for (const auto& listener : listenersOf(copy->getType())) listener->onEventFired(*copy);
        },
        threading::QueuePosition::Back);
    if (!queued) {
        logger::ocsdkError(logger::LogEntry("BluetoothEventBus", "sendEventFailed").d("reason", "shutDown"));
    }
}

std::vector<std::shared_ptr<BluetoothEventListenerInterface>> BluetoothEventBus::listenersOf(BluetoothEventType type) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_listeners.find(type);
    if (found == m_listeners.end()) return {};
    return found->second;
}

void BluetoothEventBus::addListener(const std::vector<BluetoothEventType>& types,
                                    std::shared_ptr<BluetoothEventListenerInterface> listener) {
    if (!listener) {
        logger::ocsdkError(logger::LogEntry("BluetoothEventBus", "addListenerFailed").d("reason", "nullListener"));
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto type : types) {
        auto& listeners = m_listeners[type];
        if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end()) listeners.push_back(listener);
    }
}

void BluetoothEventBus::removeListener(const std::vector<BluetoothEventType>& types,
                                       std::shared_ptr<BluetoothEventListenerInterface> listener) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto type : types) {
        auto& listeners = m_listeners[type];
        listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
    }
}

}  // namespace bluetooth
}  // namespace utils
}  // namespace qvxCommon
}  // namespace orlinClientSDK
