// The settings file is outside input: whatever it holds, loading it and
// reading settings must stay sound. (Writes are not fuzzed: they print the
// in-memory tree, which only holds what loading accepted.)
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "oxad/KeyValueSettings.h"
#include "port/testing/temp_root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const auto *scratch = new port::testing::TempRoot("oxa-settings-fuzz-");  // never destroyed: removed at exit
    static const std::string folder = scratch->path();
    const std::string path = folder + "/oxadlib-settings";
    if (FILE *file = std::fopen(path.c_str(), "wb")) {
        if (size > 0) std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    Oxad::KeyValueSettings settings(path);
    std::string value;
    settings.getSettingInternal("MediaStackMode", &value);
    settings.getSettingInternal(std::string(reinterpret_cast<const char *>(data), size > 16 ? 16 : size), &value);
    std::remove(path.c_str());
    return 0;
}
