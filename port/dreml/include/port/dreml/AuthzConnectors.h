/*
 * The authorization service between the daemon and its local clients:
 * the daemon starts the process-wide host with its service handler; a
 * client process takes the shared connector, whose calls reach the
 * handler's operation of the same name as authorization messages
 * (protocol-buffer bytes) over a Unix socket, and whose callbacks run on
 * the connector's reader thread.
 */
#ifndef PORT_DREML_AUTHZCONNECTORS_H
#define PORT_DREML_AUTHZCONNECTORS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "port/dreml/DremlTypes.h"

namespace port {
namespace dreml {
namespace authorization {

using InitCallback = std::function<void(DremlStatus)>;
using RefreshCallback = std::function<void()>;
// The status and the directive payload text of the answer.
using ResponseCallback = std::function<void(DremlStatus, const std::string&)>;
using ResetCallback = std::function<void()>;

class DREMLTYPES_EXPORT IAuthzServiceHandler {
public:
    virtual ~IAuthzServiceHandler();
    virtual DremlStatus init(InitCallback callback) = 0;
    virtual DremlStatus registerForRefreshAuthResources(const std::string& clientId, RefreshCallback callback) = 0;
    virtual DremlStatus registerForAccessToken(const std::string& clientId, const std::string& roleId,
                                               ResponseCallback callback) = 0;
    virtual DremlStatus registerForPolicy(const std::string& clientId, bool isClient, ResponseCallback callback) = 0;
    virtual DremlStatus registerForPogmToken(const std::string& clientId, const std::string& groupId,
                                             uint32_t iterationCounter, ResponseCallback callback) = 0;
    virtual DremlStatus deregisterCallbacks(const std::string& clientId) = 0;
};

class DREMLTYPES_EXPORT ServiceHost {
public:
    static std::shared_ptr<ServiceHost> getInstance();
    virtual ~ServiceHost() = default;
    // Serves client processes with `handler` for the life of the process;
    // 0 when started, 1 for no handler or a second start.
    virtual DremlStatus start(std::shared_ptr<IAuthzServiceHandler> handler) = 0;
};

class DREMLTYPES_EXPORT ServiceConnector {
public:
    // The process's connector; it reaches the daemon on first use and again
    // after the daemon went away.
    static std::shared_ptr<ServiceConnector> getInstance();
    virtual ~ServiceConnector() = default;
    // Each: 0 when sent; DREML_STATUS_ECOMM when the daemon is not there
    // (the callback then never runs); 1 for an empty client id or callback.
    virtual DremlStatus init(InitCallback callback) = 0;
    virtual DremlStatus registerForRefreshAuthResources(const std::string& clientId, RefreshCallback callback) = 0;
    virtual DremlStatus registerForAccessToken(const std::string& clientId, const std::string& roleId,
                                               ResponseCallback callback) = 0;
    virtual DremlStatus registerForPolicy(const std::string& clientId, bool isClient, ResponseCallback callback) = 0;
    virtual DremlStatus registerForPogmToken(const std::string& clientId, const std::string& groupId,
                                             uint32_t iterationCounter, ResponseCallback callback) = 0;
    virtual DremlStatus deregisterCallbacks(const std::string& clientId) = 0;
    // Runs when the daemon went away; pending answers are then lost.
    virtual DremlStatus registerResetCallback(ResetCallback callback) = 0;
};

}  // namespace authorization
}  // namespace dreml
}  // namespace port

#endif
