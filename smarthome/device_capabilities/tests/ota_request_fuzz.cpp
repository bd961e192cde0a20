// Update requests come from other leaves of the bus: any bytes that the
// bus takes as a dictionary are read as the arguments of every update
// request, into an action message or a refusal.
#include <cstddef>
#include <cstdint>
#include <string>

#include "palloxbus/ObjectDictionary.h"
#include "traitkit/OtaCapabilityInstance.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const smarthome::CapSmartHomeLogger logger("OtaRequestFuzz");
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto arguments = pallox::outreach::ObjectDictionary::fromSource(text, nullptr);
    if (!arguments) {
        return 0;
    }
    for (const char* name : {"notifyUpdate", "startDownload", "resumeDownload", "pauseDownload", "cancelUpdate",
                             "configUpdate", "ReportState", "reboot"}) {
        smarthome::OtaCapabilityInstance::parseRequest(name, *arguments, nullptr, logger);
    }
    return 0;
}
