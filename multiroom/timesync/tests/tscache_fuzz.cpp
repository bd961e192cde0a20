// "tscache.json" is outside input (a file that outlives the engine): any
// content must give a sound restore or a refusal.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>

#include "oxad/Device.h"
#include "oxad/TimeSyncCacher.h"
#include "port/testing/temp_root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Without an OS interface the file sits in the working directory: make
    // that a fresh temporary folder.
    static const auto *scratch = new port::testing::TempRoot("oxa-tscache-fuzz-");  // never destroyed: removed at exit
    static const bool inTemporaryFolder = chdir(scratch->path().c_str()) == 0;
    static Oxad::TimeSyncCacher cacher;
    if (!inTemporaryFolder) return 0;
    const std::string path = cacher.getCacheFilePath();
    if (FILE *file = std::fopen(path.c_str(), "wb")) {
        if (size > 0) std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    std::shared_ptr<Oxad::Device> server;
    Oxad::TimeSyncState state = Oxad::TimeSyncState::NotConverged;
    int64_t timeNs = 0;
    double skewNs = 0, driftPPM = 0;
    cacher.restoreTimeSyncFromCache(&server, &state, &timeNs, &skewNs, &driftPPM);
    std::remove(path.c_str());
    return 0;
}
