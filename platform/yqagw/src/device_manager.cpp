// Device manager: the table of up to 64 accessories, their handles,
// connections and per-transport state.
#include "gateway.h"

#include "yqagw_metrics.h"

#include <cstring>

namespace yqagw {
namespace {

constexpr const char *kModule = "deviceManager";
constexpr uint8_t kLinkUnsecured = 2;

void putLe16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

void putLe32(uint8_t *p, uint32_t v) {
    putLe16(p, v & 0xFFFF);
    putLe16(p + 2, v >> 16);
}

void putText(uint8_t *field, size_t capacity, const char *text) {
    std::memset(field, 0, capacity);
    std::memcpy(field, text, strnlen(text, capacity - 1));
}

}  // namespace

std::array<uint8_t, YQA_PUBLIC_DEVICE_SIZE> encodePublicDevice(const DeviceRecord &r) {
    std::array<uint8_t, YQA_PUBLIC_DEVICE_SIZE> out{};
    putLe16(&out[0], r.handle);
    putText(&out[8], sizeof r.name, r.name);
    putText(&out[24], sizeof r.deviceType, r.deviceType);
    putText(&out[46], sizeof r.serial, r.serial);
    putLe32(&out[72], r.features);
    putLe32(&out[76], r.featureExtra);
    for (size_t i = 0; i < r.featureProperties.size(); ++i) {
        putLe32(&out[80 + 8 * i], r.featureProperties[i][0]);
        putLe32(&out[84 + 8 * i], r.featureProperties[i][1]);
    }
    putLe16(&out[144], r.productType);
    putLe16(&out[146], r.supportedTransports);
    out[152] = r.assistantOverride ? 1 : 0;
    out[153] = r.setupNeeded ? 1 : 0;
    putLe16(&out[154], r.transactionLimit);
    std::memcpy(&out[156], r.currentAddress.data(), r.currentAddress.size());
    out[162] = r.setupComplete ? 1 : 0;
    return out;
}

DeviceRecord *Gateway::findDevice(uint16_t handle) {
    return const_cast<DeviceRecord *>(table_.find(handle));
}

size_t Gateway::recordIndex(const DeviceRecord &record) const {
    return static_cast<size_t>(&record - table_.records.data());
}

int Gateway::connectedDeviceCount() const {
    int count = 0;
    for (const DeviceRecord &r : table_.records)
        if (r.handle != 0 && r.active >= 0 && r.slots[r.active].connected) ++count;
    return count;
}

DeviceRecord *Gateway::reserveDevice(uint8_t kind, const uint8_t *address) {
    if (kind >= kTransportKinds) return nullptr;
    if (DeviceRecord *known = findBySlotAddress(kind, address, nullptr)) {
        GW_LOG(kModule, 1, "%s() - Match Found [%d]", __func__, known->handle);
        return known;
    }
    DeviceRecord *free = nullptr;
    for (DeviceRecord &r : table_.records) {
        if (r.handle != 0) continue;
        free = &r;
        break;
    }
    if (free == nullptr) {
        GW_LOG(kModule, 4, "Out Of Registrations");
        return nullptr;
    }
    GW_LOG(kModule, 1, "%s() - Open Slot [%d]", __func__, static_cast<int>(recordIndex(*free)));
    const uint16_t handle = table_.allocateHandle();
    if (handle == 0) {
        GW_LOG(kModule, 4, "%s() - Out Of Reservations", __func__);
        GW_LOG(kModule, 4, "Out Of Reservations");
        return nullptr;
    }
    GW_LOG(kModule, 1, "%s() - %d", __func__, handle);
    deviceStorageInit(*free);
    free->handle = handle;
    free->preferred = kind;
    std::memcpy(free->slots[kind].address.data(), address, 6);
    free->currentAddress = free->slots[kind].address;
    sentCommands_[recordIndex(*free)].clear();
    requesters_[recordIndex(*free)] = kNoRequester;
    pairingPending_[recordIndex(*free)] = false;
    bulkServer_[recordIndex(*free)] = BulkServerState{};
    bulkClient_[recordIndex(*free)] = BulkClientState{};
    pairingClient_[recordIndex(*free)] = 255;
    return free;
}

void Gateway::releaseDevice(DeviceRecord &record) {
    deviceStateChanged(YQA_STATUS_SUCCESS, record, kStateReleased);
    GW_LOG(kModule, 2, "%s() - %d", "deviceManagerReleaseDevice", record.handle);
    table_.handles.reset(record.handle);
    sentCommands_[recordIndex(record)].clear();
    requesters_[recordIndex(record)] = kNoRequester;
    record = DeviceRecord{};
    deviceStorageInit(record);
}

void Gateway::saveTable() { deviceStorageSave(table_.records.data(), table_.records.size()); }

int Gateway::deviceConnect(uint16_t handle) {
    GW_LOG(kModule, 2, "%s() - Device (%d)", __func__, handle);
    DeviceRecord *record = findDevice(handle);
    if (record == nullptr) {
        GW_LOG(kModule, 3, "%s() - Unknown Device [%d]", __func__, handle);
        return YQA_STATUS_INVALID_PARAMETERS;
    }
    if (record->active >= 0) {
        if (record->setupComplete)
            GW_LOG(kModule, 2, "Device Already Connected [%d]", handle);
        else
            GW_LOG(kModule, 2, "Device Pending Logical Setup [%d]", handle);
        return YQA_STATUS_SUCCESS;
    }
    for (const TransportSlot &slot : record->slots) {
        if (!slot.pending) continue;
        GW_LOG(kModule, 2, "Connection Request Already In Progress");
        return YQA_STATUS_SUCCESS;
    }
    if (record->preferred >= kNoTransport) return YQA_STATUS_UNABLE_TO_CONNECT;
    TransportSlot &slot = record->slots[record->preferred];
    slot.pending = true;
    if (adapterUp(slot.kind)) {
        GW_LOG(kModule, 2, "Connect Transport [%d]", slot.kind);
        transportConnectAddress(slot.kind, slot.address.data(),
                                slot.unsecured ? YQA_CONNECT_MODE_UNSECURED : YQA_CONNECT_MODE_CONNECT);
    } else {
        GW_LOG(kModule, 2, "Deferring Connect Transport [%d]", slot.kind);
    }
    return YQA_STATUS_SUCCESS;
}

int Gateway::deviceDisconnect(uint16_t handle) {
    DeviceRecord *record = findDevice(handle);
    if (record == nullptr) return YQA_STATUS_INVALID_PARAMETERS;
    if (record->active >= 0) {
        GW_LOG(kModule, 2, "Disconnecting Active Transport");
        transportDisconnect(*record, record->active);
    }
    for (int i = 0; i < kTransportKinds; ++i) {
        TransportSlot &slot = record->slots[i];
        if (!slot.pending) continue;
        GW_LOG(kModule, 2, "Cancelling Connection Request %d", i);
        transportDisconnect(*record, i);
        slot.pending = false;
        deviceStateChanged(YQA_STATUS_SUCCESS, *record, kStateDisconnected);
    }
    return YQA_STATUS_SUCCESS;
}

int Gateway::deviceSendData(uint16_t device, uint8_t stream, const uint8_t *bytes, size_t length, uint32_t tag,
                            const Completion *completion) {
    const DeviceRecord *record = findDevice(device);
    if (record == nullptr) {
        GW_LOG(kModule, 3, "%s() - Unknown Device [%d]", __func__, device);
        yqaMetricsStreamFailure(stream, kFailureUnknownDevice);
        return YQA_STATUS_INVALID_PARAMETERS;
    }
    if (record->transactionLimit == 0) {
        GW_LOG(kModule, 3, "%s() - Device Disconnected [%d]", __func__, device);
        return YQA_STATUS_INVALID_PARAMETERS;
    }
    if (length > record->transactionLimit) {
        GW_LOG(kModule, 3, "%s() - Message Too Large - Requested [%d] - Max [%d]", __func__,
               static_cast<int>(length), record->transactionLimit);
        yqaMetricsStreamFailure(stream, YQA_STATUS_UNSUPPORTED);
        return YQA_STATUS_UNSUPPORTED;
    }
    if (builder_.enqueue(device, stream, bytes, length, tag, completion) != 0) return YQA_STATUS_UNSPECIFIED;
    return YQA_STATUS_SUCCESS;
}

uint16_t Gateway::packetSize(uint16_t device) {
    const DeviceRecord *record = findDevice(device);
    if (record == nullptr) {
        GW_LOG("packetBuilder", 3, "%s() - Unknown Device [%d]", "packetBuilderStartEncoding", device);
        return 0;
    }
    if (record->active < 0 || !record->slots[record->active].connected) {
        GW_LOG("packetBuilder", 3, "%s() - Device Disconnected [%d]", "packetBuilderStartEncoding", device);
        return 0;
    }
    return record->slots[record->active].packetSize;
}

int Gateway::deviceAvailable(uint8_t kind, const uint8_t *address, uint16_t beaconLength, const uint8_t *beacon) {
    MainLock lock(*this);
    if (address == nullptr || kind >= kTransportKinds) return YQA_STATUS_INVALID_PARAMETERS;
    ControlBeacon parsed;
    const bool hasBeacon = beaconLength > 0 && beacon != nullptr;
    if (hasBeacon) {
        if (!parseControlBeacon(beacon, beaconLength, parsed)) {
            GW_LOG(kModule, 4, "%s() - Invalid YQA control beacon", __func__);
            return YQA_STATUS_INVALID_PARAMETERS;
        }
        if (parsed.transportBits != 0) {
            GW_LOG(kModule, 4, "%s() - Unsupported transport %x", __func__, parsed.transportBits);
            return YQA_STATUS_INVALID_PARAMETERS;
        }
    }
    DeviceRecord *record = reserveDevice(kind, address);
    if (record == nullptr) return YQA_STATUS_INVALID_PARAMETERS;
    yqaMetricsDeviceTransportType(kind);
    if (hasBeacon) {
        record->productType = parsed.productType;
        record->preferred = kind;
        record->slots[kind].unsecured = parsed.linkMode == kLinkUnsecured;
    }
    deviceConnect(record->handle);
    return YQA_STATUS_SUCCESS;
}

DeviceRecord *Gateway::deviceFromDiscoveryKey(const std::array<uint8_t, kDiscoveryKeySize> &key) {
    if (key[11] != 0) return nullptr;
    const uint8_t *address = key.data();
    DeviceRecord *record = findBySlotAddress(YQA_TRANSPORT_BLE, address, nullptr);
    if (record != nullptr && !record->slots[YQA_TRANSPORT_BLE].unsecured) {
        GW_LOG(kModule, 2, "Returning NULL handle");
        return nullptr;
    }
    if (record == nullptr) record = reserveDevice(YQA_TRANSPORT_BLE, address);
    if (record == nullptr) return nullptr;
    record->slots[YQA_TRANSPORT_BLE].unsecured = key[12] != 1;
    record->productType = static_cast<uint16_t>(key[8] | key[9] << 8);
    return record;
}

}  // namespace yqagw
