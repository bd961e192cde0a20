// The call shim's media against baresip: it connects the call's audio both
// ways itself, mutes what the far end hears, sends digits in the media, and
// stops the media at hang-up.
#include <gtest/gtest.h>

#include <memory>

#include "CallShimSupport.h"
#include "ShimLog.h"
#include "media_fixture.h"
#include "port/testing/eventually.h"
#include "sipshim/PjsipAccountShimInterface.h"
#include "spantrace/SpanTrace.h"

namespace sipshim_test {
namespace {

using pjsipx_test::Baresip;

class ShimMediaTest : public pjsipx_test::MediaTest {
protected:
    void SetUp() override {
        MediaTest::SetUp();
        start();
        accountShim.reset(PjsipAccountShimInterface::createInstance());
        pj::AccountConfig cfg = accountConfig();
        accountShim->createAccount(cfg, false);
    }
    void TearDown() override {
        shim = SharedPtr<PjsipCallShimInterface>();
        accountShim.reset();
        MediaTest::TearDown();
    }
    void place(const std::string &uri) {
        shim = kit.make(accountShim.get(), PJSUA_INVALID_ID, "call-9");
        observer.shim = shim.get();
        shim->registerObserver(&observer);
        CallMessage m = callMessage(uri);
        ASSERT_TRUE(shim->sendMessage(&m));
    }
    pj::Call &stackCall() { return *dynamic_cast<pj::Call *>(shim.get()); }
    bool received(unsigned packets) {
        return port::testing::eventually(
            [&] {
                try {
                    pj::StreamStat st = stackCall().getStreamStat(0);
                    return st.rtcp.rxStat.pkt >= packets && st.rtcp.txStat.pkt >= packets;
                } catch (const pj::Error &) {
                    return false;
                }
            },
            std::chrono::milliseconds(20000), std::chrono::milliseconds(20));
    }
    void hangUp(Baresip &peer) {
        shim->hangupCall(pj::CallOpParam());
        ASSERT_TRUE(events.waitFor("state 6")) << events.dump();
        ASSERT_TRUE(peer.waitLog("terminated")) << peer.log();
        shim->unregisterObserver();
        peer.stop();
    }

    ShimLog shimLog;
    ShimKit kit;
    std::unique_ptr<PjsipAccountShimInterface> accountShim;
    RecordingObserver observer{events};
    SharedPtr<PjsipCallShimInterface> shim;
};

TEST_F(ShimMediaTest, MediaStateConnectsBothWaysAndDigitsGoInTheMedia) {
    Baresip::Options options;
    options.toneHz = pjsipx_test::kPeerTone;
    Baresip peer(options, root->path());
    place(peer.uri());
    ASSERT_TRUE(events.waitFor("message 1")) << events.dump() << peer.log();
    ASSERT_TRUE(received(150)) << peer.log();
    EXPECT_TRUE(shim->supportsDtmfOverMediaChannel());
    EXPECT_TRUE(shim->sendDtmfOverMediaChannel("7"));
    EXPECT_TRUE(peer.waitLog("received event: '7' (end=1)")) << peer.log();
    hangUp(peer);
    EXPECT_TRUE(shimLog.has("I CCS-PjsipStockCallShim: stopMedia callMediaId: 0")) << shimLog.dump();

    unsigned rate = 0;
    std::vector<int16_t> heard = pjsipx_test::readWav(root->at("/data/pjsipx/playback.wav"), &rate);
    ASSERT_GT(heard.size(), size_t(rate));
    EXPECT_GT(pjsipx_test::toneShare(heard, rate, pjsipx_test::kPeerTone), 0.5) << "the far end's tone was played";
    unsigned peerRate = 0;
    std::vector<int16_t> peerHeard = pjsipx_test::readWav(peer.decodedFile(), &peerRate);
    ASSERT_GT(peerHeard.size(), size_t(peerRate));
    EXPECT_GT(pjsipx_test::toneShare(peerHeard, peerRate, pjsipx_test::kOurTone), 0.5) << "the device's tone went out";
}

TEST_F(ShimMediaTest, RemoteAudioStateMutesWhatTheFarEndHearsAndRestoresIt) {
    Baresip::Options options;
    Baresip peer(options, root->path());
    place(peer.uri());
    ASSERT_TRUE(received(20)) << peer.log();
    pj::AudioMedia *media = pj::AudioMedia::typecastFromMedia(stackCall().getMedia(0));
    ASSERT_NE(media, nullptr);
    shim->setRemoteAudioState(false);
    EXPECT_EQ(media->getTxLevel(), 0.0f);
    shim->setRemoteAudioState(true);
    EXPECT_EQ(media->getTxLevel(), 1.0f);
    // Muted for the rest of the call: the far end's recording ends silent.
    shim->setRemoteAudioState(false);
    unsigned before = stackCall().getStreamStat(0).rtcp.txStat.pkt;
    ASSERT_TRUE(port::testing::eventually([&] { return stackCall().getStreamStat(0).rtcp.txStat.pkt > before + 150; },
                                          std::chrono::milliseconds(20000)));
    hangUp(peer);
    unsigned rate = 0;
    std::vector<int16_t> peerHeard = pjsipx_test::readWav(peer.decodedFile(), &rate);
    ASSERT_GT(peerHeard.size(), size_t(3 * rate));
    std::vector<int16_t> tail(peerHeard.end() - rate, peerHeard.end());
    EXPECT_LT(pjsipx_test::rms(tail), 50.0) << "the last second the far end heard is silence";
}

}  // namespace
}  // namespace sipshim_test
