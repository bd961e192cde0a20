#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "vantorapp/UdpControllerHandler.h"

using corvane::vantorApp::UdpControllerHandler;

namespace {

// A UDP receiver on a free loopback port.
class Receiver {
public:
    Receiver() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        socklen_t length = sizeof(address);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~Receiver() { ::close(fd_); }
    int port() const { return port_; }
    bool bound() const { return bound_; }
    std::vector<uint8_t> receive() {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, 10000) != 1) return {};
        std::vector<uint8_t> data(70000);
        const auto got = ::recv(fd_, data.data(), data.size(), 0);
        data.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return data;
    }

private:
    int fd_;
    int port_ = 0;
    bool bound_ = false;
};

TEST(UdpControllerHandlerTest, SendsThePayloadAsOneDatagram) {
    Receiver receiver;
    ASSERT_TRUE(receiver.bound());
    auto handler = UdpControllerHandler::create("127.0.0.1");
    ASSERT_TRUE(handler);
    const std::vector<uint8_t> payload{0x00, 0x01, 0xff, 'h', 'i'};
    ASSERT_TRUE(handler->sendBroadcast(payload, receiver.port()));
    EXPECT_EQ(receiver.receive(), payload);
}

TEST(UdpControllerHandlerTest, RefusesBadAddressesPortsAndSizes) {
    EXPECT_FALSE(UdpControllerHandler::create("not-an-address"));
    EXPECT_FALSE(UdpControllerHandler::create("256.1.1.1"));
    EXPECT_TRUE(UdpControllerHandler::create());
    auto handler = UdpControllerHandler::create("127.0.0.1");
    ASSERT_TRUE(handler);
    for (int port : {0, -1, 65536}) EXPECT_FALSE(handler->sendBroadcast({1}, port)) << port;
    EXPECT_FALSE(handler->sendBroadcast(std::vector<uint8_t>(65508), 9));
}

}  // namespace
