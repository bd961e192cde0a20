/* The simple event source capability: no state and no requests, only the
 * "SimpleEventSource" event (a gesture id and its time text); its common
 * properties and bus schema, and the adapter's interfaces. */
#ifndef TRAITKIT_SIMPLE_EVENT_SOURCE_CAPABILITY_H
#define TRAITKIT_SIMPLE_EVENT_SOURCE_CAPABILITY_H

#include <memory>
#include <string>

#include "hearthbase/JsonValue.h"
#include "traitkit/ActionContext.h"
#include "traitkit/CommonCapabilityProperties.h"
#include "traitkit/ICapabilityAction.h"
#include "traitkit/Schema.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT SimpleEventSourceCapability {
public:
    static constexpr const char* kEventName = "SimpleEventSource";
    static constexpr const char* kId = "id";
    static constexpr const char* kTimestamp = "timestamp";

    class TRAITKIT_EXPORT Property {
    public:
        // "Orlin.SimpleEventSource" 1.0, nothing supported, proactively
        // reported, never retrievable.
        Property();
        Property(std::shared_ptr<JsonValue> configuration, const std::string& instance,
                 std::shared_ptr<JsonValue> capabilityResources);

        std::unique_ptr<JsonDocument> getJsonObject() const;
        std::shared_ptr<OrlinCapabilityCommonProperties> getCommonProperties() const { return mCommon; }

    private:
        std::shared_ptr<OrlinCapabilityCommonProperties> mCommon;
    };

    SimpleEventSourceCapability(std::shared_ptr<JsonValue> configuration, const std::string& instance,
                                std::shared_ptr<JsonValue> capabilityResources);

    static Schema getSchema();
    const Property& getProperty() const { return mProperty; }

private:
    Property mProperty;
};

// What the adapter calls (any thread) with each event of the device.
class TRAITKIT_EXPORT ISimpleEventSourceCapabilityCallback : public virtual ICapabilityCallback {
public:
    ~ISimpleEventSourceCapabilityCallback() override;
    virtual void onSimpleSourceEvent(const std::string& gesture, const std::string& currentTime) = 0;
};

// What an adapter implements for its event sources.
class TRAITKIT_EXPORT ISimpleEventSourceCapabilityAction : public virtual ICapabilityAction {
public:
    virtual void registerSimpleEventSourceCapabilityCallback(std::weak_ptr<ISimpleEventSourceCapabilityCallback> callback,
                                                             const std::string& instanceId) = 0;
};

}  // namespace smarthome

#endif
