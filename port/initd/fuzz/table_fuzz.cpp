/*
 * Feeds arbitrary bytes to parseServiceTable and ignores its result, so that only crashes and
 * sanitizer reports count as findings.
 */
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "port/initd/service_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<port::initd::Service> services;
    std::string error;
    port::initd::parseServiceTable(std::string(reinterpret_cast<const char *>(data), size), services, error);
    return 0;
}
