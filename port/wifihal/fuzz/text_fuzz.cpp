// The Wi-Fi host's texts (profile listings, scan lists, state payloads,
// zero-touch candidates and events)
// into HAL records: no input may read or write outside the records.
#include "convert.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    uint8_t profile[416];
    for (const std::string &line : wifihal::splitLines(text))
        if (wifihal::profileFromLine(line, profile)) wifihal::profileToPayload(profile);
    uint8_t list[4 + 3 * 48];
    wifihal::scanList(text, false, list, sizeof list);
    wifihal::scanList(text, true, list, sizeof list);
    uint8_t info[76];
    wifihal::connInfoFromFields(wifihal::parseFields(text), info);
    uint8_t table[wifihal::kZqsTableSize];
    wifihal::zqsTableFromText(text, table);
    uint8_t found[wifihal::kZqsFoundSize];
    wifihal::zqsFoundFromFields(wifihal::parseFields(text), found);
    wifihal::zqsMacText(text, found);
    uint8_t stats[wifihal::kStatsSize];
    wifihal::coreStatsFromText(text, stats);
    uint8_t capability[wifihal::kCapabilitySize];
    wifihal::capabilityFromText(text, capability);
    // A record with arbitrary bytes: lengths beyond their fields are refused.
    if (size >= sizeof profile) wifihal::profileToPayload(data);
    return 0;
}
