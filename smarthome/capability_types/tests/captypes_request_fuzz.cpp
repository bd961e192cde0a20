// Mode and colour requests come from other leaves of the bus: any bytes
// that the bus takes as a dictionary are read as the arguments of every
// request these capabilities know, into an action or a refusal.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "palloxbus/ObjectDictionary.h"
#include "traitkit/ColorControllerCapabilityInstance.h"
#include "traitkit/ModeIndicatorCapabilityInstance.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const smarthome::CapSmartHomeLogger logger("CapTypesRequestFuzz");
    using smarthome::ModeIndicatorCapability;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto arguments = pallox::outreach::ObjectDictionary::fromSource(text, nullptr);
    if (!arguments) {
        return 0;
    }
    for (const char* name : {"SetModes", "ReportState", "SetColor", "Other"}) {
        const auto mode = smarthome::ModeIndicatorCapabilityInstance::parseRequest(name, *arguments, nullptr, logger);
        // A SetModes that is taken always carries a mode the adapter knows.
        if (mode && mode->actionName == ModeIndicatorCapability::kSetModes &&
            (mode->securityState < ModeIndicatorCapability::State::DISABLED ||
             mode->securityState > ModeIndicatorCapability::State::AWAY)) {
            std::abort();
        }
        smarthome::ColorControllerCapabilityInstance::parseRequest(name, *arguments, nullptr, logger);
    }
    return 0;
}
