/*
 * Calls the static recording functions of SHMetric and checks the records they leave in the metric
 * file. The record checks go through recorded(), which parses the whole file anew and reduces each
 * record to its first data point. Records pile up over the calls of a test, so a test either
 * counts on from the earlier ones or removes the file before its next call. Order matters too, as
 * several checks address a record by its index.
 */
#include <gtest/gtest.h>
#include <ujo_metric_reader.h>

#include <cstdio>

#include "hearthbase/MetricMeta.h"
#include "hearthbase/SHMetric.h"
#include "port/testing/temp_root.h"

namespace smarthome {
namespace {

struct Point {
    std::string name;
    std::string type;
    long long value;
};

// Every record read back: one data point each, plus the metadata strings.
std::vector<Point> recorded(std::vector<std::vector<std::string>>* extra = nullptr) {
    std::vector<Point> points;
    for (const auto& doc : port::metrics::readRecords(port::metrics::qmetFile())) {
        EXPECT_STREQ((*doc)["program"].GetString(), "SmartHome");
        EXPECT_STREQ((*doc)["source"].GetString(), "hearthd");
        const auto& list = (*doc)["datapoints"];
        points.push_back({list[0]["name"].GetString(), list[0]["type"].GetString(), list[0]["value"].GetInt64()});
        std::vector<std::string> strings;
        // From index 1 on the data points are metadata strings, read with GetString, so a second
        // numeric point in a record would not fit this helper.
        for (rapidjson::SizeType i = 1; i < list.Size(); ++i) {
            strings.push_back(std::string(list[i]["name"].GetString()) + "=" + list[i]["value"].GetString());
        }
        // Pushed for a record without metadata as well, so extra[i] belongs to points[i].
        if (extra != nullptr) extra->push_back(strings);
    }
    return points;
}

std::vector<std::string> names(const std::vector<Point>& points) {
    std::vector<std::string> out;
    for (const auto& p : points) out.push_back(p.name);
    return out;
}

// Looks for an exact match of all three fields at any position; a record written twice goes
// unnoticed here.
bool has(const std::vector<Point>& points, const std::string& name, const std::string& type, long long value) {
    for (const auto& p : points) {
        if (p.name == name && p.type == type && p.value == value) return true;
    }
    return false;
}

class SHMetricRecordersTest : public port::testing::PortRootTest {};

TEST_F(SHMetricRecordersTest, NamingHelpers) {
    EXPECT_EQ(SHMetric::getMetricNameFromModel("Acme", "Plug2", "X"), "X_Acme_Plug2");
    EXPECT_EQ(SHMetric::getMetricNameFromManf("Acme", "X"), "X_Acme");
    EXPECT_EQ(SHMetric::getDependentRulePrefix(""), "");
    EXPECT_EQ(SHMetric::getDependentRulePrefix("Night"), "DP_Night_");
    EXPECT_EQ(SHMetric::getDependentRuleSuffix("Night"), "_DP_Night");
    EXPECT_EQ(SHMetric::correctName("a", "b"), "a");
    EXPECT_EQ(SHMetric::correctName("", "b"), "b");
    SHMetric::Device device("Acme", "Plug2");
    device.recordRequest(false);
    device.recordRequest(true);
    // One false and one true: 1 of 2 requests failed, 1 / 2 = 0.5, whichever of the two values
    // marks the failure.
    EXPECT_DOUBLE_EQ(device.getFailureRatio(), 0.5);
    EXPECT_EQ(device.getTotal(), 2);
    EXPECT_EQ(device.getNumFailed(), 1);
}

TEST_F(SHMetricRecordersTest, SucceededRequestWithoutRule) {
    MetricMeta meta;
    meta.setKeyVal(MetricMeta::Keys::Protocol, "ZIGBEE");
    // The latency of 2.9 is expected as 2 below: the fraction is cut off, not rounded.
    SHMetric::logOnRequest("TurnOn", "Power", true, 2.9, "", "Acme", "Plug2", "hearthd", "", meta);
    std::vector<std::vector<std::string>> extra;
    const auto points = recorded(&extra);
    ASSERT_EQ(points.size(), 17u);
    EXPECT_EQ(points[0].name, "MetricLatencyMetaSuccess");
    EXPECT_EQ(points[0].type, "timer");
    EXPECT_EQ(points[0].value, 2);
    // The metadata travels on the first record, ahead of the plain MetricControl one.
    EXPECT_EQ(extra[0], std::vector<std::string>{"Protocol=ZIGBEE"});
    EXPECT_EQ(points[1].name, "MetricControl");
    EXPECT_TRUE(has(points, "MetricControl_Power_TurnOn", "counter", 1));
    EXPECT_TRUE(has(points, "MetricControl_Manufacturer_Acme", "counter", 1));
    EXPECT_TRUE(has(points, "MetricControl_Power_TurnOn_Model_Acme_Plug2", "counter", 1));
    EXPECT_TRUE(has(points, "MetricLatencySuccess_Power_TurnOn_Model_Acme_Plug2", "timer", 2));
    EXPECT_EQ(points.back().name, "MetricLatencySuccess_Power_TurnOn");
    // An empty rule or name part joined in by mistake would show up as DP or as a double
    // underscore.
    for (const auto& name : names(points)) {
        EXPECT_EQ(name.find("DP"), std::string::npos) << name;
        EXPECT_EQ(name.find("__"), std::string::npos) << name;
    }
}

TEST_F(SHMetricRecordersTest, FailedRequestWithRuleAndNoDeviceNames) {
    // -1.5 is cut towards zero to -1, the colon in the reason becomes a dash, and the two empty
    // names turn into NoManufacturer and NoModel.
    SHMetric::logOnRequest("TurnOn", "Power", false, -1.5, "Time:out", "", "", "hearthd", "Night", MetricMeta());
    const auto points = recorded();
    ASSERT_EQ(points.size(), 33u);
    EXPECT_EQ(points[0].value, -1);
    for (const char* name : {"MetricControl_DP_Night", "MetricControl_DP_Night_Power_TurnOn",
                             "MetricControlFailureReason_Time-out_DP_Night", "MetricControlFailure_Power_Reason_Time-out",
                             "MetricControl_DP_Night_Manufacturer_NoManufacturer",
                             "MetricControlFailure_Power_Reason_Time-out_Model_NoManufacturer_NoModel"}) {
        EXPECT_TRUE(has(points, name, "counter", 1)) << name;
    }
    // The only request for this device failed, so the ratio is 1 / 1 = 1; it is stored as a timer,
    // not a counter.
    EXPECT_TRUE(has(points, "MetricControlFailureRatio_DP_Night_Manufacturer_NoManufacturer", "timer", 1));
    EXPECT_TRUE(has(points, "MetricLatencyFailure_DP_Night_Power_TurnOn", "timer", -1));
}

TEST_F(SHMetricRecordersTest, StateUpdatesAndSensors) {
    SHMetric::logOnStateUpdate("Acme", "", "Power", "hearthd", MetricMeta());
    auto points = recorded();
    EXPECT_EQ(names(points), (std::vector<std::string>{"MetricStateUpdate_Namespace_Power",
                                                       "MetricStateUpdate_Namespace_Power_Manufacturer_Acme",
                                                       "MetricStateUpdate_Namespace_Power_Model_NoModel_Manufacturer_Acme"}));
    MetricMeta meta;
    meta.setKeyVal(MetricMeta::Keys::Source, "cloud");
    SHMetric::logOnStateUpdate("Acme", "M", "Power", "hearthd", meta);
    // The first call's three records still hold indexes 0 to 2, so the second call starts at 3,
    // with the metadata record first.
    EXPECT_EQ(recorded()[3].name, "MetricStateUpdateMeta");

    std::remove(port::metrics::qmetFile().c_str());
    SHMetric::logForSensors("hearthd", "Acme", "S1", true, true, false);
    points = recorded();
    EXPECT_EQ(points.size(), 6u);
    EXPECT_EQ(points[0].name, "MetricPairedSensor_Feature_Poll_Supported");
    std::remove(port::metrics::qmetFile().c_str());
    // With the second flag false the third one adds nothing: still two groups of three records,
    // and the battery group, from index 3, says Unsupported.
    SHMetric::logForSensors("hearthd", "Acme", "S1", false, false, true);
    points = recorded();
    EXPECT_EQ(points.size(), 6u);
    EXPECT_EQ(points[3].name, "MetricPairedSensor_Feature_Battery_Unsupported");
    std::remove(port::metrics::qmetFile().c_str());
    // Second and third flag both true bring three more records for the reporting method, 6 + 3 =
    // 9, the last at index 8.
    SHMetric::logForSensors("hearthd", "", "", false, true, true);
    points = recorded();
    ASSERT_EQ(points.size(), 9u);
    EXPECT_EQ(points[8].name, "MetricPairedSensor_BatteryRptMethod_Percentage_Model_NoModel_Manufacturer_NoManufacturer");
}

}  // namespace
}  // namespace smarthome
