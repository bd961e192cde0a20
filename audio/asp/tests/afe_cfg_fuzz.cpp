// Feeds arbitrary bytes to the "AFE.cfg" reader as a file: minify, parse,
// the global and hardware definitions and every role of every path.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "voxdsp/config_file.h"

namespace {

char scratch[] = "/tmp/afecfgfuzz.XXXXXX";

// The folder the input is written into; removed with its file at exit.
std::string scratchFolder() {
    static const std::string folder = [] {
        if (!mkdtemp(scratch)) std::abort();
        std::atexit([] {
            std::remove((std::string(scratch) + "/AFE.cfg").c_str());
            rmdir(scratch);
        });
        return std::string(scratch) + "/";
    }();
    return folder;
}

void readEveryBlock(voxdsp::AfeConfigFile &config) {
    for (const voxdsp::JsonNode *path = config.pathDefinitions ? config.pathDefinitions->child : nullptr; path;
         path = path->next) {
        const voxdsp::JsonNode *algorithms = voxdsp::readTagNode(path, "Algorithms", 0);
        for (const voxdsp::JsonNode *role = algorithms ? algorithms->child : nullptr; role; role = role->next) {
            voxdsp::JsonNode *block = config.getAlgorithmBlock(path->string, role->string, 1);
            voxdsp::AlignedBuffer floats;
            voxdsp::readFloatArray(&floats, block, "Coefs", 1, 0);
            voxdsp::readIntArray(&floats, block, "Coefs", 0, 0);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string folder = scratchFolder();
    const std::string file = folder + "AFE.cfg";
    FILE *out = std::fopen(file.c_str(), "wb");
    if (!out) return 0;
    if (size > 0) std::fwrite(data, 1, size, out);
    std::fclose(out);
    // The reader goes through PORT_ROOT for device paths; the scratch folder
    // is absolute, so point the root at "/" by leaving it unset.
    unsetenv("PORT_ROOT");
    voxdsp::AfeConfigFile config;
    if (!config.parse(folder.c_str(), "AFE.cfg")) return 0;
    voxdsp::GlobalDefinition global;
    voxdsp::HardwareDefinition hardware;
    config.readGlobalDefinition(config.root, &global);
    config.readHardwareDefinition(config.root, &hardware);
    config.locateDefinitions();
    readEveryBlock(config);
    return 0;
}
