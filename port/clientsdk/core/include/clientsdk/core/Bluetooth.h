/* Bluetooth as the agent sees it: devices, the host controller, the device
 * manager, service objects with their SDP records, and the event bus over
 * which the device layer tells its listeners what happened. */
#ifndef CLIENTSDK_CORE_BLUETOOTH_H
#define CLIENTSDK_CORE_BLUETOOTH_H

#include <cstdint>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clientsdk/Threading.h"
#include "clientsdk/Values.h"
#include "clientsdk_core_export.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {
namespace bluetooth {
class BluetoothEventBus;
}  // namespace bluetooth
}  // namespace utils

namespace sdkInterfaces {
namespace bluetooth {

enum class DeviceState : int { FOUND = 0, UNPAIRED = 1, PAIRED = 2, IDLE = 3, DISCONNECTED = 4, CONNECTED = 5 };
enum class DeviceCategory : int { REMOTE_CONTROL = 0, GADGET = 1, AUDIO_VIDEO = 2, PHONE = 3, OTHER = 4 };
enum class MediaCommand : int { PLAY = 0, PAUSE = 1, NEXT = 2, PREVIOUS = 3, PLAY_PAUSE = 4 };
enum class MediaStreamingState : int { IDLE = 0, PENDING = 1, ACTIVE = 2 };
enum class A2DPRole : int { SINK = 1, SOURCE = 2 };

CLIENTSDK_CORE_EXPORT const char* deviceStateToString(DeviceState state);

namespace services {

class CLIENTSDK_CORE_EXPORT SDPRecordInterface {
public:
    virtual ~SDPRecordInterface() = default;
    virtual std::string getName() const = 0;
    virtual std::string getUuid() const = 0;
    virtual std::string getVersion() const = 0;
};

// A record of a service with a fixed name and UUID.
class CLIENTSDK_CORE_EXPORT SDPRecord : public SDPRecordInterface {
public:
    SDPRecord(std::string name, std::string uuid, std::string version)
            : m_name(std::move(name)), m_uuid(std::move(uuid)), m_version(std::move(version)) {}
    std::string getName() const override { return m_name; }
    std::string getUuid() const override { return m_uuid; }
    std::string getVersion() const override { return m_version; }

private:
    std::string m_name, m_uuid, m_version;
};

struct CLIENTSDK_CORE_EXPORT A2DPSourceRecord : SDPRecord {
    static constexpr const char* NAME = "AudioSource";
    static constexpr const char* UUID = "0000110a-0000-1000-8000-00805f9b34fb";
    explicit A2DPSourceRecord(const std::string& version) : SDPRecord(NAME, UUID, version) {}
};
struct CLIENTSDK_CORE_EXPORT A2DPSinkRecord : SDPRecord {
    static constexpr const char* NAME = "AudioSink";
    static constexpr const char* UUID = "0000110b-0000-1000-8000-00805f9b34fb";
    explicit A2DPSinkRecord(const std::string& version) : SDPRecord(NAME, UUID, version) {}
};
struct CLIENTSDK_CORE_EXPORT AVRCPTargetRecord : SDPRecord {
    static constexpr const char* NAME = "A/V_RemoteControlTarget";
    static constexpr const char* UUID = "0000110c-0000-1000-8000-00805f9b34fb";
    explicit AVRCPTargetRecord(const std::string& version) : SDPRecord(NAME, UUID, version) {}
};
struct CLIENTSDK_CORE_EXPORT AVRCPControllerRecord : SDPRecord {
    static constexpr const char* NAME = "A/V_RemoteControl";
    static constexpr const char* UUID = "0000110e-0000-1000-8000-00805f9b34fb";
    explicit AVRCPControllerRecord(const std::string& version) : SDPRecord(NAME, UUID, version) {}
};

class BluetoothServiceInterface {
public:
    virtual std::shared_ptr<SDPRecordInterface> getRecord() = 0;
    virtual ~BluetoothServiceInterface() = default;
    virtual void setup() = 0;
    virtual void cleanup() = 0;
};

class AVRCPTargetInterface : public BluetoothServiceInterface {
public:
    virtual bool play() = 0;
    virtual bool pause() = 0;
    virtual bool next() = 0;
    virtual bool previous() = 0;
};

}  // namespace services

class BluetoothDeviceInterface {
public:
    struct MetaData {
        utils::Optional<int> vendorId;
        utils::Optional<int> productId;
        int classOfDevice = 0;
        utils::Optional<int> vendorDeviceSigId;
        utils::Optional<std::string> vendorDeviceId;
    };

