/* The connectivity capability: whether a device is online and when it was
 * last heard from. Only reported by the device's adapter, never
 * commanded. */
#ifndef TRAITKIT_CONN_CAPABILITY_H
#define TRAITKIT_CONN_CAPABILITY_H

#include <cstdint>
#include <memory>
#include <string>

#include "hearthbase/JsonValue.h"
#include "traitkit/CapClock.h"
#include "traitkit/CapabilityInstance.h"
#include "traitkit/ICapabilityAction.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT ConnCapability {
public:
    class TRAITKIT_EXPORT State : public CapabilityInstance::BaseState {
    public:
        // Offline, sampled now.
        State();
        // Sampled now.
        explicit State(bool online);
        State(bool online, const CapTimePoint& sampled);
        State(const State&) = default;
        State& operator=(const State&) = default;
        ~State() override;

        // The flag and the last contact; the time of sample is not compared.
        bool operator==(const State& other) const;
        bool operator!=(const State& other) const { return !(*this == other); }
        // isOnline=1,timeOfSample=<microseconds since the epoch>
        std::string toString() const;

        bool isOnline = false;
        CapTimePoint timeOfSample;
        // Microseconds since the epoch (system clock); 0: never, or reset.
        int64_t lastContact = 0;
    };

    class TRAITKIT_EXPORT Property {
    public:
        // {"metadata":{"version":"1"}}, whatever the device.
        std::unique_ptr<JsonDocument> getJsonObject() const;
    };

    // The object-bus schema text (it closes one brace more than it opens,
    // and finders match the text as it is).
    static std::string getSchema();

    State& getState() { return mState; }
    const State& getState() const { return mState; }
    const Property& getProperty() const { return mProperty; }

private:
    State mState;
    Property mProperty;
};

// What the adapter calls (any thread) with every change of the device's
// reachability.
class TRAITKIT_EXPORT IConnCapabilityCb {
public:
    virtual ~IConnCapabilityCb();
    virtual void onStateChange(const ConnCapability::State& state) = 0;
};

// What each adapter implements for its devices' connectivity.
class TRAITKIT_EXPORT IConnCapabilityAction : public virtual ICapabilityAction {
public:
    virtual void registerConnCapabilityCallback(IConnCapabilityCb* callback) = 0;
};

}  // namespace smarthome

#endif
