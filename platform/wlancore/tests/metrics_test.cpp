/*
 * Calls the metric functions and reads back what they wrote to the qmet file. vitals() turns the
 * file's records into plain values in file order, so got[0] belongs to the first call that left a
 * vitals record. Calls that write none leave no gap, which is why the tests check the number of
 * entries before they index.
 */
#include "wlancore/WifiMetrics.h"

#include <cutils/properties.h>
#include <gtest/gtest.h>

#include <map>

#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "ujo_metric_reader.h"

namespace {

using port::testing::LogCapture;
using namespace wlan;

// Every vitals line as metric name and its dimensions ("-" for one without text).
struct Vitals {
    std::string metric, group;
    std::map<std::string, std::string> dimensions;
};
// Copies the strings out of the parsed documents, so the result stays valid after those are
// released. A name that appears twice in a record would keep its last value.
std::vector<Vitals> vitals() {
    std::vector<Vitals> out;
    for (const auto &record : port::metrics::readRecords(port::metrics::qmetFile())) {
        const rapidjson::Document &doc = *record;
        // Records of another kind, such as the one from recordTempDisableMetric, share the file
        // and are passed over here.
        if (std::string(doc["kind"].GetString()) != "vitals") continue;
        Vitals v;
        v.metric = doc["source"].GetString();
        v.group = doc["group"].GetString();
        for (const auto &d : doc["dimensions"].GetArray())
            v.dimensions[d["name"].GetString()] = d["value"].IsNull() ? "-" : d["value"].GetString();
        out.push_back(v);
    }
    return out;
}

class WifiMetricsTest : public port::testing::PortRootTest {};

TEST_F(WifiMetricsTest, DisconnectAndRejectDimensions) {
    recordDisconnectMetric("2437", 3, "aa:bb:cc:dd:ee:ff", 5, true);
    recordDisconnectMetric("5180", 15, "11:22:33:44:55:66", 2, false);
    recordDisconnectMetric("", 1, "", 0, false);
    recordAssocRejectMetric("aa:bb:cc:dd:ee:ff", "17");
    recordAssocRejectMetric("", "");
    const auto got = vitals();
    // Five calls leave four records: a disconnect with empty texts is still written, but a reject
    // with neither address nor reason is not.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].metric, "wifi-num-disconnects");
    EXPECT_EQ(got[0].group, kDefaultMetricsGroup);
    // 2437 becomes "2G", the address is cut to its first three octets joined by dashes, and true
    // becomes "l" where false gives "r". Comparing the whole map also rules out extra dimensions.
    EXPECT_EQ(got[0].dimensions, (std::map<std::string, std::string>{
                                     {"key", "2G"}, {"metadata", "3"}, {"metadata1", "aa-bb-cc"}, {"metadata2", "5"},
                                     {"metadata3", "l"}}));
    EXPECT_EQ(got[1].dimensions.at("key"), "5G");
    EXPECT_EQ(got[1].dimensions.at("metadata3"), "r");
    EXPECT_EQ(got[2].dimensions.at("key"), "-");
    EXPECT_EQ(got[3].metric, "wifi-assoc-reject");
    EXPECT_EQ(got[3].dimensions, (std::map<std::string, std::string>{{"key", "17"}, {"metadata", "aa-bb-cc"}}));
}

TEST_F(WifiMetricsTest, SupplicantMetricsByTheirItems) {
    // Set before the first report, so the group read back is "grp" and not the default one.
    property_set(kMetricsGroupProperty, "grp");
    LogCapture log;
    reportSupplicantMetric("operation=x;value=1;unit=count;metadata2=y");
    reportSupplicantMetric("operation=roam;key=k;metadata=m;metadata1=a;metadata3=c");
    reportSupplicantMetric("operation=x;colour=red");
    reportSupplicantMetric("operation=;key=k");
    reportSupplicantMetric("key=k");
    reportSupplicantMetric("operation=x;value=99999999999999999999999");
    recordTempDisableMetric();
    const auto got = vitals();
    // Only the first two reports arrive. The others have an unknown item, an empty operation, no
    // operation, or a value too large for a number.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].metric, "x");
    EXPECT_EQ(got[0].group, "grp");
    // The items value and unit do not appear among the dimensions.
    EXPECT_EQ(got[0].dimensions, (std::map<std::string, std::string>{{"metadata2", "y"}}));
    EXPECT_EQ(got[1].dimensions, (std::map<std::string, std::string>{
                                     {"key", "k"}, {"metadata", "m"}, {"metadata1", "a"}, {"metadata3", "c"}}));
    EXPECT_EQ(log.count("Failed to record WPA Metric"), 2u);
    EXPECT_TRUE(log.contains("Failed to get WPA Metric operation", 4));
    EXPECT_TRUE(log.contains("Error: incorrectly formated metric message", 4));
    const auto records = port::metrics::readRecords(port::metrics::qmetFile());
    // The size check above ensures that the file has records, so back() is valid. The reference
    // points into `records`, which must stay in scope.
    const rapidjson::Document &last = *records.back();
    EXPECT_STREQ(last["kind"].GetString(), "record");
    EXPECT_STREQ(last["source"].GetString(), "wifi-supp-temp-disable");
    EXPECT_STREQ(last["name"].GetString(), "disable");
}

}  // namespace
