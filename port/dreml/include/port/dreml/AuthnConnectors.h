/*
 * The authentication service between the daemon and its local clients.
 * The daemon starts the process-wide host with its service handler; a
 * client process takes the shared connector. Both sides carry the
 * authentication messages as their protocol-buffer bytes (an AuthnRequest,
 * an AuthnDeregisterCallbacksRequest; an AuthNInitResponse, a
 * CertificateResponse, a TZAliasResponse, an AuthNPolicyResponse): what
 * they hold is the callers' to read and write.
 *
 * The host numbers each client connection (1 to 65535, then again from 1
 * past those still connected) and tells the handler when one has gone.
 * An answer may come any number of times for one request: renewals of a
 * certificate or a policy are pushed to the callback of the request that
 * subscribed.
 */
#ifndef PORT_DREML_AUTHNCONNECTORS_H
#define PORT_DREML_AUTHNCONNECTORS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "port/dreml/DremlTypes.h"

namespace port {
namespace dreml {
namespace authentication {

// A response message's bytes, sent to (or received from) the other side.
using MessageCallback = std::function<void(const std::string& message)>;
using ResetCallback = std::function<void()>;

class DREMLTYPES_EXPORT IAuthnServiceHandler {
public:
    virtual ~IAuthnServiceHandler();
    // `answer` sends an AuthNInitResponse.
    virtual DremlStatus authnInit(uint16_t clientId, MessageCallback answer) = 0;
    // `request` is an AuthnRequest; `answer` sends a CertificateResponse,
    // a TZAliasResponse or an AuthNPolicyResponse, as often as needed.
    virtual DremlStatus getCertificate(uint16_t clientId, const std::string& request, MessageCallback answer) = 0;
    virtual DremlStatus getCertAsTZAlias(uint16_t clientId, const std::string& request, MessageCallback answer) = 0;
    virtual DremlStatus getPolicy(uint16_t clientId, const std::string& request, MessageCallback answer) = 0;
    // `request` is an AuthnDeregisterCallbacksRequest.
    virtual DremlStatus deregisterClientCallbacks(const std::string& request) = 0;
    // The client's connection has gone.
    virtual void onClientDown(uint16_t clientId) = 0;
};

class DREMLTYPES_EXPORT ServiceHost {
public:
    static std::shared_ptr<ServiceHost> getInstance();
    virtual ~ServiceHost() = default;
    // Serves client processes with `handler` for the life of the process;
    // 0 when started, 1 for no handler or a second start, 3 when the socket
    // cannot be served.
    virtual DremlStatus start(std::shared_ptr<IAuthnServiceHandler> handler) = 0;
};

class DREMLTYPES_EXPORT ServiceConnector {
public:
    // The process's connector; it reaches the daemon on first use and again
    // after the daemon went away. Callbacks run on its reader thread.
    static std::shared_ptr<ServiceConnector> getInstance();
    virtual ~ServiceConnector() = default;
    // Each: 0 when sent; DREML_STATUS_ECOMM when the daemon is not there
    // (the callback then never runs); 1 for a missing callback.
    virtual DremlStatus authnInit(MessageCallback callback) = 0;
    virtual DremlStatus getCertificate(const std::string& request, MessageCallback callback) = 0;
    virtual DremlStatus getCertAsTZAlias(const std::string& request, MessageCallback callback) = 0;
    virtual DremlStatus getPolicy(const std::string& request, MessageCallback callback) = 0;
    virtual DremlStatus deregisterClientCallbacks(const std::string& request) = 0;
    // Runs when the daemon went away; every callback is then dropped.
    virtual DremlStatus registerResetCallback(ResetCallback callback) = 0;
};

}  // namespace authentication
}  // namespace dreml
}  // namespace port

#endif
