#include "port/dreml/DremlBuilders.h"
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

TEST(DremlTypes, ADiscoveryAnswerCarriesEachServicesConnectivity) {
    // As a discovering client reads an answer: context, then each result's
    // service, device address and ports.
    auto ports = dreml::ServiceAddress::getBuilder().setPort(dreml::DREML_IP_PORT_TCP, 8009).build();
    auto device = std::make_shared<dreml::DeviceAddress>(dreml::DREML_PROTOCOL_IPV4, "10.1.2.3");
    auto connectivity = std::make_shared<dreml::discovery::ServiceConnectivity>(
        "Discovery_abc", "SampleApp.Server", dreml::DREML_PROTOCOL_IPV4, device, ports);
    dreml::discovery::DiscoveryResults results(
        {std::make_shared<dreml::discovery::DiscoveryResult>(connectivity, R"({"v":1})", true)});
    dreml::discovery::DiscoveryResultContext context(dreml::DREML_MODE_CLOUD,
                                                     std::make_shared<dreml::discovery::BatchResultContext>(1, 1));
    EXPECT_EQ(context.getModes(), 2);
    EXPECT_EQ(context.getBatchResultContext()->getCount(), 1);
    ASSERT_EQ(results.getResults().size(), 1u);
    const auto& result = *results.getResults()[0];
    EXPECT_TRUE(result.isOnline());
    EXPECT_EQ(result.getServiceData(), R"({"v":1})");
    EXPECT_EQ(result.getServiceConnectivity()->getName(), "SampleApp.Server");
    EXPECT_EQ(result.getServiceConnectivity()->getDeviceAddress()->getAddress(), "10.1.2.3");
    EXPECT_EQ(result.getServiceConnectivity()->getServiceAddress()->getPorts()[0].number, 8009);

    dreml::discovery::DiscoveryBuilder query(dreml::DREML_MODE_CLOUD, {3, 9});
    EXPECT_EQ(query.getDiscoveryFilter().front(), 3);  // the scope
    dreml::advertise::AdvertiseBuilder advertisement(dreml::DREML_MODE_CLOUD | dreml::DREML_MODE_LOCAL, ports, "d");
    EXPECT_EQ(advertisement.getModes(), 3);
    EXPECT_EQ(advertisement.getServiceAddress(), ports);
}

}  // namespace
