// The initiator's reconnection on the wire: the device answered sipp's call
// through kamailio with the port stand-in's media session; the network
// goes and comes back, and the device calls the caller again at the GRUU
// its INVITE named. The caller's new network is a second sipp registered
// at kamailio with that instance id, so kamailio resolves the GRUU to it;
// a capture of kamailio's relay to it shows the reconnection headers.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "ServiceOverTls.h"
#include "callcore/PortMediaSessionManager.h"
#include "capture.h"

namespace callcore_test {
namespace {

// Why the program could not have a network of its own (null when it has):
// the step that failed and its errno. Constant-initialised, as they are set
// before the program's other globals are made.
const char *g_ownNetworkStep = "not tried";
int g_ownNetworkErrno = 0;

// The program runs in a network namespace of its own, entered before any
// thread starts (a thread keeps the namespace it began in; later threads
// and the peers it starts inherit this one). This root test runs beside
// the unprivileged ones, whose calling tests bind the same TLS address
// 127.0.0.1:5061: the lock that keeps them apart holds within one test
// run only. Its loopback capture then sees only its own traffic too.
__attribute__((constructor)) void enterOwnNetwork() {
    if (unshare(CLONE_NEWNET) != 0) {
        g_ownNetworkStep = "unshare";
        g_ownNetworkErrno = errno;
        return;
    }
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lo{};
    std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &lo) == 0;
    if (up) {
        lo.ifr_flags |= IFF_UP;
        up = ioctl(s, SIOCSIFFLAGS, &lo) == 0;
    }
    g_ownNetworkErrno = up ? 0 : errno;
    g_ownNetworkStep = up ? nullptr : "loopback up";
    if (s >= 0) close(s);
}

const char kInstance[] = "00000000-0000-0000-0000-000000000007";

using Network = DeviceCallingServiceInterface::NetworkConnectivityParams;

Network network(bool connected) {
    Network n;
    n.isConnected = connected;
    return n;
}

// The value of header `name` in the first message of sipp's `trace`.
std::string headerIn(const std::string &trace, const std::string &name) {
    const std::string mark = "\n" + name + ": ";
    size_t at = trace.find(mark);
    if (at == std::string::npos) return {};
    at += mark.size();
    return trace.substr(at, trace.find_first_of("\r\n", at) - at);
}

class InitiatorReconnectOverTls : public IncomingThroughTheService {
protected:
    void SetUp() override {
        IncomingThroughTheService::SetUp();
        manager = SharedPtr<PortMediaSessionManager>(new PortMediaSessionManager());
        static_cast<DeviceCallingService *>(service)->setMediaSessionManagerForTesting(manager);
    }
    void TearDown() override {
        service->hangupAllCalls();
        settle();
        IncomingThroughTheService::TearDown();
    }
    // The caller's second sipp, registered at kamailio as the instance the
    // first one's GRUU names.
    std::unique_ptr<pjsipx_test::Sipp> registeredAtTheGruu() {
        pjsipx_test::Sipp::Options options;
        options.scenario = std::string(CALLCORE_TEST_DATA) + "/sipp/gruu_registers.xml";
        options.fill = {{"port", std::to_string(kamailio->port())}, {"instance", kInstance}};
        options.remote = "127.0.0.2:" + std::to_string(kamailio->port());
        options.extra = {"-oocsf", std::string(CALLCORE_TEST_DATA) + "/sipp/gruu_answers_reconnection.xml"};
        options.timeoutSeconds = 150;
        return std::make_unique<pjsipx_test::Sipp>(options, root_);
    }
    // kamailio's public GRUU for the instance: the address of record with
    // the instance id as its "gr" parameter, reached over TLS. As a "sips:"
    // URI kamailio would record its route as "sips:", which the stack
    // cannot send the ACK and BYE to.
    std::string gruu() const {
        return "sip:caller@127.0.0.2:" + std::to_string(kamailio->port()) + ";transport=tls;gr=urn:uuid:" + kInstance;
    }
    SharedPtr<PortMediaSessionManager> manager;
};

TEST_F(InitiatorReconnectOverTls, TheDeviceCallsTheCallerAgainAtItsGruuWithTheReconnectionHeaders) {
    ASSERT_EQ(geteuid(), 0u) << "capturing needs root";
    ASSERT_EQ(g_ownNetworkStep, nullptr) << "no network of its own: " << g_ownNetworkStep << ": "
                                         << std::strerror(g_ownNetworkErrno);
    ASSERT_NO_FATAL_FAILURE(registerAt("kamailio-svc-gruu"));
    auto atGruu = registeredAtTheGruu();
    ASSERT_TRUE(
        port::testing::eventually([&] { return !atGruu->received("SIP/2.0 200").empty(); }, std::chrono::seconds(15)))
        << atGruu->errors() << atGruu->trace() << kamailio->log();

    // Only a call of the default provider reconnects as its initiator.
    auto first = caller("caller_loses_network.xml", {{"gruu", gruu()}, {"provider", defaultCallProvider()}});
    SharedPtr<CallInterface> call = awaitCall("svc-in-1");
    ASSERT_TRUE(call);
    call->notifyRinging({});
    CallInterface::AcceptParams accept;
    accept.reconnectCallEnabled = true;
    call->accept(accept);
    ASSERT_TRUE(callHeard("accepted")) << log.dump();
    ASSERT_EQ(first->wait(), 0) << first->errors() << first->trace();
    const std::string previousCallId = headerIn(first->trace(), "Call-ID");
    ASSERT_FALSE(previousCallId.empty()) << first->trace();
    ASSERT_EQ(manager->sessions().size(), 1u);
    manager->sessions().at(0)->media()->reportIceState(port::mediasession::IceState::Connected);
    ASSERT_TRUE(port::testing::eventually([&] { return log.contains("onIceConnected"); })) << log.dump();

    // The network goes and comes back: the device registers again.
    listener.journal.clear();
    service->updateConnectivityState(network(false));
    settle();
    service->updateConnectivityState(network(true));
    settle();
    ASSERT_TRUE(heardLine("state Registered")) << log.dump() << kamailio->log();
    EXPECT_EQ(call->getState(), CallInterface::ACTIVE);

    // kamailio's UDP, where it relays to the caller's new network.
    pjsipx_test::LoopbackCapture capture;
    ASSERT_TRUE(capture.start(root_, "udp port " + std::to_string(atGruu->port()))) << capture.report();
    service->reconnectCall(DeviceCallingServiceInterface::ReconnectParams());
    ASSERT_TRUE(callHeard("reconnect 1 1 answered")) << log.dump() << kamailio->log() << atGruu->trace();
    EXPECT_EQ(service->getCalls().size(), 1u) << "one call throughout";
    std::vector<std::string> invites = atGruu->received("INVITE");
    ASSERT_EQ(invites.size(), 1u) << atGruu->trace();
    service->hangupAllCalls();
    ASSERT_TRUE(port::testing::eventually([&] { return !atGruu->received("BYE").empty(); }, std::chrono::seconds(15)))
        << atGruu->trace();
    // dumpcap hands packets on in blocks: the INVITE is waited for in its
    // file before the capture ends.
    const std::string inviteFilter = "sip.Method == \"INVITE\"";
    ASSERT_TRUE(port::testing::eventually(
        [&] { return !capture.fields(inviteFilter, {"frame.number"}, false).empty(); }, std::chrono::seconds(15)))
        << capture.report();
    capture.stop();

    // What kamailio relayed to the GRUU's contact, read by tshark.
    std::vector<std::string> relayed = capture.fields(inviteFilter, {"sip.r-uri", "sip.msg_hdr"});
    ASSERT_EQ(relayed.size(), 1u) << capture.report();
    // kamailio resolved the GRUU to the contact the second sipp registered.
    EXPECT_EQ(relayed[0].rfind("sip:caller@127.0.0.1:" + std::to_string(atGruu->port()) + "|", 0), 0u) << relayed[0];
    EXPECT_NE(relayed[0].find("X-Orlin-CallReconnection: true"), std::string::npos) << relayed[0];
    EXPECT_NE(relayed[0].find("X-Orlin-PreviousSipCallId: " + previousCallId), std::string::npos) << relayed[0];

    bool measured = false;
    for (const Published &event : published()) {
        measured = measured || (event.counters.count("initiate_reconnect_failed") == 1 &&
                                event.counters.at("initiate_reconnect_failed") == 0);
    }
    EXPECT_TRUE(measured);
    atGruu->kill();
}

}  // namespace
}  // namespace callcore_test
