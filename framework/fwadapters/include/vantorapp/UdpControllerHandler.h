/* The UDP controller agent's handler: sends the cloud's payloads as one UDP
 * datagram to the broadcast address of the device's network. The address is
 * a setting (default "255.255.255.255"), so tests send to loopback. */
#ifndef VANTORAPP_UDP_CONTROLLER_HANDLER_H
#define VANTORAPP_UDP_CONTROLLER_HANDLER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clientsdk/agents/OtherAgents.h"
#include "fwadapters_export.h"

namespace corvane {
namespace vantorApp {

class FWADAPTERS_EXPORT UdpControllerHandler
        : public orlinClientSDK::interfaces::UDPController::UDPControllerHandlerInterface {
public:
    static constexpr const char* DEFAULT_BROADCAST_ADDRESS = "255.255.255.255";

    // None when the address is no IPv4 address.
    static std::shared_ptr<UdpControllerHandler> create(const std::string& address = DEFAULT_BROADCAST_ADDRESS);

    // False (logged) for a port outside 1..65535, an oversized datagram or
    // a failed send.
    bool sendBroadcast(const std::vector<uint8_t>& data, int port) override;

private:
    explicit UdpControllerHandler(uint32_t address) : m_address(address) {}
    const uint32_t m_address;  // network byte order
};

}  // namespace vantorApp
}  // namespace corvane

#endif
