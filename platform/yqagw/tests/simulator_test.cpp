// yqagw_host with the real libujo_yqagw and the accessory simulator, a
// separate process with its own framing and its own protobuf reading of the
// control envelopes: the set-up exchange as an accessory meets it.
#include "port/testing/eventually.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"

#include "port/yqakit/wire.h"
#include "ujo_yqakit.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using port::testing::Process;

class SimulatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root.at("/dev/socket"));
        script = root.writeFile("/script", "adapter 0 1\noffer 0 02:00:00:00:00:01\nconnect 1\n");
    }
    // A host whose client asks for the offered accessory.
    void startHost() {
        Process::Options options;
        options.stderrTo = Process::Options::Stderr::ToFile;
        options.stderrFile = hostLogFile;
        host = std::make_unique<Process>(
            std::vector<std::string>{YQAGW_HOST, "--library", YQAGW_LIBRARY, "--script", script}, options);
        EXPECT_EQ(host->waitLine("ready"), "ready devices=1");
    }
    std::unique_ptr<Process> startSimulator(std::vector<std::string> knobs) {
        std::vector<std::string> argv{"/usr/bin/python3", YQASIM, "--once", "--protoc", PROTOC};
        argv.insert(argv.end(), knobs.begin(), knobs.end());
        auto sim = std::make_unique<Process>(argv);
        EXPECT_EQ(sim->waitLine("yqasim"), "yqasim waiting");
        return sim;
    }

    port::testing::TempRoot root{"yqasim"};
    std::string hostLog() const {
        std::ifstream in(hostLogFile);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string script;
    std::string hostLogFile = root.at("/host.log");
    std::unique_ptr<Process> host;
};

TEST_F(SimulatorTest, SetUpWithAndWithoutConfigurationAndFeatures) {
    for (const auto &knobs : std::vector<std::vector<std::string>>{
             {}, {"--no-configuration"}, {"--no-features"}, {"--no-configuration", "--no-features", "--mtu", "20"}}) {
        SCOPED_TRACE(knobs.empty() ? "all answered" : knobs[0]);
        startHost();
        auto sim = startSimulator(knobs);
        EXPECT_EQ(sim->waitLine("connected"), "connected");
        // The gateway asks in turn, whatever the accessory lacks.
        EXPECT_EQ(sim->waitLine("command"), "command 20");
        EXPECT_EQ(sim->waitLine("command"), "command 21");
        EXPECT_EQ(sim->waitLine("command"), "command 28");
        EXPECT_EQ(host->waitLine("state"), "state 1 4 0");  // available to the host's client
        sim.reset();                                          // the accessory leaves
        EXPECT_EQ(host->waitLine("state"), "state 1 2 0");
    }
}

TEST_F(SimulatorTest, VersionPacketsTheGatewayRefuses) {
    // A major version other than 3, and a largest message length of 0.
    for (const auto &knobs : std::vector<std::vector<std::string>>{{"--version", "2.0"}, {"--limit", "0"}}) {
        SCOPED_TRACE(knobs[0]);
        startHost();
        auto sim = startSimulator(knobs);
        EXPECT_EQ(sim->waitLine("connected"), "connected");
        EXPECT_EQ(host->waitLine("state"), "state 1 2 6");  // dropped before its handshake
        EXPECT_EQ(sim->waitLine("left"), "left");
        EXPECT_EQ(sim->wait(std::chrono::milliseconds(5000)), 0);
    }
}

TEST_F(SimulatorTest, WrongSequenceNumberIsAnsweredWithANegativeAcknowledgement) {
    // On an MTU of 20 the device information takes several packets; the
    // second one carries a wrong number and the message asked for an
    // acknowledgement.
    startHost();
    auto sim = startSimulator({"--mtu", "20", "--wrong-sequence", "--ask-ack"});
    EXPECT_EQ(sim->waitLine("command"), "command 20");
    EXPECT_EQ(sim->waitLine("nak"), "nak 0 0");
}

