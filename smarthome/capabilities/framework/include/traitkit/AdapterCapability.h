/* The adapter capability: the fixed schema of the object each device
 * adapter publishes (discovery, pairing and its device events), the
 * adapter's state record and the texts of its failure reasons. */
#ifndef TRAITKIT_ADAPTER_CAPABILITY_H
#define TRAITKIT_ADAPTER_CAPABILITY_H

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "traitkit_export.h"

namespace smarthome {

class PairableDevice;

class TRAITKIT_EXPORT AdapterCapability {
public:
    using DeviceMap = std::unordered_map<std::string, std::shared_ptr<PairableDevice>>;

    enum DiscoveryFailureReason : int32_t {
        DISCOVERY_FAILURE_REASON_UNKNOWN = 0,
    };

    enum PairFailureReason : int32_t {
        PAIR_FAILURE_REASON_UNKNOWN = 0,
        PAIR_FAILURE_REASON_INTERNAL = 1,
        PAIR_FAILURE_REASON_AUTH = 2,
        PAIR_FAILURE_REASON_TIMEOUT = 3,
        PAIR_FAILURE_REASON_PROPRIETARY = 4,
    };

    class TRAITKIT_EXPORT State {
    public:
        State() = default;
        explicit State(bool discovering) : isDiscovering(discovering) {}
        State(const State&) = default;
        State& operator=(const State&) = default;
        virtual ~State();

        // "isDiscovering=true" or "isDiscovering=false".
        std::string toString() const;

        bool isDiscovering = false;
        DeviceMap pairedDevices;
        DeviceMap discoveredDevices;
    };

    AdapterCapability() = default;
    virtual ~AdapterCapability();

    // The bus schema text of the adapter object, the same on every call.
    static std::string getAdapterSchema();
    // The reason's text; "" for a value outside the table.
    static std::string toString(const DiscoveryFailureReason& reason);
    static std::string toString(const PairFailureReason& reason);

    State& getState() { return mState; }
    const State& getState() const { return mState; }

private:
    State mState;
};

}  // namespace smarthome

#endif
