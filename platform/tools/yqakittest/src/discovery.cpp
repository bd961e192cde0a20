// The discovery commands (dsc_start, dsc_stop, dsc_get) and the callback of
// a discovered accessory.
#include "commands.h"

#include "port/yqakit/wire.h"

#include <cstdlib>
#include <cstring>

namespace yqakittest {

namespace {

// The discovered accessory's record.
constexpr size_t kIdAt = 6, kProductTypeAt = 8, kNameAt = 13, kNameEnd = 44, kHashAt = 44, kHashLength = 26;
constexpr size_t kBeaconKindAt = 84, kBeaconLengthAt = 88, kBeaconAt = 89, kBeaconRoom = 23;
constexpr uint8_t kManufacturerData = 2;

uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

bool parseHex16(const std::string &text, long &value) {
    char *end = nullptr;
    value = std::strtol(text.c_str(), &end, 16);
    return !text.empty() && *end == '\0' && value >= 0 && value <= 0xFFFF;
}

std::string textAt(const uint8_t *record, size_t at, size_t end) {
    const char *start = reinterpret_cast<const char *>(record + at);
    return std::string(start, strnlen(start, end - at));
}

}  // namespace

int KitCommands::startDiscovery(const std::vector<std::string> &tokens) {
    long count = 0;
    if (tokens.size() > 1 && !toInt(tokens[1], 0, 0xFF, count)) {
        print("Too few arguments for filter_count %s.", tokens[1].c_str());
        return 1;
    }
    if (tokens.size() < 2 + 2 * static_cast<size_t>(count)) {
        print("Too few arguments for filter_count %ld.", count);
        return 1;
    }
    std::vector<ujoYqaKitDiscoveryFilter_t> filters;
    for (long i = 0; i < count; ++i) {
        long type = 0, value = 0;
        if (!parseHex16(tokens[2 + 2 * i], type) || !parseHex16(tokens[3 + 2 * i], value)) {
            print("Too few arguments for filter_count %ld.", count);
            return 1;
        }
        print("Filter# %ld type %lx value %lx", i, type, value);
        filters.push_back({static_cast<uint32_t>(type), static_cast<uint16_t>(value)});
    }
    return ujoYqaKit_startDiscovery(current(), static_cast<uint8_t>(filters.size()),
                                    filters.empty() ? nullptr : filters.data());
}

int KitCommands::stopDiscovery(const std::vector<std::string> &) { return ujoYqaKit_stopDiscovery(current()); }

int KitCommands::getDiscovered(const std::vector<std::string> &tokens) {
    if (tokens.size() < 2) {
        print("Missing hash argument.");
        return 1;
    }
    ujoYqaKitPeer_t *peer = nullptr;
    const int status = ujoYqaKit_getDiscoveredPeer(current(), tokens[1].c_str(), &peer);
    if (status != 0) return status;
    int slot = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slot = slotOf(peer);
    }
    if (slot < 0) slot = assign(peer);
    print("Hash to get=%s, PeerIdx=%d", tokens[1].c_str(), slot);
    return slot < 0 ? 1 : 0;
}

void KitCommands::onPeerDiscovered(void *context, const uint8_t *record, uint16_t length) {
    auto *self = static_cast<KitCommands *>(context);
    if (length < kBeaconAt + kBeaconRoom) return;
    const std::string name = textAt(record, kNameAt, kNameEnd);
    const std::string hash(reinterpret_cast<const char *>(record + kHashAt), kHashLength);
    const size_t beaconLength = std::min<size_t>(record[kBeaconLengthAt], kBeaconRoom);
    const std::string beacon = port::yqakit::toHex(record + kBeaconAt, beaconLength);
    const int product = le16(record + kIdAt), type = le16(record + kProductTypeAt);
    if (record[kBeaconKindAt] == kManufacturerData)
        self->print("PeerDiscovered: Found accessory Product Name=%s, Hash=%s, Product=%d, Type=%d AppId=%d, App data=%s",
                    name.c_str(), hash.c_str(), product, type, beaconLength >= 2 ? le16(record + kBeaconAt) : 0,
                    beacon.c_str());
    else
        self->print("PeerDiscovered: Found accessory Name=%s, Hash=%s, Product=%d, Type=%d Product data=%s",
                    name.c_str(), hash.c_str(), product, type, beacon.c_str());
}

}  // namespace yqakittest