TEST_F(SimulatorTest, BadDeliveriesAreRefusedAndTheLinkStillServes) {
    struct Case {
        const char *inject;
        const char *logged;
    };
    for (const Case &c : {Case{"truncated", "Insufficient Length :: Transport Header [1/2]"},
                          Case{"unknown-stream", "Unknown Stream (8)"},
                          Case{"short-control", "Insufficient Length :: Control Packet [4/6]"},
                          Case{"bad-length", "Insufficient Length :: PDU [3/50]"},
                          Case{"orphan", "Unable to find Rx buffer"},
                          Case{"undecodable", "Control Decode Failed"},
                          Case{"wrong-tag", "Inconsistent payload/command type [28]"}}) {
        SCOPED_TRACE(c.inject);
        startHost();
        auto sim = startSimulator({"--inject", c.inject});
        EXPECT_EQ(sim->waitLine("setup done"), "setup done");
        // A command whose payload is another command's is answered "not supported".
        if (std::string(c.inject) == "wrong-tag") EXPECT_EQ(sim->waitLine("response"), "response 28 3");
        // The request that follows the bad delivery is still answered.
        EXPECT_EQ(sim->waitLine("response"), "response 28 0");
        EXPECT_NE(hostLog().find(c.logged), std::string::npos) << hostLog();
        const int status = host->kill(SIGTERM);  // no crash: the host ends as asked
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

// What a kit client's callbacks delivered, one line each.
struct KitEvents {
    void add(const std::string &line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
    bool saw(const std::string &line) {
        return port::testing::eventually([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        });
    }
    static ujoYqaKitCallbacks_t table() {
        ujoYqaKitCallbacks_t t{};
        t.clientState = [](void *c, int state) { static_cast<KitEvents *>(c)->add("client " + std::to_string(state)); };
        t.peerState = [](void *c, ujoYqaKitPeer_t *, int state) {
            static_cast<KitEvents *>(c)->add("peer " + std::to_string(state));
        };
        t.dataReceived = [](void *c, ujoYqaKitPeer_t *, uint32_t stream, const uint8_t *data, uint16_t length) {
            static_cast<KitEvents *>(c)->add("data " + std::to_string(stream) + " " +
                                             std::string(reinterpret_cast<const char *>(data), length));
        };
        t.dataSent = [](void *c, ujoYqaKitPeer_t *, int status, void *context) {
            static_cast<KitEvents *>(c)->add("sent " + std::to_string(status) + " " +
                                             std::to_string(reinterpret_cast<uintptr_t>(context)));
        };
        return t;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST_F(SimulatorTest, KitClientsShareTheAccessoryAndANinthClientIsRefused) {
    startHost();
    auto sim = startSimulator({"--echo"});
    EXPECT_EQ(host->waitLine("state"), "state 1 4 0");
    const ujoYqaKitCallbacks_t table = KitEvents::table();
    // The host holds one client of its own: seven kit clients fill the stack.
    std::vector<KitEvents> events(8);
    std::vector<ujoYqaKitClient_t *> clients;
    for (int i = 0; i < 7; ++i) {
        clients.push_back(ujoYqaKit_client_init(&table, &events[i]));
        ASSERT_NE(clients.back(), nullptr) << i;
    }
    EXPECT_EQ(ujoYqaKit_client_init(&table, &events[7]), nullptr);
    EXPECT_TRUE(events[0].saw("client 3"));

    ujoYqaKitPeer_t *a = nullptr, *b = nullptr;
    ASSERT_EQ(ujoYqaKit_getPeers(clients[0], &a, 1), 1);
    ASSERT_EQ(ujoYqaKit_getPeers(clients[1], &b, 1), 1);
    EXPECT_EQ(ujoYqaKit_getPeerCount(clients[0]), 1);
    char name[16], serial[20], type[22];
    uint16_t limit = 0;
    ASSERT_EQ(ujoYqaKit_getPeerName(clients[0], a, name), 0);
    ASSERT_EQ(ujoYqaKit_getPeerserialNumber(clients[0], a, serial), 0);
    ASSERT_EQ(ujoYqaKit_getPeerType(clients[0], a, type), 0);
    ASSERT_EQ(ujoYqaKit_getPeerTransactionLimit(clients[0], a, &limit), 0);
    EXPECT_STREQ(name, "Sim Buds");
    EXPECT_STREQ(serial, "SIM0001");
    EXPECT_STREQ(type, "SIMTYPE");
    EXPECT_EQ(limit, 8000);
    // Another client's peer is not this client's.
    EXPECT_EQ(ujoYqaKit_getPeerName(clients[0], b, name), YQAKIT_STATUS_INVALID_PEER);

    // Two clients on one device: each is told it is connected, both get what it sends.
    ASSERT_EQ(ujoYqaKit_connect(clients[0], a), 0);
    ASSERT_EQ(ujoYqaKit_connect(clients[1], b), 0);
    EXPECT_TRUE(events[0].saw("peer 4"));
    EXPECT_TRUE(events[1].saw("peer 4"));
    int state = 0;
    EXPECT_EQ(ujoYqaKit_getPeerstate(clients[0], a, &state), 0);
    EXPECT_EQ(state, YQAKIT_PEER_CONNECTED);
    const std::string hello = "hello accessory";
    ASSERT_EQ(ujoYqaKit_sendData(clients[0], a, 1, reinterpret_cast<const uint8_t *>(hello.data()),
                                 static_cast<uint16_t>(hello.size()), reinterpret_cast<void *>(uintptr_t{42})),
              0);
    EXPECT_TRUE(events[0].saw("sent 0 42"));
    EXPECT_EQ(sim->waitLine("data"), "data 1 " + std::to_string(hello.size()));
    EXPECT_TRUE(events[0].saw("data 1 " + hello));  // the simulator's echo
    EXPECT_TRUE(events[1].saw("data 1 " + hello));

    // A client that leaves makes room for another.
    EXPECT_EQ(ujoYqaKit_client_deinit(clients.back()), 0);
    clients.pop_back();
    ujoYqaKitClient_t *again = nullptr;
    EXPECT_TRUE(port::testing::eventually([&] { return (again = ujoYqaKit_client_init(&table, &events[7])) != nullptr; }));
    if (again != nullptr) clients.push_back(again);
    for (ujoYqaKitClient_t *c : clients) EXPECT_EQ(ujoYqaKit_client_deinit(c), 0);
}

TEST_F(SimulatorTest, AccessoryLeavingMidTransferEndsTheSendAndTheLinkCleanly) {
    startHost();
    // Small packets, so that a long message is still under way when the accessory leaves.
    auto sim = startSimulator({"--mtu", "23", "--disconnect-after", "40"});
    EXPECT_EQ(host->waitLine("state"), "state 1 4 0");
    KitEvents events;
    const ujoYqaKitCallbacks_t table = KitEvents::table();
    ujoYqaKitClient_t *client = ujoYqaKit_client_init(&table, &events);
    ASSERT_NE(client, nullptr);
    ujoYqaKitPeer_t *peer = nullptr;
    ASSERT_EQ(ujoYqaKit_getPeers(client, &peer, 1), 1);
    ASSERT_EQ(ujoYqaKit_connect(client, peer), 0);
    ASSERT_TRUE(events.saw("peer 4"));
    const std::vector<uint8_t> message(4000, 0x5a);
    ASSERT_EQ(ujoYqaKit_sendData(client, peer, 1, message.data(), static_cast<uint16_t>(message.size()),
                                 reinterpret_cast<void *>(uintptr_t{7})),
              0);
    EXPECT_EQ(sim->waitLine("left"), "left");
    EXPECT_TRUE(events.saw("peer 2"));  // disconnected, for the kit client too
    EXPECT_EQ(host->waitLine("state"), "state 1 2 0");
    // Nothing of the cut message is left behind: the host still answers and refuses sends to the gone link.
    EXPECT_EQ(ujoYqaKit_getPeerCount(client), 1);
    EXPECT_NE(ujoYqaKit_sendData(client, peer, 1, message.data(), 10, nullptr), 0);
    EXPECT_EQ(ujoYqaKit_client_deinit(client), 0);
    const int status = host->kill(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(SimulatorTest, KitSocketRefusesBadCalls) {
    startHost();
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = root.at(port::yqakit::kDefaultSocket);
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    port::yqakit::LineReader reader(fd);
    std::string line;
    ASSERT_TRUE(reader.next(line));
    EXPECT_EQ(line.rfind("! registered ", 0), 0u) << line;
    for (const char *call : {"launch", "peer 0", "peer 1 2", "connect 70000", "send 1 8 00", "send 1 1 0g",
                             "send 1 1", "disconnect x"}) {
        SCOPED_TRACE(call);
        ASSERT_TRUE(port::yqakit::writeLine(fd, std::string("5 ") + call));
        ASSERT_TRUE(reader.next(line));
        EXPECT_EQ(line, "= 5 -1");
    }
    // The connection still serves: the offered accessory is listed.
    ASSERT_TRUE(port::yqakit::writeLine(fd, "6 peers"));
    ASSERT_TRUE(reader.next(line));
    EXPECT_EQ(line.rfind("= 6 1 0100", 0), 0u) << line;
    close(fd);
}

}  // namespace
