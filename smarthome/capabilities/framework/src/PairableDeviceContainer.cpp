// The pairable device on the bus: its container, the publication of its
// capability objects, closing, and its endpoint-health capability.
#include <chrono>

#include "palloxbus/ObjectDictionary.h"
#include "palloxbus/ObjectInstance.h"
#include "palloxbus/ObjectProxy.h"
#include "palloxbus/OutreachProtocol.h"
#include "traitkit/AdapterCapabilityInstance.h"
#include "traitkit/CapabilityInstance.h"
#include "traitkit/EndpointHealthCapabilityImpl.h"
#include "traitkit/PairableDevice.h"

namespace smarthome {

namespace {

namespace bus = pallox::outreach;

}  // namespace

// The adapter as the bus's listener and handlers reach it: through its
// callback gate, closed when the adapter goes. No strong reference: the bus
// thread must never be the one that destroys the adapter (and with it this
// device, from inside the device's own callback).
class PairableDevice::AdapterLink {
public:
    explicit AdapterLink(AdapterCapabilityInstance& adapter)
            : mAdapter(&adapter), mGate(adapter.getCallbackGate()) {}
    template <typename Call>
    void with(Call&& call) const {
        // The raw pointer is used only inside the gate. The gate is shared, so this link may
        // outlive the adapter; the callback that the gate passes in is not needed.
        mGate->enter([&](ICapabilityCallback&) { call(*mAdapter); });
    }

private:
    AdapterCapabilityInstance* mAdapter;
    std::shared_ptr<CapCallbackGate> mGate;
};

// The device as the bus's listener and handlers reach it: empty once the
// device has gone (a late callback then does nothing).
struct PairableDevice::Link {
    explicit Link(PairableDevice* owner) : device(owner) {}
    template <typename Call>
    void with(Call&& call) {
        // Held for the whole call, so the device cannot finish its destruction while a callback
        // uses it. The mutex is not recursive: code run from `call` must not enter the same link
        // again or destroy the device on this thread.
        std::lock_guard<std::mutex> lock(mutex);
        if (device != nullptr) {
            call(*device);
        }
    }
    // Waits for a callback in progress. Once it returns, none is running and later ones find no
    // device.
    void cut() {
        std::lock_guard<std::mutex> lock(mutex);
        device = nullptr;
    }
    std::mutex mutex;
    PairableDevice* device;
};

// Drives the device from the state of its container: the first availability publishes the
// capabilities, and deletion closes the device.
class PairableDevice::ContainerSubscriptionListener : public bus::api::IProxySubscriptionListener {
public:
    ContainerSubscriptionListener(std::shared_ptr<Link> link, AdapterLink adapter)
            : mLink(std::move(link)), mAdapter(std::move(adapter)) {}

    void onAvailable() override {
        mLink->with([&](PairableDevice& device) {
            // exchange returns the previous value, so repeated notifications do not publish again.
            // close() resets the flag, after which a new availability publishes once more.
            if (device.mContainerAvailable.exchange(true)) {
                return;
            }
            device.mLogger.i("%s:publishingCapabilities, container=%s", "onAvailable",
                             device.mLogger.compressAndObfuscateUid(device.mLabel).c_str());
            // The link's mutex is taken first and the adapter's gate second;
            // PublishResponseHandler::ready keeps the same order.
            mAdapter.with([&](AdapterCapabilityInstance& adapter) { device.publishCapabilities(adapter); });
        });
    }
    void onNotAvailable(const JsonValue& /*cause*/) override {}
    void onDeleted() override {
        mLink->with([](PairableDevice& device) {
            device.mLogger.i("%s:%s", "onDeleted",
                             "createContainerAndPublishCapabilities:onDeleted,event=ContainerDeleted,"
                             "action=closeCapabilities");
            // Runs on the calling thread with the link's mutex held, which is why close() tries to
            // release the instances on a looper.
            device.close(Capability::CLOSE_REASON_CAPABILITY_DELETED);
        });
    }

private:
    std::shared_ptr<Link> mLink;
    AdapterLink mAdapter;
};

// Logs the outcome of the request only. The device is closed by the subscription listener's
// onDeleted, not by this reply.
class PairableDevice::ContainerDeleteResponseHandler : public bus::api::IResponseHandler {
public:
    explicit ContainerDeleteResponseHandler(std::shared_ptr<Link> link) : mLink(std::move(link)) {}

