/* What the discovery module passes between its connectors, its manager and
 * its executor: the client requests, the device's network interfaces and
 * the executor's interface. */
#ifndef DREMLD_DISCOVERY_TYPES_H
#define DREMLD_DISCOVERY_TYPES_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "port/dreml/DremlBuilders.h"
#include "port/dreml/DremlTypes.h"

namespace devicefw {
namespace dreml {

using port::dreml::DremlStatus;
namespace ptypes = port::dreml;

using AdvertiseCallback = std::function<void(int32_t modes, DremlStatus status)>;
using DiscoveryCallback =
    std::function<void(DremlStatus, std::shared_ptr<ptypes::discovery::DiscoveryResultContext>,
                       std::shared_ptr<ptypes::discovery::DiscoveryResults>)>;
using SubscriptionCallback =
    std::function<void(DremlStatus, std::shared_ptr<ptypes::discovery::SubscriptionResultContext>,
                       std::shared_ptr<ptypes::discovery::DiscoveryResults>)>;

struct AdvertiseRequest {
    std::string serviceName;
    std::shared_ptr<ptypes::advertise::AdvertiseBuilder> builder;
    AdvertiseCallback callback;
    // Tells the client, when it listens.
    void complete(DremlStatus status) const {
        if (callback) {
            callback(builder ? builder->getModes() : 0, status);
        }
    }
};

struct DiscoveryRequest {
    std::string clientName;
    std::string serviceName;
    std::shared_ptr<ptypes::discovery::DiscoveryBuilder> builder;
    int32_t type = 0;
    DiscoveryCallback callback;
    // A failure answer: an empty batch and no results.
    void fail(DremlStatus status) const;
};

struct SubscriptionRequest {
    std::string clientName;
    std::string serviceName;
    SubscriptionCallback callback;  // empty for an unsubscription
};

class NetworkInterfaceInfo {
public:
    NetworkInterfaceInfo(std::string type, std::string interfaceName, std::string value)
            : mType(std::move(type)), mInterfaceName(std::move(interfaceName)), mValue(std::move(value)) {}
    const std::string& getType() const { return mType; }
    const std::string& getInterfaceName() const { return mInterfaceName; }
    const std::string& getValue() const { return mValue; }

private:
    std::string mType;
    std::string mInterfaceName;
    std::string mValue;
};

using NetworkInterfaces = std::vector<std::shared_ptr<NetworkInterfaceInfo>>;

enum DiscoveryExecutorType : int32_t {
    LOCAL_DISCOVERY_EXECUTOR = 0,
    CLOUD_DISCOVERY_EXECUTOR = 1,
};

enum InitState : int32_t {
    INITIALIZING = 0,
    READY = 1,
    INIT_FAILED = 2,
};

const char* executorTypeName(int32_t type);
const char* executorModeName(int32_t type);
const char* initStateName(int32_t state);

class IDiscoveryExecutor {
public:
    virtual ~IDiscoveryExecutor() = default;
    virtual DremlStatus init(std::function<void(DremlStatus)> callback) = 0;
    virtual DremlStatus processPublishDeviceAddrRequest(std::shared_ptr<NetworkInterfaces> interfaces,
                                                        bool isPendingUpdate) = 0;
    virtual DremlStatus processAdvertiseRequest(std::shared_ptr<AdvertiseRequest> request) = 0;
    virtual DremlStatus processDiscoveryRequest(std::shared_ptr<DiscoveryRequest> request) = 0;
    virtual DremlStatus processSubscribeRequest(std::shared_ptr<SubscriptionRequest> request) = 0;
    virtual DremlStatus processUnsubscribeRequest(std::shared_ptr<SubscriptionRequest> request) = 0;
};

}  // namespace dreml
}  // namespace devicefw

#endif
