// Diagnostics rounds on the osal clock, driven step by step as the network
// manager would: pings of scripted targets, the HTTP test outcome, the
// classification, the network bounce and the metrics the metrics service
// stored.
#include "diag_ping_target.h"
#include "diag_report.h"
#include "http_test.h"
#include "netsvc_internal.h"
#include "wifi_diags.h"

#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "ujo_metric_reader.h"
#include "ujo_osal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

using namespace netcore;

constexpr const char *kGateway = "192.168.1.1";
constexpr const char *kNs1 = "192.168.1.53";

// Lost echoes per address; an address not in the map loses all five.
std::mutex gMutex;
// Shared between setLost, which scripts a target, and scriptedPing, which reads it, so both hold
// gMutex.
std::map<std::string, uint8_t> gLost;

// Returns 0 even when every echo is lost, so the outcome travels only through lost and average.
// With four of five lost the average is still 12; with all five lost it is 0.
int scriptedPing(const char *address, int, uint8_t count, uint8_t *lost, uint64_t *average) {
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = gLost.find(address);
    *lost = it == gLost.end() ? count : it->second;
    *average = *lost < count ? 12 : 0;
    return 0;
}

void putAddress(uint8_t *record, const char *text) {
    writeU32(record, 2);
    uint32_t a[4] = {};
    sscanf(text, "%u.%u.%u.%u", &a[0], &a[1], &a[2], &a[3]);
    for (int i = 0; i < 4; ++i) record[4 + i] = static_cast<uint8_t>(a[i]);
}

// The default interface's addresses: its gateway and one name server.
int scriptedIpInfo(const char *, uint8_t *out) {
    // Clearing the whole record leaves the remaining name server entries empty, so those targets
    // are not pinged and their ping bytes stay 0.
    std::memset(out, 0, kIpInfoSize);
    putAddress(out + 44, kGateway);
    putAddress(out + 64, kNs1);
    return 0;
}

struct Record {
    std::string source;
    std::string key;
    int64_t value;
    std::map<std::string, std::string> dimensions;
    std::string name;  // metadata text of a counted record
};

// Reads the whole metrics file on each call and keeps one source's records in file order. Sizes
// are therefore running totals and back() is the newest record.
std::vector<Record> records(const std::string &source) {
    std::vector<Record> out;
    for (const auto &doc : port::metrics::readRecords(port::metrics::qmetFile())) {
        const rapidjson::Document &d = *doc;
        if (!d.HasMember("source") || source != d["source"].GetString()) continue;
        Record r;
        r.source = source;
        // Types are checked before the getters are called, because rapidjson asserts on a wrong
        // type. A missing key becomes an empty string and a missing value -1, so the test fails on
        // a comparison instead of aborting.
        r.key = d.HasMember("key") && d["key"].IsString() ? d["key"].GetString() : "";
        r.value = d.HasMember("value") && d["value"].IsInt64() ? d["value"].GetInt64() : -1;
        if (d.HasMember("name") && d["name"].IsString()) r.name = d["name"].GetString();
        if (d.HasMember("dimensions"))
            for (const auto &dim : d["dimensions"].GetArray())
                r.dimensions[dim["name"].GetString()] = dim["value"].IsString() ? dim["value"].GetString() : "";
        out.push_back(r);
    }
    return out;
}

class DiagRound : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        ujoOsal_virtualTimeEnable(1);
        // The scripted ping and address source are in place before diagInit and
        // diagStartMonitoring, so that monitoring starts with these targets and not with the real
        // network's.
        diagSetPing(scriptedPing);
        diagSetIpInfoSource(scriptedIpInfo);
        setLost(kGateway, 0);
        setLost(kNs1, 0);
        ASSERT_EQ(netSvcInit(), 0);
        ASSERT_EQ(wifiSvcInit(), 0);
        // The state report holds the interface name at offset 0 and the connection state at 16.
        // Passing it to interfaceController makes wlan0 connected before the diagnostics start.
        uint8_t r[kStateReportSize] = {};
        std::strcpy(reinterpret_cast<char *>(r), "wlan0");
        writeU32(r + 16, kNetConnected);
        interfaceController(r, sizeof r);
        diagInit();
        diagStartMonitoring();
    }
    void TearDown() override {
        // Monitoring stops before the scripted functions are taken away, so that no round is left
        // running without them.
        diagStopMonitoring();
        diagDeinit();
        diagSetPing(nullptr);
        diagSetIpInfoSource(nullptr);
        std::lock_guard<std::mutex> lock(gMutex);
        gLost.clear();
        PortRootTest::TearDown();
    }
    void setLost(const char *address, uint8_t lost) {
        std::lock_guard<std::mutex> lock(gMutex);
        gLost[address] = lost;
    }
    // One round: pings, then the primary (and, when it failed, the backup)
    // test with `http` as their result (0: no test), then the classification.
    uint32_t round(int http) {
        // The pings run first because the classification below combines their bytes with the HTTP
        // result.
        diagRunPingTest();
        if (http) {
            httpConnTestHandler(httpPrimaryProfile()->host, http, 40);
            if (http != kHttpPassed) httpConnTestHandler(httpBackupProfile()->host, http, 40);
        }
        diagReportNetworkStatistics();
        uint8_t report[kDiagReportSize];
        diagGetReport(report);
        // The status is the first 32-bit word of the encoded report.
        return readU32(report);
    }

    port::testing::LogCapture log_;
};

