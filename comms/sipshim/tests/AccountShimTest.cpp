// The account shim on the wire: sipp as registrar, callee and caller.
#include <gtest/gtest.h>

#include <memory>

#include "ShimLog.h"
#include "peers.h"
#include "port/testing/eventually.h"
#include "sipshim/PjsipAccountShimInterface.h"
#include "stack_fixture.h"

namespace sipshim_test {
namespace {

using commsPackage::SharedPtr;
using commsPackage::callCore::PjsipAccountShimInterface;
using commsPackage::callCore::PjsipAccountShimObserverInterface;
using commsPackage::callCore::Sdp;
using pjsipx_test::Sipp;
using pjsipx_test::TestCall;

class RecordingObserver : public PjsipAccountShimObserverInterface {
public:
    explicit RecordingObserver(pjsipx_test::Events &events) : m_events(events) {}
    void onRegState(pj::OnRegStateParam &prm) override {
        m_events.add("reg " + std::to_string(prm.code) + " " + std::to_string(prm.expiration));
    }
    void onIncomingCall(pj::OnIncomingCallParam &prm, SharedPtr<Sdp> offer) override {
        m_events.add(std::string("incoming ") + (offer ? "offer" : "no-offer"));
    }

private:
    pjsipx_test::Events &m_events;
};

class AccountShimTest : public pjsipx_test::StackTest {
protected:
    void SetUp() override {
        StackTest::SetUp();
        startEndpoint();
        shim.reset(PjsipAccountShimInterface::createInstance());
    }
    void TearDown() override {
        pjsipx_test::releaseCalls(calls);
        shim.reset();
        StackTest::TearDown();
    }
    std::unique_ptr<Sipp> sipp(const std::string &scenario, std::vector<std::pair<std::string, std::string>> fill = {},
                               const std::string &remote = "") {
        Sipp::Options options;
        options.scenario = scenario;
        options.fill = std::move(fill);
        options.remote = remote;
        if (!remote.empty()) options.extra = {"-s", "device"};
        return std::make_unique<Sipp>(options, root->path());
    }
    pj::Account &account() { return *dynamic_cast<pj::Account *>(shim.get()); }

    ShimLog shimLog;
    std::unique_ptr<PjsipAccountShimInterface> shim;
    std::vector<std::unique_ptr<TestCall>> calls;
};

TEST_F(AccountShimTest, CreateTurnsRtcpMuxOnInTheCallersConfigAndTheOffer) {
    auto callee = sipp("callee_answer.xml");
    pj::AccountConfig cfg = accountConfig();
    cfg.mediaConfig.rtcpMuxEnabled = false;
    shim->createAccount(cfg, true);
    EXPECT_TRUE(cfg.mediaConfig.rtcpMuxEnabled) << "set in the caller's object";
    EXPECT_FALSE(account().isDefault()) << "never the stack's default account";
    EXPECT_GE(shim->getAccountId(), 0);
    EXPECT_EQ(shim->getAccountId(), account().getId());

    calls.push_back(std::make_unique<TestCall>(account(), events));
    calls.back()->makeCall(callee->uri("bob"), pj::CallOpParam(true));
    ASSERT_TRUE(events.waitFor("state 5 200")) << events.dump() << callee->errors();
    calls.back()->hangup(pj::CallOpParam());
    ASSERT_TRUE(events.waitFor("state 6"));
    std::vector<std::string> invites = callee->received("INVITE");
    ASSERT_EQ(invites.size(), 1u);
    EXPECT_NE(pjsipx_test::bodyOf(invites[0]).find("a=rtcp-mux"), std::string::npos) << invites[0];
}

TEST_F(AccountShimTest, RegistrarAnswersReachTheObserver) {
    RecordingObserver observer(events);
    shim->registerObserver(&observer);
    auto refusing = sipp("reg_refuse.xml", {{"code", "403"}, {"reason", "Forbidden"}});
    pj::AccountConfig cfg = accountConfig("sip:127.0.0.1:" + std::to_string(refusing->port()));
    shim->createAccount(cfg, false);
    ASSERT_TRUE(events.waitFor("reg 403 0")) << events.dump();
    EXPECT_TRUE(shimLog.has("I CCS-PjsipStockAccountShim: onRegState")) << shimLog.dump();

    // Moved to a registrar that accepts, with new headers.
    auto accepting = sipp("reg_twice.xml", {{"expires", "300"}});
    cfg.regConfig.registrarUri = "sip:127.0.0.1:" + std::to_string(accepting->port());
    shim->modifyAccount(cfg, false);
    ASSERT_TRUE(events.waitFor("reg 200 300")) << events.dump() << accepting->errors();
    shim->updateRegistrationHeaders({{"X-authtoken", "t2"}});
    shim->setAccountRegistration(false);
    ASSERT_TRUE(events.waitFor("reg 200 0")) << events.dump();
    EXPECT_EQ(accepting->wait(), 0) << accepting->errors();
    std::vector<std::string> registers = accepting->received("REGISTER");
    ASSERT_EQ(registers.size(), 2u);
    EXPECT_EQ(pjsipx_test::headerOf(registers[1], "X-authtoken"), "t2");
    EXPECT_EQ(pjsipx_test::headerOf(registers[1], "Expires"), "0");

    // Without an observer the callback is only logged.
    shim->unregisterObserver();
    size_t before = events.count("reg ");
    shim->setAccountRegistration(true);
    ASSERT_TRUE(log.waitForText("registration failed")) << log.dump();
    EXPECT_EQ(events.count("reg "), before);
}

TEST_F(AccountShimTest, StackErrorsReachTheCaller) {
    pj::AccountConfig cfg = accountConfig("not a uri");
    EXPECT_THROW(shim->createAccount(cfg, false), pj::Error);
    pj::AccountConfig good = accountConfig();
    shim->createAccount(good, false);
    EXPECT_THROW(shim->setAccountRegistration(true), pj::Error) << "no registrar to register with";
    shim->shutdownAccount();
    EXPECT_FALSE(account().isValid());
}

TEST_F(AccountShimTest, IncomingCallWithoutObserverIsOnlyLogged) {
    pj::AccountConfig cfg = accountConfig();
    shim->createAccount(cfg, false);
    const char *offer =
        "v=0\r\no=caller 1 1 IN IP4 127.0.0.1\r\ns=sipp\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio 40000 RTP/AVP 96\r\na=rtpmap:96 opus/48000/2\r\n";
    // Nobody takes the call: the stack refuses it.
    auto caller = sipp("caller_refused.xml", {{"code", "500"}, {"sdp", offer}}, localUdp());
    EXPECT_EQ(caller->wait(), 0) << caller->errors();
    EXPECT_TRUE(shimLog.has("I CCS-PjsipStockAccountShim: onIncomingCall")) << shimLog.dump();

    // With an observer it hears of the call, with no offer parsed.
    RecordingObserver observer(events);
    shim->registerObserver(&observer);
    auto second = sipp("caller_refused.xml", {{"code", "500"}, {"sdp", offer}}, localUdp());
    EXPECT_TRUE(events.waitFor("incoming no-offer")) << events.dump();
    EXPECT_EQ(second->wait(), 0) << second->errors();
}

}  // namespace
}  // namespace sipshim_test
