/*
 * Checks the document layer of Sdp: splitting text into lines, finding sections and attributes,
 * inserting and replacing attributes, and rendering. Lookups return zero-based line indexes, or -1
 * when nothing is found, and the editing tests rely on the same positions. Edits change the object
 * in place, so within a test each expected index includes the lines inserted by the calls before
 * it. The last test has tshark read the rendered text back.
 */
#include "callcommon/Sdp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "port/testing/child.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "SdpTshark.h"
#include "talkutil/Logger.h"

namespace {

using commsPackage::SharedPtr;
using commsPackage::callCore::Sdp;

// Index map: the session attributes are 4 and 5, the audio section starts at 6, video at 13 and
// application at 15. Video is rejected and has no attribute line, and a=MID is in upper case, so
// the lookups below meet these cases.
const std::string kOffer =
    "v=0\r\n"
    "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
    "s= CallSession \r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0 1\r\n"
    "a=ice-options:trickle\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111 0\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=setup:actpass\r\n"
    "a=MID:0\r\n"
    "a=rtpmap:111 opus/48000/2\r\n"
    "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:abc\r\n"
    "a=sendrecv\r\n"
    "m=video 0 UDP/TLS/RTP/SAVPF 96\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "a=mid:2\r\n";

// A null media type selects the session part, the lines before the first media line. An int
// argument picks the other overload, which takes a section number or a line index.
const std::string *const kSession = nullptr;
const std::string kAudio = Sdp::MEDIA_AUDIO;
const std::string kVideo = Sdp::MEDIA_VIDEO;

TEST(SdpDocument, LineEndsOfAnyKindParseAlikeAndRenderAsCrlf) {
    std::string lf = "v=0\ns=x\n\nm=audio 9 RTP/AVP 0\n";
    // This variant has no line end after its last line, yet it renders with one. Blank lines are
    // dropped in parsing.
    std::string cr = "v=0\rs=x\r\rm=audio 9 RTP/AVP 0";
    std::string crlf = "v=0\r\ns=x\r\nm=audio 9 RTP/AVP 0\r\n";
    for (const std::string &text : {lf, cr, crlf}) {
        Sdp sdp(text);
        EXPECT_EQ(sdp.lines(), (std::vector<std::string>{"v=0", "s=x", "m=audio 9 RTP/AVP 0"}));
        EXPECT_EQ(sdp.getSdpStr(), crlf);
    }
    EXPECT_EQ(Sdp(kOffer).getSdpStr(), kOffer);
}

TEST(SdpDocument, EmptyDocument) {
    Sdp sdp("");
    EXPECT_EQ(sdp.getSdpStr(), "");
    EXPECT_EQ(sdp.findMediaSection(kSession), 0);
    EXPECT_EQ(sdp.findMediaSection(&kAudio), -1);
    EXPECT_EQ(sdp.findMediaSection(0), -1);
    EXPECT_EQ(sdp.findFirstAttribute(kSession), -1);
    EXPECT_EQ(sdp.findLastAttribute(0), -1);
    EXPECT_EQ(sdp.findAttribute(kSession, "mid"), -1);
    EXPECT_EQ(sdp.getSessionName(), "");
    EXPECT_EQ(sdp.getSrtpKeying(), "SDES");
}

TEST(SdpDocument, SectionsAndAttributeLookups) {
    Sdp sdp(kOffer);
    EXPECT_EQ(sdp.findMediaSection(&kAudio), 6);
    EXPECT_EQ(sdp.findMediaSection(&kVideo), 13);
    EXPECT_EQ(sdp.findMediaSection(2), 15);
    EXPECT_EQ(sdp.findMediaSection(3), -1);
    EXPECT_EQ(sdp.findFirstAttribute(kSession), 4);
    EXPECT_EQ(sdp.findFirstAttribute(&kAudio), 8);
    EXPECT_EQ(sdp.findFirstAttribute(&kVideo), -1);  // only a c= line
    EXPECT_EQ(sdp.findLastAttribute(7), 12);
    EXPECT_EQ(sdp.findLastAttribute(6), -1);  // a media line ends the scan at once
    EXPECT_EQ(sdp.findAttribute(&kAudio, "mid"), 9);  // a=MID matches
    EXPECT_EQ(sdp.findAttribute(kSession, "ice-options"), 5);
    EXPECT_EQ(sdp.findAttribute(kSession, "mid"), -1);  // not past the session part
    EXPECT_EQ(sdp.getAllAttributeMatchesInSection(&kAudio, "rtpmap"),
              std::vector<std::string>{"rtpmap:111 opus/48000/2"});
    EXPECT_TRUE(sdp.isAttributePresent("MID"));
    EXPECT_FALSE(sdp.isAttributePresent("candidate"));
    EXPECT_EQ(sdp.getSessionName(), "CallSession");
    EXPECT_EQ(sdp.getMediaDescriptionLocations(), (std::vector<int>{6, 13, 15}));
    // Passing false leaves out the rejected video section, so two of the three remain; the lookup
    // by type does the same unless its second argument is true.
    EXPECT_EQ(sdp.getMediaDescriptions(false).size(), 2u);
    EXPECT_FALSE(sdp.isMediaPresent("video"));
    EXPECT_TRUE(sdp.isMediaPresent("video", true));
    EXPECT_TRUE(sdp.isMediaPresent("application"));
}

TEST(SdpDocument, AddingAndSettingAttributes) {
    commsPackage::Logger::setLogger(commsPackage::LoggerProvider::getLogger());
    port::testing::LogCapture capture;
    Sdp sdp(kOffer);
    std::string value = "x";
    // New attributes go behind the section's first one. Video has no attribute line to follow, so
    // nothing is inserted and the call returns false.
    EXPECT_FALSE(sdp.addAttribute(&kVideo, "x-cvzn-scale", &value));
    EXPECT_TRUE(sdp.addAttribute(&kAudio, "ptime", &value));
    EXPECT_EQ(sdp.lines()[9], "a=ptime:x");  // second among the attributes
    // The a=ptime insertion moved a=sendrecv from 12 to 13, so the new last attribute lands at 14.
    EXPECT_TRUE(sdp.addLastAttribute(7, "end-of-candidates"));
    EXPECT_EQ(sdp.lines()[14], "a=end-of-candidates");
    EXPECT_FALSE(sdp.addLastAttribute(-1, "x"));

    std::string inactive = "inactive";
    sdp.setAttribute(&kAudio, "sendrecv", nullptr);  // present: replaced in place
    EXPECT_EQ(sdp.lines()[13], "a=sendrecv");
    sdp.setAttribute(&kAudio, "x-cvzn-ctrl", &inactive);  // absent: after the first attribute
    EXPECT_EQ(sdp.lines()[9], "a=x-cvzn-ctrl:inactive");
    size_t before = sdp.lines().size();
    sdp.setAttribute(&kVideo, "x-cvzn-scale", &value);
    EXPECT_EQ(sdp.lines().size(), before);
    EXPECT_TRUE(capture.contains("CCSCommon-Sdp: No mediaType: video exists in SDP. Omitting attribute: x-cvzn-scale"))
        << capture.dump();
    sdp.setAttribute(static_cast<int>(sdp.lines().size()) - 1, "tail", nullptr);
    EXPECT_EQ(sdp.lines().back(), "a=tail");
    commsPackage::Logger::setLogger(nullptr);
}

TEST(SdpDocument, DtlsKeyingDropsSdesKeys) {
    Sdp sdp(kOffer);
    // Asking for the keying also edits the document: with a=setup present the answer is DTLS and
    // the a=crypto lines are removed. Code that needs those lines must read them before this call.
    EXPECT_EQ(sdp.getSrtpKeying(), "DTLS");
    EXPECT_EQ(sdp.getSdpStr().find("a=crypto"), std::string::npos);
    EXPECT_NE(sdp.getSdpStr().find("a=setup:actpass"), std::string::npos);
    Sdp sdes("v=0\r\nm=audio 9 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:abc\r\n");
    EXPECT_EQ(sdes.getSrtpKeying(), "SDES");
    EXPECT_NE(sdes.getSdpStr().find("a=crypto"), std::string::npos);
}

TEST(SdpDocument, MediaLinesWithoutFieldsAreSafe) {
    // Neither media line has a port, and a missing port does not count as rejected, so both are
    // listed.
    Sdp sdp("v=0\r\nm=\r\nm=video\r\na=mid:0\r\n");
    EXPECT_EQ(sdp.getMediaDescriptions(false).size(), 2u);
    EXPECT_TRUE(sdp.isMediaPresent("video"));
}

TEST(SdpDocument, RenderedDescriptionReadsBackInTshark) {
    Sdp sdp(kOffer);
    // Called for its effect on the document, the removal of the a=crypto line, and not for its
    // result.
    sdp.getSrtpKeying();
    std::string value = "0";
    sdp.setAttribute(&kAudio, "ptime", &value);
    std::string verbose;
    std::string fields =
        sdp_test::tsharkFields(sdp.getSdpStr(), {"sdp.session_name", "sdp.media.media", "sdp.media.port"}, verbose);
    // Rendering keeps the spaces around the session name, although getSessionName trims them.
    // Fields are split by a bar and repeated values by a semicolon, so 9;0;9 are the three ports.
    EXPECT_EQ(fields, " CallSession |audio;video;application|9;0;9\n") << verbose;
    EXPECT_EQ(verbose.find("Malformed"), std::string::npos) << verbose;
}

}  // namespace