    virtual ~BluetoothDeviceInterface() = default;
    virtual std::string getMac() const = 0;
    virtual std::string getFriendlyName() const = 0;
    virtual DeviceState getDeviceState() = 0;
    virtual MetaData getDeviceMetaData() = 0;
    virtual bool isPaired() = 0;
    virtual std::future<bool> pair() = 0;
    virtual std::future<bool> unpair() = 0;
    virtual bool isConnected() = 0;
    virtual std::future<bool> connect() = 0;
    virtual std::future<bool> disconnect() = 0;
    virtual bool setPairingPin(const std::string& pin) = 0;
    virtual std::vector<std::shared_ptr<services::SDPRecordInterface>> getSupportedServices() = 0;
    virtual std::shared_ptr<services::BluetoothServiceInterface> getService(std::string uuid) = 0;
    virtual MediaStreamingState getStreamingState() = 0;
    virtual bool toggleServiceConnection(bool enabled,
                                         std::shared_ptr<services::BluetoothServiceInterface> service) = 0;
    virtual DeviceCategory getDeviceCategory() = 0;
};

class BluetoothHostControllerInterface {
public:
    virtual ~BluetoothHostControllerInterface() = default;
    virtual std::string getMac() const = 0;
    virtual std::string getFriendlyName() const = 0;
    virtual bool isDiscoverable() const = 0;
    virtual std::future<bool> enterDiscoverableMode() = 0;
    virtual std::future<bool> exitDiscoverableMode() = 0;
    virtual bool isScanning() const = 0;
    virtual std::future<bool> startScan() = 0;
    virtual std::future<bool> stopScan() = 0;
};

class BluetoothDeviceManagerInterface {
public:
    virtual ~BluetoothDeviceManagerInterface() = default;
    virtual std::shared_ptr<BluetoothHostControllerInterface> getHostController() = 0;
    virtual std::list<std::shared_ptr<BluetoothDeviceInterface>> getDiscoveredDevices() = 0;
    virtual std::shared_ptr<utils::bluetooth::BluetoothEventBus> getEventBus() = 0;
};

}  // namespace bluetooth
}  // namespace sdkInterfaces

namespace utils {
namespace bluetooth {

using sdkInterfaces::bluetooth::BluetoothDeviceInterface;
using sdkInterfaces::bluetooth::DeviceState;

enum class BluetoothEventType : int32_t {
    DEVICE_DISCOVERED = 0,
    DEVICE_STATE_CHANGED = 2,
    A2DP_STREAM_STATE_CHANGED = 3,
    MEDIA_COMMAND_RECEIVED = 4,
    SCANNING_STATE_CHANGED = 6,
    A2DP_PROFILE_TOGGLED = 7,
    AVRCP_NOTIFICATION_REGISTERED = 8,
    AVRCP_METADATA_REQUESTED = 9,
    AVRCP_PLAY_STATUS_REQUESTED = 10,
};

/* One event; a field its type does not use is empty, zero or false, and
 * the device state is then IDLE. */
class CLIENTSDK_CORE_EXPORT BluetoothEvent {
public:
    BluetoothEvent(BluetoothEventType type, std::shared_ptr<BluetoothDeviceInterface> device = nullptr,
                   DeviceState deviceState = DeviceState::IDLE, int32_t a2dpStreamingState = 0,
                   std::shared_ptr<int32_t> a2dpRole = nullptr, std::shared_ptr<int32_t> mediaCommand = nullptr,
                   bool scanningState = false, bool a2dpEnable = false, int32_t avrcpValue1 = 0,
                   int32_t avrcpValue2 = 0, int32_t avrcpValue3 = 0, std::vector<int32_t> avrcpAttributeIds = {});
    virtual ~BluetoothEvent() = default;
    BluetoothEvent(const BluetoothEvent&) = default;
    BluetoothEvent& operator=(const BluetoothEvent&) = default;

