/*
 * Checks the ICE and data channel side of Sdp: reading, adding and stripping candidates, the
 * trickle option, the reduced description used for trickling, and dcmap lines. The tests work on
 * small descriptions, compare lines or parsed objects, and look for log messages where an input is
 * refused or a section is absent. They share a fixture that installs the process-wide logger and
 * captures its output, so the log checks depend on that setup.
 */
#include <gtest/gtest.h>

#include "SdpTshark.h"
#include "callcommon/Sdp.h"
#include "port/testing/log_capture.h"
#include "talkutil/Logger.h"

namespace {

using commsPackage::SharedPtr;
using commsPackage::callCore::DataChannelProperties;
using commsPackage::callCore::Sdp;

// One candidate stands before the first media line and neither media section has an a=mid line,
// which forces the fallbacks that the first test expects.
const std::string kNoMids =
    "v=0\r\n"
    "s=-\r\n"
    "a=candidate:0 1 UDP 1 10.0.0.1 1 typ host\r\n"
    "m=audio 9 RTP/AVP 0\r\n"
    "a=ice-ufrag:abcd\r\n"
    "a=ice-pwd:secretsecretsecret\r\n"
    "a=candidate:1 1 UDP 2122252543 192.168.1.2 50000 typ host\r\n"
    "m=video 9 RTP/AVP 96\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=candidate:2 1 UDP 2122252543 192.168.1.2 50002 typ host\r\n";

// The capture is a member, so it exists before SetUp installs the logger and is destroyed after
// TearDown has removed it. The logger is global state; resetting it to null keeps one test's
// logger from reaching the next.
class SdpIce : public ::testing::Test {
protected:
    void SetUp() override { commsPackage::Logger::setLogger(commsPackage::LoggerProvider::getLogger()); }
    void TearDown() override { commsPackage::Logger::setLogger(nullptr); }
    port::testing::LogCapture capture_;
};

TEST_F(SdpIce, CandidatesAreReadPerSection) {
    Sdp sdp(kNoMids);
    auto candidates = sdp.getIceCandidates();
    ASSERT_EQ(candidates.size(), 2u);  // the session-level one is skipped
    // Without an a=mid line the media type serves as the mid. The index counts media sections from
    // zero, and the candidate text keeps its "a=" prefix.
    EXPECT_EQ(candidates[0]->mid, "audio");
    EXPECT_EQ(candidates[0]->mediaIndex, 0);
    EXPECT_EQ(candidates[1]->mid, "video");
    EXPECT_EQ(candidates[1]->mediaIndex, 1);
    EXPECT_EQ(candidates[1]->candidate, "a=candidate:2 1 UDP 2122252543 192.168.1.2 50002 typ host");
    EXPECT_TRUE(capture_.contains("getIceCandidates candidates size = 2"));

    Sdp withMid("v=0\r\nm=audio 9 RTP/AVP 0\r\na=mid:a0\r\na=candidate:1 1 UDP 1 1.2.3.4 1 typ host\r\n");
    EXPECT_EQ(withMid.getIceCandidates()[0]->mid, "a0");
}

TEST_F(SdpIce, AddingCandidatesAndClosingSections) {
    Sdp sdp("v=0\r\nm=audio 9 RTP/AVP 0\r\na=mid:audio\r\na=sendrecv\r\nm=video 9 RTP/AVP 96\r\na=mid:1\r\n");
    SharedPtr<Sdp::IceCandidate> far(new Sdp::IceCandidate("0", 5, "candidate:1 1 UDP 1 1.2.3.4 1 typ host"));
    EXPECT_FALSE(sdp.addIceCandidate(far));
    EXPECT_TRUE(capture_.contains("addIceCandidate: media section not found for index - 5"));
    // The section is found by index 0, since its mid is still "audio"; adding the candidate then
    // rewrites that line to the candidate's mid "0". The candidate goes behind a=sendrecv, the
    // section's last attribute, and gains the "a=" prefix.
    SharedPtr<Sdp::IceCandidate> first(new Sdp::IceCandidate("0", 0, "candidate:1 1 UDP 1 1.2.3.4 1 typ host"));
    EXPECT_TRUE(sdp.addIceCandidate(first));
    EXPECT_EQ(sdp.lines()[2], "a=mid:0");
    EXPECT_EQ(sdp.lines()[4], "a=candidate:1 1 UDP 1 1.2.3.4 1 typ host");
    sdp.setEndOfCandidates();
    EXPECT_EQ(sdp.lines()[5], "a=end-of-candidates");
    EXPECT_EQ(sdp.lines().back(), "a=mid:1");  // video had no candidate
    // The attribute name must match as a whole, so a=end-of-candidates survives although it
    // contains the word.
    sdp.stripIceCandidates();
    EXPECT_FALSE(sdp.isAttributePresent("candidate"));
    EXPECT_TRUE(sdp.isAttributePresent("end-of-candidates"));

    Sdp none("v=0\r\n");
    none.setEndOfCandidates();
    EXPECT_TRUE(capture_.contains("setEndOfCandidates: no media section found"));
}

TEST_F(SdpIce, TrickleOptionIsReadWithoutCaseButStrippedWithIt) {
    struct Case {
        std::string line;
        bool enabled;
        std::string stripped;
    };
    // Detection ignores case but removal does not, so the upper-case TRICKLE counts as enabled and
    // still stays in the line. Removing the option also takes the space next to it, and the
    // a=ice-options line itself remains even when no option is left.
    Case cases[] = {
        {"a=ice-options:trickle", true, "a=ice-options:"},
        {"a=ice-options:trickle renomination", true, "a=ice-options:renomination"},
        {"a=ice-options:renomination TRICKLE", true, "a=ice-options:renomination TRICKLE"},
        {"a=ice-options:renomination", false, "a=ice-options:renomination"},
        {"a=ice-options", false, "a=ice-options"},
    };
    for (const Case &c : cases) {
        Sdp sdp("v=0\r\n" + c.line + "\r\nm=audio 9 RTP/AVP 0\r\n");
        EXPECT_EQ(sdp.isTrickleIceEnabled(), c.enabled) << c.line;
        sdp.stripIceTrickle();
        EXPECT_EQ(sdp.lines()[1], c.stripped) << c.line;
    }
}

TEST_F(SdpIce, PseudoDescriptionKeepsMediaMidsAndCredentials) {
    // The added a=mid:v belongs to the video section, the last one in kNoMids. Media lines, mids
    // and ICE credentials are kept in order; session lines, candidates and the rtpmap line are
    // dropped, so the result starts directly with a media line.
    Sdp sdp(kNoMids + "a=mid:v\r\nm=application 0 UDP/DTLS/SCTP webrtc-datachannel\r\n");
    auto pseudo = sdp.getPseudoSdpForIceTrickling();
    EXPECT_EQ(pseudo->getSdpStr(),
              "m=audio 9 RTP/AVP 0\r\na=ice-ufrag:abcd\r\na=ice-pwd:secretsecretsecret\r\nm=video 9 RTP/AVP 96\r\n"
              "a=mid:v\r\nm=application 0 UDP/DTLS/SCTP webrtc-datachannel\r\n");
    EXPECT_EQ(Sdp("").getPseudoSdpForIceTrickling()->getSdpStr(), "");
}

TEST_F(SdpIce, DataChannelMapsAreWrittenAndRead) {
    std::string text = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
                       "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n"
                       "a=mid:2\r\na=sctp-port:5000\r\n";
    Sdp sdp(text);
    // Each entry is inserted right behind the first attribute, a=mid:2 at index 6, and pushes the
    // earlier ones down. Channels given as 0, 1, 2 therefore stand as 2, 1, 0, and reading them
    // back follows that document order. Empty labels and subprotocols are left out.
    sdp.setDataChannelMapParameters({{0, "chat", ""}, {1, "", "json"}, {2, "", ""}});
    EXPECT_EQ(sdp.lines()[7], "a=dcmap:2");
    EXPECT_EQ(sdp.lines()[8], "a=dcmap:1 subprotocol=\"json\"");
    EXPECT_EQ(sdp.lines()[9], "a=dcmap:0 label=\"chat\"");
    EXPECT_EQ(Sdp::buildDataChannelMapParameters({0, "chat", "json"}), "0 label=\"chat\";subprotocol=\"json\"");
    auto channels = sdp.getActiveDataChannels();
    ASSERT_EQ(channels.size(), 3u);
    EXPECT_EQ(channels[0].id, 2);
    EXPECT_EQ(channels[1].subprotocol, "json");
    EXPECT_EQ(channels[2].label, "chat");

    std::string verbose;
    std::string fields = sdp_test::tsharkFields(sdp.getSdpStr(), {"sdp.media.media", "sdp.media_attr"}, verbose);
    EXPECT_NE(fields.find("dcmap:1 subprotocol=\"json\""), std::string::npos) << fields;
    EXPECT_EQ(verbose.find("Malformed"), std::string::npos) << verbose;

    Sdp none("v=0\r\nm=audio 9 RTP/AVP 0\r\n");
    none.setDataChannelMapParameters({{0, "x", ""}});
    EXPECT_TRUE(capture_.contains("Media type application not found"));
}

TEST_F(SdpIce, DataChannelIdsAreChecked) {
    // Seven dcmap lines yield three channels. The highest id accepted is 65534; 65535, the id with
    // trailing letters, the number too large to hold and the line without a value are dropped.
    // Unusable parameters after a good id do not cost the channel: 7 and 8 are still returned.
    Sdp sdp("v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
            "a=dcmap:65535\r\na=dcmap:1a label=\"x\"\r\na=dcmap:65534 label=\"a\";label=\"b\";x=\"y\"\r\n"
            "a=dcmap\r\na=dcmap:7 ===\r\na=dcmap:99999999999999999999\r\na=dcmap:8 label\r\n");
    auto channels = sdp.getActiveDataChannels();
    ASSERT_EQ(channels.size(), 3u);
    EXPECT_EQ(channels[0].id, 65534);
    EXPECT_EQ(channels[0].label, "b");  // a later parameter overwrites
    EXPECT_EQ(channels[1].id, 7);
    EXPECT_EQ(channels[2].id, 8);
    EXPECT_EQ(channels[2].label, "");
    EXPECT_TRUE(capture_.contains("Parsing error for sdp line: a=dcmap with invalid id range: 65535"));
    EXPECT_TRUE(capture_.contains("Parsing error for sdp line: a=dcmap with invalid id: 1a"));
    EXPECT_TRUE(capture_.contains("SDP line does not contain label or subprotocol. Param is: x"));
    EXPECT_TRUE(capture_.contains("invalid id range: 99999999999999999999"));
}

}  // namespace
