/*
 * Checks how Sdp edits the codec part of a session description: payload order, H.264 profile and
 * constraint values, and bitrate parameters. The tests build an Sdp from text, call an editing
 * method and compare entries of lines(), so an expected index depends on how many lines stand
 * before it. The last test chains the edits on one document and has tshark read the rendered text
 * back.
 */
#include <gtest/gtest.h>

#include "SdpTshark.h"
#include "callcommon/Sdp.h"

namespace {

using commsPackage::callCore::Sdp;

// Indexes count from zero: the audio media line is 4, the video one 11, and the fmtp lines of 96
// and 98 are 15 and 17. The video line lists 98 before 96 while their rtpmap lines run the other
// way, and the two profile ids differ in letter case; tests below depend on both.
const std::string kOffer =
    "v=0\r\n"
    "o=- 1 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 0 8 111 101\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:111 opus/48000/2\r\n"
    "a=fmtp:111 minptime=10; useinbandfec=1\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 100 98 96\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=rtpmap:100 VP8/90000\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1;profile-level-id=42e01f\r\n"
    "a=rtpmap:98 H264/90000\r\n"
    "a=fmtp:98 profile-level-id=42E01f\r\n";

TEST(SdpCodec, PreferredCodecGoesFirstOnItsMediaLine) {
    Sdp sdp(kOffer);
    // The flag picks the media line to edit, true for audio and false for video.
    sdp.preferCodec("opus", true);
    EXPECT_EQ(sdp.lines()[4], "m=audio 9 UDP/TLS/RTP/SAVPF 111 0 8 101");
    sdp.preferCodec("H264", false);
    EXPECT_EQ(sdp.lines()[11], "m=video 9 UDP/TLS/RTP/SAVPF 96 98 100");  // rtpmap order

    Sdp only("v=0\r\nm=audio 9 RTP/AVP 111\r\na=rtpmap:111 opus/48000/2\r\n");
    only.preferCodec("opus", true);
    EXPECT_EQ(only.lines()[1], "m=audio 9 RTP/AVP 111 ");

    Sdp elsewhere("v=0\r\nm=audio 9 RTP/AVP 0\r\nm=video 9 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n");
    elsewhere.preferCodec("H264", true);  // found in another section, still placed here
    EXPECT_EQ(elsewhere.lines()[1], "m=audio 9 RTP/AVP 96 0");
    Sdp unchanged(kOffer);
    unchanged.preferCodec("G722", true);
    unchanged.preferCodec("opus", false);  // the video line takes the audio codec too
    EXPECT_EQ(unchanged.lines()[11], "m=video 9 UDP/TLS/RTP/SAVPF 111 100 98 96");
}

TEST(SdpCodec, ConstrainedBaselineBecomesBaseline) {
    // The offer has 18 lines, so the added one gets index 18. In 42e01f the middle byte e0 becomes
    // 00; the upper-case 42E01f and the other profile 640c1f stay as they were.
    Sdp sdp(kOffer + "a=fmtp:97 profile-level-id=640c1f\r\n");
    sdp.fixH264CBP();
    EXPECT_EQ(sdp.lines()[15], "a=fmtp:96 packetization-mode=1;profile-level-id=42001f");
    EXPECT_EQ(sdp.lines()[17], "a=fmtp:98 profile-level-id=42E01f");
    EXPECT_EQ(sdp.lines()[18], "a=fmtp:97 profile-level-id=640c1f");
}

TEST(SdpCodec, VideoConstraintsPerH264PayloadType) {
    Sdp sdp("v=0\r\nm=video 9 RTP/AVP 96 97\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n"
            "a=rtpmap:97 H264/90000\r\n");
    // max-mbps counts 16x16 macroblocks per second: 640x480 is 40 * 30 = 1200 blocks, times 30
    // frames gives 36000. Payload type 97 has no fmtp line, so one is inserted after its rtpmap
    // line.
    sdp.appendVideoConstraints(640, 480, 30);
    EXPECT_EQ(sdp.lines()[3], "a=fmtp:96 packetization-mode=1;max-mbps=36000");
    EXPECT_EQ(sdp.lines()[5], "a=fmtp:97 max-mbps=36000");
    Sdp big(kOffer);
    big.appendVideoConstraints(1280, 720, 30);
    EXPECT_EQ(big.lines()[15], "a=fmtp:96 packetization-mode=1;profile-level-id=42e01f;max-mbps=108000");
    Sdp audioOnly("v=0\r\nm=audio 9 RTP/AVP 0\r\n");
    audioOnly.appendVideoConstraints(1, 1, 1);
    EXPECT_EQ(audioOnly.lines().size(), 2u);
}

TEST(SdpCodec, BitrateIsWrittenButNeverRaised) {
    struct Case {
        std::string fmtp;
        bool keepValue;
        int value;
        std::string expected;
    };
    // With keepValue false the number is multiplied by 1000, so 20 means 20000; with true it is
    // used as given. A lower existing value wins: 16000 stays against 20000, and 0x7d00 is read as
    // 32000, below 40000. Text that is not a number counts as 0, while a name without a value
    // takes the new number.
    Case cases[] = {
        {"a=fmtp:111 minptime=10; useinbandfec=1", false, 20,
         "a=fmtp:111 minptime=10; useinbandfec=1; maxaveragebitrate=20000"},
        {"a=fmtp:111 maxaveragebitrate=16000; stereo=1", false, 20, "a=fmtp:111 maxaveragebitrate=16000;stereo=1"},
        {"a=fmtp:111 maxaveragebitrate=0x7d00", true, 40000, "a=fmtp:111 maxaveragebitrate=32000"},
        {"a=fmtp:111 maxaveragebitrate=abc", true, 40000, "a=fmtp:111 maxaveragebitrate=0"},
        {"a=fmtp:111 maxaveragebitrate", true, 24000, "a=fmtp:111 maxaveragebitrate=24000"},
    };
    for (const Case &c : cases) {
        Sdp sdp("v=0\r\nm=audio 9 RTP/AVP 111\r\na=rtpmap:111 opus/48000/2\r\n" + c.fmtp + "\r\n");
        sdp.setBitrate("opus", c.keepValue, "maxaveragebitrate", c.value);
        EXPECT_EQ(sdp.lines()[3], c.expected) << c.fmtp;
    }
    Sdp noFmtp("v=0\r\nm=audio 9 RTP/AVP 111\r\na=rtpmap:111 opus/48000/2\r\na=sendrecv\r\n");
    // The new fmtp line goes right after the rtpmap line, ahead of a=sendrecv.
    noFmtp.setBitrate("opus", false, "maxaveragebitrate", 24);
    EXPECT_EQ(noFmtp.lines()[3], "a=fmtp:111 maxaveragebitrate=24000");
    Sdp noCodec("v=0\r\nm=audio 9 RTP/AVP 0\r\n");
    noCodec.setBitrate("opus", false, "maxaveragebitrate", 24);
    EXPECT_EQ(noCodec.lines().size(), 2u);
}

TEST(SdpCodec, EditedOfferReadsBackInTshark) {
    Sdp sdp(kOffer);
    sdp.preferCodec("opus", true);
    sdp.fixH264CBP();
    sdp.appendVideoConstraints(1280, 720, 30);
    sdp.setBitrate("opus", false, "maxaveragebitrate", 20);
    std::string verbose;
    std::string fields =
        sdp_test::tsharkFields(sdp.getSdpStr(), {"sdp.media.format", "sdp.fmtp.parameter"}, verbose);
    EXPECT_EQ(fields.find("Malformed"), std::string::npos);
    EXPECT_EQ(verbose.find("Malformed"), std::string::npos) << verbose;
    EXPECT_NE(verbose.find("max-mbps=108000"), std::string::npos) << verbose;
    EXPECT_NE(verbose.find("maxaveragebitrate=20000"), std::string::npos) << verbose;
    EXPECT_NE(verbose.find("Media Format: ITU-T G.711 PCMU"), std::string::npos) << verbose;
}

}  // namespace
