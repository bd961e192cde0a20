// A key-value file with any content, and any key name: the store reads a
// value into the caller's buffer without overrunning it.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "ujohal_kv_storage.h"
#include "port/testing/temp_root.h"

namespace {
std::string g_root;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    static const auto *root = new port::testing::TempRoot("kvfuzz");  // never destroyed: removed at exit
    g_root = root->path();
    return ujoKeyValueDsHal_set("fuzz", "x", 1);  // makes the store's folder
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    {
        std::ofstream out(g_root + "/data/kv/fuzz", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    std::vector<char> buffer(size > 8 ? size / 2 : 4);
    ujoKeyValueDsHal_get("fuzz", buffer.data(), buffer.size());
    ujoKeyValueDsHal_getValueSize("fuzz");
    std::string key(reinterpret_cast<const char *>(data), size < 300 ? size : 300);
    ujoKeyValueDsHal_getValueSize(key.c_str());
    ujoKeyValueDsHal_get(key.c_str(), buffer.data(), buffer.size());
    return 0;
}
