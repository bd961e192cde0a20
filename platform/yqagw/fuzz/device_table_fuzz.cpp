// Decodes arbitrary stored device tables and stores what came back.
#include "device_table.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    yqagw::DeviceTable table;
    yqagw::decodeDeviceTable(data, size, table);
    // The result of the first decode is not looked at: whatever it left in the table is encoded.
    const std::vector<uint8_t> again = yqagw::encodeDeviceTable(table.records.data(), table.records.size());
    yqagw::DeviceTable second;
    // An empty encoding ends the check; any other must decode again to the same count.
    if (!again.empty() && (!yqagw::decodeDeviceTable(again.data(), again.size(), second) ||
                           second.count() != table.count()))
        __builtin_trap();
    return 0;
}
