/*
 * The framework's advertise and discovery connectors. A daemon hands its
 * connector implementation to the process-wide service host, which serves
 * client processes with it on the host's own thread, over a Unix
 * SEQPACKET socket at port::path("/dev/dreml/<service>"). A client process
 * reaches it through the client connector of the same namespace; each
 * client call becomes a call of the implementation, each callback a packet
 * back to the client's own callback. A client connector calls its callbacks
 * on a reader thread of its own and must not be released from inside one.
 */
#ifndef PORT_DREML_DREMLCONNECTORS_H
#define PORT_DREML_DREMLCONNECTORS_H

#include <functional>
#include <memory>
#include <string>

#include "port/dreml/DremlBuilders.h"

namespace port {
namespace dreml {

using InitCallback = std::function<void(DremlStatus)>;
using ResetCallback = std::function<void()>;

namespace advertise {

using AdvertiseCallback = std::function<void(int32_t modes, DremlStatus status)>;

class DREMLTYPES_EXPORT ServiceConnector {
public:
    virtual ~ServiceConnector();
    virtual DremlStatus init(InitCallback callback) = 0;
    virtual DremlStatus advertise(const std::string& serviceName, std::shared_ptr<AdvertiseBuilder> builder,
                                  AdvertiseCallback callback) = 0;
    // Called when the host loses its service.
    DremlStatus registerResetCb(ResetCallback callback);
    void reset();

private:
    ResetCallback m_reset;
};

class DREMLTYPES_EXPORT ServiceHost {
public:
    static std::shared_ptr<ServiceHost> getInstance();
    virtual ~ServiceHost() = default;
    // Keeps the implementation for the life of the process and serves it;
    // 0 once the socket listens, DREML_STATUS_ECOMM when it cannot,
    // DREML_STATUS_EINVAL for none or a second start.
    virtual DremlStatus start(std::shared_ptr<ServiceConnector> connector) = 0;
};

// A client process's side.
class DREMLTYPES_EXPORT ClientConnector {
public:
    // DREML_STATUS_ENOTCONN while the daemon does not serve.
    static std::shared_ptr<ClientConnector> connect();
    virtual ~ClientConnector() = default;
    virtual DremlStatus init(InitCallback callback) = 0;
    virtual DremlStatus advertise(const std::string& serviceName, std::shared_ptr<AdvertiseBuilder> builder,
                                  AdvertiseCallback callback) = 0;
};

}  // namespace advertise

namespace discovery {

using DiscoveryCallback = std::function<void(DremlStatus, std::shared_ptr<DiscoveryResultContext>,
                                             std::shared_ptr<DiscoveryResults>)>;
using SubscriptionCallback = std::function<void(DremlStatus, std::shared_ptr<SubscriptionResultContext>,
                                                std::shared_ptr<DiscoveryResults>)>;

class DREMLTYPES_EXPORT ServiceConnector {
public:
    virtual ~ServiceConnector();
    virtual DremlStatus init(InitCallback callback) = 0;
    virtual DremlStatus discover(const std::string& clientName, const std::string& serviceName,
                                 std::shared_ptr<DiscoveryBuilder> builder, int32_t type,
                                 DiscoveryCallback callback) = 0;
    virtual DremlStatus subscribe(const std::string& clientName, const std::string& serviceName,
                                  SubscriptionCallback callback) = 0;
    virtual DremlStatus unsubscribe(const std::string& clientName, const std::string& serviceName) = 0;
    DremlStatus registerResetCb(ResetCallback callback);
    void reset();

private:
    ResetCallback m_reset;
};

class DREMLTYPES_EXPORT ServiceHost {
public:
    static std::shared_ptr<ServiceHost> getInstance();
    virtual ~ServiceHost() = default;
    virtual DremlStatus start(std::shared_ptr<ServiceConnector> connector) = 0;
};

class DREMLTYPES_EXPORT ClientConnector {
public:
    static std::shared_ptr<ClientConnector> connect();
    virtual ~ClientConnector() = default;
    virtual DremlStatus init(InitCallback callback) = 0;
    virtual DremlStatus discover(const std::string& clientName, const std::string& serviceName,
                                 std::shared_ptr<DiscoveryBuilder> builder, int32_t type,
                                 DiscoveryCallback callback) = 0;
    // The callback is called at every change notification until unsubscribed.
    virtual DremlStatus subscribe(const std::string& clientName, const std::string& serviceName,
                                  SubscriptionCallback callback) = 0;
    virtual DremlStatus unsubscribe(const std::string& clientName, const std::string& serviceName) = 0;
};

}  // namespace discovery
}  // namespace dreml
}  // namespace port

#endif
