// The call shim where only root reaches: sipp playing a capture (raw
// sockets) and the loopback interface captured with dumpcap, read back with
// tshark.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "ShimMediaFixture.h"
#include "capture.h"
#include "peers.h"
#include "port/testing/child.h"
#include "statpush/MetricsManager.h"
#include "statpush/Publishers.h"
#include "ujo_metric_reader.h"

namespace sipshim_test {
namespace {

using pjsipx_test::Baresip;
using pjsipx_test::Sipp;

class ShimCaptureTest : public ShimMediaFixture {
protected:
    void SetUp() override {
        ASSERT_EQ(geteuid(), 0u) << "raw sockets and captures need root";
        ShimMediaFixture::SetUp();
    }
    // A capture of `count` RTCP sender reports (and nothing else), one every
    // 100 ms, made with text2pcap.
    std::string rtcpOnlyCapture(int count) {
        const std::string text = root->path() + "/rtcp.txt";
        const std::string pcap = root->path() + "/rtcp.pcap";
        {
            std::ofstream out(text);
            for (int i = 0; i < count; ++i) {
                // V=2, PT=200 (SR), length 6 words; SSRC; NTP time, RTP time,
                // packet and octet counts all zero.
                out << "00:00:0" << i / 10 << "." << i % 10 << "00000\n"
                    << "0000  80 c8 00 06 12 34 56 78 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n";
            }
        }
        port::testing::ProgramResult made = port::testing::runProgram(
            "/usr/bin/text2pcap", {"-q", "-F", "pcap", "-t", "%H:%M:%S.", "-4", "127.0.0.1,127.0.0.1", "-u", "40000,40000",
                                   text, pcap},
            "", true);
        EXPECT_EQ(made.code, 0) << made.output;
        return pcap;
    }
};

// Nothing but RTCP arrives: the check counts the call as connected, and a
// second check with nothing new reports the disconnect.
TEST_F(ShimCaptureTest, RtcpAloneCountsAsConnected) {
    const int reports = 5;
    Sipp::Options options;
    options.scenario = "callee_rtcp_only.xml";
    options.fill = {{"pcap", rtcpOnlyCapture(reports)}};
    Sipp sipp(options, root->path());
    place(sipp.uri("bob"));
    ASSERT_TRUE(events.waitFor("message 1")) << events.dump() << sipp.errors();
    ASSERT_TRUE(port::testing::eventually([&] { return timer.pending() == 1; })) << "armed at confirmation";
    ASSERT_TRUE(port::testing::eventually(
        [&] {
            pj::StreamStat st = stackCall().getStreamStat(0);
            return st.rtcp.rxStat.rtcpPkt >= unsigned(reports);
        },
        std::chrono::milliseconds(20000)))
        << sipp.errors() << shimLog.dump();
    EXPECT_EQ(stackCall().getStreamStat(0).rtcp.rxStat.pkt, 0u) << "no RTP at all";

    timer.fireAll();
    ASSERT_TRUE(port::testing::eventually([&] { return timer.pending() == 1; })) << shimLog.dump();
    EXPECT_TRUE(shimLog.has("I CCS-PjsipStockCallShim: isConnected:1")) << shimLog.dump();
    EXPECT_EQ(events.count("disconnect"), 0u);
    timer.fireAll();
    ASSERT_TRUE(events.waitFor("disconnect")) << shimLog.dump();
    EXPECT_EQ(timer.pending(), 0u);

    shim->hangupCall(pj::CallOpParam());
    ASSERT_TRUE(events.waitFor("state 6")) << events.dump();
    EXPECT_EQ(sipp.wait(), 0) << sipp.errors();
    shim->unregisterObserver();
}

// The value of `counter` in every stats record of call-9 in the platform's
// metrics file, as jq reads them.
std::vector<long> reportedCounters(const std::string &counter) {
    port::testing::ProgramResult read = port::testing::runProgram(
        "/usr/bin/jq", {"-r",
                        "select(any(.datapoints[]; .name == \"callId\" and .value == \"call-9\")) | .datapoints[] | "
                        "select(.name == \"" + counter + "\") | .value",
                        port::metrics::qmetFile()});
    EXPECT_EQ(read.code, 0) << read.output;
    std::vector<long> values;
    for (const std::string &line : pjsipx_test::lines(read.output)) values.push_back(std::stol(line));
    return values;
}

// Periodic reports of a baresip call go through the metrics manager into
// the platform's metrics file; their packet counts are what the wire saw.
TEST_F(ShimCaptureTest, PeriodicReportsReachTheMetricsFileWithTheWiresCounts) {
    qzmp::XQZMConfiguration platform;
    qzmp::MetricsManagerInterface::getInstance()->init({&platform}, nullptr);
    // The capture holds this call alone, not other tests' loopback traffic.
    Baresip::Options options;
    options.drawnRtpPorts = true;
    Baresip peer(options, root->path());
    pjsipx_test::LoopbackCapture capture;
    ASSERT_TRUE(capture.start(root->path(), peer.captureFilter())) << "dumpcap did not start";
    // Before its media the call's shim records nothing: only the error log.
    shim = kit.make(accountShim.get(), PJSUA_INVALID_ID, "call-9");
    observer.shim = shim.get();
    shim->registerObserver(&observer);
    shim->updateCallQualityMetrics(false);
    EXPECT_TRUE(shimLog.has("E CCS-PjsipStockCallShim: updateCallQualityMetrics:invalidCallMediaId"));
    CallMessage m = callMessage(peer.uri());
    ASSERT_TRUE(shim->sendMessage(&m));
    ASSERT_TRUE(received(50)) << peer.log();
    shim->updateCallQualityMetrics(false);

    // The far end stops: what it sent is all there is to count.
    ASSERT_TRUE(stopPeer(peer)) << peer.log();
    shim->updateCallQualityMetrics(false);
    pjmedia_transport_info info;
    ASSERT_EQ(pjsua_call_get_med_transport_info(shim->getCallId(), 0, &info), PJ_SUCCESS);
    const std::string local = info.rtp_addr;
    const std::string port = local.substr(local.rfind(':') + 1);
    peer.signal(SIGCONT);
    hangUp(peer);
    // dumpcap writes what it holds only now and then: the capture is whole
    // once it holds the end of the call.
    EXPECT_TRUE(port::testing::eventually(
        [&] { return !capture.fields("udp.dstport == " + std::to_string(peer.port()) + " && sip.Method == \"BYE\"",
                                          {"frame.number"}, false).empty(); },
        std::chrono::milliseconds(20000), std::chrono::milliseconds(200)))
        << "no BYE in the capture: " << capture.report();
    capture.stop();
    qzmp::MetricsManagerInterface::getInstance()->shutdown();
    qzmp::MetricsManagerInterface::destroyInstance();

    std::vector<long> rx = reportedCounters("CallRxTotalPackets");
    std::vector<long> tx = reportedCounters("CallTxTotalPackets");
    ASSERT_EQ(rx.size(), 2u) << "the two periodic reports with media";
    ASSERT_EQ(tx.size(), 2u);
    EXPECT_GE(rx[0], 50);
    EXPECT_GE(rx[1], rx[0]);
    // RTP only (RTCP multiplexed on the same port is not counted).
    // What the far end sent before it stopped: the packets before the
    // longest pause of its stream (it resumed for the hang-up).
    std::vector<std::string> times = capture.fields("udp.dstport == " + port + " && rtp && !rtcp", {"frame.time_relative"});
    ASSERT_GE(times.size(), 2u);
    size_t wireRx = 1;
    double longest = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        double pause = std::stod(times[i]) - std::stod(times[i - 1]);
        if (pause > longest) {
            longest = pause;
            wireRx = i;
        }
    }
    size_t wireTx = capture.fields("udp.srcport == " + port + " && rtp && !rtcp", {"rtp.seq"}).size();
    // Everything it sent before it stopped was counted (the first few may
    // come before the stream started).
    EXPECT_LE(size_t(rx[1]), wireRx);
    EXPECT_GE(size_t(rx[1]) + 5, wireRx) << "received " << rx[1] << ", on the wire " << wireRx;
    // What the device sent went out (it went on sending after the report).
    EXPECT_LE(size_t(tx[1]), wireTx) << "sent " << tx[1] << ", on the wire " << wireTx;
    EXPECT_GE(tx[1], 50);
}

}  // namespace
}  // namespace sipshim_test
