// Registration against sipp as the registrar, over UDP and TCP.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cutils/properties.h"

#include "peers.h"
#include "stack_fixture.h"

namespace pjsipx_test {
namespace {

// Checks registration by comparing two records of one exchange: the event lines that the account's
// callbacks add to `events`, and the REGISTER messages that sipp traced. Where a registrar takes
// part, sipp starts first, since its port goes into the account's registrar URI; then come the
// endpoint and the account. The account is a local declared after startEndpoint(), so it is
// destroyed before the endpoint closes, either in an inner block or ahead of TearDown(). The last
// tests need no sipp registrar or put a TLS relay before it.
class RegistrationTest : public StackTest {
protected:
    // Leaves `remote` empty, which makes sipp a server, and `address` at its default, which
    // registrarUri() relies on. The fill pairs replace "{{name}}" marks in the scenario. The
    // caller owns the process.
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
    // The first answer has to be in before the headers change, or the first REGISTER might not be
    // the one with the first token.
    ASSERT_TRUE(events.waitFor("reg 200")) << events.dump() << sipp->errors();

    account.updateRegHeaders({{"X-authtoken", "second-token"}});
    account.setRegistration(true);
    // The count covers the whole event list, which still holds the first answer, so 2 means one
    // more 200 than before.
    ASSERT_TRUE(events.waitFor("reg 200", 2)) << events.dump();
    // Sipp ends when its scenario is done, so the trace read below already holds both requests.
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
    // The user part comes from the idUri set in accountConfig(), and localUdp() supplies the
    // address and port of the fixture's UDP transport.
    EXPECT_NE(headerOf(registers[0], "Contact").find("sip:device@" + localUdp()), std::string::npos)
        << registers[0];
    // One line comes from create() and one from setRegistration(true); "1" marks a registration,
    // "0" an unregistration.
    EXPECT_EQ(events.count("regstarted 1"), 2u);
}

TEST_F(RegistrationTest, RefreshesBeforeExpiryWithTheCurrentHeaders) {
    auto sipp = registrar("reg_twice.xml", {{"expires", "3"}}, "t1");
    startEndpoint();
    TestAccount account(events);
    pj::AccountConfig cfg = accountConfig(registrarUri(*sipp, true));
    cfg.regConfig.timeoutSec = 3;
    // With a lifetime of 3 seconds and a refresh 1 second ahead of expiry, the second REGISTER is
    // due about 2 seconds after the first answer.
    cfg.regConfig.delayBeforeRefreshSec = 1;
    account.create(cfg);
    ASSERT_TRUE(events.waitFor("reg 200 3")) << events.dump() << sipp->errors();
    // Only replaces the stored headers. This has to happen within those 2 seconds, before the
    // refresh is built.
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
    // A nonzero interval turns on the automatic retry, which accountConfig() switches off with 0.
    cfg.regConfig.retryIntervalSec = 1;
    account.create(cfg);
    ASSERT_TRUE(events.waitFor("reg 503")) << events.dump() << sipp->errors();
    ASSERT_TRUE(events.waitFor("reg 200")) << events.dump();
    EXPECT_EQ(sipp->wait(), 0) << sipp->errors();
    std::vector<std::string> all = events.all();
    // The start is reported before any answer, so it heads the list; 11 is the length of
    // "regstarted " with its space.
    EXPECT_EQ(all.front().substr(0, 11), "regstarted ");
}

TEST_F(RegistrationTest, RefusalsReachOnRegStateWithTheirCodes) {
    // accountConfig() holds no credentials, so the 401 cannot be answered and ends the attempt
    // just as the 403 does. `events` keeps the lines of the first round, but the awaited prefix
    // names the code, so a 401 line cannot satisfy the wait for 403.
    for (const char *code : {"401", "403"}) {
        SCOPED_TRACE(code);
        auto sipp = registrar("reg_refuse.xml", {{"code", code}, {"reason", "Refused"}});
        startEndpoint();
        {
            // The inner block destroys the account while its endpoint still exists; stopEndpoint()
            // comes after it.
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
    // The realm "*" matches whatever realm the challenge names, and data type 0 means a plain text
    // password. User and password must equal those filled into the scenario above.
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
    // Unregistering is a REGISTER with Expires 0 in the same registration, so sipp sees it as the
    // second request.
    account.setRegistration(false);
    // The earlier line "reg 200 300" does not start with "reg 200 0", so this waits for the answer
    // to the unregistration.
    ASSERT_TRUE(events.waitFor("reg 200 0")) << events.dump();
    EXPECT_EQ(sipp->wait(), 0) << sipp->errors();
    std::vector<std::string> registers = sipp->received("REGISTER");
    ASSERT_EQ(registers.size(), 2u);
    EXPECT_EQ(headerOf(registers[1], "Expires"), "0");
    EXPECT_FALSE(account.getInfo().regIsActive);
    EXPECT_TRUE(events.waitFor("regstarted 0"));
}

TEST_F(RegistrationTest, ClosingTheStackRightAfterTheAccountUnregistersOnce) {
    // The registrar is gone when the unregistration comes: it is still
    // pending when the stack closes.
    auto sipp = registrar("reg_once.xml");
    startEndpoint();
    {
        TestAccount account(events);
        account.create(accountConfig(registrarUri(*sipp)));
        // Without an accepted registration there would be nothing to unregister when the block
        // ends.
        ASSERT_TRUE(events.waitFor("reg 200 300")) << events.dump() << sipp->errors();
    }
    stopEndpoint();
    EXPECT_EQ(sipp->wait(), 0) << sipp->errors();
    size_t unregistrations = 0;
    // The comparison adds 0 or 1 for a line. A total of 1 shows that closing the stack did not
    // start a second unregistration beside the pending one.
    for (const std::string &line : log.all()) unregistrations += line.find("sending unregistration") != std::string::npos;
    EXPECT_EQ(unregistrations, 1u) << log.dump();
}

TEST_F(RegistrationTest, HeadersThatWouldWriteOtherHeadersAreRefused) {
    startEndpoint();
    TestAccount account(events);
    pj::AccountConfig cfg = accountConfig();
    account.create(cfg);
    try {
        // Written out as it stands, the value would end the X-Token line and begin a Contact
        // header of its own.
        account.updateRegHeaders({{"X-Token", "a\r\nContact: <sip:evil@example.com>"}});
        FAIL() << "a value with a line break was taken";
    } catch (const pj::Error &error) {
        EXPECT_EQ(error.status, PJ_EINVAL);
    }
    // A header name is a token, which cannot contain a space.
    EXPECT_THROW(account.updateRegHeaders({{"X Token", "a"}}), pj::Error);
    EXPECT_THROW(account.setRegistration(true), pj::Error) << "no registrar";
}

// Over TLS to kamailio on 127.0.0.2, which relays to sipp: the device
// checks the server's certificate against its CA and the dialled address
// before anything is sent.
TEST_F(RegistrationTest, TlsRegistersOnlyWithAServerTheCaVouchesForAtTheDialledAddress) {
    TestPki pki(root->path());
    ASSERT_TRUE(pki.ok());
    struct Case {
        const char *name;
        const char *certifiedIp;
        bool signedByCa;
        bool registers;
    };
    const Case cases[] = {
        {"signed for the address", "127.0.0.2", true, true},
        {"self-signed", "127.0.0.2", false, false},
        {"signed for another address", "127.0.0.3", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto sipp = registrar("reg_once.xml");
        TestPki::Leaf leaf = pki.leaf(std::string("kamailio-") + c.certifiedIp + (c.signedByCa ? "" : "-self"),
                                      c.certifiedIp, c.signedByCa);
        Kamailio kamailio(root->path(), "127.0.0.2", leaf, sipp->port());
        ASSERT_TRUE(kamailio.ready()) << kamailio.log();
        startEndpoint();
        pj::TransportConfig tc;
        tc.boundAddress = "127.0.0.1";
        tc.tlsConfig.CaListFile = pki.caFile();
        tc.tlsConfig.verifyServer = true;
        ep->transportCreate(PJSIP_TRANSPORT_TLS, tc);
        {
            TestAccount account(events);
            account.create(accountConfig("sip:127.0.0.2:" + std::to_string(kamailio.port()) + ";transport=tls"));
            // The space after "reg" keeps "regstarted" lines from matching, so this waits for a
            // result, whichever it is.
            ASSERT_TRUE(events.waitFor("reg ")) << events.dump();
            if (c.registers) {
                EXPECT_TRUE(events.waitFor("reg 200")) << events.dump() << kamailio.log();
                EXPECT_EQ(sipp->wait(), 0) << sipp->errors();
                EXPECT_NE(kamailio.log().find("request REGISTER from 127.0.0.1 over tls"), std::string::npos)
                    << kamailio.log();
            } else {
                // Looks at the refusal from each side: the account saw no 200, the stack logged
                // the refused peer, and neither kamailio nor sipp got a request. There is no
                // sipp->wait() here, as its scenario still waits for a REGISTER.
                EXPECT_EQ(events.count("reg 200"), 0u) << events.dump();
                EXPECT_TRUE(log.waitForText("TLS peer refused")) << log.dump();
                EXPECT_FALSE(account.getInfo().regIsActive);
                EXPECT_EQ(kamailio.log().find("request REGISTER"), std::string::npos) << kamailio.log();
                EXPECT_TRUE(sipp->received("REGISTER").empty());
            }
        }
        stopEndpoint();
        // Otherwise the "reg 200" of the first case would still be counted in the refused cases.
        events.clear();
    }
}

// The device's address for transports created without one: a TLS
// registrar on another loopback address can take the same port. Without
// the setting the transport takes every address of the host.
TEST_F(RegistrationTest, TransportsWithoutAnAddressBindTheConfiguredOne) {
    // Tells whether a TCP port can be bound on 127.0.0.1. The socket is closed at once, so the
    // probe does not keep the port.
    auto bindOther = [](int port) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
        bool ok = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        close(fd);
        return ok;
    };
    for (const char *configured : {"127.0.0.2", ""}) {
        SCOPED_TRACE(std::string("bound address \"") + configured + "\"");
        ASSERT_EQ(property_set("persist.pjsipx.bound_address", configured), 0);
        startEndpoint();
        int port = freePort();
        pj::TransportConfig tc;
        tc.port = unsigned(port);
        int id = ep->transportCreate(PJSIP_TRANSPORT_TCP, tc);
        std::string local = ep->transportGetInfo(id).localAddress;
        if (*configured) {
            EXPECT_EQ(local, "127.0.0.2:" + std::to_string(port));
            EXPECT_TRUE(bindOther(port)) << "the port stays free on 127.0.0.1";
        } else {
            // A socket bound to every address conflicts with a bind of the same port on one of
            // them.
            EXPECT_FALSE(bindOther(port)) << "the transport holds the port on 127.0.0.1 too";
        }
        stopEndpoint();
    }
    property_set("persist.pjsipx.bound_address", "");
    startEndpoint();
    pj::TransportConfig bad;
    // Set after the endpoint has started and still effective, so the property is read when a
    // transport is created.
    ASSERT_EQ(property_set("persist.pjsipx.bound_address", "not-an-address"), 0);
    EXPECT_THROW(ep->transportCreate(PJSIP_TRANSPORT_UDP, bad), pj::Error);
    property_set("persist.pjsipx.bound_address", "");
}

}  // namespace
}  // namespace pjsipx_test
