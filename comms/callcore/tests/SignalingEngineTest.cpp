// The signalling engine on a real SIP stack: endpoint, user agent, name
// servers and the TLS transport from 127.0.0.1:5061, the account
// configuration it builds, and registration over TLS through kamailio to
// a sipp registrar.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <set>

#include "AudioServiceStandIn.h"
#include "PjsipAccount.h"
#include "PjsipLogWriter.h"
#include "PjsipSignaling.h"
#include "SipFakes.h"
#include "callcore/CallingConstants.h"
#include "cutils/properties.h"
#include "RegistrarPeers.h"
#include "peers.h"
#include "port/testbus.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "talkutil/Logger.h"

// The audio service's commands go over a private bus.
static ::testing::Environment *const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

namespace callcore_test {
namespace {

using port::testing::eventually;
using Lines = std::vector<std::string>;
using Registrar = DeviceCallingServiceInterface::RegistrarConfiguration;
using Params = DeviceCallingServiceInterface::SignalingParams;

// Turns each engine callback into one text line, so that a test can compare kind, order and
// arguments together. Waiting tests poll the journal's line count.
class RecordingSignalingListener : public SignalingListenerInterface {
public:
    void onRegistered() override { journal.add("registered"); }
    // The last digit tells whether new credentials are asked for: a 403 ends in 1, a 401 in 0.
    void onRegistrationFailure(int code, const std::string &reason, bool newCredentials) override {
        journal.add("failure " + std::to_string(code) + " " + reason + " " + (newCredentials ? "1" : "0"));
    }
    void onNewChannel(const std::string &callId, SharedPtr<SignalingChannelInterface> channel,
                      SignalingMessage &message, SharedPtr<spanTrace::SpanTrace>) override {
        newChannel = channel;
        // The id has to be checked before the cast, because static_cast does not verify that the
        // message really is a CallMessage.
        if (message.messageId == CALL) {
            callInfo = static_cast<CallMessage &>(message).callInfo;
        }
        // Added last, so a test that sees this line can rely on the channel and the call
        // information having been stored.
        journal.add("channel " + callId + " " + std::to_string(message.messageId));
    }
    Journal journal;
    // The last incoming call's (set and read on the executor).
    SharedPtr<SignalingChannelInterface> newChannel;
    SharedPtr<CallInfo> callInfo;
};

// The account operations as the engine makes them; the configurations
// are kept, nothing reaches the stack.
class RecordingAccount : public PjsipAccount {
public:
    RecordingAccount(PjsipAccountObserverInterface &observer, Executor &executor, Journal &journal)
        : PjsipAccount(observer, executor), m_journal(journal) {}
    void createAccount(pj::AccountConfig &config, bool useIpv6) override {
        // Creating and modifying append to the same list, so the configurations stand in the order
        // of the operations: index 0 from the first connect, index 1 from the second.
        configs.push_back(config);
        m_journal.add(std::string("create ") + (useIpv6 ? "1" : "0"));
    }
    void modifyAccount(pj::AccountConfig &config, bool) override {
        configs.push_back(config);
        m_journal.add("modify");
    }
    void shutdownAccount() override { m_journal.add("shutdown"); }
    void updateRegistrationHeaders(const std::vector<pj::SipHeader> &headers) override {
        // Throwing before the journal is touched means a refused update leaves no "headers" line.
        if (refuseHeaders) {
            throw pj::Error(PJ_EINVALIDOP, "Account::updateRegHeaders()", "refused by the test");
        }
        std::string line = "headers";
        // The headers are written in the order received, which lets the tests check their sequence
        // as well as their values.
        for (const pj::SipHeader &header : headers) {
            line += " " + header.hName + "=" + header.hValue;
        }
        m_journal.add(line);
    }
    void setAccountRegistration(bool renew) override { m_journal.add(std::string("register ") + (renew ? "1" : "0")); }
    std::vector<pj::AccountConfig> configs;
    bool refuseHeaders = false;

private:
    Journal &m_journal;
};

// Runs work on the service executor, as the service does, and waits for it.
class OnExecutor {
public:
    explicit OnExecutor(Executor &executor) : m_executor(executor) {}
    // The task refers to locals of this call by reference, which holds because the call does not
    // return before the task is done. Call it from the test's thread; an executor thread would
    // block on its own later task. The work must not throw, or set_value is skipped and the wait
    // does not end.
    void operator()(std::function<void()> work) {
        std::promise<void> done;
        std::function<void()> task = [&] {
            work();
            done.set_value();
        };
        m_executor.submit("test", this, &OnExecutor::run, task);
        done.get_future().wait();
    }

private:
    void run(const std::function<void()> &task) { task(); }
    Executor &m_executor;
};

// Each header is followed by a blank, the last one too, which is why the expected texts end in a
// blank.
std::string headersOf(const pj::AccountConfig &config) {
    std::string line;
    for (const pj::SipHeader &header : config.regConfig.headers) {
        line += header.hName + "=" + header.hValue + " ";
    }
    return line;
}

// Runs a real endpoint with its work on an executor, as the service would, and reads results
// through journals and the captured log. The engine is driven through onExecutor so its state is
// touched on the executor.
class SignalingEngineTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        Logger::setLogger(LoggerProvider::getLogger());
        // The address the transport binds to is taken from this property, so it must be set before
        // a test calls init.
        ASSERT_EQ(property_set("persist.pjsipx.bound_address", "127.0.0.1"), 0);
        // The device part of the user agent comes from this file: the value under "11" ends up
        // behind DeviceType and the one under "1" behind SoftwareVersion.
        std::ofstream(root_ + "/devinfo.json")
            << R"({"11": "A3VRME03NAXFUB", "1": "6.4.2"})";
        engine = SharedPtr<PjsipSignaling>(new PjsipSignaling(listener, executor));
    }
    void TearDown() override {
        if (engine) {
            // Several tests have already called exit themselves, so this can be a repeated call.
            // It runs on the executor and finishes before the reference is dropped.
            onExecutor([&] { engine->exit(); });
            engine = SharedPtr<PjsipSignaling>();
        }
        // What the engine queued can still report to the listener and write to the log, so the
        // queue is emptied before the logger is taken away.
        executor.flushTasks();
        Logger::setLogger(nullptr);
        PortRootTest::TearDown();
    }
    bool init(const Params &params) {
        bool ok = false;
        onExecutor([&] { ok = engine->init(params); });
        return ok;
    }
    static Params ipv4Params() {
        Params params;
        // The trailing blank belongs to the value: the stack version follows directly after it in
        // the finished user agent.
        params.userAgent = "Calling/1 ";
        params.nameServers.ipv4NameServers = {"127.0.0.53"};
        return params;
    }
    // An account that records instead of registering.
    RecordingAccount *recordingAccount() {
        auto *account = new RecordingAccount(*engine, executor, journal);
        onExecutor([&] { engine->setPjsipAccount(account); });
        return account;
    }

