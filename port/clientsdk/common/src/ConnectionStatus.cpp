#include "clientsdk/ConnectionStatusObserverInterface.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace sdkInterfaces {

namespace {

constexpr const char* kStatusNames[] = {"DISCONNECTED", "PENDING", "CONNECTED"};
constexpr const char* kReasonNames[] = {"NONE",
                                        "SUCCESS",
                                        "UNRECOVERABLE_ERROR",
                                        "OZL_CLIENT_REQUEST",
                                        "OZL_DISABLED",
                                        "DNS_TIMEDOUT",
                                        "CONNECTION_TIMEDOUT",
                                        "CONNECTION_THROTTLED",
                                        "INVALID_AUTH",
                                        "PING_TIMEDOUT",
                                        "WRITE_TIMEDOUT",
                                        "READ_TIMEDOUT",
                                        "FAILURE_PROTOCOL_ERROR",
                                        "INTERNAL_ERROR",
                                        "SERVER_INTERNAL_ERROR",
                                        "SERVER_SIDE_DISCONNECT",
                                        "SERVER_ENDPOINT_CHANGED"};

template <size_t N>
std::ostream& writeName(std::ostream& stream, const char* const (&names)[N], int value) {
    if (value >= 0 && static_cast<size_t>(value) < N) stream << names[value];
    return stream;
}

}  // namespace

std::ostream& operator<<(std::ostream& stream, ConnectionStatusObserverInterface::Status status) {
    return writeName(stream, kStatusNames, static_cast<int>(status));
}

std::ostream& operator<<(std::ostream& stream, ConnectionStatusObserverInterface::ChangedReason reason) {
    return writeName(stream, kReasonNames, static_cast<int>(reason));
}

}  // namespace sdkInterfaces
}  // namespace qvxCommon
}  // namespace orlinClientSDK
