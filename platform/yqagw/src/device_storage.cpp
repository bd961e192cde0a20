#include "device_table.h"

#include "yqagw_os.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace yqagw {
namespace {

constexpr const char *kModule = "deviceStorage";

enum BlockType : uint8_t {
    kBlockDevice = 0,
    kBlockProduct = 1,
    kBlockSerial = 2,
    kBlockName = 3,
    kBlockTransport = 4,
    kBlockAddress = 5,
    kBlockDeviceType = 7,
    kBlockSupportedTransports = 8,
};
constexpr size_t kBlockHeader = 3;

uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

class BlobWriter {
public:
    explicit BlobWriter(std::vector<uint8_t> &out) : out_(out) {}
    void block(uint8_t type, const void *value, size_t length) {
        out_.push_back(type);
        out_.push_back(static_cast<uint8_t>(length & 0xFF));
        out_.push_back(static_cast<uint8_t>(length >> 8));
        const auto *bytes = static_cast<const uint8_t *>(value);
        out_.insert(out_.end(), bytes, bytes + length);
    }
    void block16(uint8_t type, uint16_t value) {
        const uint8_t bytes[2] = {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
        block(type, bytes, sizeof bytes);
    }

private:
    std::vector<uint8_t> &out_;
};

bool kept(const DeviceRecord &record) {
    if (record.handle == 0) return false;
    return record.preferred >= kNoTransport || !record.slots[record.preferred].unsecured;
}

// Copies at most `capacity - 1` bytes of the value and terminates the text.
void copyText(char *field, size_t capacity, const uint8_t *value, size_t length) {
    std::memset(field, 0, capacity);
    std::memcpy(field, value, std::min(length, capacity - 1));
}

const char *blockName(uint8_t type) {
    switch (type) {
    case kBlockDevice: return "BLOCK_TYPE_DEVICE";
    case kBlockProduct: return "BLOCK_TYPE_PRODUCT";
    case kBlockTransport: return "BLOCK_TYPE_TRANSPORT";
    case kBlockAddress: return "BLOCK_TYPE_ADDRESS";
    case kBlockSupportedTransports: return "BLOCK_TYPE_SUPPORTED_TRANSPORTS";
    default: return "BLOCK_TYPE_UNKNOWN";
    }
}

size_t requiredLength(uint8_t type) {
    switch (type) {
    case kBlockDevice:
    case kBlockProduct:
    case kBlockSupportedTransports: return 2;
    case kBlockTransport: return 1;
    case kBlockAddress: return 6;
    default: return 0;  // texts take what comes
    }
}

}  // namespace

void deviceStorageInit(DeviceRecord &record) {
    record = DeviceRecord{};
    for (int kind = 0; kind < kTransportKinds; ++kind) record.slots[kind].kind = static_cast<uint8_t>(kind);
}

bool deviceStorageValidAddress(const DeviceRecord &record) {
    static const std::array<uint8_t, 6> kEmpty{};
    return std::any_of(record.slots.begin(), record.slots.end(),
                       [](const TransportSlot &slot) { return slot.address != kEmpty; });
}

void deviceStorageClearAddress(DeviceRecord &record, int transport) {
    if (transport >= 0 && transport < kTransportKinds) record.slots[transport].address.fill(0);
}

DeviceTable::DeviceTable() {
    for (DeviceRecord &record : records) deviceStorageInit(record);
}

size_t DeviceTable::count() const {
    return static_cast<size_t>(
        std::count_if(records.begin(), records.end(), [](const DeviceRecord &r) { return r.handle != 0; }));
}

const DeviceRecord *DeviceTable::find(uint16_t handle) const {
    if (handle == 0) return nullptr;
    for (const DeviceRecord &record : records) {
        if (record.handle == handle) return &record;
    }
    return nullptr;
}

uint16_t DeviceTable::allocateHandle() {
    for (uint16_t handle = 1; handle <= 254; ++handle) {
        if (!handles.test(handle)) {
            handles.set(handle);
            return handle;
        }
    }
    return 0;
}

bool DeviceTable::loaded(DeviceRecord record) {
    // USB devices are not kept by address.
    deviceStorageClearAddress(record, kTransportUsb);
    if (!deviceStorageValidAddress(record) || record.handle == 0 || record.handle > 254 || handles.test(record.handle)) {
        osLogI("%s: %s() - Device Is No Longer Valid", kModule, "deviceStorageLoaded");
        return false;
    }
    auto free = std::find_if(records.begin(), records.end(), [](const DeviceRecord &r) { return r.handle == 0; });
    if (free == records.end()) {
        osLogE("%s: %s() - Out Of Room", kModule, "deviceStorageLoaded");
        return false;
    }
    handles.set(record.handle);
    if (record.preferred < kNoTransport) record.currentAddress = record.slots[record.preferred].address;
    *free = record;
    osLogI("%s: %s() - %d", kModule, "deviceStorageLoaded", record.handle);
    return true;
}

std::vector<uint8_t> encodeDeviceTable(const DeviceRecord *table, size_t count) {
    std::vector<uint8_t> blob;
    if (table == nullptr || count == 0) return blob;
    const size_t keptCount = static_cast<size_t>(std::count_if(table, table + count, kept));
    if (keptCount == 0) return blob;
    const size_t total = kStoreHeaderSize + kStoredDeviceSize * keptCount;
    if (total > 0xFFFF) return blob;
    blob.reserve(total);
    blob = {static_cast<uint8_t>(total & 0xFF), static_cast<uint8_t>(total >> 8), 0, 0};
    BlobWriter writer(blob);
    for (size_t i = 0; i < count; ++i) {
        const DeviceRecord &record = table[i];
        if (!kept(record)) continue;
        writer.block16(kBlockDevice, record.handle);
        writer.block16(kBlockProduct, record.productType);
        writer.block(kBlockSerial, record.serial, sizeof record.serial);
        writer.block(kBlockName, record.name, sizeof record.name);
        writer.block(kBlockTransport, &record.preferred, 1);
        writer.block16(kBlockSupportedTransports, record.supportedTransports);
        for (const TransportSlot &slot : record.slots) writer.block(kBlockAddress, slot.address.data(), 6);
        writer.block(kBlockDeviceType, record.deviceType, sizeof record.deviceType);
    }
    return blob;
}

bool decodeDeviceTable(const uint8_t *blob, size_t length, DeviceTable &table) {
    if (blob == nullptr || length <= 3) {
        osLogE("%s: %s() :: Corrupted Header [%zu]", kModule, "deviceStorageLoad", length);
        return false;
    }
    if (le16(blob) != length) {
        osLogE("%s: %s() :: Header Failed :: Expected [%d] :: Actual [%zu]", kModule, "deviceStorageLoad", le16(blob),
               length);
        return false;
    }
    std::unique_ptr<DeviceRecord> building;
    int nextAddress = 0;
    size_t at = kStoreHeaderSize;
    while (at < length) {
        if (length - at < kBlockHeader) {
            osLogE("%s: %s() :: Failed :: Header Too Small", kModule, "deviceStorageLoad");
            return false;
        }
        const uint8_t type = blob[at];
        const size_t valueLength = le16(blob + at + 1);
        const uint8_t *value = blob + at + kBlockHeader;
        if (length - at - kBlockHeader < valueLength) {
            osLogE("%s: %s() :: Failed :: Value Too Small", kModule, "deviceStorageLoad");
            return false;
        }
        at += kBlockHeader + valueLength;
        const size_t required = requiredLength(type);
        if (required != 0 && valueLength != required) {
            osLogE("%s: %s() :: Actual [%zu] :: Expected [%zu] :: [%s]", kModule, "deviceStorageLoad", valueLength,
                   required, blockName(type));
            return false;
        }
        if (type != kBlockDevice && !building && type <= kBlockSupportedTransports && type != 6) {
            continue;  // a block outside any device has nothing to fill
        }
        switch (type) {
        case kBlockDevice:
            if (building) table.loaded(*building);
            building = std::make_unique<DeviceRecord>();
            deviceStorageInit(*building);
            building->handle = le16(value);
            nextAddress = 0;
            break;
        case kBlockProduct:
            building->productType = le16(value);
            if (building->productType == 0) building->productType = kProductGeneric;
            break;
        case kBlockSerial: copyText(building->serial, sizeof building->serial, value, valueLength); break;
        case kBlockName: copyText(building->name, sizeof building->name, value, valueLength); break;
        case kBlockDeviceType: copyText(building->deviceType, sizeof building->deviceType, value, valueLength); break;
        case kBlockTransport: building->preferred = std::min<uint8_t>(value[0], kNoTransport); break;
        case kBlockAddress:
            if (nextAddress < kTransportKinds) std::memcpy(building->slots[nextAddress++].address.data(), value, 6);
            break;
        case kBlockSupportedTransports: building->supportedTransports = le16(value); break;
        default:
            osLogI("%s: %s() :: Unsupported Block :: Type [%d] :: Length [%zu]", kModule, "deviceStorageLoad", type,
                   valueLength);
            break;
        }
    }
    if (building) table.loaded(*building);
    osLogI("%s: %s() :: Decode Complete", kModule, "deviceStorageLoad");
    return true;
}

void deviceStorageSave(const DeviceRecord *table, size_t count) {
    const std::vector<uint8_t> blob = encodeDeviceTable(table, count);
    if (blob.empty()) {
        osStorageReset();
        return;
    }
    osStorageSave(blob.data(), blob.size());
}

void deviceStorageLoad(DeviceTable &table) {
    const size_t size = osStorageGetSize();
    if (size == 0) {
        osLogI("%s: %s() - Storage Empty", kModule, __func__);
        return;
    }
    std::vector<uint8_t> blob(size);
    const size_t read = osStorageLoad(blob.data(), blob.size());
    if (read == 0) {
        osLogE("%s: %s() :: Empty File", kModule, __func__);
        return;
    }
    if (read != size) {
        osLogE("%s: %s() :: Loaded Failed :: Expected [%zu] :: Actual [%zu]", kModule, __func__, size, read);
        return;
    }
    decodeDeviceTable(blob.data(), blob.size(), table);
}

}  // namespace yqagw