    port::testing::LogCapture log;
    Executor executor;
    OnExecutor onExecutor{executor};
    RecordingSignalingListener listener;
    Journal journal;
    // TearDown releases it, ahead of the listener and executor it was built with, which are
    // destroyed with the fixture.
    SharedPtr<PjsipSignaling> engine;
};

TEST_F(SignalingEngineTest, UserAgentCarriesTheStackVersionAndTheDevice) {
    ASSERT_TRUE(init(ipv4Params())) << log.dump();
    pj::EpConfig config;
    onExecutor([&] { config = engine->getEndpointConfig(); });
    // An endpoint deletes the log writer of the configuration it is initialised with. This
    // configuration is not given to one, so the test deletes the writer itself.
    delete config.logConfig.writer;
    // Read from the running stack instead of being written out, so a library update does not break
    // the expected text, in which the version appears twice.
    std::string version = pj::Endpoint::instance().libVersion().full;
    EXPECT_EQ(config.uaConfig.userAgent, "Calling/1 " + version + " PJMEDIA/" + version +
                                             " DeviceType/A3VRME03NAXFUB SoftwareVersion/6.4.2");
    EXPECT_EQ(config.logConfig.level, 6u);
    EXPECT_EQ(config.uaConfig.threadCnt, 1u);
    // The stack numbers its transports from zero and uses a negative id for none.
    EXPECT_EQ(engine->transportId() >= 0, true);
    EXPECT_TRUE(log.contains("UserAgent: Calling/1 "));
}