    void onResolve(const bus::ObjectDictionary& /*result*/, bus::TimePoint /*time*/) override {
        mLink->with([](PairableDevice& device) {
            device.mLogger.i("%s:deleteContainer,event=containerDeletetionSuccess", "onResolve");
        });
    }
    void onReject(const bus::OutreachError& error, bus::TimePoint /*time*/) override {
        mLink->with([&](PairableDevice& device) {
            device.mLogger.i("%s:deleteContainer,event=containerDeletetionFailed,errName=%s,errMsg=%s", "onReject",
                             error.getName().c_str(), error.getMessage().c_str());
        });
    }

private:
    std::shared_ptr<Link> mLink;
};

// Takes the reply to the "publish" request; either outcome ends in telling the adapter that the
// device is ready.
class PairableDevice::PublishResponseHandler : public bus::api::IResponseHandler {
public:
    PublishResponseHandler(std::shared_ptr<Link> link, AdapterLink adapter)
            : mLink(std::move(link)), mAdapter(std::move(adapter)) {}

    void onResolve(const bus::ObjectDictionary& /*result*/, bus::TimePoint /*time*/) override {
        mLink->with([&](PairableDevice& device) {
            device.mLogger.i("%s:publishCapabilitiesSuccess: SuccessfullyPublishedCapabilities", "onResolve");
            // A strong reference of its own keeps the health capability alive for this call, even
            // if close() empties the member meanwhile.
            const auto health = device.getEndpointHealth();
            if (health) {
                health->initContainerSubscription(device.getContainerSubscription());
            }
            ready(device);
        });
    }
    // A refused publication still makes the device ready.
    void onReject(const bus::OutreachError& error, bus::TimePoint /*time*/) override {
        mLink->with([&](PairableDevice& device) {
            device.mLogger.i("%s:errName=%s,errMsg=%s", "onReject", error.getName().c_str(),
                             error.getMessage().c_str());
            ready(device);
        });
    }

private:
    // Called with the link's mutex held, so notifyPairedDeviceReady must not wait for another
    // callback that goes through this link.
    void ready(PairableDevice& device) {
        mAdapter.with([&](AdapterCapabilityInstance& adapter) {
            adapter.notifyPairedDeviceReady(device.getLabel(), true);
        });
    }

