/* What the capability instance's sources share. */
#ifndef TRAITKIT_CAPABILITY_INSTANCE_SUPPORT_H
#define TRAITKIT_CAPABILITY_INSTANCE_SUPPORT_H

#include <memory>
#include <string>

#include "hearthbase/JsonValue.h"
#include "palloxbus/ObjectDictionary.h"
#include "palloxbus/api/Listeners.h"
#include "traitkit/Capability.h"

namespace smarthome {

class CapabilityInstance;
class PairableDevice;

namespace traitkit {

// Sets the member `key` (a literal) of `object` to `value`, replacing one
// already there; `value` is moved from.
void setMember(JsonValue& object, const char* key, JsonValue& value, JsonAllocator& allocator);
inline void setMember(JsonValue& object, const char* key, JsonValue&& value, JsonAllocator& allocator) {
    setMember(object, key, value, allocator);
}

// The error-type text of a value; that of INTERNAL_ERROR for a value
// outside the table.
std::string errorTypeText(Capability::ErrorResponse::Value value);

// The device's label and protocol; "" and PROT_UNKNOWN without a device.
std::string labelOf(const std::shared_ptr<PairableDevice>& device);
Capability::Protocol protocolOf(const std::shared_ptr<PairableDevice>& device);

// The request handler of an object whose capability takes no request: it
// refuses each one as INVALID_DIRECTIVE ("InvalidRequest,reason=
// ActionNotSupported,request=<name>,reason=RequestNotSupported") and counts
// "MetricInvalidAction_<name>" on the instance.
class RefusingRequestHandler : public pallox::outreach::IRequestHandler {
public:
    explicit RefusingRequestHandler(const CapabilityInstance* instance) : mInstance(instance) {}

    void onRequest(const std::string& name, const pallox::outreach::ObjectDictionary& arguments,
                   pallox::outreach::TimePoint time, const JsonValue& cause,
                   std::shared_ptr<pallox::outreach::IResponseRouter> router) override;

private:
    const CapabilityInstance* mInstance;
};

}  // namespace traitkit
}  // namespace smarthome

#endif
