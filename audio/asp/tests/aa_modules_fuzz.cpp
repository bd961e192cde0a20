// Feeds arbitrary bytes to the stand-alone modules file: load, create the
// leveller from whatever definition "AVL" names, run one frame, read its
// state and destroy it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "voxdsp/asp/aa_module.h"

namespace {

// Writes each input as the modules file under a scratch device root and takes the leveller through
// its whole life on it. The root is made once per process and removed at exit, while the file is
// overwritten for every input. An input that does not load or yields no module ends early, before
// there is anything to destroy.
char scratch[] = "/tmp/aamodfuzz.XXXXXX";

// The device root holding the modules file; removed at exit.
std::string scratchRoot() {
    static const std::string root = [] {
        // mkdtemp writes the final name into `scratch` itself, so the array must be writable and
        // is read again at exit.
        if (!mkdtemp(scratch)) std::abort();
        const std::string base(scratch);
        for (const char *dir : {"/vendor", "/vendor/etc", "/vendor/etc/audio-algorithms"})
            mkdir((base + dir).c_str(), 0755);
        // atexit takes a plain function, so the lambda can capture nothing and rebuilds the path
        // from the global array.
        std::atexit([] {
            const std::string base(scratch);
            std::remove((base + "/vendor/etc/audio-algorithms/StandAloneAAModules.cfg").c_str());
            // Innermost folder first, because rmdir removes only empty folders.
            for (const char *dir : {"/vendor/etc/audio-algorithms", "/vendor/etc", "/vendor"}) rmdir((base + dir).c_str());
            rmdir(scratch);
        });
        return base;
    }();
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string root = scratchRoot();
    setenv("PORT_ROOT", root.c_str(), 1);
    FILE *out = std::fopen((root + "/vendor/etc/audio-algorithms/StandAloneAAModules.cfg").c_str(), "wb");
    if (!out) return 0;
    // An empty input still leaves an empty file, since opening with "wb" has already cut off the
    // previous content.
    if (size > 0) std::fwrite(data, 1, size, out);
    std::fclose(out);
    if (AAModuleASP_LoadConfig() != 0) return 0;
    const AAModuleASP_CreateParams params{2, 48000, 64};
    AAModuleASP_Handle module = nullptr;
    if (AAModuleASP_Create(nullptr, &params, &module) != 0) return 0;
    std::vector<float> in(2 * 64, 0.25f), processed(in.size());
    const int32_t volume = 50, four = 4;
    AAModuleASP_SetParam(module, 2, &volume, &four);
    AAModuleASP_Process(module, in.data(), processed.data());
    std::vector<char> state(1001, 0);
    AAModuleASP_GetParam(module, 8, state.data(), nullptr);
    AAModuleASP_Destroy(module);
    return 0;
}
