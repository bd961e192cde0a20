// A property file with any content (another process, or a damaged flash,
// may have written it): the getter reads at most one value's worth.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "cutils/properties.h"
#include "port/testing/temp_root.h"

namespace {
std::string g_file;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    static const auto *root = new port::testing::TempRoot("propfuzz");  // never destroyed: removed at exit
    std::string folder = root->path() + "/data";
    mkdir(folder.c_str(), 0700);
    folder += "/property";
    mkdir(folder.c_str(), 0700);
    g_file = folder + "/persist.fuzz";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    {
        std::ofstream out(g_file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    char value[PROPERTY_VALUE_MAX];
    int n = property_get("persist.fuzz", value, "default");
    if (n < 0 || n >= PROPERTY_VALUE_MAX || value[n] != '\0') __builtin_trap();
    // The same bytes as a key name: refused or looked up, never more.
    std::string key(reinterpret_cast<const char *>(data), size < 64 ? size : 64);
    property_get(key.c_str(), value, nullptr);
    return 0;
}
