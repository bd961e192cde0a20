#include "port/dreml/DremlTypes.h"

#include <gtest/gtest.h>

namespace {

namespace dreml = port::dreml;
using dreml::DremlTypes;

TEST(DremlTypes, NamesOfTransportsVersionsAndStatuses) {
    struct Case {
        std::string got;
        const char* want;
    };
    const Case cases[] = {
        {DremlTypes::getTransportTypeName(0), "TCP"},
        {DremlTypes::getTransportTypeName(1), "UDP"},
        {DremlTypes::getTransportTypeName(2), "UNKNOWN"},
        {DremlTypes::getIPVersionName(0), "IP_V4"},
        {DremlTypes::getIPVersionName(1), "IP_V6"},
        {DremlTypes::getIPVersionName(-1), "UNKNOWN"},
        {DremlTypes::getStatusName(0), "DREML_STATUS_OK"},
        {DremlTypes::getStatusName(7), "DREML_STATUS_TRY_AGAIN"},
        {DremlTypes::getStatusName(8), "DREML_STATUS_UNKNOWN"},
        {DremlTypes::getStatusName(-1), "DREML_STATUS_UNKNOWN"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(DremlTypes, ServiceAddressKeepsItsPortsInOrder) {
    auto address = dreml::ServiceAddress::getBuilder()
                       .setProtocol(dreml::DREML_PROTOCOL_IPV6)
                       .setPort(dreml::DREML_IP_PORT_UDP, 5353)
                       .setPort(dreml::DREML_IP_PORT_TCP, 80)
                       .setPort(dreml::DREML_IP_PORT_UDP, 5353)
                       .build();
    ASSERT_TRUE(address);
    EXPECT_EQ(address->getProtocol(), dreml::DREML_PROTOCOL_IPV6);
    const std::vector<dreml::ServicePort> want = {
        {dreml::DREML_IP_PORT_UDP, 5353}, {dreml::DREML_IP_PORT_TCP, 80}, {dreml::DREML_IP_PORT_UDP, 5353}};
    EXPECT_EQ(address->getPorts(), want);

    // A builder without ports gives an IPv4 address without ports; equal
    // addresses compare equal, a different order does not.
    auto empty = dreml::ServiceAddress::getBuilder().build();
    EXPECT_EQ(empty->getProtocol(), dreml::DREML_PROTOCOL_IPV4);
    EXPECT_TRUE(empty->getPorts().empty());
    auto reordered = dreml::ServiceAddress::getBuilder()
                         .setProtocol(dreml::DREML_PROTOCOL_IPV6)
                         .setPort(dreml::DREML_IP_PORT_TCP, 80)
                         .setPort(dreml::DREML_IP_PORT_UDP, 5353)
                         .setPort(dreml::DREML_IP_PORT_UDP, 5353)
                         .build();
    EXPECT_FALSE(*address == *reordered);
}

TEST(DremlTypes, DeviceAddressHoldsVersionAndText) {
    dreml::DeviceAddress address(dreml::DREML_PROTOCOL_IPV4, "192.168.1.20");
    EXPECT_EQ(address.getProtocol(), dreml::DREML_PROTOCOL_IPV4);
    EXPECT_EQ(address.getAddress(), "192.168.1.20");
    EXPECT_FALSE(address == dreml::DeviceAddress(dreml::DREML_PROTOCOL_IPV6, "192.168.1.20"));
}

}  // namespace
