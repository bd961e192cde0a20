// The gateway's table of up to 64 accessories and its stored form: one blob
// of type-length-value blocks under the store key, holding the devices kept
// over a secured link.
#ifndef YQAGW_DEVICE_TABLE_H
#define YQAGW_DEVICE_TABLE_H

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace yqagw {

constexpr size_t kMaxDevices = 64;
constexpr int kTransportKinds = 4;
constexpr uint8_t kTransportUsb = 3;
constexpr uint8_t kNoTransport = 4;
constexpr uint16_t kDefaultPacketSize = 20;
constexpr uint16_t kProductGeneric = 255;
constexpr size_t kStoredDeviceSize = 122;
constexpr size_t kStoreHeaderSize = 4;

struct TransportSlot {
    uint8_t kind = 0;
    std::array<uint8_t, 6> address{};
    bool pending = false;
    bool connected = false;
    uint16_t packetSize = kDefaultPacketSize;
    bool unsecured = false;
};

struct DeviceRecord {
    uint16_t handle = 0;  // 0: an empty record
    char name[16] = {};
    char deviceType[22] = {};
    char serial[20] = {};
    uint32_t features = 0;
    uint32_t featureExtra = 0;  // cleared when the features arrive
    std::array<std::array<uint32_t, 2>, 8> featureProperties{};
    uint16_t productType = 0;
    uint16_t supportedTransports = 0;
    bool assistantOverride = false;
    bool setupNeeded = false;
    uint16_t transactionLimit = 0;
    std::array<uint8_t, 6> currentAddress{};
    bool setupComplete = false;
    int active = -1;  // index of the active slot, -1 none
    std::array<TransportSlot, kTransportKinds> slots;
    uint8_t preferred = kNoTransport;
};

// A cleared record: no preferred transport, each slot its own kind with an
// empty address and the default packet size.
void deviceStorageInit(DeviceRecord &record);
bool deviceStorageValidAddress(const DeviceRecord &record);
void deviceStorageClearAddress(DeviceRecord &record, int transport);

struct DeviceTable {
    std::array<DeviceRecord, kMaxDevices> records;
    std::bitset<256> handles;  // handles in use

    DeviceTable();
    // Places one decoded device in the first free record; false when dropped.
    bool loaded(DeviceRecord record);
    size_t count() const;
    const DeviceRecord *find(uint16_t handle) const;
    // The lowest free handle of 1-254, 0 when none is left.
    uint16_t allocateHandle();
};

// The blob for the devices worth keeping; empty when there are none.
std::vector<uint8_t> encodeDeviceTable(const DeviceRecord *table, size_t count);
// Rebuilds the devices of a blob into the table; false when the blob was
// refused or its walk ended early (devices finished before stay).
bool decodeDeviceTable(const uint8_t *blob, size_t length, DeviceTable &table);

// Writes the table to the store (or removes the stored value).
void deviceStorageSave(const DeviceRecord *table, size_t count);
// Reads the store into the table.
void deviceStorageLoad(DeviceTable &table);

}  // namespace yqagw

#endif
