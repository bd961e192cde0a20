/* The discovery module's connector implementations: the service hosts call
 * them on their own threads; each call is logged, wrapped into a request
 * and queued on the discovery manager. Client initialisations wait until
 * the manager has reported its own. */
#ifndef DREMLD_DISCOVERY_CONNECTORS_H
#define DREMLD_DISCOVERY_CONNECTORS_H

#include <memory>
#include <mutex>
#include <vector>

#include "DiscoveryManager.h"
#include "dreml/DremlLogger.h"
#include "port/dreml/DremlConnectors.h"

namespace devicefw {
namespace dreml {

// What both implementations share: the manager and the init callbacks.
class InitGate {
public:
    InitGate(const DremlLogger& logger, const char* initFunction);
    // Answers at once once the manager reported, else keeps the callback.
    void init(const ptypes::InitCallback& callback);
    void onManagerState(int32_t state);

private:
    const DremlLogger& mLogger;
    const char* mInitFunction;
    std::mutex mLock;
    std::vector<ptypes::InitCallback> mPending;
    int32_t mManagerState = INITIALIZING;
};

class AdvertiseConnectorImpl : public ptypes::advertise::ServiceConnector {
public:
    explicit AdvertiseConnectorImpl(std::shared_ptr<DiscoveryManager> manager);
    DremlStatus init(ptypes::InitCallback callback) override;
    DremlStatus advertise(const std::string& serviceName,
                          std::shared_ptr<ptypes::advertise::AdvertiseBuilder> builder,
                          ptypes::advertise::AdvertiseCallback callback) override;

private:
    std::shared_ptr<DiscoveryManager> mManager;
    std::shared_ptr<InitGate> mGate;
};

class DiscoveryConnectorImpl : public ptypes::discovery::ServiceConnector {
public:
    explicit DiscoveryConnectorImpl(std::shared_ptr<DiscoveryManager> manager);
    DremlStatus init(ptypes::InitCallback callback) override;
    DremlStatus discover(const std::string& clientName, const std::string& serviceName,
                         std::shared_ptr<ptypes::discovery::DiscoveryBuilder> builder, int32_t type,
                         ptypes::discovery::DiscoveryCallback callback) override;
    DremlStatus subscribe(const std::string& clientName, const std::string& serviceName,
                          ptypes::discovery::SubscriptionCallback callback) override;
    DremlStatus unsubscribe(const std::string& clientName, const std::string& serviceName) override;

private:
    std::shared_ptr<DiscoveryManager> mManager;
    std::shared_ptr<InitGate> mGate;
};

}  // namespace dreml
}  // namespace devicefw

#endif
