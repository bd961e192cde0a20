// The program end to end over the Matter client stand-in, in this process:
// the fake's accessories and nodes are scripted, time is virtual and moves
// on only while a step waits on the clock with no answer on its way.
#include "commissioning.h"
#include "paired_nodes.h"
#include "program.h"
#include "session.h"

#include "port/matter/fake.h"
#include "ujo_osal.h"

#include <gtest/gtest.h>
#include <port/port_path.h>
#include <port/testing/temp_root.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace mattertest {
namespace {

using port::matter::AnswerScript;
using port::matter::Commissionable;
using port::matter::Fake;

constexpr uint64_t kNode = 12344321;
constexpr uint32_t kPasscode = 20202021;
constexpr uint16_t kDiscriminator = 3840;
constexpr uint64_t kTickMs = 100;

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        ujoOsal_virtualTimeEnable(1);
        root.makeDir("/data/securedStorageLocation/SmartHome/chip-tool");
        Fake::instance().reset();
        accessory.discriminator = kDiscriminator;
        accessory.passcode = kPasscode;
        Fake::instance().addCommissionable(accessory);
        out = open_memstream(&buffer, &size);
        session().out = out;
        session().pairedNodeFile = port::path(kPairedNodeFile);
        clock = std::thread([this] {
            while (!stop) {
                if (ujoOsal_virtualTimeWaiters() > 0 && port::matter::pendingAnswers() == 0) {
                    // Counted before the move: the wait it ends may finish
                    // (and the test read the count) before this thread
                    // goes on, so the count is never behind the clock.
                    virtualMs += kTickMs;
                    ujoOsal_virtualTimeAdvance(kTickMs);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    void TearDown() override {
        stop = true;
        clock.join();
        std::fclose(out);
        std::free(buffer);
        if (in) std::fclose(in);
    }

    int run(std::vector<std::string> words) {
        words.insert(words.begin(), "ujo_chip_client_test");
        std::vector<char *> argv;
        for (std::string &w : words) argv.push_back(&w[0]);
        argv.push_back(nullptr);
        return runProgram(static_cast<int>(words.size()), argv.data());
    }
    int runShell(const std::string &input) {
        typed = input;
        in = fmemopen(&typed[0], typed.size(), "r");
        session().in = in;
        return run({});
    }
    std::string printed() {
        std::fflush(out);
        return std::string(buffer, size);
    }
    bool printedLine(const std::string &line) { return printed().find(line + "\r\n") != std::string::npos; }
    // Each of `lines` printed, in this order. Lines the stack's thread
    // prints meanwhile (its events) may come between the program's own.
    bool printedInOrder(const std::vector<std::string> &lines) {
        const std::string text = printed();
        size_t at = 0;
        for (const std::string &line : lines) {
            at = text.find(line + "\r\n", at);
            if (at == std::string::npos) return false;
            at += line.size() + 2;
        }
        return true;
    }
    NodeList paired() {
        NodeList nodes;
        readPairedNodes(session().pairedNodeFile, nodes);
        return nodes;
    }
    bool requested(const std::string &name) {
        for (const std::string &r : Fake::instance().requests())
            if (r == name) return true;
        return false;
    }
    static std::vector<std::string> identity() { return {"256", "112233", "0"}; }
    static std::vector<std::string> words(const std::string &command, std::vector<std::string> rest) {
        std::vector<std::string> all{command};
        for (const std::string &w : identity()) all.push_back(w);
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    }
    static std::vector<std::string> wifiWords(const std::string &command = "prov-ble-wifi") {
        return words(command, {std::to_string(kNode), std::to_string(kPasscode), std::to_string(kDiscriminator),
                               "home", "secret", "US", "0"});
    }
    static std::vector<std::string> threadWords(const std::string &pan, const std::string &name,
                                                const std::string &channel) {
        return words("prov-ble-thread",
                     {std::to_string(kNode), std::to_string(kPasscode), std::to_string(kDiscriminator), pan,
                      "1111111122222222", name, "00112233445566778899aabbccddeeff", channel, "US", "0"});
    }
    // A node of the fabric as commissioning leaves it, listed in the file.
    void commissioned(uint64_t node) {
        ASSERT_EQ(run(wifiWords()), 0);
        ASSERT_TRUE(printedLine("Test case [prov-ble-wifi] PASS!")) << printed();
        ASSERT_EQ(paired(), NodeList{node});
    }

    port::testing::TempRoot root{"mt"};
    Commissionable accessory;
    char *buffer = nullptr;
    size_t size = 0;
    std::FILE *out = nullptr;
    std::FILE *in = nullptr;
    std::string typed;
    std::thread clock;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> virtualMs{0};
};

TEST_F(Program, WifiCommissioningPairsTheNodeWithTheDevkitIds) {
    commissioned(kNode);
    // Twelve words: the vendor and product ids default to the devkit's.
    EXPECT_TRUE(printedLine("qcsChip_onDacVerifyInfo: result=0")) << printed();
    EXPECT_EQ(Fake::instance().wifiNetworks(kNode), std::vector<std::string>{"home"});
    for (const char *line : {"COMMISSION_STATUS_PASE_SUCCESS", "COMMISSION_STATUS_OPCERT_ADD_SUCCESS",
                             "COMMISSION_STATUS_ENABLE_NETWORK_SUCCESS", "Closing CHIP Test Client"})
        EXPECT_TRUE(printedLine(line)) << line;
    EXPECT_NE(printed().find("\tsend_op_certs\t"), std::string::npos);
    EXPECT_FALSE(requested("ujoChip_stopPairing"));
}

TEST_F(Program, CommissioningFailuresEndWithTheStepsResult) {
    struct Case {
        const char *request;
        AnswerScript script;
        int error;
        bool stopsPairing;
        bool paired;  // the certificates were taken before the failure
    } cases[] = {
        // PASE that fails or never answers is -14, without stopping the pairing.
        {"ujoChip_commissionerSetupSecureChannel", {0, false, 0, 3, -1}, kPaseFailed, false, false},
        {"ujoChip_commissionerSetupSecureChannel", {0, true, 0, -1, -1}, kPaseFailed, false, false},
        // A failure status posts the waiting step's signal: -1.
        {"ujoChip_commissionerRequestDac", {0, false, 0, 5, -1}, -1, true, false},
        // A status of another step wakes nothing: the wait times out.
        {"qcsChip_armFailSafe", {0, false, 0, 3, -1}, -2, true, false},
        // A refused request is its error.
        {"ujoChip_addWiFiNetwork", {-70, false, 0, -1, -1}, -70, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        Fake::instance().reset();
        Fake::instance().addCommissionable(accessory);
        Fake::instance().script(c.request, c.script);
        EXPECT_EQ(run(wifiWords()), 0);  // the verdict is in the report
        EXPECT_TRUE(printedLine("Test case [prov-ble-wifi] FAIL! error=" + std::to_string(c.error))) << printed();
        EXPECT_EQ(requested("ujoChip_stopPairing"), c.stopsPairing);
        EXPECT_EQ(paired().empty(), !c.paired);
        std::remove(session().pairedNodeFile.c_str());
    }
    EXPECT_TRUE(printedLine("Timeout."));
}

TEST_F(Program, CertificatesOvertakenByPairingCompletedStillSucceed) {
    // The certificate's own status never comes; pairing completed does.
    Fake::instance().script("ujoChip_commissionerSendOpCerts", AnswerScript{0, false, 0, 18, -1});
    EXPECT_EQ(run(wifiWords()), 0);
    EXPECT_TRUE(printedLine("Timeout.")) << printed();
    EXPECT_TRUE(printedLine("Test case [prov-ble-wifi] PASS!")) << printed();
    EXPECT_EQ(paired(), NodeList{kNode});
}

TEST_F(Program, RemovalTestJoinsTheRightNetworkAfterTheWrongOne) {
    EXPECT_EQ(run(wifiWords("remove-wifi-nw")), 0);
    EXPECT_TRUE(printedLine("Test case [remove-wifi-nw] PASS!")) << printed();
    // The invalid network was added and removed again; the right one stays.
    EXPECT_TRUE(printedLine("ssid=test-wifi-ssid-invalid"));
    EXPECT_TRUE(printedLine("COMMISSION_STATUS_REMOVE_NETWORK_SUCCESS"));
    EXPECT_EQ(Fake::instance().wifiNetworks(kNode), std::vector<std::string>{"home"});
}

TEST_F(Program, ThreadParametersAreCheckedBeforeAnyRequest) {
    struct Case {
        std::string pan, name, channel;
        int result;
    } cases[] = {
        {"123", "mesh", "15", kBadThreadParameters},
        {"1234", "seventeen-chars!!", "15", kBadThreadParameters},
        {"1234", "mesh", "27", kBadThreadParameters},
        {"1234", "mesh", "10", kBadThreadParameters},
        {"12g4", "mesh", "26", kBadThreadParameters},  // found when the dataset is built
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pan + " " + c.name + " " + c.channel);
        Fake::instance().reset();
        Fake::instance().addCommissionable(accessory);
        EXPECT_EQ(run(threadWords(c.pan, c.name, c.channel)), 0);
        EXPECT_TRUE(printedLine("Test case [prov-ble-thread] FAIL! error=" + std::to_string(c.result))) << printed();
        EXPECT_EQ(requested("ujoChip_addThreadNetwork"), false);
    }
    EXPECT_TRUE(printedLine("Incorrect parameter 27: valid thread_channel from 11 to 26 "));
    EXPECT_TRUE(printedLine("Invalid ASCII character"));
    EXPECT_FALSE(requested("ujoChip_commissionerRequestDac"));  // attestation only with both ids
}

TEST_F(Program, ThreadCommissioningHandsTheDatasetOver) {
    const std::string name = "sixteen-chars-ok";
    EXPECT_EQ(run(threadWords("1234", name, "26")), 0);
    EXPECT_TRUE(printedLine("Test case [prov-ble-thread] PASS!")) << printed();
    const port::matter::Bytes dataset = Fake::instance().threadDataset(kNode);
    ASSERT_EQ(dataset.size(), 55u);
    const port::matter::Bytes head(dataset.begin(), dataset.begin() + 14);
    EXPECT_EQ(head, (port::matter::Bytes{0x02, 0x08, 0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22, 0x01, 0x02,
                                         0x12, 0x34}));
    const port::matter::Bytes channel(dataset.begin() + 32, dataset.begin() + 37);
    EXPECT_EQ(channel, (port::matter::Bytes{0x00, 0x03, 0x00, 0x00, 26}));
    EXPECT_EQ(std::string(dataset.begin() + 39, dataset.end()), name);
    EXPECT_TRUE(printedLine("attestation verification: not requested by user"));
    EXPECT_EQ(paired(), NodeList{kNode});
}

TEST_F(Program, OnNetworkCommissioningPairsTheNodeOverIp) {
    const auto onNetwork = [](uint32_t passcode) {
        return words("prov-onnetwork", {std::to_string(kNode), std::to_string(passcode),
                                        std::to_string(kDiscriminator), "127.0.0.1", "5540", "US", "0"});
    };
    EXPECT_EQ(run(onNetwork(kPasscode + 1)), 0);
    EXPECT_TRUE(printedLine("Test case [prov-onnetwork] FAIL! error=-14")) << printed();
    EXPECT_TRUE(paired().empty());
    EXPECT_EQ(run(onNetwork(kPasscode)), 0);
    EXPECT_TRUE(printedLine("Remote_ip=127.0.0.1, Remote_port=5540")) << printed();
    EXPECT_TRUE(printedLine("Test case [prov-onnetwork] PASS!")) << printed();
    EXPECT_EQ(paired(), NodeList{kNode});
    EXPECT_TRUE(Fake::instance().nodes().hasNode(kNode));
}

TEST_F(Program, OperationalCommissioningOpensASessionToAKnownNode) {
    EXPECT_EQ(run(words("prov-operational", {"99"})), 0);
    EXPECT_TRUE(printed().find("ujoChip_pairCommissionedDevice(mChipHandle, remote_node_id) failed with error(") !=
                std::string::npos)
        << printed();
    EXPECT_TRUE(printed().find("Test case [prov-operational] FAIL! error=") != std::string::npos);
    commissioned(kNode);
    EXPECT_EQ(run(words("prov-operational", {std::to_string(kNode)})), 0);
    EXPECT_TRUE(printedLine("Test case [prov-operational] PASS!")) << printed();
    EXPECT_NE(printed().find("\tpair_commissioned_device\t"), std::string::npos);
}

TEST_F(Program, ReportLoopSubscribesOncePerRun) {
    commissioned(kNode);
    const auto subscriptions = [] {
        const std::vector<std::string> r = Fake::instance().requests();
        return std::count(r.begin(), r.end(), "ujoChip_clusterSubscribeAttribute");
    };
    const auto before = subscriptions();
    EXPECT_EQ(run(words("report_loop", {std::to_string(kNode), "1", "6", "0", "1", "5", "3"})), 0);
    EXPECT_TRUE(printedLine("Test case [report_loop] PASS!")) << printed();
    EXPECT_TRUE(printedLine("\tcluster_config_report loop:"));
    EXPECT_TRUE(printedLine("\t\ttotal runs\t3"));
    EXPECT_TRUE(printedLine("\t\tfailed runs\t0")) << printed();
    EXPECT_EQ(subscriptions() - before, 3);
    // A node that never answers fails each run.
    EXPECT_EQ(run(words("report_loop", {"99", "1", "6", "0", "1", "5", "2"})), 0);
    EXPECT_TRUE(printedLine("\t\tfailed runs\t2")) << printed();
    EXPECT_TRUE(printedLine("Test case [report_loop] FAIL! error=-1"));
}

TEST_F(Program, ReadRetriesOnceAfterAStaleSession) {
    commissioned(kNode);
    Fake::instance().staleSession(kNode);
    EXPECT_EQ(run(words("read", {std::to_string(kNode), "1", "6", "0"})), 0);
    EXPECT_TRUE(printedLine("Test case [read] PASS!")) << printed();
    EXPECT_TRUE(requested("ujoChip_disconnectFromDevice"));
    EXPECT_TRUE(printedLine("type=uint8_t argments[i]=0"));
}

TEST_F(Program, ClusterCommandsReportTheNodesAnswers) {
    commissioned(kNode);
    struct Case {
        std::vector<std::string> words;
        std::string verdict;
    } cases[] = {
        {words("send", {std::to_string(kNode), "1", "6", "2"}), "Test case [send] PASS!"},
        {words("send", {std::to_string(kNode), "1", "8", "0", "5", "10", "0", "0"}), "Test case [send] FAIL! error=-1"},
        {words("read", {std::to_string(kNode), "1", "6", "9"}), "Test case [read] FAIL! error=-1"},
        {words("write-thermo", {std::to_string(kNode), "1", "13", "5"}), "Test case [write-thermo] FAIL! error=-6"},
        {words("test-read-with-context", {std::to_string(kNode), "1"}), "Test case [test-read-with-context] PASS!"},
        {words("send_loop", {std::to_string(kNode), "1", "6", "2", "2"}), "Test case [send_loop] PASS!"},
        {words("test-node-reachability", {std::to_string(kNode)}), "Test case [test-node-reachability] PASS!"},
        {words("test-node-reachability", {"99"}), "Test case [test-node-reachability] FAIL! error=-1"},
        {words("shutdown-sub-all", {}), "Test case [shutdown-sub-all] PASS!"},
        {words("open_commissioning_window", {std::to_string(kNode), "180", "1000", "SPAKE2P", "13572468", "3840"}),
         "Test case [open_commissioning_window] PASS!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words[0]);
        EXPECT_EQ(run(c.words), 0);
        EXPECT_TRUE(printedLine(c.verdict)) << printed();
    }
    // The window's values are echoed, all but its PIN code.
    EXPECT_TRUE(printedInOrder({"commissioningTimeout=180", "iterations=1000", "salt=SPAKE2P", "discriminator=3840"}))
        << printed();
    EXPECT_EQ(printed().find("13572468"), std::string::npos);
    // One toggle, then two: the light is on.
    port::matter::Bytes value;
    EXPECT_EQ(Fake::instance().nodes().readAttribute({kNode, 1, 6, 0}, value), port::matter::kSuccess);
    EXPECT_EQ(value, port::matter::Bytes{1});
    EXPECT_TRUE(printedLine("\t\ttotal runs\t2"));
    EXPECT_TRUE(printedLine("level=5"));
}

TEST_F(Program, AReadsContextComesBackIncrementedAnd255WrapsToZero) {
    commissioned(kNode);
    const auto random = session().drawContext;
    for (uint8_t drawn : {uint8_t{7}, uint8_t{255}}) {
        SCOPED_TRACE(static_cast<int>(drawn));
        session().drawContext = [drawn] { return drawn; };
        EXPECT_EQ(run(words("test-read-with-context", {std::to_string(kNode), "1"})), 0);
        const std::string number = std::to_string(drawn);
        EXPECT_TRUE(printedLine("Setting context to a randomly generated number = " + number)) << printed();
        EXPECT_TRUE(printedLine("Received context with number = " + number));
        EXPECT_EQ(printed().find("Context number should be incremented"), std::string::npos);
    }
    session().drawContext = random;
    const std::string all = printed(), verdict = "Test case [test-read-with-context] PASS!\r\n";
    size_t passes = 0;
    for (size_t at = all.find(verdict); at != std::string::npos; at = all.find(verdict, at + 1)) ++passes;
    EXPECT_EQ(passes, 2u);
}

TEST_F(Program, AccessControlWritesStoreTheirEntries) {
    commissioned(kNode);
    const std::string node = std::to_string(kNode);
    EXPECT_EQ(run(words("write-acl", {node, "0", "1", "1", "5", "2", "1", "112233", "1", "6", "1", "1"})), 0);
    EXPECT_TRUE(printedLine("Test case [write-acl] PASS!")) << printed();
    EXPECT_TRUE(printedLine("CHIP_ACL_TARGET_TYPE_ENDPOINT\r\nendpoint: 1"));
    port::matter::Bytes acl;
    ASSERT_EQ(Fake::instance().nodes().readAttribute({kNode, 0, 0x1F, 0}, acl), port::matter::kSuccess);
    ASSERT_EQ(acl.size(), 1u + 104u);
    EXPECT_EQ(acl[0], 1);       // entries
    EXPECT_EQ(acl[1], 1);       // fabric index
    EXPECT_EQ(acl[1 + 4], 5);   // administer
    EXPECT_EQ(acl[1 + 8], 2);   // CASE
    EXPECT_EQ(acl[1 + 16] | acl[1 + 17] << 8 | acl[1 + 18] << 16, 112233);
    EXPECT_EQ(acl[1 + 48], 1);  // subjects
    EXPECT_EQ(acl[1 + 52], 6);  // target cluster, not null
    EXPECT_EQ(acl[1 + 56], 0);
    EXPECT_EQ(acl[1 + 60], 1);  // endpoint target
    EXPECT_EQ(acl[1 + 64], 1);
    EXPECT_EQ(acl[1 + 100], 1);  // targets
    // Read back, the list comes as its entries.
    EXPECT_EQ(run(words("read", {node, "0", "1f", "0"})), 0);
    EXPECT_TRUE(printedLine("Test case [read] PASS!")) << printed();
    EXPECT_NE(printed().find("type=AclEntry\r\nfabricIndex: 1\nprivilege: 5\nauthMode: 2\nsubjectCount: 1\n"
                             "Subject 0: 112233\ntargetCount: 1\nTarget 0:\ncluster_id: 0x6\n"
                             "targetType: CHIP_ACL_TARGET_TYPE_ENDPOINT\nendpoint: 1\n"),
              std::string::npos);

    // Five subjects do not fit an entry: refused before anything is sent.
    auto writes = [] {
        const std::vector<std::string> r = Fake::instance().requests();
        return std::count(r.begin(), r.end(), "ujoChip_clusterWriteAttribute");
    };
    const auto before = writes();
    EXPECT_EQ(run(words("write-acl", {node, "0", "1", "1", "5", "2", "5", "1", "2", "3", "4", "5", "0"})), 0);
    EXPECT_TRUE(printedLine("Test case [write-acl] FAIL! error=-1"));
    EXPECT_EQ(writes(), before);

    EXPECT_EQ(run(words("write-extension", {node, "0", "1", "3", "data"})), 0);
    EXPECT_TRUE(printedLine("Test case [write-extension] PASS!")) << printed();
    port::matter::Bytes extension;
    ASSERT_EQ(Fake::instance().nodes().readAttribute({kNode, 0, 0x1F, 1}, extension), port::matter::kSuccess);
    EXPECT_EQ(extension, (port::matter::Bytes{1, 3, 4, 'd', 'a', 't', 'a'}));
}

TEST_F(Program, ReportWithoutEventsWaitsItsTimeAndCountsNone) {
    commissioned(kNode);
    Fake::instance().script("ujoChip_clusterSubscribeAttributes", AnswerScript{0, true, 0, -1, -1});
    const uint64_t before = virtualMs;
    EXPECT_EQ(run(words("report", {std::to_string(kNode), "1", "6", "0", "1", "5", "5"})), 0);
    EXPECT_TRUE(printedLine("Test case [report] PASS!")) << printed();
    EXPECT_TRUE(printedLine("clusterEventReceivedCount=0"));
    EXPECT_TRUE(printedLine("Finished waiting for cluster response."));
    EXPECT_GE(virtualMs - before, 5000u + 3000u);  // the wait, then the tear-down's pause
}

TEST_F(Program, ToggleAllDevicesCountsTheNodesThatFail) {
    EXPECT_EQ(run(words("toggle_all_devices", {})), 0);
    EXPECT_TRUE(printedLine("\t\ttotal runs\t0")) << printed();
    EXPECT_TRUE(printedLine("Test case [toggle_all_devices] PASS!"));
    commissioned(kNode);
    ASSERT_TRUE(addPairedNode(session().pairedNodeFile, 77, nullptr));  // not a node of the fabric
    EXPECT_EQ(run(words("toggle_all_devices", {})), 0);
    EXPECT_TRUE(printedLine("\t\ttotal runs\t2")) << printed();
    EXPECT_TRUE(printedLine("\t\tfailed runs\t1"));
    EXPECT_TRUE(printedLine("Timed out waiting for response from 77! Trying next device.."));
    EXPECT_TRUE(printedLine("Test case [toggle_all_devices] FAIL! error=-1"));
}

TEST_F(Program, UnpairForgetsTheNodeAndKeepsTheOthersInOrder) {
    ASSERT_TRUE(addPairedNode(session().pairedNodeFile, 5, nullptr));
    ASSERT_EQ(run(wifiWords()), 0);
    ASSERT_TRUE(addPairedNode(session().pairedNodeFile, 9, nullptr));
    EXPECT_EQ(run(words("unpair", {std::to_string(kNode), "1"})), 0);
    EXPECT_TRUE(printedLine("Test case [unpair] PASS!")) << printed();
    EXPECT_EQ(paired(), (NodeList{5, 9}));
    EXPECT_FALSE(Fake::instance().nodes().hasNode(kNode));
}

TEST_F(Program, OtaProviderTestEndsWithTheApplyRequestOrATransferTimeOut) {
    commissioned(kNode);
    const std::string image = root.writeFile("/data/misc/otaFile", "image");
    struct Case {
        int outcome;
        const char *line;
    } cases[] = {{0, "Received applyUpdateRequest from OTA Requestor"},
                 {UJO_CHIP_BDX_TIMEOUT, "OTA Failure, Bdx Transfer Timeout"}};
    for (const Case &c : cases) {
        Fake::instance().setOtaRequestor(kNode, port::matter::OtaRequestor{0xFFF1, 0x8001, 7, c.outcome});
        EXPECT_EQ(run(words("test-ota-provider", {std::to_string(kNode), "0", image})), 0);
        EXPECT_TRUE(printedLine(c.line)) << printed();
        EXPECT_TRUE(printedLine("Test case [test-ota-provider] PASS!"));
        EXPECT_EQ(Fake::instance().otaVersion(kNode), c.outcome == 0 ? 8u : 7u);
    }
}

TEST_F(Program, CommandLineChecksComeBeforeTheCommand) {
    // Four words: the menu, before any client.
    EXPECT_EQ(run({"send", "256", "112233"}), -1);
    EXPECT_TRUE(printedLine("-----QCS CHIP Tool CLI Menu-----"));
    EXPECT_TRUE(Fake::instance().requests().empty());
    // Nine words for report's ten: the usage, nothing sent.
    EXPECT_EQ(run(words("report", {"1", "1", "6", "0", "1", "5"})), 0);
    EXPECT_TRUE(printedLine("Invalid args given."));
    EXPECT_TRUE(printedLine("-----10. Test CHIP cluster attribute reporting-----"));
    EXPECT_FALSE(requested("ujoChip_clusterSubscribeAttributes"));
    EXPECT_EQ(run(words("bogus", {})), 0);
    EXPECT_TRUE(printedLine("Error: invalid CHIP tool CLI given:\r\n> bogus"));
    // The paired-node commands open no client.
    Fake::instance().reset();
    EXPECT_EQ(run({"get_paired_devices"}), 0);
    EXPECT_TRUE(Fake::instance().requests().empty());
    EXPECT_TRUE(printedLine("Test case [get_paired_devices] PASS!"));
}

TEST_F(Program, ShellRunsTypedCommandsUntilQuit) {
    const std::string node = std::to_string(kNode);
    EXPECT_EQ(runShell("256\n112233\n0\n"
                       "\n"
                       "bogus\n"
                       "pase-ble\n" + node + "\n" + std::to_string(kPasscode) + "\n" + std::to_string(kDiscriminator) +
                       "\n"
                       "test-discover-commissionable\n"
                       "quit\n"
                       "help\n"),
              0);
    const std::string text = printed();
    EXPECT_TRUE(printedLine("Error: invalid CHIP tool CLI given:\r\n> bogus")) << text;
    EXPECT_TRUE(printedLine("Test case [pase-ble] PASS!")) << text;
    EXPECT_TRUE(printedLine("Test case [test-discover-commissionable] PASS!")) << text;
    EXPECT_TRUE(printedLine("Exiting CHIP client test app.")) << text;
    EXPECT_TRUE(printedLine("Closing CHIP Test Client"));
    // Nothing after quit is read.
    EXPECT_EQ(text.find("-----QCS CHIP Tool CLI Menu-----"), std::string::npos);
    // The shell reports no overall time.
    EXPECT_EQ(text.find("Overall test run time"), std::string::npos);
}

}  // namespace
}  // namespace mattertest
