/* What agents take of the connection library: the connection manager,
 * message router, authorisation, internet monitor, gateway and post-connect
 * interfaces. The connection library and the system implement them. */
#ifndef CLIENTSDK_CORE_CONNECTION_H
#define CLIENTSDK_CORE_CONNECTION_H

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "clientsdk/ConnectionStatusObserverInterface.h"
#include "clientsdk/core/Messaging.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace sdkInterfaces {

class AuthObserverInterface {
public:
    enum class State : int { UNINITIALIZED = 0, REFRESHED = 1, EXPIRED = 2, UNRECOVERABLE_ERROR = 3, AUTHORIZING = 4 };
    enum class Error : int {
        SUCCESS = 0,
        UNKNOWN_ERROR = 1,
        AUTHORIZATION_FAILED = 2,
        UNAUTHORIZED_CLIENT = 3,
        SERVER_ERROR = 4,
        INVALID_REQUEST = 5,
        INVALID_VALUE = 6,
        AUTHORIZATION_EXPIRED = 7,
        UNSUPPORTED_GRANT_TYPE = 8,
        INVALID_CODE_PAIR = 9,
        AUTHORIZATION_PENDING = 10,
        SLOW_DOWN = 11,
        INTERNAL_ERROR = 12,
        INVALID_CBL_CLIENT_ID = 13,
    };
    virtual ~AuthObserverInterface() = default;
    virtual void onAuthStateChange(State newState, Error error) = 0;
};

class AuthDelegateInterface {
public:
    virtual ~AuthDelegateInterface() = default;
    virtual void addAuthObserver(std::shared_ptr<AuthObserverInterface> observer) = 0;
    virtual void removeAuthObserver(std::shared_ptr<AuthObserverInterface> observer) = 0;
    virtual std::string getAuthToken() = 0;
    virtual void onAuthFailure(const std::string& token) = 0;
};

class InternetConnectionObserverInterface {
public:
    virtual ~InternetConnectionObserverInterface() = default;
    virtual void onConnectionStatusChanged(bool connected) = 0;
};

class InternetConnectionMonitorInterface {
public:
    virtual void addInternetConnectionObserver(std::shared_ptr<InternetConnectionObserverInterface> observer) = 0;
    virtual void removeInternetConnectionObserver(std::shared_ptr<InternetConnectionObserverInterface> observer) = 0;
    virtual ~InternetConnectionMonitorInterface() = default;
};

// A received message (a directive's text) and when it passed each stage.
struct MessageMetadata {
    std::string attachmentContextId;
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> timeMarks;
};

class MessageObserverInterface {
public:
    virtual ~MessageObserverInterface() = default;
    virtual void receive(const std::string& contextId, const std::string& message) = 0;
    virtual void receive(const std::string& message, const MessageMetadata& metadata) {
        receive(metadata.attachmentContextId, message);
    }
};

class QVXGatewayAssignerInterface {
public:
    virtual ~QVXGatewayAssignerInterface() = default;
    // Points the existing connection at a new gateway.
    virtual void setQVXGateway(const std::string& gatewayURL) = 0;
};

class QVXGatewayObserverInterface {
public:
    virtual ~QVXGatewayObserverInterface() = default;
    virtual void onQVXGatewayChanged(const std::string& gatewayURL) = 0;
};

class QVXGatewayManagerInterface {
public:
    virtual ~QVXGatewayManagerInterface() = default;
    // The connection side the gateway goes to; it is given the present
    // gateway at once. False for an empty one.
    virtual bool setQVXGatewayAssigner(std::shared_ptr<QVXGatewayAssignerInterface> gatewayAssigner) = 0;
    virtual std::string getGatewayURL() = 0;
    virtual bool setGatewayURL(const std::string& gatewayURL) = 0;
    virtual void addObserver(std::shared_ptr<QVXGatewayObserverInterface> observer) = 0;
    virtual void removeObserver(std::shared_ptr<QVXGatewayObserverInterface> observer) = 0;
};

