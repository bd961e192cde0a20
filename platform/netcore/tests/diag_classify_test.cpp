// A round's results to connection status, with the warnings it logs.
#include "diag_classify.h"
#include "diag_report.h"

#include "port/testing/log_capture.h"

#include <gtest/gtest.h>

namespace {

using namespace netcore;

// The result word from the HTTP byte and the five ping bytes.
uint64_t word(uint8_t http, uint8_t local, uint8_t gw, uint8_t ns1, uint8_t ns2, uint8_t ns3) {
    // Each byte is widened to 64 bits before its shift, since a uint8_t promotes to int and
    // shifting a 32-bit int by 32 or 40 is undefined. word(0x1B, 3, 3, 0, 0, 0) gives 0x03031B.
    return uint64_t(http) | uint64_t(local) << 8 | uint64_t(gw) << 16 | uint64_t(ns1) << 24 | uint64_t(ns2) << 32 |
           uint64_t(ns3) << 40;
}

// A ping byte of 0 means the target was not pinged, 1 that it gave no answer and 3 that it
// answered. A name server byte of 3 makes the status good and yields that server's number, while 7
// leaves it at local. The forceBad flag outweighs a word in which everything passed.
TEST(DiagClassify, StatusFromPingsAndHttp) {
    struct Case {
        const char *name;
        uint64_t word;
        bool captive, forceBad;
        uint32_t status;
        int nameServer;
        const char *log;  // nullptr: neither warning nor error
    } cases[] = {
        {"HTTP passed", word(0x1B, 3, 3, 0, 0, 0), false, false, kDiagGood, 0, nullptr},
        {"second name server answers", word(0x09, 3, 3, 1, 3, 0), false, false, kDiagGood, 2,
         "warning=AtLeastOneDNSPingFailed"},
        {"name server that is the gateway does not count", word(0x09, 3, 7, 7, 0, 0), false, false, kDiagLocal, 0,
         nullptr},
        {"third name server answers, HTTP passed", word(0x1B, 3, 3, 0, 0, 3), false, false, kDiagGood, 3, nullptr},
        {"only the gateway answers", word(0x09, 3, 3, 1, 1, 0), false, false, kDiagLocal, 0, nullptr},
        {"nothing answers", word(0x09, 3, 1, 1, 1, 1), false, false, kDiagBad, 0, nullptr},
        {"nothing answers behind a captive portal", word(0x09, 3, 1, 1, 0, 0), true, false, kDiagLocal, 0, nullptr},
        {"no HTTP test and no answer", word(0, 3, 1, 1, 0, 0), false, false, kDiagUnknown, 0, nullptr},
        {"nothing tested", word(0, 3, 0, 0, 0, 0), false, false, kDiagUnknown, 0,
         "error=UnableToDetermineConnectionStatus"},
        {"watchdog emulation", word(0x1B, 3, 3, 3, 3, 3), false, true, kDiagBad, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        port::testing::LogCapture log;
        const DiagVerdict v = diagClassify(c.word, c.captive, c.forceBad);
        EXPECT_EQ(v.status, c.status);
        EXPECT_EQ(v.nameServer, c.nameServer);
        // With an expected text, other log lines may appear as well. Without one, the verdict must
        // be silent, so a single line holding warning= or error= fails the case.
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log)) << log.dump();
        } else {
            EXPECT_EQ(log.count("warning="), 0u) << log.dump();
            EXPECT_EQ(log.count("error="), 0u) << log.dump();
        }
    }
}

}  // namespace