    BluetoothEventType getType() const { return m_type; }
    std::shared_ptr<BluetoothDeviceInterface> getDevice() const { return m_device; }
    DeviceState getDeviceState() const { return m_deviceState; }
    int32_t getA2DPStreamingState() const { return m_a2dpStreamingState; }
    std::shared_ptr<int32_t> getA2DPRole() const { return m_a2dpRole; }
    std::shared_ptr<int32_t> getMediaCommand() const { return m_mediaCommand; }
    bool isScanning() const { return m_scanningState; }
    bool isA2DPEnabled() const { return m_a2dpEnable; }
    int32_t getAvrcpValue1() const { return m_avrcpValue1; }
    int32_t getAvrcpValue2() const { return m_avrcpValue2; }
    int32_t getAvrcpValue3() const { return m_avrcpValue3; }
    const std::vector<int32_t>& getAvrcpAttributeIds() const { return m_avrcpAttributeIds; }

private:
    BluetoothEventType m_type;
    std::shared_ptr<BluetoothDeviceInterface> m_device;
    DeviceState m_deviceState;
    int32_t m_a2dpStreamingState;
    std::shared_ptr<int32_t> m_a2dpRole;
    std::shared_ptr<int32_t> m_mediaCommand;
    bool m_scanningState;
    bool m_a2dpEnable;
    int32_t m_avrcpValue1, m_avrcpValue2, m_avrcpValue3;
    std::vector<int32_t> m_avrcpAttributeIds;
};

class FormattedAudioStreamAdapterListener {
public:
    virtual ~FormattedAudioStreamAdapterListener() = default;
    // Called on the thread that sends the data.
    virtual void onFormattedAudioStreamAdapterData(AudioFormat audioFormat, const unsigned char* buffer,
                                                   size_t size) = 0;
};

/* A stream of audio of one fixed format (e.g. a phone's A2DP link). Data
 * sent while a listener is set goes to it; the adapter keeps the listener
 * only weakly, and an empty listener clears it. */
class CLIENTSDK_CORE_EXPORT FormattedAudioStreamAdapter {
public:
    explicit FormattedAudioStreamAdapter(const AudioFormat& audioFormat) : m_audioFormat(audioFormat) {}
    AudioFormat getAudioFormat() const { return m_audioFormat; }
    void setListener(std::shared_ptr<FormattedAudioStreamAdapterListener> listener);
    // The bytes taken: `size` when a listener took them, 0 otherwise.
    size_t send(const unsigned char* buffer, size_t size);

private:
    const AudioFormat m_audioFormat;
    std::mutex m_mutex;
    std::weak_ptr<FormattedAudioStreamAdapterListener> m_listener;
};

class BluetoothEventListenerInterface {
public:
    virtual ~BluetoothEventListenerInterface() = default;
    virtual void onEventFired(const BluetoothEvent& event) = 0;
};

/* Delivers each sent event, on the bus's own thread and in the order of
 * the `sendEvent` calls, once to every listener of its type. Senders may
 * hold their own locks while sending; listeners may send from
 * `onEventFired`. */
class CLIENTSDK_CORE_EXPORT BluetoothEventBus {
public:
    BluetoothEventBus() = default;
    ~BluetoothEventBus();
    BluetoothEventBus(const BluetoothEventBus&) = delete;
    BluetoothEventBus& operator=(const BluetoothEventBus&) = delete;

    void sendEvent(const BluetoothEvent& event);
    // A listener added twice for a type hears each event of it once.
    void addListener(const std::vector<BluetoothEventType>& types,
                     std::shared_ptr<BluetoothEventListenerInterface> listener);
    void removeListener(const std::vector<BluetoothEventType>& types,
                        std::shared_ptr<BluetoothEventListenerInterface> listener);

private:
    std::vector<std::shared_ptr<BluetoothEventListenerInterface>> listenersOf(BluetoothEventType type);

    std::mutex m_mutex;
    std::map<BluetoothEventType, std::vector<std::shared_ptr<BluetoothEventListenerInterface>>> m_listeners;
    threading::Executor m_delivery;  // last: it goes first
};

}  // namespace bluetooth
}  // namespace utils
}  // namespace qvxCommon
}  // namespace orlinClientSDK

#endif
