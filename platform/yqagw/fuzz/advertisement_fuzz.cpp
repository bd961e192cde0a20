// Feeds arbitrary advertisements, control beacons, hashes and version
// packets to their parsers.
#include "advertisement.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const uint8_t kAddress[6] = {1, 2, 3, 4, 5, 6};
    yqagw::DiscoveredDevice device;
    if (yqagw::parseAdvertisement(0, kAddress, data, size, -1, device)) {
        // Run only to exercise its copies to fixed offsets; the record itself is not compared with
        // anything.
        const auto record = device.encode();
        std::array<uint8_t, yqagw::kDiscoveryKeySize> key{};
        // The text form of a parsed device must decode to the very key it was made from; otherwise
        // the trap makes the fuzzer report the input.
        if (!yqagw::decodeDiscoveryHash(device.hash(), key) || key != device.key()) __builtin_trap();
        (void)record;
    }
    yqagw::ControlBeacon beacon;
    yqagw::parseControlBeacon(data, size, beacon);
    std::array<uint8_t, yqagw::kDiscoveryKeySize> key{};
    // The raw input serves as the hash text, so wrong lengths and bad digits are tried too.
    yqagw::decodeDiscoveryHash(std::string(reinterpret_cast<const char *>(data), size), key);
    yqagw::VersionPacket version;
    yqagw::checkVersionPacket(1, data, size, version);
    return 0;
}
