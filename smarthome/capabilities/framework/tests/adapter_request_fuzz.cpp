// Adapter requests come from other leaves of the bus: a request name (the
// first line) and any argument text the bus takes as a dictionary, parsed
// into the context the adapter's looper would take, or a refusal.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "palloxbus/ObjectDictionary.h"
#include "traitkit/AdapterCapabilityInstance.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const smarthome::CapSmartHomeLogger& logger = *new smarthome::CapSmartHomeLogger("AdapterRequestFuzz");
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    if (newline == std::string::npos) {
        return 0;
    }
    const auto arguments = pallox::outreach::ObjectDictionary::fromSource(input.substr(newline + 1), nullptr);
    if (!arguments) {
        return 0;
    }
    smarthome::AdapterCapabilityInstance::parseRequest(logger, input.substr(0, newline), *arguments, nullptr);
    return 0;
}