class QVXConnectionManagerInterface : public MessageSenderInterface, public QVXGatewayAssignerInterface {
public:
    virtual void enable() = 0;
    virtual void disable() = 0;
    virtual bool isEnabled() = 0;
    virtual void reconnect() {}
    virtual bool isConnected() const = 0;
    virtual void onWakeConnectionRetry() {}
    virtual std::string getGatewayAddress() const { return ""; }
    virtual void addConnectionStatusObserver(std::shared_ptr<ConnectionStatusObserverInterface> observer) = 0;
    virtual void removeConnectionStatusObserver(std::shared_ptr<ConnectionStatusObserverInterface> observer) = 0;
    virtual void addMessageObserver(std::shared_ptr<MessageObserverInterface> observer) {}
    virtual void removeMessageObserver(std::shared_ptr<MessageObserverInterface> observer) {}
};

/* Post-connect: the work done on a new connection before it is handed to
 * everyone else, lowest priority first. */
class PostConnectSendMessageInterface {
public:
    virtual ~PostConnectSendMessageInterface() = default;
    virtual void sendMessage(std::shared_ptr<qvx::MessageRequest> request) = 0;
};

class PostConnectOperationInterface {
public:
    virtual ~PostConnectOperationInterface() = default;
    virtual unsigned int getOperationPriority() = 0;
    virtual bool performOperation(const std::shared_ptr<MessageSenderInterface>& messageSender) = 0;
    virtual void abortOperation() = 0;
};

class PostConnectOperationProviderInterface {
public:
    virtual ~PostConnectOperationProviderInterface() = default;
    virtual std::shared_ptr<PostConnectOperationInterface> createPostConnectOperation() = 0;
};

class PostConnectObserverInterface {
public:
    virtual ~PostConnectObserverInterface() = default;
    virtual void onPostConnected() = 0;
    virtual void onUnRecoverablePostConnectFailure() = 0;
};

// The post-connect work of one connection.
class PostConnectInterface {
public:
    virtual ~PostConnectInterface() = default;
    virtual bool doPostConnect(std::shared_ptr<MessageSenderInterface> postConnectSender,
                               std::shared_ptr<PostConnectObserverInterface> postConnectObserver) = 0;
    virtual void onDisconnect() = 0;
};

class PostConnectFactoryInterface {
public:
    virtual ~PostConnectFactoryInterface() = default;
    virtual std::shared_ptr<PostConnectInterface> createPostConnect() = 0;
};

}  // namespace sdkInterfaces
}  // namespace qvxCommon

namespace acl {

class TransportFactoryInterface;
class MessageRouterInterface;

class MessageRouterFactoryInterface {
public:
    virtual ~MessageRouterFactoryInterface() = default;
    virtual std::shared_ptr<MessageRouterInterface> createMessageRouter(
        std::shared_ptr<qvxCommon::sdkInterfaces::AuthDelegateInterface> authDelegate,
        std::shared_ptr<qvxCommon::qvx::attachment::AttachmentManagerInterface> attachmentManager,
        std::shared_ptr<TransportFactoryInterface> transportFactory) = 0;
};

class MessageRouterObserverInterface {
public:
    virtual ~MessageRouterObserverInterface() = default;
    virtual void onConnectionStatusChanged(
        qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface::Status status,
        const std::vector<qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface::EngineConnectionStatus>&
            engineStatuses) = 0;
    virtual void receive(const std::string& contextId, const std::string& message) = 0;
};

class MessageRouterInterface {
public:
    using ConnectionStatus =
        std::pair<qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface::Status,
                  qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface::ChangedReason>;

    virtual ~MessageRouterInterface() = default;
    virtual void sendMessage(std::shared_ptr<qvxCommon::qvx::MessageRequest> request) = 0;
    virtual void enable() = 0;
    virtual void disable() = 0;
    virtual ConnectionStatus getConnectionStatus() = 0;
    virtual void setQVXGateway(const std::string& gateway) = 0;
    virtual std::string getQVXGateway() = 0;
    virtual void onWakeConnectionRetry() = 0;
    virtual void onWakeVerifyConnectivity() = 0;
    virtual void setObserver(std::shared_ptr<MessageRouterObserverInterface> observer) = 0;
    virtual void doShutdown() = 0;
};

}  // namespace acl
}  // namespace orlinClientSDK

#endif
