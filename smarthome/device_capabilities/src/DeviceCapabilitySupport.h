/* What the device-management capabilities' sources share. */
#ifndef TRAITKIT_DEVICE_CAPABILITY_SUPPORT_H
#define TRAITKIT_DEVICE_CAPABILITY_SUPPORT_H

#include <memory>

#include "hearthbase/JsonValue.h"

namespace smarthome {
namespace traitkit {

// {"metadata":{"version":"1"}}: the properties of the smart-home
// interfaces that carry nothing but their version.
std::unique_ptr<JsonDocument> versionOnlyProperties();

// A document moved into a value, as instances take their properties.
std::unique_ptr<JsonValue> asValue(std::unique_ptr<JsonDocument> document);

}  // namespace traitkit
}  // namespace smarthome

#endif
