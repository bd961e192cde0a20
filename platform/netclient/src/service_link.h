// One connection to the network service (socket-IPC service 1) and its
// synchronous and asynchronous calls, for the manager clients.
#ifndef NETCLIENT_SERVICE_LINK_H
#define NETCLIENT_SERVICE_LINK_H

#include <cstdint>
#include <mutex>

namespace netclient {

class ServiceLink {
public:
    // 0, or -1 when the service cannot be reached. Connecting again is 0.
    int connect();
    int disconnect();
    // The reply comes back in `buffer`; its length into `*length`. The
    // service's status, or -1 when the call could not be made.
    int sync(uint16_t functionId, void *buffer, uint32_t *length);
    int sync(uint16_t functionId, void *buffer, uint32_t length) { return sync(functionId, buffer, &length); }
    // Queued by the service; 0 once sent, -1 otherwise.
    int async(uint16_t functionId, const void *data, uint32_t length);

private:
    int32_t handle();
    std::mutex mutex_;
    int32_t handle_ = -1;
};

// The mixed identifier of a function for an interface.
inline uint16_t functionId(int interface, uint8_t function) {
    return static_cast<uint16_t>((interface & 0x0F) << 8 | function);
}

}  // namespace netclient

#endif
