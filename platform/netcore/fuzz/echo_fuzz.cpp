// Packets as a raw ICMP socket may deliver them: the verdict reads nothing
// outside the packet whatever its IP header claims.
#include "icmp_echo.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> packet(data, data + size);  // exact size, so overreads are caught
    const uint16_t sequence = size >= 2 ? static_cast<uint16_t>(data[0] << 8 | data[1]) : 0;
    netcore::classifyEchoPacket(packet.data(), packet.size(), sequence, "192.0.2.1", "192.0.2.1");
    netcore::internetChecksum(packet.data(), packet.size());
    return 0;
}
