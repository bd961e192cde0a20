// Media against baresip: Opus tones both ways over plain RTP, SDES and DTLS
// keyed SRTP (over TLS), muting, telephone events, ICE, TURN through coturn,
// and the stream counters.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>

#include "media_fixture.h"
#include "port/testing/eventually.h"

namespace pjsipx_test {
namespace {

// The peer is built before the call because its constructor draws the SIP port that uri() returns,
// and it waits for baresip's ready line before it returns. In the awaited event, 5 is pjsip's
// number for a confirmed invite session and 200 is the SIP status.
TEST_F(MediaTest, TonesCrossBothWaysOverPlainRtp) {
    start();
    makeAccount();
    Baresip::Options options;
    options.toneHz = kPeerTone;
    Baresip peer(options, root->path());
    TestCall &c = call(peer.uri());
    ASSERT_TRUE(events.waitFor("state 5 200")) << events.dump() << peer.log();
    ASSERT_TRUE(flowed(c, 150)) << peer.log();
    hangUpAndCheckTones(c, peer);
}

// The device's settings: SRTP required, over end-to-end secure signalling.
void secureMedia(pj::AccountConfig &cfg) {
    // With secure signalling at 2 pjsua accepts SRTP only on a sips: call, so the tests that use
    // these settings dial peer.uri(true). A plain sip: URI would fail before any media is set up.
    cfg.mediaConfig.srtpUse = PJMEDIA_SRTP_MANDATORY;
    cfg.mediaConfig.srtpSecureSignaling = 2;
}

TEST_F(MediaTest, TonesCrossOverSdesKeyedSrtpOnTls) {
    TestPki pki(root->path());
    ASSERT_TRUE(pki.ok());
    TestPki::Leaf device = pki.leaf("device", "127.0.0.1");
    TestPki::Leaf peerCert = pki.leaf("peer", "127.0.0.1");
    start(&pki, &device);
    makeAccount(secureMedia);
    Baresip::Options options;
    options.toneHz = kPeerTone;
    // The peer insists on SRTP too, so a call that reaches the confirmed state cannot have fallen
    // back to plain RTP.
    options.mediaenc = "srtp-mand";
    options.certificate = peerCert.combined;
    options.caFile = pki.caFile();
    Baresip peer(options, root->path());
    TestCall &c = call(peer.uri(true));
    ASSERT_TRUE(events.waitFor("state 5 200")) << events.dump() << peer.log();
    ASSERT_TRUE(flowed(c, 150)) << peer.log();
    // Flowing packets do not tell how the keys were exchanged, so the keying method is checked on
    // its own.
    EXPECT_TRUE(srtpKeyedBy(c, PJMEDIA_SRTP_KEYING_SDES));
    hangUpAndCheckTones(c, peer);
}

TEST_F(MediaTest, TonesCrossOverDtlsKeyedSrtpWhenPreferred) {
    TestPki pki(root->path());
    ASSERT_TRUE(pki.ok());
    TestPki::Leaf device = pki.leaf("device", "127.0.0.1");
    TestPki::Leaf peerCert = pki.leaf("peer", "127.0.0.1");
    start(&pki, &device);
    makeAccount(secureMedia);
    // The preference is set on the account's id, so it comes after makeAccount, and before call(),
    // whose offer has to carry it.
    ASSERT_EQ(pjsua_prefer_srtp_keying(account->getId(), PJ_TRUE), PJ_SUCCESS);
    Baresip::Options options;
    options.toneHz = kPeerTone;
    options.mediaenc = "dtls_srtp";
    options.certificate = peerCert.combined;
    options.caFile = pki.caFile();
    Baresip peer(options, root->path());
    TestCall &c = call(peer.uri(true));
    ASSERT_TRUE(events.waitFor("state 5 200")) << events.dump() << peer.log();
    ASSERT_TRUE(flowed(c, 150)) << peer.log() << log.dump();
    EXPECT_TRUE(srtpKeyedBy(c, PJMEDIA_SRTP_KEYING_DTLS_SRTP));
    hangUpAndCheckTones(c, peer);
}

TEST_F(MediaTest, TransmitLevelZeroSilencesWhatThePeerHears) {
    start();
    makeAccount();
    Baresip::Options options;
    options.toneHz = kPeerTone;
    Baresip peer(options, root->path());
    // The call is put together by hand so that onMedia is in place before makeCall can bring any
    // media state. The level then drops in the same callback that connects the audio.
    calls.push_back(std::make_unique<TestCall>(*account, events));
    TestCall &c = *calls.back();
    c.onMedia = [](TestCall &self) {
        connectAudio(self);
        // As a muted call does: the audio to the remote party at level 0.
        pj::AudioMedia::typecastFromMedia(self.getMedia(0))->adjustTxLevel(0.0f);
    };
    c.makeCall(peer.uri(), pj::CallOpParam(true));
    ASSERT_TRUE(events.waitFor("state 5 200")) << events.dump() << peer.log();
    ASSERT_TRUE(flowed(c, 150)) << "packets still go, carrying silence";
    EXPECT_EQ(pj::AudioMedia::typecastFromMedia(c.getMedia(0))->getTxLevel(), 0.0f);
    hangUpAndCheckTones(c, peer, false);
}

TEST_F(MediaTest, DialedDigitsReachThePeerAsTelephoneEvents) {
    start();
    makeAccount();
    Baresip::Options options;
    Baresip peer(options, root->path());
    TestCall &c = call(peer.uri());
    // Digits travel inside the RTP stream, so the test waits for the media event and not just for
    // the answer, then for a few packets to pass.
    ASSERT_TRUE(events.waitFor("media")) << events.dump() << peer.log();
    ASSERT_TRUE(flowed(c, 10));
    EXPECT_TRUE(c.supportsDtmfOverMedia(0));
    c.dialDtmf("19#");
    // The text end=1 marks a finished event, so a digit that starts but never ends does not count.
    // Each wait searches the whole log from its beginning, so the order of the digits is not
    // checked.
    for (const char *digit : {"'1'", "'9'", "'#'"}) {
        EXPECT_TRUE(peer.waitLog(std::string("received event: ") + digit + " (end=1)")) << digit << peer.log();
    }
}

TEST_F(MediaTest, IceCompletesWithThePeer) {
    start();
    makeAccount([](pj::AccountConfig &cfg) { cfg.natConfig.iceEnabled = true; });
    Baresip::Options options;
    options.toneHz = kPeerTone;
    options.medianat = "ice";
    Baresip peer(options, root->path());
    TestCall &c = call(peer.uri());
    ASSERT_TRUE(events.waitFor("ice 1")) << events.dump() << peer.log();
    ASSERT_TRUE(flowed(c, 100)) << peer.log();
    pjmedia_transport_info info;
    ASSERT_EQ(pjsua_call_get_med_transport_info(c.getId(), 0, &info), PJ_SUCCESS);
    bool running = false;
    // The call's media transport reports one entry for each layer that has something to tell, and
    // the buffer may be read as ICE data only after its type matches. If no ICE entry exists,
    // running stays false and the check after the loop fails.
    for (unsigned i = 0; i < info.specific_info_cnt; ++i) {
        if (info.spc_info[i].type != PJMEDIA_TRANSPORT_TYPE_ICE) continue;
        auto *ice = reinterpret_cast<pjmedia_ice_transport_info *>(info.spc_info[i].buffer);
        running = ice->sess_state == PJ_ICE_STRANS_STATE_RUNNING;
        // Component 0 carries RTP. No STUN or TURN server is configured here and both ends sit on
        // loopback, so host candidates are expected on both sides.
        EXPECT_STREQ(pj_ice_get_cand_type_name(ice->comp[0].lcand_type), "host");
        EXPECT_STREQ(pj_ice_get_cand_type_name(ice->comp[0].rcand_type), "host");
    }
    EXPECT_TRUE(running);
    hangUpAndCheckTones(c, peer);
}

TEST_F(MediaTest, TurnRelaysTheMediaWithTheGivenCredentials) {
    // The server comes first because its drawn port goes into the account's TURN settings below.
    Coturn turn(root->path(), "device", "turn-secret");
    start();
    makeAccount([](pj::AccountConfig &cfg) {
        cfg.natConfig.iceEnabled = true;
        cfg.natConfig.iceMaxHostCands = 0;  // only the relay is offered
    });
    // The credentials go in after the account exists and before the call gathers its candidates.
    // The address has the turn: prefix here, while TurnRefusesOtherCredentials passes it bare.
    ASSERT_EQ(pjsua_add_turn_creds_into_turn_config(account->getId(), 1, "turn:127.0.0.1:" + std::to_string(turn.port()),
                                                    "device", "turn-secret"),
              PJ_SUCCESS);
    // A peer without ICE sends to the default address: the relay.
    Baresip::Options options;
    options.toneHz = kPeerTone;
    Baresip peer(options, root->path());
    TestCall &c = call(peer.uri());
    ASSERT_TRUE(events.waitFor("state 5 200")) << events.dump() << peer.log() << turn.log();
    ASSERT_TRUE(flowed(c, 100)) << peer.log() << turn.log();
    // coturn allocated for our user, and the peer's media came from its relay.
    EXPECT_TRUE(turn.waitLog("user <device>: incoming packet ALLOCATE processed, success")) << turn.log();
    // This has to stop the test when it fails, because the offset computed next is meaningless if
    // the text is not in the log.
    ASSERT_TRUE(peer.waitLog("receiving from 127.0.0.1:")) << turn.log();
    std::string peerLog = peer.log();
    size_t at = peerLog.find("receiving from 127.0.0.1:") + strlen("receiving from 127.0.0.1:");
    std::string relay;
    // The loop does not break, so the last relay line in the device's log wins. What is kept
    // starts at the port, and atoi stops at the first character that is not a digit: "49170
    // created" reads as 49170.
    for (const std::string &line : log.all()) {
        size_t mark = line.find("TURN relay 127.0.0.1:");
        if (mark != std::string::npos) relay = line.substr(mark + strlen("TURN relay 127.0.0.1:"));
    }
    ASSERT_FALSE(relay.empty()) << log.dump();
    EXPECT_EQ(atoi(peerLog.c_str() + at), atoi(relay.c_str())) << "the peer heard the device from its relay";
    hangUpAndCheckTones(c, peer);
}

TEST_F(MediaTest, TurnRefusesOtherCredentials) {
    Coturn turn(root->path(), "device", "turn-secret");
    start();
    makeAccount([](pj::AccountConfig &cfg) {
        cfg.natConfig.iceEnabled = true;
        cfg.natConfig.iceMaxHostCands = 0;
    });
    ASSERT_EQ(pjsua_add_turn_creds_into_turn_config(account->getId(), 1, "127.0.0.1:" + std::to_string(turn.port()),
                                                    "device", "wrong"),
              PJ_SUCCESS);
    Baresip::Options options;
    Baresip peer(options, root->path());
    TestCall &c = call(peer.uri());
    // The call goes on; no relay was given.
    ASSERT_TRUE(events.waitFor("state 5 200")) << events.dump() << peer.log();
    EXPECT_TRUE(log.waitForText("TURN allocation failed: 401")) << log.dump();
    // This follows the wait for the 401 on purpose: once the device has logged the refusal the
    // server has answered, so the missing success line means something.
    EXPECT_FALSE(turn.log().find("ALLOCATE processed, success") != std::string::npos) << turn.log();
    c.hangup(pj::CallOpParam());
}

// A frame of the device's tone takes some 80-120 bytes of Opus at its
// settings, a frame of silence some 8.
constexpr unsigned kTonePacketBytes = 40;

// A call's media clock does not hold its first frame back a frame time:
// the frame goes out as the media state callback, where the application
// connects the call's audio, returns, and it carries the device's tone.
TEST_F(MediaTest, FirstFrameGoesOutAsTheMediaStateCallbackReturns) {
    start();
    makeAccount();
    Baresip::Options options;
    Baresip peer(options, root->path());
    TestCall &c = call(peer.uri());
    ASSERT_TRUE(events.waitFor("media")) << events.dump() << peer.log();
    // The stack runs this after the callback's delivery has ended.
    pj::StreamStat first = c.getStreamStat(0);
    // An assertion and not an expectation, because the next line divides by this count.
    ASSERT_GE(first.rtcp.txStat.pkt, 1u) << "no frame went out with the callback";
    // The average lets one silent frame pass beside a tone frame, (80 + 8) / 2 = 44, but not two,
    // (80 + 8 + 8) / 3 = 32.
    EXPECT_GE(first.rtcp.txStat.bytes / first.rtcp.txStat.pkt, kTonePacketBytes) << "the first frames were silence";
}

TEST_F(MediaTest, StreamCountersGrowAndStopWhenThePeerStops) {
    start();
    makeAccount();
    Baresip::Options options;
    Baresip peer(options, root->path());
    TestCall &c = call(peer.uri());
    ASSERT_TRUE(events.waitFor("state 5 200")) << events.dump() << peer.log();
    // RTP and the peer's RTCP both arrive.
    ASSERT_TRUE(port::testing::eventually(
        [&] {
            pj::StreamStat st = c.getStreamStat(0);
            // RTCP reports come seconds apart, so this wait has a far longer limit than fifty RTP
            // packets would need.
            return st.rtcp.rxStat.pkt > 50 && st.rtcp.rxStat.rtcpPkt > 0;
        },
        std::chrono::milliseconds(20000), std::chrono::milliseconds(50)))
        << peer.log();
    pj::StreamStat before = c.getStreamStat(0);
    EXPECT_GT(before.rtcp.rxStat.bytes, 0u);
    // The four delays of the path, each with a mean.
    for (const pj::MathStat *delay : {&before.rtcp.txStat.encodeDelayUsec, &before.rtcp.txStat.packetizationDelayUsec,
                                      &before.rtcp.rxStat.depacketizationDelayUsec, &before.rtcp.rxStat.decodeDelayUsec}) {
        // The means are whole microseconds and may round to 0, so the sample count is what shows
        // that a delay was measured.
        EXPECT_GT(delay->n, 0);
        EXPECT_GE(delay->mean, 0);
        EXPECT_LE(delay->min, delay->mean);
        EXPECT_LE(delay->mean, delay->max);
    }
    // SIGSTOP freezes baresip without letting it send a BYE, so the call stays up while its media
    // stops.
    peer.signal(SIGSTOP);
    // Once stopped, nothing more arrives: the counters hold still.
    unsigned last = 0;
    int still = 0;
    bool stopped = port::testing::eventually(
        [&] {
            unsigned now = c.getStreamStat(0).rtcp.rxStat.pkt;
            // A changed count starts the run again. With 40 ms between reads, 25 equal ones mean
            // about a second without a packet.
            still = now == last ? still + 1 : 0;
            last = now;
            return still >= 25;  // unchanged over 25 reads in a row
        },
        std::chrono::milliseconds(20000), std::chrono::milliseconds(40));
    EXPECT_TRUE(stopped);
    pj::StreamStat during = c.getStreamStat(0);
    // Not an equality: packets may still have come in between the first snapshot and the stop.
    EXPECT_GE(during.rtcp.rxStat.pkt, before.rtcp.rxStat.pkt);
    EXPECT_GT(during.rtcp.txStat.pkt, before.rtcp.txStat.pkt) << "the device still sends";
    peer.signal(SIGCONT);
    // Growth past the frozen count shows that the same stream picks up again after the pause.
    EXPECT_TRUE(port::testing::eventually([&] { return c.getStreamStat(0).rtcp.rxStat.pkt > during.rtcp.rxStat.pkt; },
                                          std::chrono::milliseconds(20000)));
}

}  // namespace
}  // namespace pjsipx_test
