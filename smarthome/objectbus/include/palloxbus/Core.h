/* Brings the registry side of the bus up in the bridge's process, and the
 * smallest way for a process to start the whole bus and wait for it. */
#ifndef PALLOXBUS_CORE_H
#define PALLOXBUS_CORE_H

#include <memory>
#include <string>

#include "palloxbus/AccessoryRegistry.h"
#include "palloxbus/Bridge.h"
#include "palloxbus/Leaf.h"
#include "palloxbus/api/ContainerSubscription.h"

namespace pallox {
namespace outreach {

class PALLOXBUS_EXPORT Core {
public:
    static std::unique_ptr<Core> create(std::shared_ptr<Leaf> leaf, std::shared_ptr<Bridge> bridge);
    Core(std::shared_ptr<Leaf> leaf, std::shared_ptr<Bridge> bridge);
    virtual ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    void createCoreContainer();
    std::shared_ptr<AccessoryRegistry> getRegistry() const { return mRegistry; }
    api::ContainerSubscription* getCoreContainer() const { return mCoreContainer.get(); }

private:
    class LeafEventListener;
    class AccessoryRegistryReadyListener;
    class ContainerSubscriptionListener;
    void onConnected();

    std::shared_ptr<Link<Core>> mLink;
    std::shared_ptr<Leaf> mLeaf;
    std::shared_ptr<Bridge> mBridge;
    std::shared_ptr<InProcessConnection> mConnection;
    std::shared_ptr<AccessoryRegistry> mRegistry;
    std::shared_ptr<AccessoryRegistryReadyListener> mReadyListener;
    std::shared_ptr<ContainerSubscriptionListener> mContainerSubscriptionListener;
    std::shared_ptr<LeafEventListener> mLeafEventListener;
    std::unique_ptr<api::ContainerSubscription> mCoreContainer;
    std::string mRegistryInitName;
};

class PALLOXBUS_EXPORT BasicInstance {
public:
    static constexpr const char* LEAF_NAME = "SharedLeaf";
    BasicInstance();
    ~BasicInstance();
    // Blocks until the process Starter fires.
    void initialize();
    Core* getCore() const { return mCore.get(); }

private:
    std::unique_ptr<Core> mCore;
};

}  // namespace outreach
}  // namespace pallox

#endif
