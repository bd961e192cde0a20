/*
 * Parses arbitrary bytes as the configuration text, directly from memory, into a fresh Config each
 * time.
 */
#include <cstddef>
#include <cstdint>
#include <string>

#include "voxdsp/asp/asp_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    asp::Config config;
    asp::parseAspConfigText(std::string(reinterpret_cast<const char *>(data), size), &config);
    return 0;
}
