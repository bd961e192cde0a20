// Device facts under a temporary root: the stand-in device information
// table, the registration store, the system property and registration
// events through the platform event manager.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <vector>

#include "cutils/properties.h"
#include "dreml/DeviceInfo.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "ujo_eventmgr.h"
#include "ujo_metric_reader.h"
#include "ujo_qzp.h"
#include "ujo_qzp_provision.h"

namespace devicefw {
namespace dreml {
namespace {

using port::testing::LogCapture;
using std::chrono::seconds;

class DeviceInfoTest : public port::testing::PortRootTest {};

TEST_F(DeviceInfoTest, EntriesAreReadUntilOneSucceedsAndThenKept) {
    DeviceInfoImpl info;
    {
        LogCapture capture;
        EXPECT_EQ(info.getDSN(), "");
        EXPECT_TRUE(capture.contains("getHalDeviceEntry:reason=errorRetrievingFromUjo,field=10,status=-1", 4))
            << capture.dump();
    }
    const auto records = port::metrics::readRecords(port::metrics::qmetFile());
    ASSERT_EQ(records.size(), 1u);
    const auto& points = (*records[0])["datapoints"];
    EXPECT_STREQ((*records[0])["source"].GetString(), "Util");
    EXPECT_STREQ(points[0]["name"].GetString(), "MetricGetSysPropFailed");
    EXPECT_STREQ(points[1]["name"].GetString(), "SystemProperty");
    EXPECT_STREQ(points[1]["value"].GetString(), "10");

    std::string table = R"({"10":"G090XG1234567ABC","11":"A3TYPE","27":"Speaker One"})";
    FILE* file = fopen((root_ + "/devinfo.json").c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs(table.c_str(), file);
    fclose(file);
    EXPECT_EQ(info.getDSN(), "G090XG1234567ABC");  // read again
    EXPECT_EQ(info.getType(), "A3TYPE");
    EXPECT_EQ(info.getModelName(), "Speaker One");
    remove((root_ + "/devinfo.json").c_str());
    EXPECT_EQ(info.getDSN(), "G090XG1234567ABC");  // kept
    EXPECT_EQ(info.getCustomerDirectedID(), "TestCustomerID");
    EXPECT_FALSE(info.getManufacturerName().empty());
}

TEST_F(DeviceInfoTest, TestModeOnlyWithTheExactValueAndInTheFirstFiveMinutes) {
    std::atomic<int64_t> uptime{299};
    DeviceInfoImpl info([&] { return std::chrono::nanoseconds(seconds(uptime.load())); });
    EXPECT_FALSE(info.isDremlTestMode());  // no property
    ASSERT_EQ(property_set("persist.dreml.TEST_MODE", "true"), 0);
    {
        LogCapture capture;
        EXPECT_FALSE(info.isDremlTestMode());
        EXPECT_EQ(capture.lines().size(), 0u) << capture.dump();
    }
    ASSERT_EQ(property_set("persist.dreml.TEST_MODE", "1"), 0);
    LogCapture capture;
    EXPECT_TRUE(info.isDremlTestMode());
    uptime = 300;
    EXPECT_FALSE(info.isDremlTestMode());
    EXPECT_EQ(capture.texts(), (std::vector<std::string>{"isDremlTestMode:DremlTestMode=true",
                                                         "isDremlTestMode:DremlTestMode=false"}));
}

TEST_F(DeviceInfoTest, RegistrationStateAndAccessToken) {
    DeviceInfoImpl info;
    EXPECT_FALSE(info.getRegistrationState());
    std::string token = "kept";
    {
        LogCapture capture;
        EXPECT_FALSE(info.getQzpToken(token));
        EXPECT_EQ(token, "kept");
        EXPECT_TRUE(capture.contains("getQzpToken:msg=failedToGetAccessToken, error=", 4)) << capture.dump();
    }
    ASSERT_EQ(ujoQzpProvision_setRegistered("account-1", nullptr), 0);
    ASSERT_EQ(ujoQzpProvision_setAccessToken("Atza|secret-token", time(nullptr) + 3600), 0);
    LogCapture capture;
    EXPECT_TRUE(info.getRegistrationState());
    EXPECT_TRUE(info.getQzpToken(token));
    EXPECT_EQ(token, "Atza|secret-token");
    EXPECT_FALSE(capture.contains("secret-token")) << capture.dump();
    ASSERT_EQ(ujoQzpProvision_clear(), 0);
    EXPECT_FALSE(info.getRegistrationState());
}

class Seen {
public:
    void add(bool registered) {
        std::lock_guard<std::mutex> lock(mMutex);
        mValues.push_back(registered);
    }
    std::vector<bool> values() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mValues;
    }

private:
    std::mutex mMutex;
    std::vector<bool> mValues;
};

TEST_F(DeviceInfoTest, RegistrationEventsReachTheCallback) {
    Seen seen;
    auto info = std::make_unique<DeviceInfoImpl>();
    ASSERT_TRUE(info->registerForRegStateChange([&](bool registered) { seen.add(registered); }));
    ujoEventMgr_publisherHandle_t publisher = nullptr;
    ASSERT_EQ(ujoEventMgr_registerPublisher(2, &publisher), 0);
    for (const uint32_t event : {1u, 2u, 16u}) {
        ASSERT_EQ(ujoEventMgr_publish(&publisher, 1, event, nullptr), 0);
    }
    ASSERT_TRUE(port::testing::eventually([&] { return seen.values().size() == 3; }));
    EXPECT_EQ(seen.values(), (std::vector<bool>{true, false, false}));

    // Records the event manager would not deliver here, handed over directly.
    LogCapture capture;
    ujoEventMgr_eventParams_t otherModule{3, 1, 1, 0, nullptr};
    DeviceInfoImpl::ujoEventMgrSubscriberCallback(&otherModule, info.get());
    ujoEventMgr_eventParams_t otherGroup{2, 2, 1, 0, nullptr};
    DeviceInfoImpl::ujoEventMgrSubscriberCallback(&otherGroup, info.get());
    DeviceInfoImpl::ujoEventMgrSubscriberCallback(nullptr, info.get());
    ujoEventMgr_eventParams_t unknown{2, 1, 4, 0, nullptr};
    DeviceInfoImpl::ujoEventMgrSubscriberCallback(&unknown, info.get());
    EXPECT_EQ(seen.values(), (std::vector<bool>{true, false, false, false}));
    for (const char* line : {"msg=obtainedSpuriousCallback, moduleId=3, groupId=1",
                             "msg=obtainedSpuriousCallback, moduleId=2, groupId=2", "msg=invalidCallbackParams",
                             "msg=unknownUJOEvent, evenId=4"}) {
        EXPECT_TRUE(capture.contains(line)) << line << "\n" << capture.dump();
    }

    info.reset();  // its subscription ends with it
    ASSERT_EQ(ujoEventMgr_publish(&publisher, 1, 1u, nullptr), 0);
    ujoEventMgr_deregisterPublisher(&publisher);
    EXPECT_EQ(seen.values().size(), 4u);
}

TEST(DeviceInfoSingletonTest, OneForTheProcess) {
    EXPECT_EQ(DeviceInfo::getImpl(), DeviceInfo::getImpl());
}

}  // namespace
}  // namespace dreml
}  // namespace devicefw
