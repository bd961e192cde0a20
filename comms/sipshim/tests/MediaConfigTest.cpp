// The signalling shim's media configuration: sound devices by driver and
// name, Opus first with the device's settings in the offer sipp receives,
// and the endpoint settings it writes.
#include <gtest/gtest.h>

#include <memory>

#include "ShimLog.h"
#include "peers.h"
#include "sipshim/PjsipSignalingShimInterface.h"
#include "stack_fixture.h"

namespace sipshim_test {
namespace {

using commsPackage::callCore::PjsipSignalingShimInterface;
using pjsipx_test::Sipp;
using pjsipx_test::TestAccount;
using pjsipx_test::TestCall;
using Devices = PjsipSignalingShimInterface::AudioDevices;

// Pairs a fresh signalling shim with each test's stack. The shim is created after the stack's
// SetUp and released before its TearDown, so it does not outlive the stack it configures.
class MediaConfigTest : public pjsipx_test::StackTest {
protected:
    void SetUp() override {
        StackTest::SetUp();
        shim.reset(PjsipSignalingShimInterface::createInstance());
    }
    void TearDown() override {
        shim.reset();
        StackTest::TearDown();
    }
    pj::AudDevManager &devices() { return ep->audDevManager(); }

    // Constructed with the fixture, before SetUp creates the shim, so that even the line the shim
    // logs in its constructor is caught.
    ShimLog shimLog;
    std::unique_ptr<PjsipSignalingShimInterface> shim;
};

// Each row asks for a pair of devices and then looks at what the device manager has selected.
// Playback and capture are judged separately: a failure on one side must leave that side alone and
// still let the other be set.
TEST_F(MediaConfigTest, DevicesAreChosenByDriverAndName) {
    startEndpoint();
    struct Case {
        const char *name;
        Devices asked;
        int capture, playback;  // the devices afterwards (by lookup), -1: unchanged
        const char *error;      // the error logged, if any
    };
    const int wavCapture = devices().lookupDev("wav", "capture");
    const int wavPlayback = devices().lookupDev("wav", "playback");
    const int null = devices().lookupDev("null", "null");
    // The asked values run playback driver, playback name, capture driver, capture name. A side
    // with an empty driver is skipped without an error even if it has a name, as the third row
    // shows; a named device that cannot be found is logged as an error.
    const Case cases[] = {
        {"both", {"wav", "playback", "wav", "capture"}, wavCapture, wavPlayback, nullptr},
        {"playback only", {"wav", "playback", "", ""}, -1, wavPlayback, nullptr},
        {"a capture name without its driver", {"wav", "playback", "", "capture"}, -1, wavPlayback, nullptr},
        {"unknown capture", {"wav", "playback", "wav", "no-such-device"}, -1, wavPlayback,
         "E CCS-PjsipStockPjsipMedia: configureAudioDev:set Audio capture device failed "},
        {"unknown playback", {"alsa", "default", "wav", "capture"}, wavCapture, -1,
         "E CCS-PjsipStockPjsipMedia: configureAudioDev:set Audio playback device failed "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides start from the null device, so "unchanged" has a known value and nothing is
        // left over from the row before. For "playback only" the capture side must still be null
        // afterwards.
        devices().setCaptureDev(null);
        devices().setPlaybackDev(null);
        // The rows are const, so the shim gets a copy and the table stays as written.
        Devices asked = c.asked;
        shim->configureMedia(*ep, asked);
        EXPECT_EQ(devices().getCaptureDev(), c.capture < 0 ? null : c.capture);
        EXPECT_EQ(devices().getPlaybackDev(), c.playback < 0 ? null : c.playback);
        // The log is not cleared between rows, but the two error texts differ, so neither failing
        // row can pass on the other's line.
        if (c.error) {
            EXPECT_TRUE(shimLog.hasPrefix(c.error)) << shimLog.dump();
        }
    }
    EXPECT_TRUE(shimLog.has("I CCS-PjsipStockSignalingShim: configureMedia")) << shimLog.dump();
    EXPECT_TRUE(shimLog.has("I CCS-PjsipStockPjsipMedia: configureAudio"));
}

// Checks the Opus settings twice: as read back from the codec after configureMedia, and as they
// appear in the SDP of a real INVITE.
TEST_F(MediaConfigTest, OfferPutsOpusFirstWithTheDeviceSettings) {
    startEndpoint();
    Devices none;
    shim->configureMedia(*ep, none);
    pjmedia_codec_opus_config opus;
    ASSERT_EQ(pjmedia_codec_opus_get_config(&opus), PJ_SUCCESS);
    EXPECT_EQ(opus.sample_rate, 16000u);
    EXPECT_EQ(opus.channel_cnt, 1u);
    EXPECT_EQ(opus.bit_rate, 48000u);
    EXPECT_EQ(opus.complexity, 3u);
    EXPECT_FALSE(opus.cbr);

    Sipp::Options options;
    options.scenario = "callee_answer.xml";
    // The callee has to be running before the call is made, since its address is the call's target
    // and its record of the INVITE is what gets examined.
    Sipp callee(options, root->path());
    TestAccount account(events);
    account.create(accountConfig());
    {
        // The inner scope destroys the call before the account it was made on, and only after its
        // end has been seen.
        TestCall call(account, events);
        call.makeCall(callee.uri("bob"), pj::CallOpParam(true));
        ASSERT_TRUE(events.waitFor("state 5 200")) << events.dump() << callee.errors();
        call.hangup(pj::CallOpParam());
        ASSERT_TRUE(events.waitFor("state 6"));
    }
    std::vector<std::string> invites = callee.received("INVITE");
    // With exactly one INVITE, the offer examined below is the one that set up the call.
    ASSERT_EQ(invites.size(), 1u);
    std::string sdp = pjsipx_test::bodyOf(invites[0]);
    size_t m = sdp.find("m=audio ");
    ASSERT_NE(m, std::string::npos) << sdp;
    // "m=audio <port> RTP/AVP <first payload type> ..."
    std::string line = sdp.substr(m, sdp.find('\r', m) - m);
    // The 8 is the length of "RTP/AVP ". From "m=audio 4000 RTP/AVP 96 0 8" this leaves "96 0 8",
    // and the next line cuts it at the first space to "96". With a single payload type there is no
    // space and the whole rest is kept.
    std::string first = line.substr(line.find("RTP/AVP ") + 8);
    first = first.substr(0, first.find(' '));
    // Opus is announced as 48000/2 whatever rate and channel count are configured; the 16000 Hz
    // limit shows up in the fmtp parameters instead.
    EXPECT_NE(sdp.find("a=rtpmap:" + first + " opus/48000/2"), std::string::npos) << sdp;
    size_t fmtp = sdp.find("a=fmtp:" + first + " ");
    ASSERT_NE(fmtp, std::string::npos) << sdp;
    std::string params = sdp.substr(fmtp, sdp.find('\r', fmtp) - fmtp);
    EXPECT_NE(params.find("maxplaybackrate=16000"), std::string::npos) << params;
    EXPECT_NE(params.find("maxaveragebitrate=48000"), std::string::npos) << params;
}

TEST_F(MediaConfigTest, EndpointSettingsChangeOnlyTheirThreeFields) {
    pj::EpConfig config;
    config.medConfig.clockRate = 48000;
    config.medConfig.sndAutoCloseTime = 7;
    config.medConfig.jbInit = 40;
    config.uaConfig.threadCnt = 1;
    config.uaConfig.userAgent = "device";
    config.logConfig.level = 2;
    // The snapshot is taken before the shim sees the settings, so it holds both the values set
    // above and the library's defaults for fields such as jbMinPre that the test leaves alone.
    pj::EpConfig expected = config;
    shim->setEndpointMediaConfig(config);
    EXPECT_TRUE(config.medConfig.noVad);
    EXPECT_EQ(config.medConfig.ecTailLen, 0u);
    EXPECT_EQ(config.medConfig.jbMax, 300);
    // Everything else as it was.
    config.medConfig.noVad = expected.medConfig.noVad;
    config.medConfig.ecTailLen = expected.medConfig.ecTailLen;
    config.medConfig.jbMax = expected.medConfig.jbMax;
    EXPECT_EQ(config.medConfig.clockRate, expected.medConfig.clockRate);
    EXPECT_EQ(config.medConfig.sndAutoCloseTime, expected.medConfig.sndAutoCloseTime);
    EXPECT_EQ(config.medConfig.jbInit, expected.medConfig.jbInit);
    EXPECT_EQ(config.medConfig.jbMinPre, expected.medConfig.jbMinPre);
    EXPECT_EQ(config.medConfig.jbMaxPre, expected.medConfig.jbMaxPre);
    EXPECT_EQ(config.medConfig.audioFramePtime, expected.medConfig.audioFramePtime);
    EXPECT_EQ(config.uaConfig.threadCnt, expected.uaConfig.threadCnt);
    EXPECT_EQ(config.uaConfig.userAgent, expected.uaConfig.userAgent);
    EXPECT_EQ(config.logConfig.level, expected.logConfig.level);
    EXPECT_TRUE(shimLog.has("I CCS-PjsipStockSignalingShim: Constructor"));
}

}  // namespace
}  // namespace sipshim_test