TEST_F(DiagRound, StatusAndStateChangeRecords) {
    struct Step {
        const char *name;
        uint8_t gatewayLost, nsLost;
        int http;
        uint64_t advanceMs;  // before the round
        uint32_t status;
        // The new record's metadata; empty when none is expected.
        std::map<std::string, std::string> record;
    };
    // A record is due when the status or the deciding tag changes, and again for an unchanged
    // status twelve hours on. So "by name server" writes one although good follows good, since the
    // tag goes from P to D1. Its metadata3 is 4 because four lost echoes of five are 80 percent,
    // and its metadata2 is 3, the bucket of the scripted 12 ms.
    const Step steps[] = {
        {"passed test", 0, 0, kHttpPassed, 0, kDiagGood,
         {{"key", "G"}, {"metadata", "U"}, {"metadata1", "P"}, {"metadata2", "0"}}},
        {"same again", 0, 0, kHttpPassed, kDiagRoundMs, kDiagGood, {}},
        {"by name server", 0, 4, kHttpRefused, kDiagRoundMs, kDiagGood,
         {{"key", "G"}, {"metadata", "G"}, {"metadata1", "D1"}, {"metadata2", "3"}, {"metadata3", "4"}}},
        {"gateway only", 0, 5, kHttpUnreachable, kDiagRoundMs, kDiagLocal,
         {{"key", "L"}, {"metadata", "G"}, {"metadata1", "G"}, {"metadata2", "3"}, {"metadata3", "0"}}},
        {"local twelve hours later", 0, 5, kHttpUnreachable, 43200000, kDiagLocal,
         {{"key", "L"}, {"metadata", "L"}, {"metadata1", "G"}, {"metadata2", "3"}, {"metadata3", "0"}}},
        {"nothing answers", 5, 5, kHttpUnreachable, kDiagRoundMs, kDiagBad, {{"key", "B"}, {"metadata", "L"}}},
        {"nothing tested", 5, 5, 0, kDiagRoundMs, kDiagUnknown, {{"key", "U"}, {"metadata", "B"}}},
    };
    // Running total, matching records(), which returns everything since the start of the test. The
    // second step adds nothing, so the twelve-hour record is the fourth, at index 3.
    size_t expected = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        setLost(kGateway, s.gatewayLost);
        setLost(kNs1, s.nsLost);
        if (s.http == 0) {
            setLost(kGateway, 5);
            // The failing source is installed before monitoring is restarted, so that the start is
            // what finds no addresses.
            diagSetIpInfoSource([](const char *, uint8_t *) { return -8; });
            diagStopMonitoring();
            diagStartMonitoring();  // no addresses: only the local host
        }
        ujoOsal_virtualTimeAdvance(s.advanceMs);
        EXPECT_EQ(round(s.http), s.status);
        const std::vector<Record> got = records("wifidiags-state-change");
        if (!s.record.empty()) ++expected;
        // Has to be an ASSERT: back() below would be undefined on an empty vector.
        ASSERT_EQ(got.size(), expected);
        if (!s.record.empty()) {
            EXPECT_EQ(got.back().dimensions, s.record);
            EXPECT_EQ(got.back().key, "s");
        }
    }
    EXPECT_TRUE(log_.contains("error=UnableToDetermineConnectionStatus"));
    // The record twelve hours on carries the time since the one before.
    EXPECT_EQ(records("wifidiags-state-change")[3].value, 43200);
}

