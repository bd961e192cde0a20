// Audio output configurations come from peers: any text gives a set of
// known codec texts, never a failure.
#include <cstdint>
#include <string>

#include "oxad/AudioConfigUtil.h"
#include "oxad/testing/TestOSInterface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Oxad::test::EngineRuntime runtime;
    runtime.os().clearLogs();
    for (const std::string &codec :
         Oxad::AudioConfigUtil::getSupportedDashCodecs(std::string(reinterpret_cast<const char *>(data), size))) {
        if (codec != "opus" && codec != "flac" && codec != "ec-3" && codec != "mha1") __builtin_trap();
    }
    return 0;
}
