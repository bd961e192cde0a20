// Calls with media against baresip: the endpoint with WAV sound devices
// and the device's Opus settings, calls whose audio goes to and from them,
// and the check of the tones that crossed.
#ifndef PJSIPX_TESTS_MEDIA_FIXTURE_H
#define PJSIPX_TESTS_MEDIA_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "peers.h"
#include "port/testing/eventually.h"
#include "stack_fixture.h"

namespace pjsipx_test {

constexpr double kOurTone = 1000;   // what the device sends
constexpr double kPeerTone = 440;   // what baresip sends
constexpr unsigned kRate = 16000;

class MediaTest : public StackTest {
protected:
    void SetUp() override {
        StackTest::SetUp();
        writeToneWav(root->at("/data/pjsipx/capture.wav"), kRate, kOurTone, 30.0);
    }
    void TearDown() override {
        releaseCalls(calls);
        account.reset();
        StackTest::TearDown();
    }
    // The endpoint with the WAV devices and the device's Opus settings;
    // TLS too when `pki` is given.
    void start(TestPki *pki = nullptr, TestPki::Leaf *leaf = nullptr) {
        startEndpoint();
        if (pki) {
            pj::TransportConfig tc;
            tc.boundAddress = "127.0.0.1";
            tc.tlsConfig.CaListFile = pki->caFile();
            tc.tlsConfig.verifyServer = true;
            tc.tlsConfig.certFile = leaf->cert;
            tc.tlsConfig.privKeyFile = leaf->key;
            ep->transportCreate(PJSIP_TRANSPORT_TLS, tc);
        }
        pj::AudDevManager &devices = ep->audDevManager();
        devices.setCaptureDev(devices.lookupDev("wav", "capture"));
        devices.setPlaybackDev(devices.lookupDev("wav", "playback"));
        pjmedia_codec_opus_config opus;
        ASSERT_EQ(pjmedia_codec_opus_get_config(&opus), PJ_SUCCESS);
        opus.sample_rate = kRate;
        opus.channel_cnt = 1;
        opus.bit_rate = 48000;
        opus.complexity = 3;
        opus.cbr = PJ_FALSE;
        pj_str_t id = pj_str(const_cast<char *>("opus"));
        pjmedia_codec_param param;
        ASSERT_EQ(pjsua_codec_get_param(&id, &param), PJ_SUCCESS);
        param.setting.vad = 0;
        param.setting.plc = 1;
        ASSERT_EQ(pjmedia_codec_opus_set_default_param(&opus, &param), PJ_SUCCESS);
        ep->codecSetPriority("opus", 255);
    }
    void makeAccount(const std::function<void(pj::AccountConfig &)> &adjust = {}) {
        account.reset(new TestAccount(events));
        pj::AccountConfig cfg = accountConfig();
        cfg.mediaConfig.rtcpMuxEnabled = true;
        if (adjust) adjust(cfg);
        account->create(cfg);
    }
    // A call whose audio goes to and from the sound device once it has media.
    TestCall &call(const std::string &uri) {
        calls.push_back(std::make_unique<TestCall>(*account, events));
        TestCall &c = *calls.back();
        c.onMedia = [](TestCall &self) { connectAudio(self); };
        c.makeCall(uri, pj::CallOpParam(true));
        return c;
    }
    // Both directions have carried `packets` packets.
    bool flowed(TestCall &c, unsigned packets) {
        return port::testing::eventually(
            [&] {
                try {
                    pj::StreamStat st = c.getStreamStat(0);
                    return st.rtcp.rxStat.pkt >= packets && st.rtcp.txStat.pkt >= packets;
                } catch (const pj::Error &) {
                    return false;
                }
            },
            std::chrono::milliseconds(20000), std::chrono::milliseconds(20));
    }
    // The call's SRTP is active and keyed that way.
    static bool srtpKeyedBy(TestCall &c, pjmedia_srtp_keying_method keying) {
        pjmedia_transport_info info;
        if (pjsua_call_get_med_transport_info(c.getId(), 0, &info) != PJ_SUCCESS) return false;
        for (unsigned i = 0; i < info.specific_info_cnt; ++i) {
            if (info.spc_info[i].type != PJMEDIA_TRANSPORT_TYPE_SRTP) continue;
            auto *si = reinterpret_cast<pjmedia_srtp_info *>(info.spc_info[i].buffer);
            return si->active && si->keying == keying;
        }
        return false;
    }
    // Hangs up and checks the tones that crossed.
    void hangUpAndCheckTones(TestCall &c, Baresip &peer, bool expectOurTone = true) {
        c.hangup(pj::CallOpParam());
        ASSERT_TRUE(events.waitFor("state 6")) << events.dump();
        ASSERT_TRUE(peer.waitLog("terminated")) << peer.log();
        peer.stop();
        unsigned rate = 0;
        std::vector<int16_t> heard = readWav(root->at("/data/pjsipx/playback.wav"), &rate);
        ASSERT_GT(heard.size(), size_t(rate)) << "less than a second reached the playback device";
        EXPECT_GT(toneShare(heard, rate, kPeerTone), 0.5) << "the peer's tone is what the device played";
        EXPECT_LT(toneShare(heard, rate, kOurTone), 0.05);
        unsigned peerRate = 0;
        std::vector<int16_t> peerHeard = readWav(peer.decodedFile(), &peerRate);
        ASSERT_GT(peerHeard.size(), size_t(peerRate)) << peer.decodedFile();
        if (expectOurTone) {
            EXPECT_GT(toneShare(peerHeard, peerRate, kOurTone), 0.5) << "the device's tone is what the peer decoded";
        } else {
            EXPECT_LT(rms(peerHeard), 50.0) << "the peer heard silence";
        }
    }

    std::unique_ptr<TestAccount> account;
    std::vector<std::unique_ptr<TestCall>> calls;
};

}  // namespace pjsipx_test

#endif