TEST_F(DiagRound, BouncesAreBoundedAndPauseAfterThree) {
    setLost(kGateway, 5);
    setLost(kNs1, 5);
    struct Step {
        uint64_t advanceMs;
        const char *log;  // the bounce decision's line
        long bounces;     // bounces performed so far
    };
    // Both limits are tested on either side of their last millisecond. One millisecond short of
    // kDiagBounceMs is refused, and the next millisecond is granted. The pause runs from the
    // refused attempt after the third bounce: 1799999 ms later it still holds, and at 1800000 ms
    // it has expired.
    const Step steps[] = {
        {0, "action=newNetBounceSequence", 1},
        {kDiagBounceMs - 1, "recentlyPerformedNetworkBounce", 1},
        {1, "networkbounceCounter=2", 2},
        {kDiagBounceMs, "networkbounceCounter=3", 3},
        {kDiagBounceMs, "maxNetworkBounceAttemptsExceeded", 3},
        {1800000 - 1, "disableNetworkBounceTimeoutActive", 3},
        {1, "disableNetworkBounceTimeoutExpired", 4},
    };
    long performed = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.log);
        // Cleared for each step, so that the expected line belongs to this round and the count
        // below adds only this round's bounces to the total.
        log_.clear();
        ujoOsal_virtualTimeAdvance(s.advanceMs);
        EXPECT_EQ(round(kHttpUnreachable), kDiagBad);
        EXPECT_TRUE(log_.contains(s.log)) << log_.dump();
        performed += static_cast<long>(log_.count("event=networkBounce,action="));
        EXPECT_EQ(performed, s.bounces);
    }
    // The last bounce began a new sequence: each first bounce is counted.
    EXPECT_TRUE(log_.contains("action=newNetBounceSequence"));
    const std::vector<Record> counted = records("wifidiags-bounce");
    // Four bounces give two records, because only the first bounce of a sequence is recorded: the
    // first and the fourth.
    ASSERT_EQ(counted.size(), 2u);
    EXPECT_EQ(counted[0].name, "a");
    EXPECT_EQ(counted[0].value, 1);
}

TEST_F(DiagRound, AGoodRoundAfterABounceRecordsTheRecovery) {
    setLost(kGateway, 5);
    setLost(kNs1, 5);
    EXPECT_EQ(round(kHttpUnreachable), kDiagBad);
    ASSERT_EQ(records("wifidiags-bounce").size(), 1u);
    // The recovery time runs from the sequence's first bounce, on the same
    // access point.
    setLost(kNs1, 0);
    // Only the name server answers again and the gateway stays lost, yet the passed HTTP test
    // makes the round good. Clearing the log leaves just the lines of the recovery round.
    log_.clear();
    ujoOsal_virtualTimeAdvance(90000);
    EXPECT_EQ(round(kHttpPassed), kDiagGood);
    EXPECT_TRUE(log_.contains("recovery_time_s=90"));
    const std::vector<Record> recovered = records("wifidiags-bounce");
    // The recovery is stored under the same source as the bounce, so it is the second record. Its
    // value is in seconds: the 90000 ms advanced above give 90.
    ASSERT_EQ(recovered.size(), 2u);
    EXPECT_EQ(recovered.back().value, 90);
    EXPECT_EQ(recovered.back().key, "s");
    EXPECT_EQ(recovered.back().dimensions,
              (std::map<std::string, std::string>{{"key", "s"}, {"metadata", "1"}, {"metadata1", "1"}}));
    EXPECT_FALSE(log_.contains("connected to the other AP"));
}

TEST_F(DiagRound, PingBytesAndPreconfiguredResolvers) {
    setLost(kGateway, 4);  // one echo of five answered: still reachable
    diagRunPingTest();
    uint8_t report[kDiagReportSize];
    diagGetReport(report);
    EXPECT_EQ(report[24], 1);  // gateway: received
    EXPECT_EQ(report[25], 4);  // lost
    EXPECT_EQ(diagPingByte(kTargetGateway), 3 | 4);
    EXPECT_EQ(diagPingByte(kTargetNs1), 3);
    // The scripted addresses hold one name server, so the second target is not pinged and keeps 0.
    EXPECT_EQ(diagPingByte(kTargetNs2), 0);

    // A name server the platform preconfigures is not pinged.
    diagSetIpInfoSource([](const char *, uint8_t *out) {
        // Fills in the usual addresses first and then overwrites the first name server, so the
        // gateway is still there and only the resolver differs.
        scriptedIpInfo(nullptr, out);
        putAddress(out + 64, "8.8.4.4");
        return 0;
    });
    // The restart makes monitoring read the addresses again. The byte of the first name server was
    // 3 after the first run, so the 0 expected below also shows that the old result does not
    // linger.
    diagStopMonitoring();
    diagStartMonitoring();
    diagRunPingTest();
    EXPECT_TRUE(log_.contains("event=preConfiguredDNSDetected"));
    EXPECT_EQ(diagPingByte(kTargetNs1), 0);
}

}  // namespace
