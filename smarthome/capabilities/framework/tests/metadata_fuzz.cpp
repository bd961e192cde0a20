// Stored device metadata is read back from database rows: any bytes must
// give a value (or none) that renders again, never a crash or a deep walk.
#include <cstddef>
#include <cstdint>
#include <string>

#include "traitkit/CapabilityDbVersionHelper.h"
#include "traitkit/Capability.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using smarthome::Capability;
    const std::string text(reinterpret_cast<const char*>(data), size);
    Capability::toString(Capability::AdditionalAttributes::fromJsonStr(text));
    Capability::toString(Capability::Connections::fromJsonStr(text));
    Capability::toString(Capability::Relationships::fromJsonStr(text));
    smarthome::CapabilityDbVersionHelper::parseAdditonalIdentificationToConnections(text);
    return 0;
}
