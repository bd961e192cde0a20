/*
 * Checks how Sdp reads and edits whole media sections: direction, rejection through port 0,
 * transport profile, the data channel media line and the device's own video attributes. The tests
 * apply getters and setters to two fixed descriptions and compare lines by index, so an edit that
 * inserts a line shifts the indexes after it. Values written by a setter are read back through the
 * matching getter, and one edited offer is also read by tshark.
 */
#include <gtest/gtest.h>

#include "SdpTshark.h"
#include "callcommon/Sdp.h"
#include "port/testing/log_capture.h"
#include "talkutil/Logger.h"

namespace {

using commsPackage::callCore::Sdp;

// Several methods take the media type by pointer, so the tests need named strings whose address
// they can pass.
const std::string kAudio = Sdp::MEDIA_AUDIO;
const std::string kVideo = Sdp::MEDIA_VIDEO;

// A golden offer: audio sending only, video without direction, a rejected
// first audio section in the answer below.
const std::string kOffer =
    "v=0\r\n"
    "o=- 1 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=mid:0\r\n"
    "a=sendonly\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=mid:1\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "m=application 9 DTLS/SCTP 5000\r\n"
    "a=mid:2\r\n";

// Two audio sections, the first rejected with port 0 at index 2 and the second live at index 4,
// show which one a lookup by type settles on.
const std::string kAnswer =
    "v=0\r\n"
    "s=-\r\n"
    "m=audio 0 RTP/AVP 0\r\n"
    "a=inactive\r\n"
    "m=audio 9 RTP/AVP 0\r\n"
    "a=recvonly\r\n";

TEST(SdpMedia, DirectionsAreReadPerSection) {
    Sdp offer(kOffer);
    // The type is matched without regard to case. A section with no direction line counts as
    // sendrecv, the SDP default, while a type that has no section gives an empty string.
    EXPECT_EQ(offer.getMediaDirection("audio"), "sendonly");
    EXPECT_EQ(offer.getMediaDirection("VIDEO"), "sendrecv");
    EXPECT_EQ(offer.getMediaDirection("text"), "");
    EXPECT_EQ(offer.getMediaDirections(),
              (std::map<std::string, std::string>{{"audio", "sendonly"}, {"video", "sendrecv"},
                                                  {"application", "sendrecv"}}));
    EXPECT_EQ(offer.getActiveMediaTypes(), (std::set<std::string>{"audio", "video", "application"}));

    Sdp answer(kAnswer);
    EXPECT_EQ(answer.getMediaDirection("audio"), "recvonly");  // the rejected section does not count
    // The live section is recvonly and does not count as active, whereas the sendonly audio of the
    // offer does.
    EXPECT_TRUE(answer.getActiveMediaTypes().empty());
    struct Case {
        std::string type;
        bool keepSending;
        std::string desired;
    };
    // The wish not to send takes the sending half away from the current direction: sendonly
    // becomes inactive and sendrecv becomes recvonly. With keepSending true the direction stays as
    // it is.
    Case cases[] = {{"audio", false, "inactive"}, {"audio", true, "sendonly"}, {"video", false, "recvonly"},
                    {"video", true, "sendrecv"},  {"text", false, ""}};
    for (const Case &c : cases) {
        EXPECT_EQ(offer.getDesiredMediaDirection(c.type, c.keepSending), c.desired) << c.type;
    }
    EXPECT_EQ(answer.getDesiredMediaDirection("audio", false), "recvonly");
}

TEST(SdpMedia, DirectionEditsInPlaceOrAtTheSectionEnd) {
    Sdp offer(kOffer);
    // Audio already has a direction line, so it is replaced at index 7 and later lines keep their
    // places. Video has none, so its line is inserted at index 12 and the application media line
    // moves to 13.
    offer.forceMediaDirectionInactive(&kAudio);
    EXPECT_EQ(offer.lines()[7], "a=inactive");
    offer.changeMediaDirection("video", false);
    EXPECT_EQ(offer.lines()[12], "a=recvonly");  // appended as the section's last line
    EXPECT_TRUE(Sdp::isMediaLine(offer.lines()[13]));

    Sdp last("v=0\r\nm=video 9 RTP/AVP 96\r\na=mid:1\r\n");
    // The section ends with the document here, so there is no following media line to insert
    // before. The direction is written out even though sendrecv is the default.
    last.changeMediaDirection("video", true);
    EXPECT_EQ(last.lines().back(), "a=sendrecv");

    Sdp answer(kAnswer);
    answer.changeMediaDirectionImpl(&kAudio, "sendrecv");
    EXPECT_EQ(answer.lines()[3], "a=inactive");  // rejected section untouched
    EXPECT_EQ(answer.lines()[5], "a=sendrecv");
    // The first audio line already has port 0, and the second keeps port 9.
    answer.markMediaDeleted("audio");
    EXPECT_EQ(answer.lines()[2], "m=audio 0 RTP/AVP 0");
    EXPECT_EQ(answer.lines()[4], "m=audio 9 RTP/AVP 0");
}

TEST(SdpMedia, RejectProfilesAndDataChannelLine) {
    commsPackage::Logger::setLogger(commsPackage::LoggerProvider::getLogger());
    port::testing::LogCapture capture;
    Sdp offer(kOffer);
    // Rejecting a section sets its port to 0 and keeps the line, so the sections after it keep
    // their position.
    offer.removeMedia("video");
    EXPECT_EQ(offer.lines()[8], "m=video 0 UDP/TLS/RTP/SAVPF 96");
    EXPECT_TRUE(capture.contains("removeMedia: line before deletion: m=video 9 UDP/TLS/RTP/SAVPF 96"));
    EXPECT_TRUE(capture.contains("removeMedia: changed line= m=video 0 UDP/TLS/RTP/SAVPF 96"));
    // The profile is compared without case against the last piece of the protocol field, and just
    // that piece is replaced: UDP/TLS/RTP stays in front of the new SAVP.
    offer.replaceRTPProfile("savpf", "SAVP");
    EXPECT_EQ(offer.lines()[4], "m=audio 9 UDP/TLS/RTP/SAVP 111");
    EXPECT_EQ(offer.lines()[12], "m=application 9 DTLS/SCTP 5000");  // last piece is SCTP
    // The port 9 is carried over, while the protocol and the old format 5000 are replaced.
    offer.modifyApplicationMediaDescription();
    EXPECT_EQ(offer.lines()[12], "m=application 9 UDP/DTLS/SCTP webrtc-datachannel");

    // The application line has three fields and lacks the format, so it is logged and left alone
    // instead of being rewritten.
    Sdp shortLine("v=0\r\nm=application 9 DTLS/SCTP\r\nm=\r\n");
    shortLine.modifyApplicationMediaDescription();
    EXPECT_EQ(shortLine.lines()[1], "m=application 9 DTLS/SCTP");
    EXPECT_TRUE(capture.contains("Application m-line has unexpected format"));
    shortLine.markMediaDeleted("");  // the bare "m=" line has no port field
    EXPECT_EQ(shortLine.lines()[2], "m=");
    commsPackage::Logger::setLogger(nullptr);
}

TEST(SdpMedia, DeviceVideoAttributesAndChannelControl) {
    Sdp offer(kOffer);
    offer.setVideoConstraintParameters({1280, 720, 30});
    offer.setVideoScreenParameters({800, 480, "round"});
    offer.setVideoScreenParameters({1, 1, ""});  // no shape: nothing written
    offer.setVideoScreenOrientation(static_cast<commsPackage::Platform::ScreenOrientation>(1),
                                    static_cast<commsPackage::Platform::ScreenRotation>(90));
    offer.setVideoSuspendedFlags(true, commsPackage::callCore::USER_REQUEST);
    auto video = offer.getAllAttributeMatchesInSection(&kVideo, "x-cvzn-scale");
    EXPECT_EQ(video, std::vector<std::string>{"x-cvzn-scale:1280x720@30"});
    // The name is matched whole, so the x-cvzn-screen-orientation attribute is not returned here.
    // The single entry also shows that the call without a shape added nothing.
    EXPECT_EQ(offer.getAllAttributeMatchesInSection(&kVideo, "x-cvzn-screen"),
              std::vector<std::string>{"x-cvzn-screen:800x480@round"});
    EXPECT_EQ(offer.getAllAttributeMatchesInSection(&kVideo, "x-cvzn-screen-orientation"),
              std::vector<std::string>{"x-cvzn-screen-orientation:landscape@90"});
    EXPECT_EQ(offer.getAllAttributeMatchesInSection(&kVideo, "x-cvzn-ctrl"),
              std::vector<std::string>{"x-cvzn-ctrl:ignoringRemoteVideo=1; trigger=USER_REQUEST; "});
    // The offer's video section had no direction line; suspending video wrote the control
    // attribute and made the section inactive as well.
    EXPECT_EQ(offer.getMediaDirection("video"), "inactive");
    // Both variables start with values other than the expected ones, so the checks show that the
    // call filled them in.
    bool suspended = false;
    auto trigger = commsPackage::callCore::LOW_BANDWIDTH;
    EXPECT_TRUE(offer.getVideoSuspendedData(suspended, trigger));
    EXPECT_TRUE(suspended);
    EXPECT_EQ(trigger, commsPackage::callCore::USER_REQUEST);

    // The edited offer still reads as SDP, attributes and all.
    std::string verbose;
    std::string fields = sdp_test::tsharkFields(offer.getSdpStr(), {"sdp.media.media", "sdp.media_attr"}, verbose);
    EXPECT_NE(fields.find("audio;video;application|"), std::string::npos) << fields;
    EXPECT_NE(fields.find("x-cvzn-ctrl:ignoringRemoteVideo=1; trigger=USER_REQUEST; "), std::string::npos)
        << fields;
    EXPECT_NE(fields.find("inactive"), std::string::npos) << fields;
    EXPECT_EQ(verbose.find("Malformed"), std::string::npos) << verbose;
}

TEST(SdpMedia, ChannelControlDefaultsAndOddValues) {
    Sdp offer(kOffer);
    commsPackage::callCore::ChannelControlParams params;
    // An empty parameter set is filled with two defaults, and the caller's own object receives
    // them, so it can be compared with what is read back.
    offer.setChannelControlParams(&kVideo, params);
    EXPECT_EQ(params.size(), 2u);
    EXPECT_EQ(offer.getChannelControlParams(&kVideo), params);

    struct Case {
        std::string line;
        bool result;
        bool suspended;
        commsPackage::callCore::MediaStateChangeTrigger trigger;
    };
    using commsPackage::callCore::MediaStateChangeTrigger;
    // The result is true when ignoringRemoteVideo has a usable value. A missing trigger then reads
    // as REMOTE_USER_REQUEST. When the result is false the trigger keeps its starting
    // LOW_BANDWIDTH, so the outputs must not be used. A doubled equals sign still yields the value
    // 1.
    Case cases[] = {
        {"a=x-cvzn-ctrl:ignoringRemoteVideo=1", true, true, commsPackage::callCore::REMOTE_USER_REQUEST},
        {"a=x-cvzn-ctrl:ignoringRemoteVideo=0; trigger=THERMAL_EVENT; ", true, false,
         commsPackage::callCore::THERMAL_EVENT},
        {"a=x-cvzn-ctrl:trigger=SOMETHING", false, false, commsPackage::callCore::LOW_BANDWIDTH},
        {"a=x-cvzn-ctrl:ignoringRemoteVideo=; x", false, false, commsPackage::callCore::LOW_BANDWIDTH},
        {"a=x-cvzn-ctrl:ignoringRemoteVideo==1", true, true, commsPackage::callCore::REMOTE_USER_REQUEST},
    };
    for (const Case &c : cases) {
        Sdp sdp("v=0\r\nm=video 9 RTP/AVP 96\r\n" + c.line + "\r\n");
        bool suspended = false;
        MediaStateChangeTrigger trigger = commsPackage::callCore::LOW_BANDWIDTH;
        EXPECT_EQ(sdp.getVideoSuspendedData(suspended, trigger), c.result) << c.line;
        EXPECT_EQ(suspended, c.suspended) << c.line;
        EXPECT_EQ(trigger, c.trigger) << c.line;
    }
}

}  // namespace
