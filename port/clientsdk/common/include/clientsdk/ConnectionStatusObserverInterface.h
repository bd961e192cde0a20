/* Observer of the cloud connection's status. */
#ifndef CLIENTSDK_CONNECTION_STATUS_OBSERVER_INTERFACE_H
#define CLIENTSDK_CONNECTION_STATUS_OBSERVER_INTERFACE_H

#include <ostream>
#include <vector>

#include "clientsdk_common_export.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace sdkInterfaces {

class ConnectionStatusObserverInterface {
public:
    enum class Status { DISCONNECTED = 0, PENDING = 1, CONNECTED = 2 };

    enum class ChangedReason {
        NONE = 0,
        SUCCESS,
        UNRECOVERABLE_ERROR,
        OZL_CLIENT_REQUEST,
        OZL_DISABLED,
        DNS_TIMEDOUT,
        CONNECTION_TIMEDOUT,
        CONNECTION_THROTTLED,
        INVALID_AUTH,
        PING_TIMEDOUT,
        WRITE_TIMEDOUT,
        READ_TIMEDOUT,
        FAILURE_PROTOCOL_ERROR,
        INTERNAL_ERROR,
        SERVER_INTERNAL_ERROR,
        SERVER_SIDE_DISCONNECT,
        SERVER_ENDPOINT_CHANGED,
    };

    enum class EngineType { CLOUD = 1, LOCAL = 2 };

    struct EngineConnectionStatus {
        EngineType engineType;
        Status status;
        ChangedReason reason;
    };

    virtual ~ConnectionStatusObserverInterface() = default;
    // Called on the SDK's connection threads.
    virtual void onConnectionStatusChanged(Status status, ChangedReason reason) = 0;
    // The status of each engine; most observers need only the first form.
    virtual void onConnectionStatusChanged(Status status, const std::vector<EngineConnectionStatus>& engineStatuses) {}
};

// The names of the values; nothing for values outside the tables.
CLIENTSDK_EXPORT std::ostream& operator<<(std::ostream& stream, ConnectionStatusObserverInterface::Status status);
CLIENTSDK_EXPORT std::ostream& operator<<(std::ostream& stream,
                                          ConnectionStatusObserverInterface::ChangedReason reason);

}  // namespace sdkInterfaces
}  // namespace qvxCommon
}  // namespace orlinClientSDK

#endif