TEST_F(SignalingEngineTest, NameServersFallBackOnTheDeploymentResolver) {
    ASSERT_EQ(property_set(kFallbackDnsProperty, "192.0.2.53"), 0);
    struct Case {
        std::vector<std::string> ipv4;
        std::vector<std::string> ipv6;
        Lines expected;
        bool ipv6Used;
    };
    // In table order: IPv4 servers win over IPv6 ones and the fallback is appended; a fallback
    // already listed is not repeated and keeps its place; IPv6 servers alone are used without the
    // fallback and switch the engine to IPv6; with no servers at all, the fallback stands alone.
    const Case cases[] = {
        {{"127.0.0.53", "10.0.0.1"}, {"::1"}, {"127.0.0.53", "10.0.0.1", "192.0.2.53"}, false},
        {{"192.0.2.53", "127.0.0.53"}, {}, {"192.0.2.53", "127.0.0.53"}, false},
        {{}, {"::1"}, {"::1"}, true},
        {{}, {}, {"192.0.2.53"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected.front());
        // The bound address must be of the family the engine will choose, and must be in place
        // before init opens the transport.
        ASSERT_EQ(property_set("persist.pjsipx.bound_address", c.ipv6Used ? "::1" : "127.0.0.1"), 0);
        Params params;
        params.nameServers.ipv4NameServers = c.ipv4;
        params.nameServers.ipv6NameServers = c.ipv6;
        ASSERT_TRUE(init(params)) << log.dump();
        EXPECT_EQ(engine->usesIpv6(), c.ipv6Used);
        pj::TransportInfo info = pj::Endpoint::instance().transportGetInfo(engine->transportId());
        EXPECT_EQ(info.localAddress, c.ipv6Used ? "[::1]:5061" : "127.0.0.1:5061");
        pj::UaConfig ua;
        // Filling a fresh configuration shows exactly what this step contributes, without entries
        // from an earlier case.
        onExecutor([&] { engine->populateDNSNameServerList(ua); });
        EXPECT_EQ(ua.nameserver, c.expected);
        // Without this the next case's init would find the engine already set up and open nothing,
        // keeping the old name servers and address family.
        onExecutor([&] { engine->exit(); });
        EXPECT_FALSE(engine->usesIpv6()) << "cleared with the transport";
    }
    EXPECT_TRUE(log.contains("populateDNSNameServerList: using default DNS"));
}

// A malformed name server makes opening the endpoint fail. The clean-up then runs with no endpoint
// to close or destroy, and must cope with that, as the log lines show, so that a later init can
// start over.
TEST_F(SignalingEngineTest, AFailedInitLeavesTheEngineReadyForAnother) {
    Params bad = ipv4Params();
    bad.nameServers.ipv4NameServers = {"not-an-address"};
    EXPECT_FALSE(init(bad));
    for (const char *line : {"openEndpoint: exception while initializing endpoint lib: ", "init: openEndpoint failed",
                             "closeTransport: no endpoint", "destroyPjsipEndpoint: no endpoint to destroy"}) {
        EXPECT_TRUE(log.contains(line)) << line;
    }
    Registrar registrar;
    // Starts as true, so the false checked below can only have come from connect.
    bool connected = true;
    onExecutor([&] { connected = engine->connect(registrar); });
    EXPECT_FALSE(connected);
    EXPECT_TRUE(log.contains("connect: connect request when signaling is not initialized"));

    EXPECT_TRUE(init(ipv4Params())) << log.dump();
    EXPECT_TRUE(init(ipv4Params())) << "a second init opens nothing";
    // Two inits with one transport: had the second opened its own, the count would be two.
    EXPECT_EQ(pj::Endpoint::instance().transportEnum().size(), 1u);
}

// Stack level 0 becomes error, 1 warning, 2 info and 3 debug. Level 6 is debug too, so more
// detailed levels do not run past the logger's scale.
TEST_F(SignalingEngineTest, TheStackLogReachesTheLoggerOneLevelLower) {
    PjsipLogWriter writer;
    const std::pair<int, LogLevel> cases[] = {
        {0, LOG_LEVEL_ERROR}, {1, LOG_LEVEL_WARN}, {2, LOG_LEVEL_INFO}, {3, LOG_LEVEL_DEBUG}, {6, LOG_LEVEL_DEBUG}};
    for (const auto &c : cases) {
        pj::LogEntry entry;
        entry.level = c.first;
        entry.msg = "stack line " + std::to_string(c.first);
        writer.write(entry);
        std::string reference = "reference line " + std::to_string(c.first);
        // A reference line logged at the wanted level avoids knowing how the capture numbers its
        // levels: the two captured lines only have to carry the same number.
        Logger::log(c.second, reference, "Test");
        // The two start values differ on purpose. If neither line were captured, -1 and -2 would
        // still make the comparison fail.
        int written = -1;
        int expected = -2;
        for (const port::testing::LogLine &line : log.lines()) {
            written = line.text.find(entry.msg) != std::string::npos ? line.level : written;
            expected = line.text.find(reference) != std::string::npos ? line.level : expected;
        }
        EXPECT_EQ(written, expected) << c.first;
    }
}

// Connects twice with a recording account. The first pass uses the complete URIs, the second
// builds them from their parts, and both resulting configurations are then compared field by
// field.
TEST_F(SignalingEngineTest, ConnectBuildsTheAccountFromTheRegistrarConfiguration) {
    ASSERT_TRUE(init(ipv4Params()));
    RecordingAccount *account = recordingAccount();
    Registrar registrar;
    registrar.idUri = "sip:dev@example.net";
    registrar.requestUri = "sips:registrar.example.net";
    registrar.proxyScheme = "sips";
    registrar.proxyHost = "edge.example.net";
    registrar.proxyPort = 5061;
    registrar.instanceId = "<urn:uuid:1>";
    registrar.expiresInSeconds = 3600;
    registrar.authToken = "token-1";
    // The map holds a competing X-authtoken. With authToken set, "token-1" replaces it and moves
    // to the front; the other headers follow in name order.
    registrar.headers = {{"X-authtoken", "other"}, {"X-Orlin-CallToken", "ct"}, {"A-First", "a"}};
    bool ok = false;
    onExecutor([&] { ok = engine->connect(registrar); });
    ASSERT_TRUE(ok);
    // The URIs built from the parts when the request URI is missing, no port.
    registrar.requestUri.clear();
    registrar.contactScheme = "sips";
    registrar.user = "dev";
    registrar.domain = "example.net";
    // A port of 0 means none given, so the proxy URI ends at the host instead of carrying ":0".
    registrar.proxyPort = 0;
    registrar.authToken.clear();
    onExecutor([&] { ok = engine->connect(registrar); });
    ASSERT_TRUE(ok);
    ASSERT_EQ(account->configs.size(), 2u);
    // The second connect changes the existing account rather than creating another. The 0 after
    // "create" says IPv6 was not asked for.
    EXPECT_EQ(journal.lines(), (Lines{"create 0", "modify"}));

    const pj::AccountConfig &first = account->configs[0];
    EXPECT_EQ(headersOf(first), "X-authtoken=token-1 A-First=a X-Orlin-CallToken=ct ");
    EXPECT_EQ(first.idUri, "sip:dev@example.net");
    EXPECT_EQ(first.regConfig.registrarUri, "sips:registrar.example.net");
    EXPECT_EQ(first.sipConfig.proxies, Lines{"sips:edge.example.net:5061"});
    EXPECT_EQ(first.natConfig.sipOutboundInstanceId, "<urn:uuid:1>");
    EXPECT_EQ(first.regConfig.timeoutSec, 3600u);
    // The registrar configuration above has no field for this or for the values below; they are
    // the engine's own choice and do not vary with the registrar.
    EXPECT_EQ(first.regConfig.retryIntervalSec, 600u);
    EXPECT_EQ(first.regConfig.randomRetryIntervalSec, 120u);
    EXPECT_EQ(first.callConfig.timerMinSESec, 100u);
    // Mandatory SRTP means a call cannot fall back on unencrypted media when the other side offers
    // none.
    EXPECT_EQ(first.mediaConfig.srtpUse, PJMEDIA_SRTP_MANDATORY);
    EXPECT_EQ(first.mediaConfig.srtpSecureSignaling, 2);
    EXPECT_TRUE(first.natConfig.iceEnabled);
    EXPECT_FALSE(first.natConfig.iceAlwaysUpdate);
    EXPECT_EQ(first.natConfig.sipStunUse, PJSUA_STUN_USE_DISABLED);

    const pj::AccountConfig &second = account->configs[1];
    // Here the token has no special place: "X-authtoken" sorts after "X-Orlin" because upper-case
    // letters come before lower-case ones in byte order.
    EXPECT_EQ(headersOf(second), "A-First=a X-Orlin-CallToken=ct X-authtoken=other ")
        << "without a token the map's entry is sent";
    EXPECT_EQ(second.idUri, "sips:dev@example.net");
    EXPECT_EQ(second.regConfig.registrarUri, "sips:example.net");
    EXPECT_EQ(second.sipConfig.proxies, Lines{"sips:edge.example.net"});
}

TEST_F(SignalingEngineTest, RegistrationsDropTheCallTokenAndUpdatesReplaceTheHeaders) {
    ASSERT_TRUE(init(ipv4Params()));
    recordingAccount();
    DeviceCallingServiceInterface::RegistrarUpdateParams update;
    update.authToken = "t2";
    // Starts as true, so the refusal has to come from updateRegistrar, which has no account to
    // update at this point.
    bool ok = true;
    onExecutor([&] { ok = engine->updateRegistrar(update); });
    EXPECT_FALSE(ok) << "no account yet";

    Registrar registrar;
    registrar.idUri = "sip:dev@example.net";
    registrar.requestUri = "sip:example.net";
    registrar.authToken = "t1";
    // The call token and its version are both dropped after the first successful registration,
    // while X-Keep must survive into the refreshes.
    registrar.headers = {{"X-Orlin-CallToken", "ct"}, {"X-Orlin-CallTokenVersion", "3"}, {"X-Keep", "k"}};
    onExecutor([&] { ok = engine->connect(registrar); });
    ASSERT_TRUE(ok);
    engine->onRegistered();  // as the account reports a 200
    // The report passes through the executor. The header update is made there before the listener
    // is called, so once "registered" is seen the journal is complete.
    ASSERT_TRUE(eventually([&] { return listener.journal.lines().size() == 1; }));
    EXPECT_EQ(journal.lines(), (Lines{"create 0", "headers X-Keep=k X-authtoken=t1"}))
        << "refreshes drop the call token, before the listener hears";
    EXPECT_EQ(listener.journal.lines(), Lines{"registered"});

    // An update replaces the header set: X-Keep from the connect is gone from the next "headers"
    // line, and only what is given here remains.
    update.headers = {{"X-authtoken", "from-map"}, {"X-New", "n"}};
    update.forceRegistration = true;
    // Drops the lines of the connect, so that the comparison below covers the update alone.
    journal.clear();
    onExecutor([&] { ok = engine->updateRegistrar(update); });
    EXPECT_TRUE(ok);
    // The headers must be in place before the registration is renewed, or the forced REGISTER
    // would still carry the old ones.
    EXPECT_EQ(journal.lines(), (Lines{"headers X-New=n X-authtoken=from-map", "register 1"}));
    EXPECT_EQ(engine->registrationHeaders(),
              (std::map<std::string, std::string>{{"X-New", "n"}, {"X-authtoken", "t2"}}));

    engine->onRegistrationFailure(403, "Forbidden");
    engine->onRegistrationFailure(401, "Unauthorized");
    ASSERT_TRUE(eventually([&] { return listener.journal.lines().size() == 3; }));
    // The 403 asks for new credentials and the 401 does not, as the last digit of each line shows.
    EXPECT_EQ(listener.journal.lines(), (Lines{"registered", "failure 403 Forbidden 1", "failure 401 Unauthorized 0"}));
}

TEST_F(SignalingEngineTest, AStackErrorWhileDroppingTheCallTokenStillReportsTheRegistration) {
    ASSERT_TRUE(init(ipv4Params()));
    RecordingAccount *account = recordingAccount();
    Registrar registrar;
    registrar.idUri = "sip:dev@example.net";
    registrar.requestUri = "sip:example.net";
    registrar.headers = {{"X-Orlin-CallToken", "ct"}};
    bool ok = false;
    onExecutor([&] { ok = engine->connect(registrar); });
    ASSERT_TRUE(ok);
    // Switched on only after connect has succeeded, so the refusal hits the one header update that
    // follows the registration.
    account->refuseHeaders = true;
    engine->onRegistered();
    ASSERT_TRUE(eventually([&] { return listener.journal.lines().size() == 1; }));
    EXPECT_EQ(listener.journal.lines(), Lines{"registered"});
    EXPECT_TRUE(log.contains("executeOnRegistered: exception while updating registration headers: "));
    // Later tasks still run: the executor survived.
    bool alive = false;
    // If the exception had escaped the earlier task and stopped the executor, this call would not
    // come back.
    onExecutor([&] { alive = true; });
    EXPECT_TRUE(alive);
}

// Over TLS from 127.0.0.1:5061 to kamailio on 127.0.0.2, which relays to
// sipp: the REGISTER's headers as the registrar receives them, and the
// unregistration that exit sends.
class RegistrationOverTls : public SignalingEngineTest {
protected:
    // The base set-up goes first because the test certificates are written below the root
    // directory it prepares.
    void SetUp() override {
        SignalingEngineTest::SetUp();
        pki.reset(new pjsipx_test::TestPki(root_));
        ASSERT_TRUE(pki->ok());
    }
    // The fill pairs supply the values a scenario leaves open, such as the status code and reason
    // of a refusal, so one scenario file can serve several cases.
    std::unique_ptr<pjsipx_test::Sipp> registrar(const std::string &scenario,
                                                 std::vector<std::pair<std::string, std::string>> fill) {
        pjsipx_test::Sipp::Options options;
        options.scenario = scenario;
        options.fill = std::move(fill);
        return std::make_unique<pjsipx_test::Sipp>(options, root_);
    }
    Params tlsParams() {
        Params params = ipv4Params();
        // The engine accepts a TLS peer by this authority, so the proxies' certificates must be
        // issued by the same TestPki object.
        params.rootCaCertFilePath = pki->caFile();
        return params;
    }
    // The port is known only once kamailio runs, so it is passed in. The transport parameter in
    // the URI is what selects TLS for the REGISTER.
    Registrar registrarConfig(int port) {
        Registrar config;
        config.idUri = "sip:device@127.0.0.1";
        config.requestUri = "sip:127.0.0.2:" + std::to_string(port) + ";transport=tls";
        config.expiresInSeconds = 300;
        config.authToken = "token-1";
        config.headers = {{"X-Orlin-CallToken", "ct"}, {"X-Orlin-CallTokenVersion", "2"}, {"B-Extra", "b"}};
        return config;
    }
    std::unique_ptr<pjsipx_test::TestPki> pki;
};

// The peers start from the far end: kamailio needs sipp's port, and the account needs kamailio's.
// The scenario takes two REGISTERs, the registration and the unregistration.
TEST_F(RegistrationOverTls, TheRegisterCarriesTheTokenFirstAndExitUnregisters) {
    auto sipp = registrar("reg_twice.xml", {{"expires", "300"}});
    pjsipx_test::Kamailio kamailio(root_, "127.0.0.2",
                                   pki->leaf("kamailio", "127.0.0.2"), sipp->port());
    ASSERT_TRUE(kamailio.ready()) << kamailio.log();
    ASSERT_TRUE(init(tlsParams())) << log.dump();
    bool ok = false;
    onExecutor([&] { ok = engine->connect(registrarConfig(kamailio.port())); });
    ASSERT_TRUE(ok);
    // Allows far longer than the journal-only tests, since a TLS handshake and a relayed round
    // trip have to finish.
    ASSERT_TRUE(eventually([&] { return !listener.journal.lines().empty(); }, std::chrono::seconds(15)))
        << log.dump();
    EXPECT_EQ(listener.journal.lines(), Lines{"registered"});
    // Has to come before the wait: exit sends the second REGISTER, and sipp does not finish
    // without it.
    onExecutor([&] { engine->exit(); });
    EXPECT_EQ(sipp->wait(), 0) << sipp->errors();

    std::vector<std::string> registers = sipp->received("REGISTER");
    ASSERT_EQ(registers.size(), 2u) << sipp->trace();
    const std::string &first = registers[0];
    size_t token = first.find("X-authtoken: token-1");
    ASSERT_NE(token, std::string::npos) << first;
    // Searches on from just behind the first match, so a second token header anywhere later in the
    // message would be found.
    EXPECT_EQ(first.find("X-authtoken", token + 1), std::string::npos) << "once";
    size_t extra = first.find("B-Extra: b");
    // The colon keeps this from matching X-Orlin-CallTokenVersion, which starts with the same
    // text.
    size_t callToken = first.find("X-Orlin-CallToken: ct");
    size_t version = first.find("X-Orlin-CallTokenVersion: 2");
    // The token leads, although "B-Extra" would sort before it; the remaining headers are in name
    // order.
    EXPECT_TRUE(token < extra && extra < callToken && callToken < version) << first;
    EXPECT_NE(kamailio.log().find("request REGISTER from 127.0.0.1 over tls"), std::string::npos);
    EXPECT_NE(pjsipx_test::headerOf(first, "User-Agent").find("DeviceType/A3VRME03NAXFUB"), std::string::npos);
    // The local port in the Via shows that the connection was made from the engine's own transport
    // port and not from one picked at random.
    EXPECT_NE(first.find("Via: SIP/2.0/TLS 127.0.0.1:5061;"), std::string::npos) << first;

    // The unregistration goes with the refreshed headers: no call token.
    const std::string &last = registers[1];
    EXPECT_EQ(pjsipx_test::headerOf(last, "Expires"), "0") << last;
    // Searched without a colon, so this also rules out the version header, whose name begins the
    // same way.
    EXPECT_EQ(last.find("X-Orlin-CallToken"), std::string::npos) << last;
    EXPECT_NE(last.find("X-authtoken: token-1"), std::string::npos) << last;

    EXPECT_TRUE(init(tlsParams())) << "a later init works";
}

TEST_F(RegistrationOverTls, AForcedUpdateRegistersAtOnceWithTheReplacedHeaders) {
    pjsipx_test::Sipp::Options options;
    // The three requests are the first registration, the forced one and the unregistration sent by
    // exit.
    options.scenario = std::string(CALLCORE_TEST_DATA) + "/sipp/registrar_three_times.xml";
    pjsipx_test::Sipp sipp(options, root_);
    pjsipx_test::Kamailio kamailio(root_, "127.0.0.2", pki->leaf("kamailio-force", "127.0.0.2"), sipp.port());
    ASSERT_TRUE(kamailio.ready()) << kamailio.log();
    ASSERT_TRUE(init(tlsParams()));
    onExecutor([&] { engine->connect(registrarConfig(kamailio.port())); });
    ASSERT_TRUE(eventually([&] { return !listener.journal.lines().empty(); }, std::chrono::seconds(15)))
        << kamailio.log() << sipp.errors();
    DeviceCallingServiceInterface::RegistrarUpdateParams update;
    update.authToken = "token-2";
    update.headers = {{"C-New", "c"}};
    update.forceRegistration = true;
    bool ok = false;
    onExecutor([&] { ok = engine->updateRegistrar(update); });
    ASSERT_TRUE(ok);
    // The second "registered" can only follow the registrar's answer to the forced REGISTER, so
    // the update has gone the whole way by then.
    ASSERT_TRUE(eventually([&] { return listener.journal.lines().size() == 2; }, std::chrono::seconds(15)))
        << sipp.trace();
    EXPECT_EQ(listener.journal.lines(), (Lines{"registered", "registered"}));
    onExecutor([&] { engine->exit(); });
    EXPECT_EQ(sipp.wait(), 0) << sipp.errors();
    std::vector<std::string> registers = sipp.received("REGISTER");
    ASSERT_EQ(registers.size(), 3u) << sipp.trace();
    const std::string &forced = registers[1];
    EXPECT_EQ(pjsipx_test::headerOf(forced, "X-authtoken"), "token-2") << forced;
    EXPECT_EQ(pjsipx_test::headerOf(forced, "C-New"), "c");
    EXPECT_EQ(pjsipx_test::headerOf(forced, "B-Extra"), "") << "replaced, not added to";
    EXPECT_EQ(forced.find("X-Orlin-CallToken"), std::string::npos);
    // REGISTERs of one registration share a Call-ID; a new one would mean the account had been set
    // up again instead of refreshed.
    EXPECT_EQ(pjsipx_test::headerOf(forced, "Call-ID"), pjsipx_test::headerOf(registers[0], "Call-ID"))
        << "the same registration";
}

// Each code gets a fresh sipp, kamailio and engine session. For the 403 the listener hears
// "failure 403 Refused 1", for the 401 "failure 401 Refused 0", with the reason text as the
// registrar sent it.
TEST_F(RegistrationOverTls, RefusalsReachTheListenerWithTheirCodes) {
    for (const char *code : {"403", "401"}) {
        SCOPED_TRACE(code);
        // The listener outlives the rounds. Without clearing, the wait below would be satisfied at
        // once by the previous round's failure.
        listener.journal.clear();
        auto sipp = registrar("reg_refuse.xml", {{"code", code}, {"reason", "Refused"}});
        pjsipx_test::Kamailio kamailio(root_, "127.0.0.2",
                                       pki->leaf(std::string("kamailio-") + code, "127.0.0.2"), sipp->port());
        ASSERT_TRUE(kamailio.ready()) << kamailio.log();
        ASSERT_TRUE(init(tlsParams()));
        onExecutor([&] { engine->connect(registrarConfig(kamailio.port())); });
        ASSERT_TRUE(eventually([&] { return !listener.journal.lines().empty(); }, std::chrono::seconds(15)));
        EXPECT_EQ(listener.journal.lines(),
                  Lines{std::string("failure ") + code + " Refused " + (std::string(code) == "403" ? "1" : "0")});
        EXPECT_EQ(sipp->wait(), 0) << sipp->errors();
        // Closes the endpoint so that the next round's init opens one anew instead of keeping this
        // round's.
        onExecutor([&] { engine->exit(); });
    }
}

// The last argument of leaf asks for a certificate outside the test authority. The device must end
// the handshake, so the failure is reported without a REGISTER having been sent.
TEST_F(RegistrationOverTls, ARegistrarTheCaDidNotSignGetsNothing) {
    auto sipp = registrar("reg_once.xml", {});
    pjsipx_test::Kamailio kamailio(root_, "127.0.0.2",
                                   pki->leaf("kamailio-self", "127.0.0.2", false), sipp->port());
    ASSERT_TRUE(kamailio.ready()) << kamailio.log();
    ASSERT_TRUE(init(tlsParams()));
    onExecutor([&] { engine->connect(registrarConfig(kamailio.port())); });
    ASSERT_TRUE(eventually([&] { return !listener.journal.lines().empty(); }, std::chrono::seconds(15)));
    // Only the start of the line is compared, as the code and text behind it come from the stack's
    // handling of the failed connection.
    EXPECT_EQ(listener.journal.lines()[0].rfind("failure ", 0), 0u) << listener.journal.lines()[0];
    EXPECT_EQ(kamailio.log().find("request REGISTER"), std::string::npos) << kamailio.log();
    EXPECT_TRUE(sipp->received("REGISTER").empty());
    // The scenario is still waiting for a REGISTER that does not come, so waiting for its normal
    // end would not work.
    sipp->kill();
}

}  // namespace
}  // namespace callcore_test

