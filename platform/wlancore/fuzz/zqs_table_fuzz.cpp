#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "wlancore/ZeroTouch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<wlan::ZqsCandidateItem> out;
    wlan::parseZqsTable(std::string(reinterpret_cast<const char *>(data), size), out);
    return 0;
}
