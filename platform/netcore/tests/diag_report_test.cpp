// The diagnostics' clock helpers on the osal clock, the result word and the
// encoded report clients receive.
#include "diag_report.h"
#include "netsvc_internal.h"
#include "ujo_osal.h"

#include <gtest/gtest.h>

namespace {

using namespace netcore;

// Starts at the highest index and shifts upwards, so the first byte ends up least significant
// whatever the byte order of the machine running the test.
uint64_t readU64(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

class DiagReport : public ::testing::Test {
protected:
    // Virtual time keeps the clock still between two reads, which the exact millisecond checks
    // need. The diagnostics state is shared by the whole process, so it is reset before each test.
    void SetUp() override {
        ujoOsal_virtualTimeEnable(1);
        diagReportReset();
    }
    void TearDown() override { ujoOsal_virtualTimeEnable(0); }
};

TEST_F(DiagReport, ElapsedTimeRoundsToTheNearestMillisecond) {
    ujoTime_spec_t now{};
    ASSERT_EQ(diagGetTime(&now), 0);
    struct Case {
        int64_t backNs;  // how far before now the record lies
        uint64_t expected;
    } cases[] = {{0, 0}, {499999, 0}, {500000, 1}, {1499999, 1}, {2000000000LL + 500000, 2001}};
    for (const Case &c : cases) {
        ujoTime_spec_t t = now;
        // Seconds and nanoseconds are subtracted separately, and a negative nanosecond part
        // borrows one second. The last case goes back 2 s and 500000 ns, and its half millisecond
        // rounds up to 2001.
        t.nanoseconds -= c.backNs % 1000000000;
        t.seconds -= c.backNs / 1000000000;
        if (t.nanoseconds < 0) {
            t.nanoseconds += 1000000000;
            t.seconds -= 1;
        }
        EXPECT_EQ(diagElapsedMs(t), c.expected) << c.backNs;
    }
    ASSERT_EQ(ujoOsal_virtualTimeAdvance(1234), 0);
    EXPECT_EQ(diagElapsedMs(now), 1234u);
}

TEST_F(DiagReport, MillisecondAndTimeSpecConversions) {
    // 300001 ms splits into 300 s and 1 ms, which is 1000000 ns.
    ujoTime_spec_t t = diagMsToTimeSpec(300001);
    EXPECT_EQ(t.seconds, 300);
    EXPECT_EQ(t.nanoseconds, 1000000);
    EXPECT_EQ(diagTimeSpecToMs(t), 300001u);
    EXPECT_EQ(diagTimeSpecToMs(ujoTime_spec_t{2, 999999}), 2000u);  // truncated, not rounded
}

TEST_F(DiagReport, ResultWordKeepsHttpAndEveryTargetApart) {
    diagRecordHttpPassed();
    // A recorded ping sets bit 0, the second argument adds 2 and the third adds 4, so these calls
    // give 3, 3, 5 and 7.
    diagRecordPing(kTargetLocalhost, true, false);
    diagRecordPing(kTargetGateway, true, false);
    diagRecordPing(kTargetNs1, false, true);
    diagRecordPing(kTargetNs3, true, true);
    diagRecordPing(kTargetCount, true, true);  // out of range: ignored
    // Read from the right: HTTP, local host, gateway, then the three name servers. The 00 is the
    // second name server, which was not recorded.
    EXPECT_EQ(diagTestResult(), 0x07'00'05'03'03'1Bull);
    diagRecordHttpFailed();
    // The failure replaces the HTTP byte; merged into the 0x1B already there, 0x09 would leave it
    // unchanged.
    EXPECT_EQ(diagTestResult() & 0xFF, 0x09u);
    diagClearTestResult();
    EXPECT_EQ(diagTestResult(), 0x07'00'05'03'03'00ull);
    EXPECT_EQ(diagPingByte(kTargetNs1), 5);
}

TEST_F(DiagReport, ReportIsEncodedLittleEndianAtItsOffsets) {
    diagSetStatus(kDiagLocal);
    diagSetPingStats(kTargetGateway, 3, 2, 0x0102030405060708ull);
    diagSetPingStats(kTargetNs3, 5, 0, 17);
    diagReportSuccess(40);
    diagReportFailure();
    diagReportSuccess(25);
    uint8_t out[kDiagReportSize];
    diagGetReport(out);
    EXPECT_EQ(readU32(out), static_cast<uint32_t>(kDiagLocal));
    EXPECT_EQ(readU32(out + 4), 0u);
    // Each target takes 16 bytes from offset 8: received, lost, six zero bytes, then the 64-bit
    // average. The gateway is the second target and so starts at 24; the third name server is the
    // fifth and starts at 72.
    EXPECT_EQ(out[24], 3);
    EXPECT_EQ(out[25], 2);
    // The buffer was not initialised, so these zeros show that diagGetReport writes the gaps too.
    for (int i = 26; i < 32; ++i) EXPECT_EQ(out[i], 0) << i;
    EXPECT_EQ(readU64(out + 32), 0x0102030405060708ull);
    EXPECT_EQ(out[72], 5);
    EXPECT_EQ(readU64(out + 80), 17u);
    EXPECT_EQ(out[88], 2);           // passed tests
    EXPECT_EQ(out[89], 1);           // failed tests
    EXPECT_EQ(readU64(out + 96), 25u);  // latency of the last passed test
    for (int i = 8; i < 24; ++i) EXPECT_EQ(out[i], 0) << i;  // an untouched target stays zero

    diagClearHttpStats();
    diagGetReport(out);
    EXPECT_EQ(out[88], 0);
    EXPECT_EQ(readU64(out + 96), 0u);
    EXPECT_EQ(out[24], 3);  // ping statistics survive
}

TEST_F(DiagReport, ResetClearsEverythingIncludingThePortalFlag) {
    diagSetCaptivePortalAuth(true);
    diagRecordHttpPassed();
    diagSetStatus(kDiagGood);
    diagReportFailure();
    ASSERT_TRUE(diagCaptivePortalAuth());
    diagReportReset();
    EXPECT_FALSE(diagCaptivePortalAuth());
    EXPECT_EQ(diagTestResult(), 0u);
    uint8_t out[kDiagReportSize];
    diagGetReport(out);
    for (size_t i = 0; i < kDiagReportSize; ++i) EXPECT_EQ(out[i], 0) << i;
}

}  // namespace
