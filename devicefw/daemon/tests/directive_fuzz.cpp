// Any bytes as the text of a discovery directive: parsed, its endpoints
// extracted, every result complete.
#include <cstddef>
#include <cstdint>
#include <string>

#include "DiscoveryV3Helper.h"

using namespace devicefw::dreml;

// Wraps the input as the payload of a LocalServiceReport directive and runs it through parsing and
// extraction. Input the parser rejects ends the run normally; for accepted input, a result without
// connectivity or a device address traps, which the fuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built once and reused for every input. The clock is fixed at the epoch, so results do not
    // depend on when an input runs.
    static const DiscoveryV3Helper helper([] { return std::string("G0912"); },
                                          std::make_shared<port::dreml::V3Helper>("G0912"),
                                          [] { return std::chrono::system_clock::time_point(); });
    const orlincomm::OrlinDirective directive("Orlin.DREML.Discovery", "LocalServiceReport", "", "",
                                              std::string(reinterpret_cast<const char*>(data), size), "3", "");
    rapidjson::Document doc;
    if (helper.parseLocalServiceDirective(directive, doc) != 0) {
        return 0;
    }
    std::map<std::string, DiscoveryResultList> byService;
    helper.extractDiscoveryResultsByService(doc, byService);
    for (const auto& entry : byService) {
        for (const auto& result : entry.second) {
            if (!result->getServiceConnectivity() || !result->getServiceConnectivity()->getDeviceAddress()) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
