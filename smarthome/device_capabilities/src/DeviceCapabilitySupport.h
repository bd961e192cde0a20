/* What the device-management capabilities' sources share. */
#ifndef TRAITKIT_DEVICE_CAPABILITY_SUPPORT_H
#define TRAITKIT_DEVICE_CAPABILITY_SUPPORT_H

#include <memory>

#include <string>

#include "hearthbase/JsonValue.h"
#include "palloxbus/ObjectInstance.h"
#include "palloxbus/OutreachProtocol.h"

namespace smarthome {

class CapabilityInstance;

namespace traitkit {

// {"metadata":{"version":"1"}}: the properties of the smart-home
// interfaces that carry nothing but their version.
std::unique_ptr<JsonDocument> versionOnlyProperties();

// A document moved into a value, as instances take their properties.
std::unique_ptr<JsonValue> asValue(std::unique_ptr<JsonDocument> document);

// The instance's object on its leaf's bus (its schema, properties and
// state, now, no cause, `handler` held weakly); none without a leaf
// ("<className>:event=NullLeaf") or when the bus refuses
// ("<className>:reason=ErrorCreatingObjectInstance").
std::shared_ptr<pallox::outreach::ObjectInstance> publishObject(
    const CapabilityInstance& instance, const std::shared_ptr<pallox::outreach::IRequestHandler>& handler,
    const char* className);

// Rejects a request as INVALID_DIRECTIVE with `message` (without a router
// only "<where>:event=NullResponse" is logged) and records
// "MetricInvalidAction_<name>" on the instance.
void rejectInvalidDirective(const CapabilityInstance& instance, const std::string& name, const std::string& message,
                            const std::shared_ptr<pallox::outreach::IResponseRouter>& router, const char* where);

}  // namespace traitkit
}  // namespace smarthome

#endif
