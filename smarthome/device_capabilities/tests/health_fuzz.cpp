// The endpoint-health texts are read back from database rows and rewritten
// by the database migration: any bytes give a value that renders again.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "traitkit/CapabilityDbVersionHelper.h"
#include "traitkit/EndpointHealth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using smarthome::EndpointHealth;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::ostringstream out;
    {
        std::istringstream in(text);
        EndpointHealth::Connectivity connectivity;
        in >> connectivity;
        out << connectivity;
    }
    {
        std::istringstream in(text);
        EndpointHealth::BatteryState battery;
        in >> battery;
        out << battery;
    }
    {
        std::istringstream in(text);
        EndpointHealth::MonitorType type = EndpointHealth::MonitorType::NONE;
        in >> type;
        out << type;
    }
    smarthome::CapabilityDbVersionHelper::resetConnectivityStateTimeOfSample(text);
    smarthome::CapabilityDbVersionHelper::resetBatteryStateTimeOfSample(text);
    return 0;
}
