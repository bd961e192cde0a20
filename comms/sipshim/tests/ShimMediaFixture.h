// A call shim of the device's account over the stack with WAV devices, its
// connection check on the test's timer, placing calls to media peers.
#ifndef SIPSHIM_TESTS_SHIM_MEDIA_FIXTURE_H
#define SIPSHIM_TESTS_SHIM_MEDIA_FIXTURE_H

#include <signal.h>

#include <memory>
#include <string>

#include "CallShimSupport.h"
#include "ManualTimer.h"
#include "ShimLog.h"
#include "media_fixture.h"
#include "port/testing/eventually.h"
#include "sipshim/PjsipAccountShimInterface.h"

namespace sipshim_test {

class ShimMediaFixture : public pjsipx_test::MediaTest {
protected:
    void SetUp() override {
        MediaTest::SetUp();
        // Installed before the stack starts and before any shim exists, so no connection check can
        // be armed on the real timer.
        commsPackage::Timer::setTimerForTesting(&timer);
        start();
        accountShim.reset(PjsipAccountShimInterface::createInstance());
        pj::AccountConfig cfg = accountConfig();
        accountShim->createAccount(cfg, false);
    }
    void TearDown() override {
        // The call shim goes first, while the test's timer, the account shim and the stack are all
        // still there for whatever its destruction needs.
        shim = SharedPtr<PjsipCallShimInterface>();
        commsPackage::Timer::setTimerForTesting(nullptr);
        accountShim.reset();
        MediaTest::TearDown();
    }
    void place(const std::string &uri) {
        shim = kit.make(accountShim.get(), PJSUA_INVALID_ID, "call-9");
        // Set before registration and dialling, because observers call back through this pointer
        // as soon as events come in.
        observer.shim = shim.get();
        shim->registerObserver(&observer);
        CallMessage m = callMessage(uri);
        // A failed ASSERT returns from place() only; the test itself runs on to its next check.
        ASSERT_TRUE(shim->sendMessage(&m));
    }
    // Needs a live shim whose implementation also derives from pj::Call. The reference is good
    // only while shim holds the object.
    pj::Call &stackCall() { return *dynamic_cast<pj::Call *>(shim.get()); }
    bool received(unsigned packets) {
        return port::testing::eventually(
            [&] {
                // Until the stream exists the statistics call throws, which here just means "not
                // yet". Both directions must reach the count.
                try {
                    pj::StreamStat st = stackCall().getStreamStat(0);
                    return st.rtcp.rxStat.pkt >= packets && st.rtcp.txStat.pkt >= packets;
                } catch (const pj::Error &) {
                    return false;
                }
            },
            std::chrono::milliseconds(20000), std::chrono::milliseconds(20));
    }
    // Stops the peer (SIGSTOP) and waits until nothing more of its stream
    // arrives: the receive count stays put for 25 looks 40 ms apart.
    bool stopPeer(pjsipx_test::Baresip &peer) {
        peer.signal(SIGSTOP);
        unsigned last = 0;
        int still = 0;
        return port::testing::eventually(
            [&] {
                unsigned now = stackCall().getStreamStat(0).rtcp.rxStat.pkt;
                // Counts 80, 83, 83 give still = 0, 0, 1; any new packet starts over. Reaching 25
                // takes about a second of silence (25 x 40 ms).
                still = now == last ? still + 1 : 0;
                last = now;
                return still >= 25;
            },
            std::chrono::milliseconds(20000), std::chrono::milliseconds(40));
    }
    // The peer must be running: a stopped one has to get SIGCONT first, or it can neither answer
    // nor log "terminated". The observer stays registered until the end of the call has been
    // recorded.
    void hangUp(pjsipx_test::Baresip &peer) {
        shim->hangupCall(pj::CallOpParam());
        ASSERT_TRUE(events.waitFor("state 6")) << events.dump();
        ASSERT_TRUE(peer.waitLog("terminated")) << peer.log();
        shim->unregisterObserver();
        peer.stop();
    }

    ShimLog shimLog;
    ManualTimer timer;
    ShimKit kit;
    std::unique_ptr<PjsipAccountShimInterface> accountShim;
    RecordingObserver observer{events};
    SharedPtr<PjsipCallShimInterface> shim;
};

}  // namespace sipshim_test

#endif