    std::shared_ptr<Link> mLink;
    AdapterLink mAdapter;
};

// The link is cut first: this waits for a running callback and stops later ones before members
// start to go away.
PairableDevice::~PairableDevice() {
    if (mLink) {
        mLink->cut();
    }
    std::shared_ptr<EndpointHealthCapabilityImpl> health;
    {
        std::lock_guard<std::mutex> lock(mContainerMutex);
        // Moved out under the lock and shut down after it, so deinit may reach the getters that
        // take mContainerMutex.
        health = std::move(mEndpointHealth);
    }
    if (health) {
        health->deinit();
    }
}

// Returns a copy made under the lock, so callers go on without holding it and keep the
// subscription alive while they use it.
std::shared_ptr<bus::api::ContainerSubscription> PairableDevice::getContainerSubscription() const {
    std::lock_guard<std::mutex> lock(mContainerMutex);
    return mContainerSubscription;
}

std::shared_ptr<EndpointHealthCapabilityImpl> PairableDevice::getEndpointHealth() const {
    std::lock_guard<std::mutex> lock(mContainerMutex);
    return mEndpointHealth;
}

// Creates the subscription and registers the listener. Nothing is published here: that happens
// when the listener hears that the container is available.
void PairableDevice::createContainerAndPublishCapabilities(std::shared_ptr<bus::api::ILeaf> leaf,
                                                           AdapterCapabilityInstance& adapter) {
    std::shared_ptr<bus::api::ContainerSubscription> subscription;
    // A missing leaf and a failed creation both leave the pointer null and share the error path
    // below.
    if (leaf) {
        subscription = bus::api::ContainerSubscription::create(leaf, mLabel, mLabel);
    }
    if (!subscription) {
        mLogger.e("%s:event=CannotCreateContainerAndPublishCapabilities,reason=ContainerSubscriptionNull",
                  "createContainerAndPublishCapabilities");
        return;
    }
    std::shared_ptr<ContainerSubscriptionListener> listener;
    {
        std::lock_guard<std::mutex> lock(mContainerMutex);
        // The link is made on first use, under mContainerMutex, and then shared by the listener
        // and all handlers, so a single cut() in the destructor reaches them all.
        if (!mLink) {
            mLink = std::make_shared<Link>(this);
        }
        mContainerSubscription = subscription;
        mContainerListener = std::make_shared<ContainerSubscriptionListener>(mLink, AdapterLink(adapter));
        listener = mContainerListener;
    }
    // Registered only once the members are set and the lock is free: onAvailable leads to
    // publishCapabilities, which locks mContainerMutex, so a notification from inside this call
    // would otherwise deadlock.
    subscription->addSubscriptionListener(listener);
}

// For publishing again once the container is up; refused until onAvailable has set the flag, and
// again after close().
void PairableDevice::publishCapabilitiesForExistingContainer(AdapterCapabilityInstance& adapter) {
    if (!mContainerAvailable.load()) {
        mLogger.e("%s:reason=ContainerNotAvailable", "publishCapabilitiesForExistingContainer");
        return;
    }
    publishCapabilities(adapter);
}

// Sends the container a "publish" request that lists the capability objects, then gives the
// instances to the subscription. An empty list, a missing subscription or a missing proxy ends it
// early, with nothing sent and no handler made.
void PairableDevice::publishCapabilities(AdapterCapabilityInstance& adapter) {
    const char* const operation = "publishCapabilities";
    // A copy, so changes to the device's list do not disturb the loop below.
    const Capabilities capabilities = getCapabilities();
    if (capabilities.empty()) {
        mLogger.e("%s:event=noCapabilitiesToPublish", operation);
        return;
    }
    const auto subscription = getContainerSubscription();
    if (!subscription) {
        mLogger.e("%s:event=cannotPublishCapabilities,reason=containerSubscriptionNull", operation);
        return;
    }
    const auto container = subscription->getObjectProxy();
    if (!container) {
        mLogger.e("%s:event=cannotPublishCapabilities,reason=NullObjectProxyForContainerSubscription", operation);
        return;
    }
    auto dictionary = std::make_shared<bus::ObjectDictionary>();
    dictionary->setObject();
    auto array = std::make_shared<bus::ObjectArray>();
    std::vector<std::weak_ptr<bus::ObjectInstance>> instances;
    for (const auto& capability : capabilities) {
        // An instance without a bus object or proxy is left out and the others are still
        // published. If all are left out, the request carries an empty array.
        const auto instance = capability ? capability->getObjectInstance() : nullptr;
        if (!instance || !instance->getObjectProxy()) {
            mLogger.w("%s:event=SkipCapability(%s)FromPublishing, reason=NullObjectInstance", operation,
                      capability ? Capability::toClassName(capability->getName()).c_str() : "null");
            continue;
        }
        // The entries are made with the dictionary's allocator because the array becomes part of
        // that dictionary.
        array->pushBackObjectProxy(instance->getObjectProxy(), dictionary->getAllocator());
        instances.push_back(instance);
    }
    dictionary->addObjectArray("capabilities", array, dictionary->getAllocator());
    std::shared_ptr<PublishResponseHandler> handler;
    {
        std::lock_guard<std::mutex> lock(mContainerMutex);
        if (!mLink) {
            mLink = std::make_shared<Link>(this);
        }
        // The member keeps the handler alive while the reply is pending, until another publication
        // replaces it. The local copy lets the request go out without the lock.
        mPublishResponseHandler = std::make_shared<PublishResponseHandler>(mLink, AdapterLink(adapter));
        handler = mPublishResponseHandler;
    }
    container->request("publish", *dictionary, std::chrono::steady_clock::now(), bus::Cause::NO_CAUSE, handler);
    subscription->publish(instances);
    mLogger.i("%s:publishCapabilitiesUsingContainerSubscription, container=%s", operation,
              mLogger.compressAndObfuscateUid(mLabel).c_str());
}

// Only asks for the deletion. The capabilities stay in place until the listener's onDeleted closes
// the device.
void PairableDevice::deleteContainer() {
    const auto subscription = getContainerSubscription();
    if (!subscription) {
        mLogger.e("%s:event=cannotDeleteContainer,reason=containerSubscriptionNULL", "deleteContainer");
        return;
    }
    std::shared_ptr<ContainerDeleteResponseHandler> handler;
    {
        std::lock_guard<std::mutex> lock(mContainerMutex);
        if (!mLink) {
            mLink = std::make_shared<Link>(this);
        }
        mDeleteResponseHandler = std::make_shared<ContainerDeleteResponseHandler>(mLink);
        handler = mDeleteResponseHandler;
    }
    subscription->request("deleteContainer", bus::ObjectDictionary(), std::chrono::steady_clock::now(),
                          bus::Cause::NO_CAUSE, handler);
}

// Empties the device, closes each instance with `reason` and then lets the instances go. A second
// call finds empty members and does no harm; afterwards setCapabilities accepts a new list.
void PairableDevice::close(const Capability::CloseReason& reason) {
    Capabilities closing;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // The list is taken out under the lock and closed without it, so an instance's close() may
        // reach methods that lock mMutex.
        closing.swap(mCapabilities);
    }
    for (const auto& capability : closing) {
        if (capability) {
            capability->close(reason);
        }
    }
    std::shared_ptr<EndpointHealthCapabilityImpl> health;
    {
        std::lock_guard<std::mutex> lock(mContainerMutex);
        health = std::move(mEndpointHealth);
    }
    mCapabilitiesSet = false;
    mContainerAvailable = false;
    // These may be the last references to the instances. The bus thread
    // that reports the container deleted must not destroy them: their
    // shutdown waits for their looper, which may be waiting for the bus. They
    // go on the looper of the first instance instead (or here without one).
    struct Released {
        Capabilities capabilities;
        std::shared_ptr<EndpointHealthCapabilityImpl> health;
    };
    // Shared, because the posted copy of the lambda and the fallback call below must work on the
    // same content.
    auto released = std::make_shared<Released>(Released{std::move(closing), std::move(health)});
    // Health goes first, since it was created on the looper of an instance in the list. The
    // contents are cleared explicitly, so it does not matter which thread drops the last reference
    // to `released`.
    const auto release = [released] {
        if (released->health) {
            released->health->deinit();
        }
        released->health.reset();
        released->capabilities.clear();
    };
    // The raw pointer stays valid up to the post because `released` still owns the instance. An
    // empty list, a null first entry or a refused post leads to release on this thread.
    CapabilityInstance* first = released->capabilities.empty() ? nullptr : released->capabilities.front().get();
    if (first == nullptr || !first->getHandler().post(release)) {
        release();
    }
}

