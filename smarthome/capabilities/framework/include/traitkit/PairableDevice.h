/* A device known to an adapter: its label (the endpoint identifier within
 * the adapter), the protocol of the adapter that owns it, and the
 * capability instances that stand for its functions on the object bus.
 * Every adapter derives its device classes from it. */
#ifndef TRAITKIT_PAIRABLE_DEVICE_H
#define TRAITKIT_PAIRABLE_DEVICE_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "traitkit/CapSmartHomeLogger.h"
#include "traitkit/Capability.h"
#include "traitkit_export.h"

namespace smarthome {

class CapabilityInstance;

class TRAITKIT_EXPORT PairableDevice {
public:
    using Capabilities = std::vector<std::shared_ptr<CapabilityInstance>>;

    explicit PairableDevice(const std::string& label);
    virtual ~PairableDevice();
    PairableDevice(const PairableDevice&) = delete;
    PairableDevice& operator=(const PairableDevice&) = delete;

    virtual std::string getLabel() const;
    // Unlocked: for the adapter's own thread.
    virtual const Capabilities& getCapabilities() const;
    virtual bool isSleepDevice() const;
    // Once: a second list, or one with an instance the device holds, is
    // refused.
    virtual bool setCapabilities(const Capabilities& capabilities);
    // Adds the new instances, destroys (their rows deleted) and drops those
    // the list lacks.
    virtual bool updateCapabilities(const Capabilities& capabilities);

    Capability::Protocol getProtocol() const { return mProtocol; }
    void setProtocol(const Capability::Protocol& protocol) { mProtocol = protocol; }
    // Asks every capability that is both proactively reported and
    // retrievable to refresh its state.
    void refreshCapabilities();
    // The Base64 SHA-256 of the label: 0, or the hash library's error code
    // (`out` then unchanged).
    int calculateLabelHash(std::string& out) const;

protected:
    std::string mLabel;
    CapSmartHomeLogger mLogger;

private:
    Capabilities mCapabilities;
    bool mCapabilitiesSet = false;
    std::mutex mMutex;
    Capability::Protocol mProtocol = Capability::PROT_UNKNOWN;
};

}  // namespace smarthome

#endif
