/*
 * Checks what the device, account and Wi-Fi classes report while the platform state beneath them
 * changes. The tests set that state with small command-line programs run as separate processes,
 * with system properties and with the key-value store, then query the classes and compare both the
 * result and the log. The order of steps matters: some device facts are kept after the first
 * successful read, whereas Wi-Fi state and account values are read afresh.
 */
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <ujo_eventmgr.h>
#include <ujohal_kv_storage.h>

#include <atomic>

#include "hearthbase/DeviceInfo.h"
#include "hearthbase/WifiNetworkInfoManager.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

namespace smarthome {
namespace {

using port::testing::LogCapture;
using port::testing::runProgram;

// ASSERT_EQ needs a void function and leaves only this helper, so after a failed command the test
// records the failure and carries on.
void run(const char* program, const std::vector<std::string>& args) {
    const auto result = runProgram(program, args, "", true);
    ASSERT_EQ(result.code, 0) << program << ": " << result.output;
}

class DeviceNetworkInfoTest : public port::testing::PortRootTest {};

TEST_F(DeviceNetworkInfoTest, WifiStationInterface) {
    // The second number is the interface type: 0 is a station here, 3 the mesh access point and 1
    // an unsupported type in the next test.
    run(UJO_NETMGR, {"set", "1", "0", "wlan0"});
    // The arguments behind the SSID are the auth mode and the frequency. Mode 3 is neither open
    // nor EAP, so the network counts as secure.
    run(UJO_WIFIMGR, {"connect", "0A:1B:2C:3D:4E:5F", "HomeNet", "3", "2437"});
    WifiNetworkInfoManager manager;
    LogCapture capture;
    // The address was set in upper case but is formatted with %02x, so it comes back in lower
    // case.
    EXPECT_EQ(manager.getCurrentBssid(), "0a:1b:2c:3d:4e:5f");
    EXPECT_TRUE(capture.contains("getCurrentBssid:bssid=XX:XX:XX:XX:4e:5f,frequency=2437"));
    EXPECT_EQ(manager.getCurrentSsid(), "HomeNet");
    EXPECT_TRUE(manager.isSecureHomeNetwork());
    EXPECT_FALSE(manager.hasBssidChanged("0a:1b:2c:3d:4e:5f"));
    EXPECT_TRUE(manager.hasBssidChanged("0a:1b:2c:3d:4e:50"));
    EXPECT_TRUE(manager.hasBssidChanged("0A:1B:2C:3D:4E:5F"));  // exact comparison

    // Open and EAP, the two modes that don't count as secure.
    for (const char* auth : {"0", "4"}) {
        run(UJO_WIFIMGR, {"connect", "0A:1B:2C:3D:4E:5F", "Open", auth, "2437"});
        EXPECT_FALSE(manager.isSecureHomeNetwork()) << auth;
    }
    // The interface is still a station, so the lookup now gets as far as the connection record and
    // fails there.
    run(UJO_WIFIMGR, {"disconnect"});
    capture.clear();
    EXPECT_EQ(manager.getCurrentBssid(), "");
    EXPECT_TRUE(capture.contains("getCurrentBssid:errorGettingConnectionInfo="));
    // With no connection the current BSSID is empty, which differs from the earlier one and so
    // counts as a change.
    EXPECT_TRUE(manager.hasBssidChanged("0a:1b:2c:3d:4e:5f"));

    EXPECT_FALSE(WifiNetworkInfoManager::isValidSsid(""));
    // 32 bytes is the longest SSID that passes, 33 the first that fails.
    EXPECT_TRUE(WifiNetworkInfoManager::isValidSsid(std::string(32, 's')));
    EXPECT_FALSE(WifiNetworkInfoManager::isValidSsid(std::string(33, 's')));
}

TEST_F(DeviceNetworkInfoTest, MeshAccessPointAndMissingInterface) {
    WifiNetworkInfoManager manager;
    // Created after the manager on purpose: its constructor may look up the BSSID too, and a
    // failure logged there would upset the count of 3 below.
    LogCapture capture;
    EXPECT_EQ(manager.getCurrentBssid(), "");
    EXPECT_EQ(manager.getCurrentSsid(), "");
    EXPECT_FALSE(manager.isSecureHomeNetwork());
    EXPECT_EQ(capture.count("FailedToObtainDefaultInterface, ujo status (-1)"), 3u);

    run(UJO_NETMGR, {"set", "1", "3", "br0"});
    capture.clear();
    EXPECT_EQ(manager.getCurrentBssid(), "");
    EXPECT_TRUE(capture.contains("ObtainingBssidUnsupportedOnThisInterfaceType (ujoNetMgr_ifType_t: 3)", 3));
    EXPECT_EQ(manager.getCurrentSsid(), "");  // property unset
    EXPECT_TRUE(capture.contains("FailedToReadSystemProp (nimboinsided.mesh.ap.ssid)"));
    // The hex digits of the bytes 4d 79 4e 65 74, which spell "MyNet".
    ASSERT_EQ(property_set("nimboinsided.mesh.ap.ssid", "4d794e6574"), 0);
    EXPECT_EQ(manager.getCurrentSsid(), "MyNet");
    // Without an auth property the answer is false, so an unknown mode is not reported as secure.
    EXPECT_FALSE(manager.isSecureHomeNetwork());  // auth unset
    ASSERT_EQ(property_set("nimboinsided.mesh.ap.auth", "eap"), 0);
    EXPECT_FALSE(manager.isSecureHomeNetwork());
    ASSERT_EQ(property_set("nimboinsided.mesh.ap.auth", "psk2"), 0);
    EXPECT_TRUE(manager.isSecureHomeNetwork());

    run(UJO_NETMGR, {"set", "1", "1", "eth0"});
    EXPECT_EQ(manager.getCurrentSsid(), "");
    EXPECT_TRUE(capture.contains("ObtainingSsidUnsupportedOnThisInterfaceType (ujoNetMgr_ifType_t: 1)"));
}

TEST_F(DeviceNetworkInfoTest, DeviceFactsAreCachedOnceFound) {
    LogCapture capture;
    // This empty answer is not kept, or the serial number set below would never show. The
    // manufacturer name differs: its first answer "Corvane" stays although entry 28 is set later.
    EXPECT_EQ(DeviceInfo::getDeviceSerialNumber(), "");
    EXPECT_EQ(DeviceInfo::getManufacturerName(), "Corvane");
    run(UJO_DEVINFO, {"set", "10", "G090XG1234567890ABC"});
    run(UJO_DEVINFO, {"set", "11", "A3C9PE6TNYLTCH"});
    run(UJO_DEVINFO, {"set", "28", "Kiln42"});
    // 19 characters were stored, and the last three, "ABC", are cut off.
    EXPECT_EQ(DeviceInfo::getDeviceSerialNumber(), "G090XG1234567890");  // at most 16 characters
    EXPECT_EQ(DeviceInfo::getDeviceType(), "A3C9PE6TNYLTCH");
    EXPECT_EQ(DeviceInfo::getManufacturerName(), "Corvane");  // kept from the first call
    run(UJO_DEVINFO, {"set", "10", "OTHER"});
    EXPECT_EQ(DeviceInfo::getDeviceSerialNumber(), "G090XG1234567890");  // cached
    EXPECT_TRUE(capture.contains("getHalDeviceEntry:reason=errorRetrievingFromUjo, status=-1", 4));
}

TEST_F(DeviceNetworkInfoTest, MarketplaceCountryAndEndpoint) {
    LogCapture capture;
    EXPECT_EQ(AccountInfo::getMarketplaceId(), "");
    // Without a known marketplace the North American endpoint is the fallback, and the log says
    // that no mapping was found.
    EXPECT_EQ(AEDNetworkInfo::getServiceEndpointUri(), "https://aed-na.kiln42.net/v1/AcousticEvents");
    EXPECT_TRUE(capture.contains("getServiceEndpointUri:failed to find PFM mapping for "));
    const char stored[] = "MPEU3\0";  // a trailing zero byte stays part of the value
    // The literal holds six bytes plus its own terminator. Passing 6 stores the written zero but
    // not the terminator.
    ASSERT_EQ(ujoKeyValueDsHal_set("qzp.preferred_marketplace", stored, 6), 0);
    EXPECT_EQ(AccountInfo::getMarketplaceId(), std::string("MPEU3\0", 6));
    // Stored again without the zero byte, because a six-byte string would not equal "MPEU3". The
    // new value shows at once, so the marketplace is not cached.
    ASSERT_EQ(ujoKeyValueDsHal_set("qzp.preferred_marketplace", "MPEU3", 5), 0);
    EXPECT_EQ(AEDNetworkInfo::getServiceEndpointUri(), "https://aed-eu.kiln42.net/v1/AcousticEvents");
    ASSERT_EQ(ujoKeyValueDsHal_set("qzp.preferred_marketplace", "MPFE1", 5), 0);
    EXPECT_EQ(AEDNetworkInfo::getServiceEndpointUri(), "https://aed-fe.kiln42.net/v1/AcousticEvents");

    EXPECT_EQ(AccountInfo::getCountryCode(), "");
    ASSERT_EQ(ujoKeyValueDsHal_set("qzp.country_code", "DE", 2), 0);
    EXPECT_EQ(AccountInfo::getCountryCode(), "DE");
}

TEST_F(DeviceNetworkInfoTest, RegistrationCallbackFromAnotherProcess) {
    DeviceRegistrationInfoImpl registration;
    EXPECT_FALSE(registration.isDeviceRegistered());
    LogCapture capture;
    EXPECT_EQ(registration.getCustomerDirectedID(), "");
    EXPECT_TRUE(capture.contains("getCustomerDirectedID:error=UjoQzpliteGetAccountFailed, code=-1"));

    // Atomic because the callback may run on a different thread from the one that polls the
    // counter.
    std::atomic<int> calls{0};
    ASSERT_TRUE(registration.registerForRegStateChange([&] { ++calls; }));
    // The 100 would give this callback away: had the refused registration taken effect, the
    // counter could not be exactly 1 below.
    EXPECT_FALSE(registration.registerForRegStateChange([&] { calls += 100; }));
    EXPECT_TRUE(capture.contains("registerForRegStateChange:error=RegistrationAlreadyDone"));

    run(UJO_QZPLITE, {"register", "amzn1.account.TEST"});
    // The event comes from another process and arrives some time after the command has ended,
    // hence the polling.
    ASSERT_TRUE(port::testing::eventually([&] { return calls.load() == 1; }));
    EXPECT_TRUE(registration.isDeviceRegistered());
    EXPECT_EQ(registration.getCustomerDirectedID(), "amzn1.account.TEST");
    EXPECT_TRUE(capture.waitFor("ujoEventMgrSubscriberCallback:event=DeviceRegisteredEventReceived"));
    run(UJO_QZPLITE, {"deregister"});  // event 2: not subscribed
    run(UJO_QZPLITE, {"register", "amzn1.account.TEST"});
    // Exactly 2 also shows that the deregister event in between did not reach the callback.
    ASSERT_TRUE(port::testing::eventually([&] { return calls.load() == 2; }));

    // The entry point's own filtering.
    ujoEventMgr_eventParams_s other{3, 1, 1, 0, nullptr};
    // Calls the entry point directly with events that must not be passed on; the counter is still
    // 2 at the end.
    DeviceRegistrationInfoImpl::ujoEventMgrSubscriberCallback(&other, static_cast<IDeviceRegistrationInfo*>(&registration));
    ujoEventMgr_eventParams_s unknown{2, 1, 2, 0, nullptr};
    DeviceRegistrationInfoImpl::ujoEventMgrSubscriberCallback(&unknown,
                                                              static_cast<IDeviceRegistrationInfo*>(&registration));
    EXPECT_TRUE(capture.contains("event=UnknownUjoEvent, eventId=2"));
    DeviceRegistrationInfoImpl::ujoEventMgrSubscriberCallback(nullptr, nullptr);
    EXPECT_TRUE(capture.contains("error=invalidCallbackParams", 4));
    EXPECT_EQ(calls.load(), 2);
}

}  // namespace
}  // namespace smarthome
