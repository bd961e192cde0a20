// A plain RTP call with baresip captured on the loopback interface with
// dumpcap and read back with tshark's dissectors: the offer's SDP, the RTP
// stream, RTCP and the telephone events as Wireshark sees them. Capturing
// needs root.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "capture.h"
#include "media_fixture.h"
#include "port/testing/child.h"
#include "port/testing/process.h"

namespace pjsipx_test {
namespace {

class CaptureTest : public MediaTest {
protected:
    // The capture holds the peer's call alone, not other tests' loopback
    // traffic (their INVITEs and RTP would be read as this call's).
    void startCapture(const Baresip &peer) {
        ASSERT_TRUE(capture.start(root->path(), peer.captureFilter())) << "dumpcap did not start";
    }
    void stopCapture() { capture.stop(); }
    std::vector<std::string> fields(const std::string &filter, const std::vector<std::string> &names,
                                    bool whole = true) {
        return capture.fields(filter, names, whole);
    }

    LoopbackCapture capture;
};

TEST_F(CaptureTest, WiresharkDissectsTheOfferRtpRtcpAndEvents) {
    ASSERT_EQ(geteuid(), 0u) << "capturing needs root";
    start();
    makeAccount();
    Baresip::Options options;
    options.toneHz = kPeerTone;
    options.drawnRtpPorts = true;
    Baresip peer(options, root->path());
    startCapture(peer);
    TestCall &c = call(peer.uri());
    ASSERT_TRUE(events.waitFor("state 5 200")) << events.dump() << peer.log();
    ASSERT_TRUE(flowed(c, 100)) << peer.log();
    c.dialDtmf("5");
    ASSERT_TRUE(peer.waitLog("received event: '5' (end=1)")) << peer.log();
    // RTCP goes every few seconds: wait until the capture holds ours.
    pjmedia_transport_info info;
    ASSERT_EQ(pjsua_call_get_med_transport_info(c.getId(), 0, &info), PJ_SUCCESS);
    const std::string local = info.rtp_addr;
    const std::string from = "udp.srcport == " + local.substr(local.rfind(':') + 1);
    ASSERT_TRUE(port::testing::eventually([&] { return !fields(from + " && rtcp.pt == 200", {"rtcp.pt"}, false).empty(); },
                                          std::chrono::milliseconds(30000), std::chrono::milliseconds(500)))
        << "no sender report from the device";
    c.hangup(pj::CallOpParam());
    ASSERT_TRUE(events.waitFor("state 6")) << events.dump();
    stopCapture();

    // The offer: from our media port, Opus first with its parameters,
    // telephone events, RTCP multiplexing, no G.711; the session named as
    // PJSIP names it.
    std::vector<std::string> offer = fields("sip.Method == \"INVITE\" && sdp",
                                            {"sdp.media.port", "sdp.media.format", "sdp.mime.type", "sdp.media_attr",
                                             "sdp.fmtp.parameter", "sdp.session_name"});
    ASSERT_FALSE(offer.empty()) << "no INVITE with SDP in the capture";
    std::vector<std::string> o = split(offer[0], '|');
    ASSERT_EQ(o.size(), 6u) << offer[0];
    EXPECT_EQ(from, "udp.srcport == " + o[0]);
    std::vector<std::string> formats = split(o[1], ',');
    std::vector<std::string> mimes = split(o[2], ',');
    ASSERT_FALSE(formats.empty());
    ASSERT_FALSE(mimes.empty());
    EXPECT_EQ(mimes[0], "opus") << o[2];
    const std::string dynamic = "DynamicRTP-Type-";
    ASSERT_EQ(formats[0].compare(0, dynamic.size(), dynamic), 0) << o[1];
    const std::string opusPt = formats[0].substr(dynamic.size());
    for (const std::string &format : formats) EXPECT_EQ(format.find("G.711"), std::string::npos) << o[1];
    for (const std::string &mime : mimes) EXPECT_TRUE(mime == "opus" || mime == "telephone-event") << o[2];
    const std::string &attrs = o[3];
    EXPECT_NE(attrs.find("rtpmap:" + opusPt + " opus/48000/2"), std::string::npos) << attrs;
    EXPECT_NE(attrs.find("fmtp:" + opusPt + " "), std::string::npos) << attrs;
    EXPECT_NE(attrs.find("rtcp-mux"), std::string::npos) << attrs;
    EXPECT_NE(attrs.find("ptime:20"), std::string::npos) << attrs;
    std::vector<std::string> fmtp = split(o[4], ',');
    for (const char *param : {"maxplaybackrate=16000", "maxaveragebitrate=48000"}) {
        EXPECT_NE(std::find(fmtp.begin(), fmtp.end(), param), fmtp.end()) << o[4];
    }
    EXPECT_EQ(o[5], "pjmedia");

    // Our RTP: one payload type (Opus's, as offered), 20 ms of the 48 kHz
    // clock between consecutive packets.
    std::vector<std::string> rtp = fields(from + " && rtp && !rtpevent", {"rtp.p_type", "rtp.timestamp", "rtp.seq"});
    ASSERT_GE(rtp.size(), 100u);
    long lastTs = -1, lastSeq = -1;
    size_t steps = 0, twentyMs = 0;
    for (const std::string &line : rtp) {
        std::vector<std::string> f = split(line, '|');
        ASSERT_EQ(f.size(), 3u) << line;
        EXPECT_EQ(f[0], opusPt) << line;
        long ts = std::stol(f[1]), seq = std::stol(f[2]);
        if (lastSeq >= 0 && seq == lastSeq + 1) {
            ++steps;
            if (ts - lastTs == 960) ++twentyMs;
        }
        lastTs = ts;
        lastSeq = seq;
    }
    ASSERT_GT(steps, 90u);
    EXPECT_GE(twentyMs, steps - 2) << "consecutive packets 20 ms apart in the stream's clock";

    // RTCP on the same port (multiplexed): sender reports that count the
    // packets sent.
    std::vector<std::string> rtcp = fields(from + " && rtcp.pt == 200", {"rtcp.sender.packetcount"});
    ASSERT_FALSE(rtcp.empty()) << "no sender report from the device";
    EXPECT_GT(std::stol(split(rtcp.back(), ',')[0]), 0);

    // The digit as RFC 4733 events: event 5, the last ones marked as ends.
    std::vector<std::string> dtmf = fields(from + " && rtpevent", {"rtpevent.event_id", "rtpevent.end_of_event"});
    ASSERT_FALSE(dtmf.empty()) << "no telephone event from the device";
    bool ended = false;
    for (const std::string &line : dtmf) {
        std::vector<std::string> f = split(line, '|');
        ASSERT_EQ(f.size(), 2u) << line;
        EXPECT_EQ(f[0], "5") << line;
        ended = ended || f[1] == "1" || f[1] == "True";
    }
    EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace pjsipx_test