namespace callcore_test {
namespace {

// An outgoing call over TLS through kamailio to a sipp callee (UDP) that
// rings and ends it: what each final answer becomes for the call's
// listener, through the SIP call and its channel.
TEST_F(RegistrationOverTls, AnOutgoingCallHearsRingingThenTheRefusalOfItsAnswer) {
    // The last two members have defaults, so a row that leaves them out expects a 180 and
    // "ringing". Only the session progress row overrides them.
    struct Case {
        const char *code;
        const char *reason;
        const char *extra;  // more headers of the answer
        std::string heard;
        SignalingChannelInterface::State after;
        const char *provisional = "180 Ringing";
        std::string early = "ringing";
    };
    // Refusals such as 486 or 603 become hang-ups with a reason of their own, whereas a 500 is
    // reported as an error. The channel is closed after each of them.
    const Case cases[] = {
        {"486", "Busy Here", "", "hangup 6 486 CalleeBusy", SignalingChannelInterface::CLOSED},
        {"603", "Decline", "", "hangup 0 603 CallDeclined", SignalingChannelInterface::CLOSED},
        {"404", "Not Found", "", "hangup 9 404 CalleeNotProvisioned", SignalingChannelInterface::CLOSED},
        {"480", "Temporarily Unavailable", "", "hangup 8 480 CalleeNotAvailable", SignalingChannelInterface::CLOSED},
        // The shim passes no headers up: the cause is not seen on this path.
        {"487", "Request Terminated", "Reason: SIP;cause=200;text=\"elsewhere\"\r\n", "hangup 1 487 CallCancelled",
         SignalingChannelInterface::CLOSED},
        {"500", "Server Internal Error", "", "error 500 500 Server Internal Error", SignalingChannelInterface::CLOSED},
        // Session progress is no ringing: the shim reports early media.
        {"486", "Busy Here", "", "hangup 6 486 CalleeBusy", SignalingChannelInterface::CLOSED, "183 Session Progress",
         "message 3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.code) + " after " + c.provisional);
        pjsipx_test::Sipp::Options options;
        options.scenario = std::string(CALLCORE_TEST_DATA) + "/sipp/registrar_and_callee.xml";
        options.fill = {{"code", c.code}, {"reason", c.reason}, {"extra", c.extra}, {"provisional", c.provisional}};
        // sipp tells calls apart by Call-ID, so the registration and the INVITE count as two.
        options.calls = 2;
        pjsipx_test::Sipp sipp(options, root_);
        // The certificate name must be unique per row, and 486 occurs twice. The third digit of
        // the provisional status settles it: "180" gives kamailio-486-0 and "183" gives
        // kamailio-486-3.
        pjsipx_test::Kamailio kamailio(
            root_, "127.0.0.2", pki->leaf(std::string("kamailio-") + c.code + "-" + std::to_string(c.provisional[2] - '0'), "127.0.0.2"),
            sipp.port());
        ASSERT_TRUE(kamailio.ready()) << kamailio.log();
        ASSERT_TRUE(init(tlsParams()));
        listener.journal.clear();
        onExecutor([&] { engine->connect(registrarConfig(kamailio.port())); });
        ASSERT_TRUE(eventually([&] { return !listener.journal.lines().empty(); }, std::chrono::seconds(15)))
            << kamailio.log() << sipp.errors() << sipp.trace();
        ASSERT_EQ(listener.journal.lines(), Lines{"registered"});

        RecordingListener heard;
        SharedPtr<SignalingChannelInterface> channel;
        bool sent = false;
        onExecutor([&] {
            EXPECT_FALSE(engine->createChannel("call-0", SharedPtr<spanTrace::SpanTrace>())) << "no span trace";
            channel = engine->createChannel(
                "call-1", spanTrace::SpanTraceFactory::getSpanTraceFactory({}, nullptr)->createSpanTrace(
                              "call-1", SPAN_TRACE_PROGRAM_NAME, SPAN_TRACE_NAME, EMPTY_STRING, spanTrace::CALLER, {}));
            // Registered before the call is placed, since the ringing report could otherwise
            // arrive with nobody listening.
            channel->registerListener(&heard);
            SharedPtr<Participant> local(new Participant("", "sips:device@127.0.0.1", "caller-1"));
            // The callee's address carries kamailio's port, so the INVITE takes the relayed path
            // to sipp.
            SharedPtr<Participant> remote(
                new Participant("", "sips:callee@127.0.0.2:" + std::to_string(kamailio.port()), "callee-1"));
            CallMessage placed;
            placed.callInfo = SharedPtr<CallInfo>(new CallInfo(
                "VESPERA", CallInterface::CALLER, local, remote, MediaRelayInfo(), {{"X-Orlin-CallId", "call-1"}}, {},
                false, false, "SDES", {}, false, RTCP_MUX_NEGOTIATE, MAXCOMPAT));
            sent = channel->sendMessage(placed);
        });
        ASSERT_TRUE(sent) << log.dump();
        // Two lines are due, one for the provisional answer and one for the final. The comparison
        // below then fixes their order and content.
        ASSERT_TRUE(eventually([&] { return heard.journal.lines().size() >= 2; }, std::chrono::seconds(15)))
            << sipp.trace();
        EXPECT_EQ(heard.journal.lines(), (Lines{c.early, c.heard}));
        EXPECT_EQ(channel->getState(), c.after);
        // sipp is finished before exit is called below, so the unregistration is not part of this
        // scenario.
        EXPECT_EQ(sipp.wait(), 0) << sipp.errors();
        std::vector<std::string> invites = sipp.received("INVITE");
        ASSERT_EQ(invites.size(), 1u);
        EXPECT_EQ(pjsipx_test::headerOf(invites[0], "X-Orlin-CallId"), "call-1");
        // The call leaves the engine's list once its dialog has ended.
        EXPECT_TRUE(eventually([&] { return engine->callCount() == 0; })) << engine->callCount();
        // The order matters: the listener is a local of this round and must be let go first, then
        // the channel reference, and the engine closes last. Doing this on the executor keeps it
        // apart from reports still queued there.
        onExecutor([&] {
            channel->unregisterListener();
            channel = SharedPtr<SignalingChannelInterface>();
            engine->exit();
        });
    }
}

}  // namespace
}  // namespace callcore_test

namespace callcore_test {
namespace {

// Incoming calls: sipp (UDP) calls the device through kamailio, which is
// the registrar and reaches the device over the connection its REGISTER
// opened.
class IncomingOverTls : public RegistrationOverTls {
protected:
    // Registers through a new kamailio; the caller then dials it.
    void registerAt(const std::string &name) {
        kamailio = registrarKamailio(root_, *pki, name);
        ASSERT_TRUE(kamailio->ready()) << kamailio->log();
        ASSERT_TRUE(init(tlsParams()));
        Registrar config = registrarConfig(kamailio->port());
        // Adapts the configuration to this kamailio, so it has to run before connect receives it.
        registerAsDevice(config, *kamailio);
        // Cleared twice: here so that the wait sees this registration's line, and below so that
        // the next line can only come from a new call.
        listener.journal.clear();
        onExecutor([&] { engine->connect(config); });
        ASSERT_TRUE(eventually([&] { return !listener.journal.lines().empty(); }, std::chrono::seconds(15)))
            << kamailio->log();
        ASSERT_EQ(listener.journal.lines(), Lines{"registered"}) << kamailio->log();
        listener.journal.clear();
    }
    // Needs registerAt first: it uses the running kamailio and would otherwise dereference an
    // empty pointer.
    std::unique_ptr<pjsipx_test::Sipp> caller(const std::string &scenario, SippFill fill) {
        return callerThrough(*kamailio, root_, scenario, std::move(fill));
    }
    // The new channel, once the service has heard of it.
    SharedPtr<SignalingChannelInterface> awaitChannel() {
        // A fatal assertion cannot be used in a function that returns a value. After a timeout the
        // channel may be empty, which the tests check themselves.
        EXPECT_TRUE(eventually([&] { return !listener.journal.lines().empty(); }, std::chrono::seconds(15)))
            << log.dump() << kamailio->log();
        SharedPtr<SignalingChannelInterface> channel;
        // The listener writes this member on the executor, so it is read there too.
        onExecutor([&] { channel = listener.newChannel; });
        return channel;
    }
    void send(SharedPtr<SignalingChannelInterface> &channel, SignalingMessage &message, bool expected = true) {
        // Starts as the opposite of the expected result, so the check fails unless sendMessage
        // really supplied the value.
        bool sent = !expected;
        onExecutor([&] { sent = channel->sendMessage(message); });
        EXPECT_EQ(sent, expected) << message.messageId;
    }
    // Drops the test's and the listener's references, after unregistering. Both go on the
    // executor, and clearing the listener's copy keeps an old channel from being taken for the
    // next call's.
    void release(SharedPtr<SignalingChannelInterface> &channel) {
        onExecutor([&] {
            channel->unregisterListener();
            channel = SharedPtr<SignalingChannelInterface>();
            listener.newChannel = SharedPtr<SignalingChannelInterface>();
            listener.callInfo = SharedPtr<CallInfo>();
        });
    }
    // A member rather than a local, because TearDown's exit still has to unregister; fixture
    // members are destroyed only after TearDown.
    std::unique_ptr<pjsipx_test::Kamailio> kamailio;
};

TEST_F(IncomingOverTls, TheInviteBecomesANewChannelWithItsCallInformation) {
    // A fatal assertion inside registerAt only leaves that method; this wrapper makes it end the
    // test as well.
    ASSERT_NO_FATAL_FAILURE(registerAt("kamailio-in"));
    auto sipp = caller("caller_refused_by_device.xml", {{"code", "486"}});
    SharedPtr<SignalingChannelInterface> channel = awaitChannel();
    ASSERT_TRUE(channel);
    // The channel is named after the call id from the INVITE's header, and the 0 is the id of a
    // call message.
    EXPECT_EQ(listener.journal.lines(), Lines{"channel svc-in-1 0"});
    // An incoming call's channel is already active when announced, unlike a newly built one, which
    // stays idle until a call message is sent.
    EXPECT_EQ(channel->getState(), SignalingChannelInterface::ACTIVE);
    SharedPtr<CallInfo> info;
    onExecutor([&] { info = listener.callInfo; });
    ASSERT_TRUE(info);
    EXPECT_EQ(info->getProvider(), "VESPERA");
    EXPECT_EQ(info->getOrigin(), CallInterface::CALLEE);
    EXPECT_EQ(info->getRemoteParticipant()->getProviderSpecifiedId(), "caller-8") << "the later value";
    EXPECT_EQ(info->getLocalParticipant()->getProviderSpecifiedId(), "callee-9");
    EXPECT_EQ(info->getMediaRelayInfo().calleeRelay.server, "turn:192.0.2.9:3478");
    EXPECT_EQ(info->getMediaRelayInfo().calleeRelay.credential, "fallback-secret");
    EXPECT_TRUE(info->isDropIn());
    EXPECT_FALSE(info->isCheckIn()) << "only \"true\" counts";
    EXPECT_EQ(info->getRemoteGruu(), "sip:tgruu.caller@example.net;gr");
    EXPECT_FALSE(info->getSipCallId().empty());
    // These three ids, taken from the INVITE, are what the device's own messages for this call are
    // to carry.
    EXPECT_EQ(info->getHeadersToSend(), (std::map<std::string, std::string>{{"X-Orlin-CallId", "svc-in-1"},
                                                                           {"X-Orlin-CallerId", "caller-8"},
                                                                           {"X-Orlin-CalleeId", "callee-9"}}));
    EXPECT_EQ(info->getIncomingHeaders().at("x-orlin-callid"), "case-variant") << "a key of its own";
    ASSERT_EQ(info->getDynamicAcousticParams().size(), 2u);
    // The INVITE's voice-processing switches reach the audio service as
    // its commands, in INVITE order.
    AudioServiceStandIn audio;
    ASSERT_TRUE(audio.registered);
    onExecutor([&] { channel->configureDynamicAcousticParams(info->getDynamicAcousticParams()); });
    EXPECT_EQ(audio.commands(), (std::vector<int>{16842752, 536870912}));

    SignalingMessage ringing(RINGING);
    HangupMessage busy;
    // The request type is left at its default, which together with Busy has to produce the 486
    // that the caller's scenario expects.
    busy.reason = Busy;
    send(channel, ringing);
    send(channel, busy);
    EXPECT_EQ(sipp->wait(), 0) << sipp->errors() << sipp->trace();
    release(channel);
}

// One registration serves three calls in turn. Rejected gives 603 when sent everywhere and 480
// when it concerns this device only; the caller's scenario finishes cleanly only if it receives
// the status it was given.
TEST_F(IncomingOverTls, TheDeviceRingsAndRefusesWithTheStatusOfItsHangup) {
    ASSERT_NO_FATAL_FAILURE(registerAt("kamailio-refuse"));
    struct Case {
        CallInterface::HangupRequestType requestType;
        HangupReason reason;
        const char *code;
    };
    const Case cases[] = {
        {CallInterface::EVERYWHERE, Busy, "486"},
        {CallInterface::EVERYWHERE, Rejected, "603"},
        {CallInterface::THIS_DEVICE, Rejected, "480"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        listener.journal.clear();
        auto sipp = caller("caller_refused_by_device.xml", {{"code", c.code}});
        SharedPtr<SignalingChannelInterface> channel = awaitChannel();
        ASSERT_TRUE(channel);
        SignalingMessage ringing(RINGING);
        HangupMessage hangup;
        hangup.requestType = c.requestType;
        hangup.reason = c.reason;
        send(channel, ringing);
        send(channel, hangup);
        EXPECT_EQ(sipp->wait(), 0) << sipp->errors() << sipp->trace();
        // A repeated or missing 180 would both be caught here, even though the call itself had
        // ended with the right status.
        EXPECT_EQ(sipp->received("SIP/2.0 180").size(), 1u);
        release(channel);
    }
}

}  // namespace
}  // namespace callcore_test

namespace callcore_test {
namespace {

// Two calls that differ in the caller's answer to the last tone. With "200 OK" the call lasts
// until the caller's BYE; with "486 Busy Here" the failed INFO closes the channel first.
TEST_F(IncomingOverTls, AnAnsweredCallCarriesInfosBothWaysUntilTheCallerHangsUp) {
    ASSERT_NO_FATAL_FAILURE(registerAt("kamailio-answer"));
    for (const char *lastDtmfAnswer : {"200 OK", "486 Busy Here"}) {
        SCOPED_TRACE(lastDtmfAnswer);
        bool refused = std::string(lastDtmfAnswer) != "200 OK";
        listener.journal.clear();
        // The checks at the end of each round look for log text, so lines left from the round
        // before must go.
        log.clear();
        auto sipp = caller("caller_answered_by_device.xml", {{"dtmf_answer", lastDtmfAnswer}});
        SharedPtr<SignalingChannelInterface> channel = awaitChannel();
        ASSERT_TRUE(channel);
        RecordingListener heard;
        // Early enough for the caller's INFOs, which come only after the device has accepted the
        // call further down.
        onExecutor([&] { channel->registerListener(&heard); });
        SignalingMessage ringing(RINGING);
        AcceptMessage accept;
        accept.headers = {
            {"X-Orlin-CallerId", "caller-8"}, {"X-Orlin-CallId", "svc-in-1"}, {"X-Orlin-CalleeId", "callee-9"}};
        send(channel, ringing);
        send(channel, accept);
        // The caller's two caller-id INFOs: one understood, one without a name.
        ASSERT_TRUE(eventually([&] { return sipp->received("SIP/2.0 400").size() == 1; }, std::chrono::seconds(15)))
            << sipp->trace();
        SipInfoMessage dtmf;
        dtmf.dtmfSignals = {{"1", 120}, {"#", 200}, {"9", 80}};
        send(channel, dtmf);
        EXPECT_EQ(sipp->wait(), 0) << sipp->errors() << sipp->trace();
        // A refused round is sure of two lines, the caller id and the error. The other needs
        // three: caller id, metrics and hang-up.
        ASSERT_TRUE(eventually([&] { return heard.journal.lines().size() >= 2 + (refused ? 0 : 1); },
                               std::chrono::seconds(15)));
        Lines all = heard.journal.lines();
        // Only one caller-id line, as the INFO without a name was answered with 400 and not passed
        // on.
        EXPECT_EQ(all[0], "callerid Ann|+15551234|1");
        if (refused) {
            // A client failure, which closes the channel. What the SIP call
            // reports until the channel stops observing it (on the
            // executor, racing with the stack) still arrives: the INFO's
            // own failure (800), and the caller's BYE if it came that soon.
            EXPECT_EQ(all[1], "error 400 486 Busy Here");
            const std::set<std::string> late = {"error 800 486 Busy Here", "metrics", "hangup 5 200 "};
            // The order and number of the remaining lines depend on the race, so each one is only
            // checked against the possible set.
            for (size_t i = 2; i < all.size(); ++i) {
                EXPECT_EQ(late.count(all[i]), 1u) << all[i];
            }
            EXPECT_TRUE(log.contains("OnCallSipInfoResponse: Error received, status code: 486reason - Busy Here"));
        } else {
            // The caller's BYE: the final metrics first.
            EXPECT_EQ(all, (Lines{"callerid Ann|+15551234|1", "metrics", "hangup 5 200 "}));
            EXPECT_TRUE(log.contains("TimeSnapshotEvent for event CALL_INFO_RESPONSE_RECEIVED"));
        }

        std::vector<std::string> answers = sipp->received("SIP/2.0 200");
        ASSERT_FALSE(answers.empty());
        // The first 200 the caller received is the answer to its INVITE; it carries the accept
        // message's headers in name order.
        const std::string &ok = answers.front();
        size_t callId = ok.find("X-Orlin-CallId: svc-in-1");
        size_t calleeId = ok.find("X-Orlin-CalleeId: callee-9");
        size_t callerId = ok.find("X-Orlin-CallerId: caller-8");
        EXPECT_TRUE(callId != std::string::npos && callId < calleeId && calleeId < callerId) << ok;
        std::vector<std::string> infos = sipp->received("INFO");
        // The count is three in both rounds, since the refusal concerns the last tone and comes
        // after the others were sent.
        ASSERT_EQ(infos.size(), 3u);
        const char *const tones[] = {"Signal=1\r\nDuration=120", "Signal=#\r\nDuration=200", "Signal=9\r\nDuration=80"};
        // Comparing by index also proves the order: the tones must leave in the sequence of the
        // message, each with its duration.
        for (size_t i = 0; i < infos.size(); ++i) {
            EXPECT_EQ(pjsipx_test::headerOf(infos[i], "Content-Type"), "application/dtmf-relay");
            EXPECT_NE(pjsipx_test::bodyOf(infos[i]).find(tones[i]), std::string::npos) << infos[i];
        }
        EXPECT_EQ(channel->getState(), SignalingChannelInterface::CLOSED);
        SignalingMessage late(RINGING);
        // Both endings leave the channel closed, so a further send must be refused; the last
        // argument says that false is expected.
        send(channel, late, false);
        release(channel);
    }
}

}  // namespace
}  // namespace callcore_test

namespace callcore_test {
namespace {

TEST_F(IncomingOverTls, ACallerThatCancelsEndsTheCallAsCancelled) {
    ASSERT_NO_FATAL_FAILURE(registerAt("kamailio-cancel"));
    auto sipp = caller("caller_cancels.xml", {});
    SharedPtr<SignalingChannelInterface> channel = awaitChannel();
    ASSERT_TRUE(channel);
    RecordingListener heard;
    // Registered before the ringing is sent, so the report of the caller's CANCEL finds its
    // listener.
    onExecutor([&] { channel->registerListener(&heard); });
    SignalingMessage ringing(RINGING);
    send(channel, ringing);
    ASSERT_TRUE(eventually([&] { return !heard.journal.lines().empty(); }, std::chrono::seconds(15))) << sipp->trace();
    // The shim passes no headers up: the CANCEL's Reason does not reach the
    // call, which reads every CANCEL as cancelled.
    EXPECT_EQ(heard.journal.lines(), Lines{"hangup 1 200 CallCancelled"});
    EXPECT_EQ(channel->getState(), SignalingChannelInterface::CLOSED);
    EXPECT_EQ(sipp->wait(), 0) << sipp->errors() << sipp->trace();
    // The engine drops the ended call by itself, while the test still holds the channel; the
    // release comes only afterwards.
    EXPECT_TRUE(eventually([&] { return engine->callCount() == 0; }));
    release(channel);
}

}  // namespace
}  // namespace callcore_test
