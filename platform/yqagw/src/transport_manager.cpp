// Transport manager: the one place that talks to the host's transports. Their
// events arrive as dispatcher messages and become device-table changes; the
// stack's requests of a transport are posted to itself and carried out on
// the dispatcher thread.
#include "gateway.h"

#include "yqagw_metrics.h"

#include <cstring>

namespace yqagw {
namespace {

constexpr const char *kModule = "transportManager";

// An empty slot address (all zero) matches nothing.
bool sameAddress(const std::array<uint8_t, 6> &a, const uint8_t *b) {
    static const std::array<uint8_t, 6> kEmpty{};
    return a != kEmpty && std::memcmp(a.data(), b, 6) == 0;
}

}  // namespace

int Gateway::transportInit(uint8_t kind, ujoYqaTransportCommand_t command, void *context) {
    if (kind >= kTransportKinds || command == nullptr) return YQA_STATUS_INVALID_PARAMETERS;
    MainLock lock(*this);
    transports_[kind] = {command, context};
    return YQA_STATUS_SUCCESS;
}

int Gateway::callTransport(uint8_t kind, uint32_t command, const void *arguments, bool record) {
    const Transport transport = kind < kTransportKinds ? transports_[kind] : Transport{};
    const int result = transport.command != nullptr ? transport.command(command, transport.context, arguments) : -1;
    if (record) yqaMetricsTransportTransportFailure(kind, result);
    return result;
}

void Gateway::transportConnectAddress(uint8_t kind, const uint8_t *address, uint32_t mode) {
    GW_LOG(kModule, 2, "%s() state=%d", __func__, static_cast<int>(mode));
    postCommand(YQA_DISPATCH_CONNECT_ADDRESS, kind, address, static_cast<uint16_t>(mode));
}

void Gateway::transportStartDiscovery(uint8_t kind, uint16_t flag) {
    GW_LOG(kModule, 2, "%s()", __func__);
    postCommand(YQA_DISPATCH_DISCOVERY, kind, nullptr, flag);
}

void Gateway::transportDisconnect(const DeviceRecord &record, int slot) {
    const TransportSlot &s = record.slots[slot];
    transportConnectAddress(s.kind, s.address.data(), YQA_CONNECT_MODE_DISCONNECT);
}

int Gateway::transportDispatch(uint32_t event, ujoYqaDispatcherMsg_t &message) {
    const uint8_t kind = message.transport;
    const uint8_t *address = message.address;
    if (event == YQA_DISPATCH_CONNECT_ADDRESS || event == YQA_DISPATCH_DISCOVERY ||
        event >= YQA_DISPATCH_SET_NOTIFICATION) {
        runTransportCommand(event, message);
        return 0;
    }
    MainLock lock(*this);
    switch (event) {
    case YQA_DISPATCH_ADAPTER_STATE: adapterStateChanged(kind, message.value != 0); break;
    case YQA_DISPATCH_SECURITY_STATE: securityStateChanged(kind, address, message.value != 0); break;
    case YQA_DISPATCH_CONNECTION_STATE: connectionStateChanged(kind, address, message.value != 0); break;
    case YQA_DISPATCH_DATA_RECEIVED:
        dataReceived(kind, address, static_cast<const uint8_t *>(message.data), message.data ? message.value : 0);
        break;
    case YQA_DISPATCH_DATA_SENT: builder_.packetSent(); break;
    case YQA_DISPATCH_MTU_CHANGED: mtuChanged(kind, address, message.value); break;
    case YQA_DISPATCH_DISCOVERED:
        discovered(kind, address, static_cast<const uint8_t *>(message.data), message.data ? message.value : 0,
                   static_cast<int16_t>(message.argument));
        break;
    default:
        GW_LOG(kModule, 4, "%s() Invalid Event ID", __func__);
        return -1;
    }
    return 0;
}

// Transport commands run without the main mutex: they only read the
// registrations, which the host makes before it starts the stack.
void Gateway::runTransportCommand(uint32_t event, const ujoYqaDispatcherMsg_t &message) {
    const uint8_t kind = message.transport;
    switch (event) {
    case YQA_DISPATCH_CONNECT_ADDRESS: {
        const ujoYqaConnectArgs_t args = {message.address, message.value, message.argument};
        callTransport(kind, YQA_TRANSPORT_CMD_CONNECT, &args, true);
        return;
    }
    case YQA_DISPATCH_DISCOVERY: {
        const uint16_t flag = message.value;
        const ujoYqaDiscoveryArgs_t args = {&flag};
        callTransport(kind, YQA_TRANSPORT_CMD_DISCOVERY, &args, true);
        return;
    }
    case YQA_DISPATCH_SEND_RESPONSE: {
        const ujoYqaResponseArgs_t args = {message.value, message.word1, message.word2};
        callTransport(kind, YQA_TRANSPORT_CMD_SEND_RESPONSE, &args, false);
        return;
    }
    default: {
        const ujoYqaAddressArgs_t args = {message.address};
        const uint32_t command = YQA_TRANSPORT_CMD_SET_NOTIFICATION + (event - YQA_DISPATCH_SET_NOTIFICATION);
        callTransport(kind, command, &args, true);
        return;
    }
    }
}

bool Gateway::transportSend(uint16_t device, const uint8_t *packet, size_t length) {
    DeviceRecord *record = findDevice(device);
    if (record == nullptr || record->active < 0 || length > 0xFFFF) return false;
    const TransportSlot &slot = record->slots[record->active];
    const ujoYqaSendArgs_t args = {slot.address.data(), static_cast<uint16_t>(length), packet};
    return callTransport(slot.kind, YQA_TRANSPORT_CMD_SEND, &args, false) == 0;
}

void Gateway::adapterStateChanged(uint8_t kind, bool up) {
    GW_LOG(kModule, 2, "%s() - Transport (%d) State (%d)", __func__, kind, up ? 1 : 0);
    if (kind >= kTransportKinds) return;
    if (adapterUp(kind) == up) {
        GW_LOG(kModule, 2, "%s() - No Adapter State Changed", __func__);
        return;
    }
    adapters_ = up ? adapters_ | (1u << kind) : adapters_ & ~(1u << kind);
    for (DeviceRecord &record : table_.records) {
        if (record.handle == 0) continue;
        TransportSlot &slot = record.slots[kind];
        if (!slot.pending) continue;
        if (up) {
            GW_LOG(kModule, 2, "Deferred Connection Found - Calling Connect - Device %d", record.handle);
            transportConnectAddress(kind, slot.address.data(),
                                    slot.unsecured ? YQA_CONNECT_MODE_UNSECURED : YQA_CONNECT_MODE_CONNECT);
        } else {
            GW_LOG(kModule, 2, "Pending Connection Request Found - Cancelling Device %d", record.handle);
            connectionStateChanged(kind, slot.address.data(), false);
        }
    }
    if (up && kind == YQA_TRANSPORT_BLE && anyDeferredScan()) {
        transportStartDiscovery(YQA_TRANSPORT_BLE, 1);
        for (Registration &r : registrations_) r.deferred = false;
    }
}

void Gateway::securityStateChanged(uint8_t kind, const uint8_t *address, bool secured) {
    yqaMetricsDeviceUpdatePair(address, secured ? 1 : 0);
    if (secured) return;
    int slot = -1;
    DeviceRecord *record = findBySlotAddress(kind, address, &slot);
    if (record == nullptr) return;
    if (record->slots[slot].unsecured) {
        GW_LOG(kModule, 2, "Ignore security change callback due to unsecured connection");
        return;
    }
    if (record->slots[slot].pending) transportConnectAddress(kind, address, YQA_CONNECT_MODE_DISCONNECT);
    connectionStateChanged(kind, address, false);
    record = findBySlotAddress(kind, address, &slot);
    if (record == nullptr) return;
    GW_LOG(kModule, 2, "%s() - Last Transport Removed [%d]", __func__, record->handle);
    releaseDevice(*record);
    saveTable();
}

void Gateway::connectionStateChanged(uint8_t kind, const uint8_t *address, bool connected) {
    if (kind >= kTransportKinds) return;
    int slotIndex = -1;
    DeviceRecord *record = findBySlotAddress(kind, address, &slotIndex);
    if (connected) {
        if (record == nullptr) record = reserveDevice(kind, address);
        if (record == nullptr) return;
        TransportSlot &slot = record->slots[kind];
        slot.pending = false;
        if (slot.connected) return;
        builder_.deviceConnected(record->handle);
        GW_LOG(kModule, 2, "Connection Complete - Device [%d] Transport [%d]", record->handle, kind);
        slot.connected = true;
        if (record->active < 0) {
            record->active = kind;
            record->currentAddress = slot.address;
        }
        if (kind == kTransportUsb) {
            GW_LOG(kModule, 2, "%s() - USB Device Detected - Labelling As Smart Home Product", __func__);
            record->productType = 5;
        }
        return;
    }
    if (record == nullptr) return;
    TransportSlot &slot = record->slots[kind];
    const bool wasPending = slot.pending;
    slot.pending = false;
    if (record->active < 0) {
        if (!wasPending) return;
        GW_LOG(kModule, 2, "Connection Request Cancelled");
        deviceStateChanged(YQA_STATUS_SUCCESS, *record, kStateDisconnected);
        if (slot.unsecured) releaseDevice(*record);
        return;
    }
    if (!slot.connected) {
        GW_LOG(kModule, 2, "Duplicate Disconnection Complete");
        return;
    }
    slot.connected = false;
    if (record->active != kind) return;
    GW_LOG(kModule, 2, "Active Transport Disconnected");
    yqaMetricsDeviceDisconnection();
    record->active = -1;
    for (int other = 0; other < kTransportKinds; ++other) {
        if (!record->slots[other].connected) continue;
        record->active = other;
        record->currentAddress = record->slots[other].address;
        GW_LOG(kModule, 2, "New Active Transport [%d]", other);
        return;
    }
    connectionLost(*record);
}

// The last transport of a device went away.
void Gateway::connectionLost(DeviceRecord &record) {
    GW_LOG(kModule, 2, "Disconnection Complete [%d]", record.handle);
    uint32_t status = YQA_STATUS_SUCCESS;
    if (record.transactionLimit == 0) {
        GW_LOG(kModule, 3, "%s() - Disconnection Before Handshake - Abnormality", __func__);
        status = YQA_STATUS_UNABLE_TO_CONNECT;
    }
    record.transactionLimit = 0;
    record.setupComplete = false;
    builder_.deviceDisconnected(record.handle);
    sentCommands_[recordIndex(record)].clear();
    firmwareDeviceDisconnected(record.handle);
    bulkClientDisconnected(record);
    bulkServerDisconnected(record);
    cloudPairingDisconnected(record);
    deviceStateChanged(status, record, kStateDisconnected);
    const bool unsecured = record.preferred < kNoTransport && record.slots[record.preferred].unsecured;
    if (unsecured) {
        releaseDevice(record);
        return;
    }
    saveTable();
}

void Gateway::mtuChanged(uint8_t kind, const uint8_t *address, uint16_t mtu) {
    int slot = -1;
    DeviceRecord *record = findBySlotAddress(kind, address, &slot);
    if (record == nullptr) return;
    if (mtu < kMinPacketSize) {
        GW_LOG(kModule, 3, "%s() - MTU Too Small (%d)", __func__, mtu);
        return;
    }
    GW_LOG(kModule, 2, "%s() - MTU [%d]", __func__, mtu);
    record->slots[slot].packetSize = mtu;
}

void Gateway::dataReceived(uint8_t kind, const uint8_t *address, const uint8_t *bytes, size_t length) {
    int slot = -1;
    DeviceRecord *record = findBySlotAddress(kind, address, &slot);
    if (record == nullptr || (length > 0 && bytes == nullptr)) return;
    if (record->transactionLimit != 0) {
        builder_.decode(record->handle, bytes, length);
        return;
    }
    versionPacket(*record, slot, bytes, length);
}

void Gateway::versionPacket(DeviceRecord &record, int slot, const uint8_t *bytes, size_t length) {
    VersionPacket version;
    const VersionCheck check = checkVersionPacket(record.handle, bytes, length, version);
    if (check != VersionCheck::kMalformed && check != VersionCheck::kUuidMismatch)
        yqaMetricsDeviceVersion(version.major);
    if (check != VersionCheck::kAccepted) {
        transportDisconnect(record, slot);
        return;
    }
    mtuChanged(record.slots[slot].kind, record.slots[slot].address.data(), version.mtu);
    record.transactionLimit = version.transactionLimit;
    saveTable();
    sendControlCommand(record.handle, 20, nullptr, nullptr);
}

void Gateway::discovered(uint8_t kind, const uint8_t *address, const uint8_t *bytes, size_t length,
                         int16_t signal) {
    DiscoveredDevice device;
    if (bytes == nullptr || !parseAdvertisement(kind, address, bytes, length, signal, device)) return;
    const auto record = device.encode();
    for (const Registration &r : registrations_) {
        bool wanted = r.filters.empty();
        for (const ujoYqaDiscoveryFilter_t &f : r.filters) wanted = wanted || device.matches(f.type, f.value);
        if (!wanted || discoveryCallback_ == nullptr) continue;
        GW_LOG(kModule, 1, "%s() client=%d", __func__, r.client);
        std::array<uint8_t, YQA_DISCOVERED_DEVICE_SIZE> copy = record;
        ujoYqaDiscoveredEvent_t data = {r.client, copy.data()};
        ujoYqaEvent_t event = {1, discoveryContext_, &data};
        discoveryCallback_(&event);
    }
}

bool Gateway::Client::has(uint16_t device) const {
    for (uint16_t d : devices)
        if (d == device) return true;
    return false;
}

bool Gateway::Client::add(uint16_t device) {
    if (has(device)) return true;
    for (uint16_t &d : devices) {
        if (d != 0) continue;
        d = device;
        return true;
    }
    return false;
}

void Gateway::Client::remove(uint16_t device) {
    for (uint16_t &d : devices)
        if (d == device) d = 0;
}

DeviceRecord *Gateway::findBySlotAddress(uint8_t kind, const uint8_t *address, int *slot) {
    if (kind >= kTransportKinds || address == nullptr) return nullptr;
    for (DeviceRecord &record : table_.records) {
        if (record.handle == 0 || !sameAddress(record.slots[kind].address, address)) continue;
        if (slot != nullptr) *slot = kind;
        return &record;
    }
    return nullptr;
}

}  // namespace yqagw
