// Battery objects answer and update the endpoint-health action from other
// leaves of the bus: any text is read as a battery object's state
// ({"properties":[...]}) into OK, LOW or nothing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "traitkit/EndpointHealthCapabilityImpl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    smarthome::EndpointHealthCapabilityImpl::readBatteryState(text);
    return 0;
}
