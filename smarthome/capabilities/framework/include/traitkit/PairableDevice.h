/* A device known to an adapter: its label (the endpoint identifier within
 * the adapter), the protocol of the adapter that owns it, and the
 * capability instances that stand for its functions on the object bus.
 * Every adapter derives its device classes from it. */
#ifndef TRAITKIT_PAIRABLE_DEVICE_H
#define TRAITKIT_PAIRABLE_DEVICE_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "palloxbus/api/ContainerSubscription.h"
#include "palloxbus/api/ILeaf.h"
#include "traitkit/CapSmartHomeLogger.h"
#include "traitkit/Capability.h"
#include "traitkit_export.h"

namespace smarthome {

class AdapterCapabilityInstance;
class CapabilityInstance;
class EndpointHealthCapabilityImpl;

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
    // Closes every capability instance with the reason and drops them and
    // the endpoint health; the device can take a new list afterwards.
    virtual void close(const Capability::CloseReason& reason);
    // Publishes the capability objects into the device's container.
    virtual void publishCapabilities(AdapterCapabilityInstance& adapter);

    // Makes the device's container; its capabilities are published once the
    // bus reports it available, and the adapter told the device is ready
    // once the publication is answered.
    void createContainerAndPublishCapabilities(std::shared_ptr<pallox::outreach::api::ILeaf> leaf,
                                               AdapterCapabilityInstance& adapter);
    void publishCapabilitiesForExistingContainer(AdapterCapabilityInstance& adapter);
    void deleteContainer();
    // Removes every capability's stored row.
    void destroy();
    void createEndpointHealthIfSupported();
    void restoreEndpointHealth();
    std::shared_ptr<pallox::outreach::api::ContainerSubscription> getContainerSubscription() const;
    std::shared_ptr<EndpointHealthCapabilityImpl> getEndpointHealth() const;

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
    class ContainerSubscriptionListener;
    class ContainerDeleteResponseHandler;
    class PublishResponseHandler;
    class AdapterLink;
    struct Link;

    void createEndpointHealth(bool restoring);

    std::shared_ptr<pallox::outreach::api::ContainerSubscription> mContainerSubscription;
    Capabilities mCapabilities;
    std::atomic<bool> mCapabilitiesSet{false};
    std::mutex mMutex;
    std::atomic<bool> mContainerAvailable{false};
    std::shared_ptr<ContainerSubscriptionListener> mContainerListener;
    std::shared_ptr<ContainerDeleteResponseHandler> mDeleteResponseHandler;
    std::shared_ptr<PublishResponseHandler> mPublishResponseHandler;
    Capability::Protocol mProtocol = Capability::PROT_UNKNOWN;
    std::shared_ptr<EndpointHealthCapabilityImpl> mEndpointHealth;
    // The bus's way back to this device: cut when the device goes, so a
    // listener or handler called late reaches nothing.
    std::shared_ptr<Link> mLink;
    // Guards the container, the handlers and the endpoint health.
    mutable std::mutex mContainerMutex;
};

}  // namespace smarthome

#endif
