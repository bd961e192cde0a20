// The home-theater store reads back files that outlive the engine: any
// content of the channel-mask file gives a number or 0.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "oxad/TQXMapper.h"
#include "oxad/testing/TestOSInterface.h"
#include "port/testing/temp_root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Oxad::TQXMapper *mapper = [] {
        if (!getenv("PORT_ROOT")) {
            static const auto *scratch = new port::testing::TempRoot("oxa-tqx-fuzz-");  // never destroyed: removed at exit
            (void)scratch;
        }
        static Oxad::test::EngineRuntime *runtime = new Oxad::test::EngineRuntime(false);  // the whole run
        (void)runtime;
        auto *m = new Oxad::TQXMapper();
        m->onConfigurations({1}, {2}, 3);
        return m;
    }();
    const std::string path = mapper->dataDir() + "/configuration/channelMask";
    if (FILE *file = std::fopen(path.c_str(), "wb")) {
        if (size > 0) std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    mapper->readChannelMask();
    return 0;
}
