// Registration against sipp as the registrar, over UDP and TCP.
#include <gtest/gtest.h>

#include "peers.h"
#include "stack_fixture.h"

namespace pjsipx_test {
namespace {

class RegistrationTest : public StackTest {
protected:
    std::unique_ptr<Sipp> registrar(const std::string &scenario,
                                    std::vector<std::pair<std::string, std::string>> fill = {},
                                    const std::string &transport = "u1") {
        Sipp::Options options;
        options.scenario = scenario;
        options.fill = std::move(fill);
        options.transport = transport;
        return std::make_unique<Sipp>(options, root->path());
    }
    static std::string registrarUri(const Sipp &sipp, bool tcp = false) {
        return "sip:127.0.0.1:" + std::to_string(sipp.port()) + (tcp ? ";transport=tcp" : "");
    }
};

TEST_F(RegistrationTest, ExtraHeadersAreSentAndReplacedByUpdateRegHeaders) {
    auto sipp = registrar("reg_twice.xml", {{"expires", "300"}});
    startEndpoint();
    TestAccount account(events);
    pj::AccountConfig cfg = accountConfig(registrarUri(*sipp));
    cfg.regConfig.headers.push_back({"X-authtoken", "first-token"});
    cfg.regConfig.headers.push_back({"X-Device", "speaker"});
    account.create(cfg);
    ASSERT_TRUE(events.waitFor("reg 200")) << events.dump() << sipp->errors();

    account.updateRegHeaders({{"X-authtoken", "second-token"}});
    account.setRegistration(true);
    ASSERT_TRUE(events.waitFor("reg 200", 2)) << events.dump();
    EXPECT_EQ(sipp->wait(), 0) << sipp->errors();

    std::vector<std::string> registers = sipp->received("REGISTER");
    ASSERT_EQ(registers.size(), 2u) << sipp->trace();
    EXPECT_EQ(headerOf(registers[0], "X-authtoken"), "first-token");
    EXPECT_EQ(headerOf(registers[0], "X-Device"), "speaker");
    EXPECT_EQ(headerOf(registers[1], "X-authtoken"), "second-token");
    EXPECT_EQ(headerOf(registers[1], "X-Device"), "") << "replaced, not added to";
    // One registration: the same Call-ID, a higher CSeq, our address as Contact.
    EXPECT_EQ(headerOf(registers[0], "Call-ID"), headerOf(registers[1], "Call-ID"));
    EXPECT_NE(headerOf(registers[0], "CSeq"), headerOf(registers[1], "CSeq"));
    EXPECT_NE(headerOf(registers[0], "Contact").find("sip:device@" + localUdp()), std::string::npos)
        << registers[0];
    EXPECT_EQ(events.count("regstarted 1"), 2u);
}

TEST_F(RegistrationTest, RefreshesBeforeExpiryWithTheCurrentHeaders) {
    auto sipp = registrar("reg_twice.xml", {{"expires", "3"}}, "t1");
    startEndpoint();
    TestAccount account(events);
    pj::AccountConfig cfg = accountConfig(registrarUri(*sipp, true));
    cfg.regConfig.timeoutSec = 3;
    cfg.regConfig.delayBeforeRefreshSec = 1;
    account.create(cfg);
    ASSERT_TRUE(events.waitFor("reg 200 3")) << events.dump() << sipp->errors();
    account.updateRegHeaders({{"X-After", "refresh"}});
    // The refresh comes by itself, carrying the replaced headers.
    ASSERT_TRUE(events.waitFor("reg 200 3", 2)) << events.dump();
    EXPECT_EQ(sipp->wait(), 0) << sipp->errors();
    std::vector<std::string> registers = sipp->received("REGISTER");
    ASSERT_EQ(registers.size(), 2u);
    EXPECT_EQ(headerOf(registers[1], "X-After"), "refresh");
    EXPECT_EQ(headerOf(registers[1], "Expires"), "3");
    EXPECT_EQ(events.count("regstarted"), 1u) << "a refresh is not a new registration";
}

TEST_F(RegistrationTest, RetriesAfterServiceUnavailable) {
    auto sipp = registrar("reg_fail_then_ok.xml", {{"code", "503"}, {"reason", "Service Unavailable"}});
    startEndpoint();
    TestAccount account(events);
    pj::AccountConfig cfg = accountConfig(registrarUri(*sipp));
    cfg.regConfig.retryIntervalSec = 1;
    account.create(cfg);
    ASSERT_TRUE(events.waitFor("reg 503")) << events.dump() << sipp->errors();
    ASSERT_TRUE(events.waitFor("reg 200")) << events.dump();
    EXPECT_EQ(sipp->wait(), 0) << sipp->errors();
    std::vector<std::string> all = events.all();
    EXPECT_EQ(all.front().substr(0, 11), "regstarted ");
}

TEST_F(RegistrationTest, RefusalsReachOnRegStateWithTheirCodes) {
    for (const char *code : {"401", "403"}) {
        SCOPED_TRACE(code);
        auto sipp = registrar("reg_refuse.xml", {{"code", code}, {"reason", "Refused"}});
        startEndpoint();
        {
            TestAccount account(events);
            account.create(accountConfig(registrarUri(*sipp)));
            ASSERT_TRUE(events.waitFor(std::string("reg ") + code + " 0 Refused")) << events.dump();
            EXPECT_EQ(sipp->wait(), 0) << sipp->errors();
            pj::AccountInfo info = account.getInfo();
            EXPECT_FALSE(info.regIsActive);
            EXPECT_EQ(info.regStatus, atoi(code));
        }
        stopEndpoint();
    }
}

TEST_F(RegistrationTest, AnswersAChallengeWithTheCredentials) {
    auto sipp = registrar("reg_auth.xml", {{"user", "alice"}, {"password", "s3cret"}});
    startEndpoint();
    TestAccount account(events);
    pj::AccountConfig cfg = accountConfig(registrarUri(*sipp));
    cfg.sipConfig.authCreds.push_back(pj::AuthCredInfo("digest", "*", "alice", 0, "s3cret"));
    account.create(cfg);
    ASSERT_TRUE(events.waitFor("reg 200")) << events.dump() << sipp->errors();
    EXPECT_EQ(events.count("reg 401"), 0u) << "the challenge is answered, not reported";
    EXPECT_EQ(sipp->wait(), 0) << sipp->errors();
}

TEST_F(RegistrationTest, UnregistrationIsReportedAs200WithExpiryZero) {
    auto sipp = registrar("reg_twice.xml", {{"expires", "300"}});
    startEndpoint();
    TestAccount account(events);
    account.create(accountConfig(registrarUri(*sipp)));
    ASSERT_TRUE(events.waitFor("reg 200 300")) << events.dump() << sipp->errors();
    EXPECT_TRUE(account.getInfo().regIsActive);
    account.setRegistration(false);
    ASSERT_TRUE(events.waitFor("reg 200 0")) << events.dump();
    EXPECT_EQ(sipp->wait(), 0) << sipp->errors();
    std::vector<std::string> registers = sipp->received("REGISTER");
    ASSERT_EQ(registers.size(), 2u);
    EXPECT_EQ(headerOf(registers[1], "Expires"), "0");
    EXPECT_FALSE(account.getInfo().regIsActive);
    EXPECT_TRUE(events.waitFor("regstarted 0"));
}

TEST_F(RegistrationTest, HeadersThatWouldWriteOtherHeadersAreRefused) {
    startEndpoint();
    TestAccount account(events);
    pj::AccountConfig cfg = accountConfig();
    account.create(cfg);
    try {
        account.updateRegHeaders({{"X-Token", "a\r\nContact: <sip:evil@example.com>"}});
        FAIL() << "a value with a line break was taken";
    } catch (const pj::Error &error) {
        EXPECT_EQ(error.status, PJ_EINVAL);
    }
    EXPECT_THROW(account.updateRegHeaders({{"X Token", "a"}}), pj::Error);
    EXPECT_THROW(account.setRegistration(true), pj::Error) << "no registrar";
}

}  // namespace
}  // namespace pjsipx_test