// Unlike close(), this leaves the destroyed instances in the list and the flags as they are.
void PairableDevice::destroy() {
    for (const auto& capability : getCapabilities()) {
        if (capability) {
            capability->destroy();
        }
    }
}

void PairableDevice::createEndpointHealthIfSupported() {
    if (!EndpointHealthCapabilityImpl::isHealthSupported(getCapabilities())) {
        mLogger.d("%s:event=EPHNotSupported", "createEndpointHealthIfSupported");
        return;
    }
    mLogger.d("%s:event=EPHIsSupported, action=createEPH", "createEndpointHealthIfSupported");
    createEndpointHealth(false);
}

// Goes straight to creation with the restoring flag set, without asking whether the current
// capabilities support health.
void PairableDevice::restoreEndpointHealth() {
    mLogger.d("%s:event=RestoringEPH", "restoreEndpointHealth");
    createEndpointHealth(true);
}

void PairableDevice::createEndpointHealth(bool restoring) {
    // A copy, so `first` below still refers to a valid element after the new instance is appended
    // to mCapabilities.
    const Capabilities capabilities = getCapabilities();
    // The first instance gives the looper and leaf: without one there is
    // nothing to make it on.
    if (capabilities.empty() || !capabilities.front()) {
        mLogger.e("%s:event=CannotCreateEPH,reason=NoCapabilityInstance", "createEndpointHealth");
        return;
    }
    std::shared_ptr<EndpointHealthCapabilityImpl> old;
    {
        std::lock_guard<std::mutex> lock(mContainerMutex);
        // Any earlier health object is taken out and shut down before its successor is made, so
        // the two are not active together.
        old = std::move(mEndpointHealth);
    }
    if (old) {
        old->deinit();
    }
    const auto& first = capabilities.front();
    auto health = std::make_shared<EndpointHealthCapabilityImpl>(*this, first->getLooper(), first->getLeaf());
    health->init(*this, restoring);
    // The health instance joins the device's list, so it is published, refreshed and closed along
    // with the others.
    if (const auto instance = health->getEndpointHealthCI()) {
        std::lock_guard<std::mutex> lock(mMutex);
        mCapabilities.push_back(instance);
    }
    // mMutex was released at the end of the block above; the two mutexes are never held together
    // here. The member is set only after init, so getEndpointHealth does not hand out an object
    // that is still being set up.
    std::lock_guard<std::mutex> lock(mContainerMutex);
    mEndpointHealth = std::move(health);
}

}  // namespace smarthome
