// One target of the ping round over a stand-in ping: what lands in the
// report and the result word, what is skipped, and that no address is
// logged in the clear.
#include "diag_ping_target.h"
#include "diag_report.h"

#include "port/testing/log_capture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace netcore;

int gResult;
uint8_t gLost;
std::string gPinged;

// Fills both outputs even when it returns an error. The failing row therefore reports no loss, yet
// expects 0 received: the counts must be ignored unless the result is 0.
int fakePing(const char *address, int timeout, uint8_t count, uint8_t *lost, uint64_t *average) {
    gPinged = address;
    EXPECT_EQ(timeout, 1);
    EXPECT_EQ(count, 5);
    *lost = gLost;
    *average = 12;
    return gResult;
}

DiagAddress ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    DiagAddress r;
    r.family = 2;
    r.bytes[0] = a, r.bytes[1] = b, r.bytes[2] = c, r.bytes[3] = d;
    return r;
}

// The ping function and the resolver list are process-wide, so TearDown puts both back for
// whatever test runs next in the same binary.
class PingTarget : public ::testing::Test {
protected:
    void SetUp() override {
        diagReportReset();
        diagSetPing(fakePing);
        diagSetPreconfiguredResolvers({"198.51.100.53"});
        gPinged.clear();
    }
    void TearDown() override {
        diagSetPing(nullptr);
        diagSetPreconfiguredResolvers({});
    }
};

// In the expected byte, 1 is set where the ping ran and returned 0, 2 where at least one echo came
// back, and 4 where the address is the gateway's. A gateway that loses all five gets 1 + 4 = 5, a
// name server that is also the gateway 7.
TEST_F(PingTarget, OutcomesInTheReportAndTheResultWord) {
    const DiagAddress gateway = ipv4(192, 0, 2, 1);
    struct Case {
        const char *name;
        int target;
        DiagAddress address;
        int pingResult;
        uint8_t lost;
        const char *pinged;  // "" when no ping is sent
        uint8_t byte;
        uint8_t received;
        const char *log;
    } cases[] = {
        {"reachable name server", kTargetNs1, ipv4(192, 0, 2, 53), 0, 1, "192.0.2.53", 3, 4,
         "event=pingsComplete, TARGET_TYPE=NAMESERVER1, IP=xxx.xxx.xxx, PKTS_TX=5, PKTS_RX=4, PKT_LOSS=20%, AVG_TIME=12"},
        {"name server that is the gateway", kTargetNs2, gateway, 0, 0, "192.0.2.1", 7, 5, "PKTS_RX=5"},
        {"all five lost", kTargetGateway, gateway, 0, 5, "192.0.2.1", 5, 0, "PKT_LOSS=100%"},
        {"four lost is still reachable", kTargetNs3, ipv4(192, 0, 2, 54), 0, 4, "192.0.2.54", 3, 1, "PKTS_RX=1"},
        {"ping error", kTargetNs1, ipv4(192, 0, 2, 53), -1, 0, "192.0.2.53", 0, 0,
         "error=PingTestFailed, destination=xxx.xxx.xxx"},
        {"no gateway", kTargetGateway, DiagAddress{}, 0, 0, "", 0, 0,
         "error=PingTestFailed, gateway address unavailable"},
        {"no name server", kTargetNs3, ipv4(0, 0, 0, 0), 0, 0, "", 0, 0,
         "event=noEntryFoundFor: NAMESERVER3, action=skippingPingTest"},
        {"preconfigured resolver", kTargetNs2, ipv4(198, 51, 100, 53), 0, 0, "", 0, 0,
         "event=preConfiguredDNSDetected, action=skipPingTest, nameserver=xxx.xxx.xxx"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        diagReportReset();
        // Without this mark the zero expected for skipped and failed targets would already hold
        // after the reset.
        diagRecordPing(c.target, true, true);  // a byte from the last round is cleared first
        // Cleared so that an empty string afterwards proves no ping was sent.
        gPinged.clear();
        gResult = c.pingResult;
        gLost = c.lost;
        port::testing::LogCapture log;
        diagPingTarget(c.target, c.address, gateway);
        EXPECT_EQ(gPinged, c.pinged);
        EXPECT_EQ(diagPingByte(c.target), c.byte);
        uint8_t report[kDiagReportSize];
        diagGetReport(report);
        // Each target has 16 bytes, starting at offset 8, and the first holds the echoes received:
        // 5 sent less 1 lost gives 4.
        EXPECT_EQ(report[8 + 16 * c.target], c.received);
        EXPECT_TRUE(log.contains(c.log)) << log.dump();
        // Matching on prefixes catches each address the table uses from these two ranges,
        // whichever line logs it.
        EXPECT_EQ(log.count("192.0.2."), 0u) << log.dump();
        EXPECT_EQ(log.count("198.51."), 0u) << log.dump();
    }
}

}  // namespace
