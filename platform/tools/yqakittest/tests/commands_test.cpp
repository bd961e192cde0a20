// The test program's commands against the kit client, yqagw_host and the
// accessory simulator (echoing what it receives).
#include "commands.h"

#include "port/testing/eventually.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>

namespace {

using port::testing::Process;

// Runs a host process and an accessory simulator for each test, with the commands object in the
// test process. A test issues commands through run(), which returns the command's own lines.
// Results that come later, from callbacks, are awaited with saw() or sawTimes(), and what reached
// the accessory is read from the simulator's output with simLine(). Derived fixtures change the
// host script or the simulator's options and inherit everything else.
class KitCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root.at("/dev/socket"));
        const std::string script = root.writeFile("/script", hostScript());
        host = std::make_unique<Process>(
            std::vector<std::string>{YQAGW_HOST, "--library", YQAGW_LIBRARY, "--script", script});
        // The simulator is started after this line, so the host is up before an accessory looks
        // for it.
        ASSERT_EQ(host->waitLine("ready"), "ready devices=1");
        std::vector<std::string> simulator{"/usr/bin/python3", YQASIM, "--once", "--echo", "--custom-echo",
                                           "--pairing-echo", "--protoc", PROTOC};
        // Called from SetUp and not from a constructor, so the overrides of derived fixtures take
        // effect.
        for (const std::string &option : simulatorOptions()) simulator.push_back(option);
        sim = std::make_unique<Process>(simulator);
        // Holds every test back until the host has reported this state, so that commands don't
        // race with the start.
        ASSERT_EQ(host->waitLine("state"), "state 1 4 0");
    }
    // The host's accessories: one on a link, connected by the host.
    virtual std::string hostScript() const { return "adapter 0 1\noffer 0 02:00:00:00:00:01\nconnect 1\n"; }
    // Extra simulator arguments of a derived fixture, appended after the common ones.
    virtual std::vector<std::string> simulatorOptions() const { return {}; }
    // The simulator's next line of a kind; as long a wait as saw().
    std::string simLine(const std::string &prefix) { return sim->waitLine(prefix, std::chrono::milliseconds(30000)); }
    // Runs one command; the lines it printed itself (callback lines may interleave).
    std::vector<std::string> run(std::vector<std::string> tokens) {
        // Remembers where the list ends now, so that lines of earlier commands are left out.
        const size_t from = count();
        // The mutex must be free here: the sink locks it for each printed line, and std::mutex
        // can't be locked twice by one thread.
        commands.run(tokens);
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> own;
        // Callback lines may land among the command's own at any time. They are skipped here but
        // stay in lines, where saw() finds them.
        for (size_t i = from; i < lines.size(); ++i)
            if (!fromCallback(lines[i])) own.push_back(lines[i]);
        return own;
    }
    // Tells callback output by the start of the line; the comparison is case-sensitive, which is
    // why "Sending Chunk" and "Sending chunk" both stand in the list. A new callback message needs
    // its prefix here, or it will turn up now and then in the results of run() and upset the exact
    // comparisons.
    static bool fromCallback(const std::string &line) {
        for (const char *prefix : {"ClientStateChanged:", "PeerStateChanged:", "DataReceived:", "DataSent:",
                                   "CustomCommandSent:", "CustomCommandReceived:", "onCloudPairingMsg",
                                   "PeerDiscovered:", "FirmwareInformationUpdated:", "onFirmwareUpdatePreferences",
                                   "Start FW update", "Offset=", "ComponentUpdate", "FW ", "FirmwareCommit",
                                   "onComponentUpdateSentCb", "BDC", "BDS", "Sending Chunk", "Sending chunk", "Preparing transfer",
                                   "Transfer prepared", "Bulk Data Manifest Requested", "Return ", "onDiag", "onBDC"})
            if (line.rfind(prefix, 0) == 0) return true;
        return false;
    }
    // Takes the mutex itself, so the caller must not hold it.
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines.size();
    }
    // Bounded waits: long enough for many packets through the simulator on a busy machine.
    bool saw(const std::string &pattern, std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
        // The pattern must match a whole line, and brackets in the printed text have to be
        // escaped. The search covers all lines since the test began, so a line printed before the
        // latest command also counts.
        const std::regex re(pattern);
        return port::testing::eventually([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return std::any_of(lines.begin(), lines.end(), [&](const std::string &l) { return std::regex_match(l, re); });
        }, limit);
    }
    // As saw(), for exactly `times` such lines.
    bool sawTimes(const std::string &pattern, size_t times) {
        // Waits until the number is exactly right and stops there. It fails when the count passes
        // the number between two looks, but a further line after success goes unnoticed.
        const std::regex re(pattern);
        return port::testing::eventually([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string &l) {
                       return std::regex_match(l, re);
                   })) == times;
        }, std::chrono::milliseconds(30000));
    }

    // Declared first and so destroyed last: the script and image files outlast the processes and
    // the commands object.
    port::testing::TempRoot root{"yqakitcmd"};
    std::unique_ptr<Process> host, sim;
    std::mutex mutex;
    std::vector<std::string> lines;
    // The sink may be called from a callback while the test reads lines, hence the lock. This
    // member stands last, so it is destroyed first, while the mutex and the list it writes to
    // still exist.
    yqakittest::KitCommands commands{[this](const std::string &line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }};
};

using Lines = std::vector<std::string>;

// Walks through the life of both clients in one sequence, so the steps depend on each other: slots
// and client numbers set up early are used until the last dereg.
TEST_F(KitCommandsTest, ClientsPeersAndData) {
    const Lines reg = run({"reg"});
    ASSERT_GE(reg.size(), 4u);
    EXPECT_TRUE(std::regex_match(reg[0], std::regex("Registered: Client\\[0\\]=0x[0-9a-f]+")));
    EXPECT_TRUE(std::regex_match(reg[1], std::regex("Assign peer=0x[0-9a-f]+ to slot=0")));
    // The first two lines and the last two are checked; the number of lines between them is left
    // open.
    EXPECT_EQ(Lines(reg.end() - 2, reg.end()), (Lines{"reg success", "Done"}));
    // The second client gets index 1. Two is the limit, so the third attempt below is refused and
    // setclient 2 is out of range.
    EXPECT_EQ(run({"reg"}).front().rfind("Registered: Client[1]=", 0), 0u);
    EXPECT_EQ(run({"reg"}), (Lines{"Exceeds max number of clients", "reg failure", "Done"}));
    EXPECT_EQ(run({"setclient", "2"}), (Lines{"Invalid client index", "setclient failure", "Done"}));
    // Goes back to client 0, since the commands below act for the current client.
    EXPECT_EQ(run({"setclient", "0"}), (Lines{"setclient 0", "setclient success", "Done"}));
    EXPECT_EQ(run({"get_peer_count"}), (Lines{"count of peers=1", "get_peer_count success", "Done"}));

    const Lines get = run({"get"});
    // One peer line, four transport lines, then the result and "Done".
    ASSERT_EQ(get.size(), 7u);
    EXPECT_TRUE(std::regex_match(
        get[0], std::regex("PeerIdx=0, Peer=0x[0-9a-f]+, State=[0-9], Name=Sim Buds, Serial Number=SIM0001, "
                           "Device Type=SIMTYPE, Product=0, Attributes=0x00, Features=0x00, Feature Properties=0x0, "
                           "Transaction Limit=8000, "
                           "Needs assistand override=0, Needs setup=0")))
        << get[0];
    // The offered accessory is on transport 0, so just that one shows support.
    EXPECT_EQ(Lines(get.begin() + 1, get.end()),
              (Lines{"Transport 0 support is 1", "Transport 1 support is 0", "Transport 2 support is 0",
                     "Transport 3 support is 0", "get success", "Done"}));

    // The accessory is of product type 0; any other number means the generic type.
    EXPECT_EQ(run({"get_prod"}), (Lines{"Missing prod_type argument.", "get_prod failure", "Done"}));
    const Lines product = run({"get_prod", "0"});
    // One line with the peer and its slot, then the same five lines as "get", then the result and
    // "Done".
    ASSERT_EQ(product.size(), 8u);
    EXPECT_TRUE(std::regex_match(product[0], std::regex("Peer=0x[0-9a-f]+, PeerIdx=0")));
    EXPECT_EQ(product[1], get[0]);
    // No accessory matches, which counts as success with nothing listed.
    EXPECT_EQ(run({"get_prod", "9"}), (Lines{"get_prod success", "Done"}));
    // A refused selection keeps the old slot, so the commands below still act on slot 0.
    EXPECT_EQ(run({"select", "11"}), (Lines{"Peer is not valid at slot=11, Remain at slot=0", "select failure", "Done"}));
    EXPECT_EQ(run({"select"}), (Lines{"Specify peer index to select", "select failure", "Done"}));
    EXPECT_EQ(run({"connect"}), (Lines{"connect success", "Done"}));
    // The command returns when the request is made. The connection itself is reported later, and
    // the send below must wait for it.
    EXPECT_TRUE(saw("PeerStateChanged: new state=CONNECTED, PeerIdx=0"));
    EXPECT_EQ(run({"send", "1"}), (Lines{"Missing argument(s).", "send failure", "Done"}));
    const Lines send = run({"send", "1", "hello"});
    EXPECT_EQ(send.front(), "Send Request Successfully");
    // The context is the null pointer, printed the way glibc's %p shows it.
    EXPECT_TRUE(saw("DataSent: Status=0, Context = \\(nil\\)"));
    // Length 5 is the five letters of "hello", without a terminator.
    EXPECT_TRUE(saw("DataReceived: Length=5, PeerIdx=0, Stream=1 Data=hello"));  // the echo

    // An unknown name gets no "failure" line, just the message and "Done".
    EXPECT_EQ(run({"launch"}), (Lines{"Unknown command", "Done"}));

    // Offering another accessory: address formats and transports.
    for (const auto &bad : std::vector<std::pair<Lines, std::string>>{
             {{"avail"}, "Missing MAC address argument."},
             {{"avail", "02:00:00:00:00"}, "Input Mismatch - Address Format xx:xx:xx:xx:xx:xx"},
             {{"avail", "02-00-00-00-00-02"}, "Input Mismatch - Address Format xx:xx:xx:xx:xx:xx"},
             {{"avail", "02:00:00:00:00:0g"}, "Input Mismatch - Address Format xx:xx:xx:xx:xx:xx"},
             {{"avail", "02:00:00:00:00:02", "4"}, "Invalid transport argument"}}) {
        // Names the last argument of the failing case; for the bare command that is "avail"
        // itself.
        SCOPED_TRACE(bad.first.back());
        EXPECT_EQ(run(bad.first), (Lines{bad.second, "avail failure", "Done"}));
    }
    // The address is well formed and transport 1 is in range, so a second peer appears and the
    // count below rises to 2.
    EXPECT_EQ(run({"avail", "02:00:00:00:00:02", "1"}), (Lines{"avail success", "Done"}));
    EXPECT_EQ(run({"get_peer_count"}), (Lines{"count of peers=2", "get_peer_count success", "Done"}));
    EXPECT_EQ(run({"dereg"}), (Lines{"Deregistered", "dereg success", "Done"}));
    // Client 0 stays the current one after its removal, while client 1 is still registered. Once
    // both are gone, the last dereg of this test gets a different message.
    EXPECT_EQ(run({"dereg"}), (Lines{"Client 0 is already deregistered", "dereg failure", "Done"}));
    const Lines client = run({"getclient"});
    ASSERT_EQ(client.size(), 5u);
    // The two clients stand in the second and third lines, in the order of their index.
    EXPECT_EQ(client[1], "Client 0 Unregistered");
    EXPECT_EQ(client[2].rfind("Client 1 Registered 0x", 0), 0u);
    EXPECT_EQ(run({"setclient", "0"}), (Lines{"Client is not registered", "setclient failure", "Done"}));
    EXPECT_EQ(run({"setclient", "1"}), (Lines{"setclient 1", "setclient success", "Done"}));
    EXPECT_EQ(run({"dereg"}), (Lines{"Deregistered", "dereg success", "Done"}));
    EXPECT_EQ(run({"dereg"}), (Lines{"No client registered.", "dereg failure", "Done"}));
}

// Tries the values just outside the limits, 9 and 3000001, then sends real packets and follows
// them in both directions.
TEST_F(KitCommandsTest, StressTestBoundsAndPacketsBothWays) {
    run({"reg"});
    EXPECT_EQ(run({"stresstest", "1", "9"}),
              (Lines{"Invalid Arg: Length must be between 10 and 3000000", "stresstest failure", "Done"}));
    EXPECT_EQ(run({"stresstest", "1", "3000001"}),
              (Lines{"Invalid Arg: Length must be between 10 and 3000000", "stresstest failure", "Done"}));
    EXPECT_EQ(run({"connect"}), (Lines{"connect success", "Done"}));
    // The packets need the connection, so the test stops here if it doesn't come.
    ASSERT_TRUE(saw("PeerStateChanged: new state=CONNECTED, PeerIdx=0"));
    // Ten bytes: one packet, echoed back by the accessory.
    EXPECT_EQ(run({"stresstest", "1", "10"}).back(), "Done");
    // The printed text ends in a line break of its own. The whole line must match, so the pattern
    // has to end in one too.
    EXPECT_TRUE(saw("Stress test: Packets Sent = 1, Transmission time = [0-9.]+\n"));
    EXPECT_TRUE(saw("Stress test: Last Packet Received, Total Received Packets = 1"));
    // 20000 bytes in packets of the transaction limit (8000): 8000, 8000, 4000.
    run({"stresstest", "2", "20000"});
    EXPECT_TRUE(saw("Stress test: Packets Sent = 3, Transmission time = [0-9.]+\n"));
    EXPECT_TRUE(saw("Stress test: Last Packet Received, Total Received Packets = 3"));
    // The full text serves as the prefix, so the two packets of 8000 bytes are passed over until
    // the short last one: 20000 - 2 * 8000 = 4000.
    EXPECT_EQ(simLine("data 1 4000"), "data 1 4000");
    // Gaps are printed before the last packet's line.
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::string &line : lines) EXPECT_EQ(line.find("Lost"), std::string::npos) << line;
}

// Covers subscribing, sending and the echo for one category, then the limits of the send command.
TEST_F(KitCommandsTest, CustomCommandsByCategoryBothWays) {
    run({"reg"});
    EXPECT_EQ(run({"connect"}), (Lines{"connect success", "Done"}));
    ASSERT_TRUE(saw("PeerStateChanged: new state=CONNECTED, PeerIdx=0"));
    EXPECT_EQ(run({"sub"}), (Lines{"Missing category ID argument.", "sub failure", "Done"}));
    // Categories are typed in hexadecimal and the callbacks print them in decimal: 1a is the 26 in
    // the lines below.
    EXPECT_EQ(run({"sub", "1a"}), (Lines{"Subscribe Category=0x1a", "sub success", "Done"}));
    EXPECT_EQ(run({"sub", "1a"}), (Lines{"Subscribe Category=0x1a", "sub failure", "Done"}));  // already
    // Category 7 was not subscribed, so there is nothing to remove.
    EXPECT_EQ(run({"unsub", "7"}), (Lines{"Unubscribe Category=0x7", "unsub failure", "Done"}));

    // Byte i is the value of digit i; the accessory sends the command back.
    EXPECT_EQ(run({"ccsend", "0", "1a", "3", "c0f"}),
              (Lines{"Send command to PeerIdx=0, Category=0x1a, Length=3", "ccsend success", "Done"}));
    // Each digit becomes a byte of its own: c, 0 and f arrive as 0c, 00 and 0f.
    EXPECT_EQ(simLine("custom"), "custom 26 0c000f");
    EXPECT_TRUE(saw("CustomCommandSent: Sent Status=0, PeerIdx=0, Context \\(\\(nil\\)\\)"));
    EXPECT_TRUE(saw("CustomCommandReceived: Length=3, Category=26, PeerIdx=0"));

    // The two sides of the limit, with 128 digits accepted and 129 refused.
    const std::string longest(128, 'f'), tooLong(129, 'f');
    EXPECT_EQ(run({"ccsend", "0", "1a", "128", longest}).back(), "Done");
    std::string hex;
    // A digit f is sent as the byte 0f, so 128 digits arrive as 128 such bytes, or 256 digits in
    // the simulator's output.
    for (int i = 0; i < 128; ++i) hex += "0f";
    EXPECT_EQ(simLine("custom"), "custom 26 " + hex);
    // The announcement is printed before the refusal, so an over-long command still shows its
    // "Send command" line.
    EXPECT_EQ(run({"ccsend", "0", "1a", "129", tooLong}),
              (Lines{"Send command to PeerIdx=0, Category=0x1a, Length=129", "ccsend failure", "Done"}));
    // The stated length of 4 is more than the three digits given, and this counts as a missing
    // argument.
    EXPECT_EQ(run({"ccsend", "0", "1a", "4", "c0f"}), (Lines{"Missing argument(s).", "ccsend failure", "Done"}));
    // The first bad character is the one named.
    EXPECT_EQ(run({"ccsend", "0", "1a", "2", "xz"}), (Lines{"Invalid hex digit 'x'", "ccsend failure", "Done"}));
    // Slot 5 holds no peer.
    EXPECT_EQ(run({"ccsend", "5", "1a", "1", "1"}), (Lines{"Invalid peer", "ccsend failure", "Done"}));
    EXPECT_EQ(run({"unsub", "1a"}), (Lines{"Unubscribe Category=0x1a", "unsub success", "Done"}));
}

// Sends both kinds of message, hexadecimal bytes as type 1 and text as type 2, at their largest
// size and just beyond it.
TEST_F(KitCommandsTest, CloudPairingMessagesAndTheirLimits) {
    run({"reg"});  // binds the pairing of the current peer to this client
    EXPECT_EQ(run({"connect"}), (Lines{"connect success", "Done"}));
    ASSERT_TRUE(saw("PeerStateChanged: new state=CONNECTED, PeerIdx=0"));
    // Both are the largest that pass: 400 digits make 200 bytes, the same size as the text. The
    // refusals below add one byte to each, giving 402 digits and 201 characters.
    const std::string text200(200, 't'), hex400(400, 'a');
    struct Case {
        Lines tokens;
        Lines printed;
    } refusals[] = {
        {{"sendCloudPairingMsg", "1"}, {"insufficient parameters"}},
        {{"sendCloudPairingMsg", "1", hex400 + "ab"}, {"sendCloudPairingMsg: Invalid data length, len=402"}},
        {{"sendCloudPairingMsg", "1", "abc"}, {"sendCloudPairingMsg: Invalid hex bytes"}},
        {{"sendCloudPairingMsg", "1", "zz"}, {"sendCloudPairingMsg: Invalid hex bytes"}},
        {{"sendCloudPairingMsg", "2", text200 + "u"}, {"sendCloudPairingMsg: Invalid string. len=201"}},
        {{"sendCloudPairingMsg", "3", "x"}, {"sendCloudPairingMsgStr: Invalid data type"}},
    };
    // Taken by non-const reference, because the two closing lines shared by all refusals are
    // appended to each expected list here.
    for (Case &c : refusals) {
        SCOPED_TRACE(c.tokens[1]);
        c.printed.push_back("sendCloudPairingMsg failure");
        c.printed.push_back("Done");
        EXPECT_EQ(run(c.tokens), c.printed);
    }
    EXPECT_EQ(run({"sendCloudPairingMsg", "2", "hello"}), (Lines{"sendCloudPairingMsg success", "Done"}));
    // The text travels as its ASCII codes: 68 is h, 65 is e, 6c is l and 6f is o.
    EXPECT_EQ(simLine("pairing"), "pairing 68656c6c6f");
    EXPECT_TRUE(saw("onCloudPairingMsgSentCb: Received send result from the YQA gateway PeerIdx=0, op_status=0"));
    // The accessory's message back comes to the bound client.
    EXPECT_TRUE(saw("onCloudPairingMsgReceivedCb: Received cloud pairing message from gateway PeerIdx=0, "
                    "message size=5"));
    // The simulator sends the message back, so the text returns as it went out.
    EXPECT_TRUE(saw("onCloudPairingMsgReceivedCb: msg str=hello"));
    EXPECT_EQ(simLine("response"), "response 375 0");
    // The largest messages of both kinds go out whole.
    EXPECT_EQ(run({"sendCloudPairingMsg", "1", hex400}).front(), "sendCloudPairingMsg success");
    // Comparing all 400 digits shows that nothing was cut at the limit.
    EXPECT_EQ(simLine("pairing"), "pairing " + hex400);
    // The size is counted in bytes, so 400 digits come back as 200.
    ASSERT_TRUE(saw("onCloudPairingMsgReceivedCb: .*message size=200"));
}

// With one more accessory advertising nearby (service data of product
// 0x1234, product type 2).
class KitDiscoveryTest : public KitCommandsTest {
protected:
    // Extends the base script and keeps its first accessory, so slot 0 is taken and the newly
    // found one must get slot 1.
    std::string hostScript() const override {
        return KitCommandsTest::hostScript() +
               "advert 0 02:00:00:00:00:09 -40 02010603032dfe0e162dfe3412000200000000000000\n";
    }
};

TEST_F(KitDiscoveryTest, ScanFindsTheAdvertisingAccessoryAndGivesItASlot) {
    run({"reg"});
    // A filter count of 2 needs two type and value pairs, and one number is not enough. With a
    // count of 1, the numbers 2 and 2 form the single filter.
    EXPECT_EQ(run({"dsc_start", "2", "1"}), (Lines{"Too few arguments for filter_count 2.", "dsc_start failure", "Done"}));
    EXPECT_EQ(run({"dsc_start", "1", "2", "2"}), (Lines{"Filter# 0 type 2 value 2", "dsc_start success", "Done"}));
    const std::string hash = "02000000000934120200000001";
    // The product number is printed in decimal: 0x1234 is 4660.
    EXPECT_TRUE(saw("PeerDiscovered: Found accessory Name=, Hash=" + hash + ", Product=4660, Type=2 Product data=.*"));
    EXPECT_EQ(run({"dsc_get"}), (Lines{"Missing hash argument.", "dsc_get failure", "Done"}));
    // A hash that belongs to no discovered accessory fails without a message of its own.
    EXPECT_EQ(run({"dsc_get", "0123"}), (Lines{"dsc_get failure", "Done"}));
    const Lines got = run({"dsc_get", hash});
    ASSERT_GE(got.size(), 3u);
    // The last three lines are compared, as others may come before them. Slot 1 shows that the
    // found accessory stands beside the one in slot 0.
    EXPECT_EQ(Lines(got.end() - 3, got.end()), (Lines{"Hash to get=" + hash + ", PeerIdx=1", "dsc_get success", "Done"}));
    EXPECT_EQ(run({"get_peer_count"}), (Lines{"count of peers=2", "get_peer_count success", "Done"}));
    EXPECT_EQ(run({"dsc_stop"}), (Lines{"dsc_stop success", "Done"}));
}

// Registers two clients but sends one request, then checks that the answer is printed for both.
TEST_F(KitCommandsTest, FirmwareInformationComesToEveryClient) {
    run({"reg"});
    run({"reg"});
    run({"setclient", "0"});  // the client whose peer the slot holds
    // Fails without reaching an accessory, since slot 3 has no peer.
    EXPECT_EQ(run({"fw_info", "3"}), (Lines{"fw_info failure", "Done"}));  // an empty slot
    EXPECT_EQ(run({"fw_info"}), (Lines{"fw_info success", "Done"}));
    // Shows that the request went through to the accessory before the printed answer is looked
    // for.
    EXPECT_EQ(simLine("command 90"), "command 90");
    // Both clients print it (the accessory's version 7, one component); each
    // client has its own peer of the accessory.
    ASSERT_TRUE(saw("FirmwareInformationUpdated: PeerIdx=0, Version=7, Name=SIMFW, Locale=en_US"));
    // The slot number is left open because the two clients' peers sit in different slots. Exactly
    // two lines means one for each client.
    EXPECT_TRUE(sawTimes("FirmwareInformationUpdated: PeerIdx=[0-9]+, Version=7, Name=SIMFW, Locale=en_US", 2));
    EXPECT_TRUE(saw("FirmwareInformationUpdated: Index=0, Version=7, Name=MYFW"));
}

// No "reg" comes first: the integration command is given an address and does its own setup,
// beginning with the "init" case.
TEST_F(KitCommandsTest, IntegrationTestsRunAgainstTheAccessory) {
    EXPECT_EQ(run({"integ", "-t", "init,peers,connect,data", "-a", "02:00:00:00:00:01"}),
              (Lines{"Start integration test", "integ success", "Done"}));
    // The data case really reaches the accessory, so the success above isn't judged by the
    // command's word alone.
    EXPECT_EQ(simLine("data"), "data 1 16");
    // An address no accessory has, a case that does not exist.
    EXPECT_EQ(run({"integ", "-t", "peers", "-a", "02:00:00:00:00:07"}),
              (Lines{"Start integration test", "integ failure", "Done"}));
    EXPECT_EQ(run({"integ", "-t", "launch", "-a", "02:00:00:00:00:01"}),
              (Lines{"Start integration test", "integ failure", "Done"}));
    // Without an address the run fails as well.
    EXPECT_EQ(run({"integ", "-t", "peers"}), (Lines{"Start integration test", "integ failure", "Done"}));
}

// Checks the refusals that need no accessory, then runs a full update with the program's own image
// and a second one from a file.
TEST_F(KitCommandsTest, FirmwareUpdateInSegmentsArrivesIntact) {
    run({"reg"});
    // A file that can't be opened and an empty one get different messages, and neither starts an
    // update. The next update could not begin cleanly otherwise.
    EXPECT_EQ(run({"fw_update", "0", "/no/such/image"}),
              (Lines{"Can't open FW file /no/such/image", "fw_update failure", "Done"}));
    EXPECT_EQ(run({"fw_update", "0", root.writeFile("/empty-image", "")}),
              (Lines{"Invalid file", "fw_update failure", "Done"}));
    // With no file named, the update sends an image of 126268 bytes, the size the simulator
    // reports below.
    EXPECT_EQ(run({"fw_update"}), (Lines{"fw_update success", "Done"}));
    // The accessory is asked for its preferences first, and its answer of one component decides
    // how the image is sent.
    EXPECT_EQ(simLine("preferences"), "preferences 1");
    EXPECT_TRUE(saw("onFirmwareUpdatePreferences: peerIdx=0, unsupported=0 component_count=1"));
    EXPECT_TRUE(saw("onFirmwareUpdatePreferences: index=0, name=MYFW"));
    EXPECT_EQ(simLine("segment"), "segment MYFW 0 8000");
    // The simulator itself judges the received bytes, so "intact" covers the content and not just
    // the length.
    EXPECT_EQ(simLine("image"), "image 126268 intact");
    // Duration and throughput vary from run to run, so any digits are accepted.
    EXPECT_TRUE(saw("FW component \\[0\\] sent completely: duration=[0-9.]+second throughput=[0-9.]+"));
    EXPECT_EQ(simLine("apply"), "apply SystemImage");
    // The commit is confirmed on its delivery and again on the accessory's
    // answer; only the answer ends the update at the gateway, which refuses
    // a new one until then.
    ASSERT_TRUE(sawTimes("FirmwareCommitConfirmed: PeerIdx=0 Confirmed=1", 2));

    // An image of the user's, in one segment.
    std::string image(3000, '\0');
    // Runs through all byte values again and again, zeros included, so a reader that stopped at a
    // NUL or shifted the data would not give an intact image.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i % 256);
    EXPECT_EQ(run({"fw_update", "0", root.writeFile("/image", image)}).back(), "Done");
    // All 3000 bytes arrive, as the update before it was finished by then.
    EXPECT_EQ(simLine("image"), "image 3000 intact");
}

// An accessory that takes no update preferences: the image goes as one
// announced component in chunks.
class KitFallbackTest : public KitCommandsTest {
protected:
    // Switches the simulator to refusing update preferences, which leads the client down its other
    // way of updating.
    std::vector<std::string> simulatorOptions() const override { return {"--fw-fallback"}; }
};

TEST_F(KitFallbackTest, FirmwareUpdateAsOneComponentArrivesIntact) {
    run({"reg"});
    EXPECT_EQ(run({"fw_update"}), (Lines{"fw_update success", "Done"}));
    // The flag is 1 and no component is listed, where the update in segments had 0 and 1.
    EXPECT_TRUE(saw("onFirmwareUpdatePreferences: peerIdx=0, unsupported=1 component_count=0"));
    // The whole image of 126268 bytes stands in the one announcement, where the update in segments
    // showed 8000.
    EXPECT_EQ(simLine("segment"), "segment MYFW 0 126268");
    EXPECT_EQ(simLine("image"), "image 126268 intact");
    EXPECT_TRUE(saw("FW image sent completely: duration=[0-9.]+second throughput=[0-9.]+"));
    // This way has a confirmation for the component before the image is applied and the commit
    // confirmed.
    EXPECT_TRUE(saw("ComponentUpdateConfirmed: PeerIdx=0 Confirmed=1"));
    EXPECT_EQ(simLine("apply"), "apply SystemImage");
    EXPECT_TRUE(saw("FirmwareCommitConfirmed: PeerIdx=0 Confirmed=1"));
}

// Fills the list of manifest entries to its limit, notifies the peer, and takes an entry out
// again.
TEST_F(KitCommandsTest, ManifestEntriesAndTheNoticeToThePeer) {
    run({"reg"});
    // Each added entry gets this same identifier, so entries differ by category. That is why a
    // second entry in category 7 is refused while 8 is accepted.
    const std::string id = "000102030405060708090a0b0c0d0e0f";
    // There is nothing to tell the peer about until an entry has been added.
    EXPECT_EQ(run({"bds_notify", "0"}), (Lines{"No bulk data manifest foundd", "bds_notify failure", "Done"}));
    EXPECT_EQ(run({"bds_addmnf", "7", "c0ffee"}), (Lines{"Id=" + id + ", Category=0x07", "bds_addmnf success", "Done"}));
    // The same identifier twice in a category, and a category the stack does not take.
    EXPECT_EQ(run({"bds_addmnf", "7"}), (Lines{"Id=" + id + ", Category=0x07", "bds_addmnf failure", "Done"}));
    // The category is read as hexadecimal and printed with capital letters.
    EXPECT_EQ(run({"bds_addmnf", "f1"}), (Lines{"Id=" + id + ", Category=0xF1", "bds_addmnf failure", "Done"}));
    // These 258 digits would be 129 bytes of category data. The refusal uses the same message as
    // for missing arguments.
    EXPECT_EQ(run({"bds_addmnf", "8", std::string(258, 'a')}), (Lines{"Missing argument(s).", "bds_addmnf failure", "Done"}));
    // With category 7 from above these four make five, the limit. The refused entries before them
    // took no room, or the last of these would not fit.
    for (const char *category : {"8", "9", "a", "b"}) EXPECT_EQ(run({"bds_addmnf", category}).back(), "Done");
    EXPECT_EQ(run({"bds_addmnf", "c"}), (Lines{"Can't add manifest more than 5", "bds_addmnf failure", "Done"}));
    EXPECT_EQ(run({"bds_notify", "0"}), (Lines{"Notify for PeerIdx=0", "bds_notify success", "Done"}));
    // The simulator's line shows that the notice reached the accessory.
    EXPECT_EQ(simLine("command 186"), "command 186");
    EXPECT_EQ(run({"bds_rmmnf", "7"}),
              (Lines{"Remove Manifiest: Id=" + id + ", Category=0x07", "bds_rmmnf success", "Done"}));
    // The first removal took the entry away, so the second finds none.
    EXPECT_EQ(run({"bds_rmmnf", "7"}),
              (Lines{"Remove Manifiest: Id=" + id + ", Category=0x07", "bds_rmmnf failure", "Done"}));
}

// Follows a transfer from the accessory step by step: the manifest, the request for one entry, the
// blocks, and the completion sent back.
TEST_F(KitCommandsTest, ThePeersManifestArrivesEntryByEntry) {
    run({"reg"});
    EXPECT_EQ(run({"bdc_getmnf", "0"}), (Lines{"Missing argument(s).", "bdc_getmnf failure", "Done"}));
    // Slot 4 is below the limit the message names but holds no peer, and it gets the same answer.
    EXPECT_EQ(run({"bdc_getmnf", "4", "7"}),
              (Lines{"Invalid parameter: max peer idx = 10", "bdc_getmnf failure", "Done"}));
    EXPECT_EQ(run({"bdc_getmnf", "0", "7"}),
              (Lines{"Get Manifest for PeerIdx=0, category=0x07", "bdc_getmnf success", "Done"}));
    EXPECT_EQ(simLine("manifest"), "manifest 7");
    // The entries arrive by callback after the command has returned, and the requests below need
    // them.
    EXPECT_TRUE(saw("BDCManifestReceived: PeerIdx=0, Entry count=2"));
    EXPECT_TRUE(saw("BDCManifestReceived: Entry=1, Category=0x07 Id=000102030405060708090a0b0c0d0e01"));
    EXPECT_TRUE(saw("BDCManifestReceived: category_data size=2, category_data=ab01"));
    // 8000 bytes in blocks of 1024 from the second entry, then the completion.
    EXPECT_EQ(run({"bdc_request", "0", "2"}), (Lines{"Bulk data manifest is not found", "bdc_request failure", "Done"}));
    EXPECT_EQ(run({"bdc_request", "0", "1"}),
              (Lines{"Request Transfer for PeerIdx=0, Id=000102030405060708090a0b0c0d0e01, Category=0x07, index=0x01",
                     "bdc_request success", "Done"}));
    EXPECT_EQ(simLine("transfer"), "transfer 7 0");
    EXPECT_TRUE(saw("BDCTransferStateChanged: PeerIdx=0, Category=0x07, Status=1"));
    // Blocks are counted from 1. Seven full blocks carry 7 * 1024 = 7168 bytes, which leaves 832
    // for the eighth.
    EXPECT_TRUE(saw("BDCBulkDataReceived PeerIdx=0, Category=7, Block index=8, Block count=8, Block size=832"));
    // Seen after the last block's line, but the search covers all lines, so the order of these
    // checks doesn't matter.
    EXPECT_TRUE(saw("BDCBulkDataReceived PeerIdx=0, Category=7, Block index=1, Block count=8, Block size=1024"));
    EXPECT_TRUE(saw("BDCBulkDataReceived: meta_data size=1, meta_data=cd"));  // the transfer's, from its start
    // The end of the data is worked out by the client. The transfer stays open until the checksum
    // is sent below.
    EXPECT_TRUE(saw("onBDCBulkDataReceivedCb: completed duration=[0-9.]+ second throughput=[0-9.]+"));
    EXPECT_EQ(run({"bdc_complete", "0", "c0ffee"}),
              (Lines{"Complete Transfer to PeerIdx=0 checksum_size=3", "bdc_complete success", "Done"}));
    // The three checksum bytes reach the accessory as they were typed.
    EXPECT_EQ(simLine("complete"), "complete c0ffee");
    // Status 1 was printed when the transfer began, and 0 marks its normal end.
    EXPECT_TRUE(saw("BDCTransferStateChanged: PeerIdx=0, Category=0x07, Status=0"));
    // With no transfer under way there is nothing to stop.
    EXPECT_EQ(run({"bdc_stop", "0"}), (Lines{"Stop Transfer to PeerIdx=0", "bdc_stop success", "Done"}));
    // Index 11 is beyond the largest slot, 10.
    EXPECT_EQ(run({"bdc_stop", "11"}), (Lines{"Invalid parameter: max peer idx = 10", "bdc_stop failure", "Done"}));
}

// An accessory that serves only the first two blocks of a transfer and then
// holds it: the client stops it.
class KitBulkHoldTest : public KitCommandsTest {
protected:
    // Holding the transfer after two blocks keeps it open, so the stop can't lose a race with its
    // completion.
    std::vector<std::string> simulatorOptions() const override { return {"--bulk-hold", "2"}; }
};

TEST_F(KitBulkHoldTest, AStoppedTransferEndsWithItsStatusAndCanBeAskedForAgain) {
    run({"reg"});
    run({"bdc_getmnf", "0", "7"});
    ASSERT_TRUE(saw("BDCManifestReceived: PeerIdx=0, Entry count=2"));
    run({"bdc_request", "0", "1"});
    // The second block is the last one the accessory serves, so the transfer is known to be under
    // way and waiting.
    ASSERT_TRUE(saw("BDCBulkDataReceived PeerIdx=0, Category=7, Block index=2, Block count=8, Block size=1024"));
    EXPECT_EQ(run({"bdc_stop", "0"}), (Lines{"Stop Transfer to PeerIdx=0", "bdc_stop success", "Done"}));
    EXPECT_EQ(simLine("stop"), "stop transfer");
    // A stopped transfer ends with status 3, where a completed one has 0.
    EXPECT_TRUE(saw("BDCTransferStateChanged: PeerIdx=0, Category=0x07, Status=3"));
    // The stop ended the transfer: the manifest can be asked for again.
    EXPECT_EQ(run({"bdc_getmnf", "0", "7"}).back(), "Done");
    // The accessory received the new request, so the stopped transfer no longer stands in its way.
    EXPECT_EQ(simLine("manifest"), "manifest 7");
}

// An accessory that asks for the data of each entry it is told of.
class KitBulkServerTest : public KitCommandsTest {
protected:
    // Makes the simulator answer a notice by asking for the data, which is what allows the server
    // commands to run.
    std::vector<std::string> simulatorOptions() const override { return {"--bulk-request"}; }
};

// Here the program is the sender: it adds an entry, notifies the peer, waits to be asked, and then
// sends.
TEST_F(KitBulkServerTest, TheDataThePeerAskedForArrivesIntact) {
    run({"reg"});
    // Refused as long as no entry has been added.
    EXPECT_EQ(run({"bds_start", "0", "8000"}), (Lines{"No bulk data manifest foundd", "bds_start failure", "Done"}));
    run({"bds_addmnf", "7"});
    EXPECT_EQ(run({"bds_notify", "0"}), (Lines{"Notify for PeerIdx=0", "bds_notify success", "Done"}));
    // The start below answers this request, so it has to have arrived. The limit it names, 8000,
    // bounds the block size.
    ASSERT_TRUE(saw("BDSBulkDataRequested: PeerIdx=0, Category=0x07, Transaction limit=8000 validate=0"));
    EXPECT_EQ(run({"bds_start", "0", "0"}), (Lines{"Invalid data size", "bds_start failure", "Done"}));
    // One byte over the transaction limit. The limit is printed before the refusal.
    EXPECT_EQ(run({"bds_start", "0", "8000", "8001"}),
              (Lines{"Transaction limit =8000", "Invalid block size", "bds_start failure", "Done"}));
    const Lines started = run({"bds_start", "0", "8000", "1024"});
    EXPECT_EQ(started.back(), "Done");
    // Checked from the end, as the lines before it are not fixed in number.
    EXPECT_EQ(started[started.size() - 2], "bds_start success");
    EXPECT_EQ(simLine("bulk"), "bulk 8000 intact");
    // The last block begins after seven full ones, at 7 * 1024 = 7168.
    EXPECT_TRUE(saw("BDSBulkChunkDataSent: PeerIdx=0, Category=0x07, Offset=7168, Status=0"));
    EXPECT_TRUE(saw("BDSBulkChunkDataSent: completed duration=[0-9.]+ second throughput=[0-9.]+"));
    // The peer's completion is what ends the transfer; having sent the last block is not yet the
    // end.
    EXPECT_TRUE(saw("BDSTransferCompleted: PeerIdx=0, Category=0x07, Status=0"));
}

// An accessory that asks for the data it is told of and stops each transfer
// after three blocks.
class KitBulkStopTest : public KitCommandsTest {
protected:
    // Two options together: the simulator asks for the data and then breaks off after three
    // blocks.
    std::vector<std::string> simulatorOptions() const override { return {"--bulk-request", "--bulk-stop", "3"}; }
};

// The mirror image of the stopped transfer above, with the peer doing the stopping.
TEST_F(KitBulkStopTest, ThePeersStopEndsTheTransferWithItsStatusAndFreesTheEntry) {
    run({"reg"});
    run({"bds_addmnf", "7"});
    run({"bds_notify", "0"});
    ASSERT_TRUE(saw("BDSBulkDataRequested: PeerIdx=0, Category=0x07, Transaction limit=8000 validate=0"));
    // Eight blocks would be needed for 8000 bytes, so a stop after three comes well before the
    // end.
    EXPECT_EQ(run({"bds_start", "0", "8000", "1024"}).back(), "Done");
    EXPECT_EQ(simLine("stop"), "stop after 3");
    EXPECT_EQ(simLine("response 185"), "response 185 0");
    // The sender sees the same status 3 that the receiver sees when it stops a transfer itself.
    EXPECT_TRUE(saw("BDSTransferCompleted: PeerIdx=0, Category=0x07, Status=3"));
    // The stop ended the transfer: the peer can ask for the entry again.
    run({"bds_notify", "0"});
    // The first request is still in the list, so a count of two means that the second notice was
    // answered by a new one.
    EXPECT_TRUE(sawTimes("BDSBulkDataRequested: PeerIdx=0, Category=0x07, .*", 2));
}

// An accessory that, told of data, asks for a manifest of category 9 that no
// client added and tells of data of its own.
class KitPeerBulkTest : public KitCommandsTest {
protected:
    // The number is the category the simulator asks for and announces. It differs from the 7 that
    // the test adds.
    std::vector<std::string> simulatorOptions() const override { return {"--peer-bulk", "9"}; }
};

// One notice from the program sets off both directions: the peer's request for a manifest and its
// own notice of data.
TEST_F(KitPeerBulkTest, AManifestThePeerAskedForAndItsNoticeReachTheClient) {
    run({"reg"});
    run({"bds_addmnf", "7"});
    EXPECT_EQ(run({"bds_notify", "0"}), (Lines{"Notify for PeerIdx=0", "bds_notify success", "Done"}));
    // The peer is printed as a pointer, whose value differs between runs.
    EXPECT_TRUE(saw("Bulk Data Manifest Requested for peer \\(0x[0-9a-f]+\\) category \\(0x09\\)"));
    // The callback answers 0 even though no client added category 9; test entries are sent in that
    // case.
    EXPECT_TRUE(saw("Return 0"));
    // The three test entries, one identifier each, arrive one after the other.
    for (const char *entry : {"manifest entry 9 000102030405060708090a0b0c0d0e00 0/3",
                              "manifest entry 9 000102030405060708090a0b0c0d0e01 1/3",
                              "manifest entry 9 000102030405060708090a0b0c0d0e02 2/3"})
        EXPECT_EQ(simLine("manifest entry"), entry);
    // Carries the simulator's category, so it can't be confused with the notice this program sent
    // for category 7.
    EXPECT_TRUE(saw("BDCBulkDataNotified: PeerIdx=0, Category=0x09"));
}

// Separates two kinds of failure: a command the gateway turns down ends without a reason, while
// one refused by the program itself says "Invalid parameter".
TEST_F(KitCommandsTest, FitnessCommandsMeetTheDisabledFeature) {
    run({"reg"});
    // The gateway has fitness disabled: well-formed commands reach it and fail.
    EXPECT_EQ(run({"getFitnessData", "0", "token"}), (Lines{"getFitnessData failure", "Done"}));
    EXPECT_EQ(run({"stopFitnessData", "0"}), (Lines{"stopFitnessData failure", "Done"}));
    EXPECT_EQ(run({"syncFitnessSession", "0", "0102", "5", "1"}),
              (Lines{"Sync Fitness Session to PeerIdx=0", "syncFitnessSession failure", "Done"}));
    // The numbers after the peer index are categories. Each is listed with its position before the
    // request is made.
    EXPECT_EQ(run({"startLiveFitnessData", "0", "3", "9"}),
              (Lines{"peer_idx=0 category_count=2", "i=0 category=3", "i=1 category=9", "startLiveFitnessData failure",
                     "Done"}));
    // With no category named the count is 0, and the request still goes out.
    EXPECT_EQ(run({"stopLiveFitnessData", "0"}), (Lines{"peer_idx=0 category_count=0", "stopLiveFitnessData failure", "Done"}));
    // Nor does it have diagnostics.
    EXPECT_EQ(run({"diag_get", "0", "5"}),
              (Lines{"Request Diagnostics transfer from PeerIdx=0", "diag_get failure", "Done"}));
    EXPECT_EQ(run({"diag_stop", "0"}), (Lines{"Stop Transfer to PeerIdx=0", "diag_stop failure", "Done"}));
    // Refused for its index before any request, so the "Request Diagnostics" line is absent.
    EXPECT_EQ(run({"diag_get", "11"}), (Lines{"Invalid parameter: max peer idx = 10", "diag_get failure", "Done"}));
    // Bad values are refused here.
    for (const Lines &bad : {Lines{"syncFitnessSession", "0", "0102", "5", "4"},
                             Lines{"syncFitnessSession", "0", std::string(34, 'a'), "5", "1"},
                             Lines{"getFitnessData", "9"}}) {
        // Names the last argument. In the three cases that is a last value of 4 where the command
        // above had 1, the 1 that follows 34 digits, and an index without a peer.
        SCOPED_TRACE(bad.back());
        // The closing line carries the command's own name, so it is built from the first token.
        EXPECT_EQ(run(bad), (Lines{"Invalid parameter", bad[0] + " failure", "Done"}));
    }
}

// An accessory that, on each message of stream 1, first sends the firmware
// client's commands, pushes metrics and its metrics map, asks for
// diagnostics and sends every fitness command.
class KitDisabledModulesTest : public KitCommandsTest {
protected:
    std::vector<std::string> simulatorOptions() const override {
        std::vector<std::string> options;
        // Each number becomes a pair of arguments, "--ask" and the command, so the simulator gets
        // 16 pairs in this order.
        for (int command : {90, 91, 94, 95, 110, 111, 112, 120, 121, 130, 131, 132, 133, 134, 135, 136}) {
            options.push_back("--ask");
            options.push_back(std::to_string(command));
        }
        return options;
    }
};

// Proves that something does not happen, so it needs a later event to wait for: the echo of the
// message that set off the commands.
TEST_F(KitDisabledModulesTest, TheAccessorysFirmwareMetricsFitnessAndDiagnosticsMeetModulesThatAreOff) {
    run({"reg"});
    run({"connect"});
    ASSERT_TRUE(saw("PeerStateChanged: new state=CONNECTED, PeerIdx=0"));
    // This one message on stream 1 makes the accessory send its whole list of commands, and the
    // echo follows after them.
    run({"send", "1", "hello"});
    // The echo comes after whatever the gateway made of the commands before it.
    ASSERT_TRUE(saw("DataReceived: Length=5, PeerIdx=0, Stream=1 Data=hello"));
    // None of them is answered: the first answer is the one to the features request after them.
    EXPECT_EQ(simLine("response"), "response 28 0");
    // Locked after the last wait, since saw() needs the mutex too. The echo has arrived, so lines
    // from the commands before it would be in the list.
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::string &line : lines)
        for (const char *prefix : {"onPushMetricsCb", "onUpdateMetricsMapCb", "Metrics", "onDiag", "onSendFitness",
                                   "onNotifyFitness", "onRespToGetFitness", "onStopFitness", "onSyncFitness",
                                   "onLiveFitness", "FirmwareInformationUpdated", "onFirmwareUpdatePreferences",
                                   "ComponentUpdate", "FirmwareCommit"})
            EXPECT_NE(line.rfind(prefix, 0), 0u) << line;
}

// The command does by itself what the other server tests do in steps, so no entry is added and no
// notice is sent beforehand.
TEST_F(KitBulkServerTest, TimedSendingRepeatsTransfersUntilItsTimeIsUp) {
    run({"reg"});
    // The category is the third argument and is left out here. The result lines spell the command
    // with one more underscore than its typed name.
    EXPECT_EQ(run({"bds_timedsend", "0", "1"}), (Lines{"Missing argument(s).", "bds_timed_send failure", "Done"}));
    const Lines timed = run({"bds_timedsend", "0", "1", "9"});
    ASSERT_GE(timed.size(), 4u);
    // The command added its own entry, for the category 9 given on its line.
    EXPECT_EQ(timed.front(), "Manifest added for Category 0x09");
    // The lines between the first and the last two depend on how many rounds fit into the time.
    EXPECT_EQ(Lines(timed.end() - 2, timed.end()), (Lines{"bds_timed_send success", "Done"}));
    // Each round: the request, 16000 bytes in blocks of the transaction limit, the completion.
    EXPECT_EQ(simLine("bulk"), "bulk 16000 intact");
    // Chunks are counted from 0, so this is the first one of a round.
    EXPECT_TRUE(saw("Sending chunk 0 for peer \\(0x[0-9a-f]+\\)"));
    EXPECT_TRUE(saw("BDSTransferCompleted: Duration=[0-9.]+ Seconds - Throughput=[0-9.]+ - Speed=[0-9.]+ Kbps"));
}

// Samples the help text at its start, middle and end, so a new command can be added without
// changing this test.
TEST_F(KitCommandsTest, HelpListsEveryCommand) {
    const Lines help = run({"help"});
    ASSERT_GE(help.size(), 8u);
    EXPECT_EQ(Lines(help.begin(), help.begin() + 4),
              (Lines{"Usage: yqakit_client_cli <command> [args]", "list_t of commands:",
                     "    <command>          Description", "    ---------          -----------"}));
    // The fifth line is passed over and the one after it is compared whole, including the column
    // at which descriptions begin.
    EXPECT_EQ(help[5], "    reg                Register YQA client");
    // Searched for anywhere in the list, so its place among the commands is free.
    EXPECT_NE(std::find(help.begin(), help.end(), "    avail              Private: Device Available (avail 01:23:45:67:89:AB)"),
              help.end());
    // The "exit" entry closes the list, and help ends with a result line like other commands.
    EXPECT_EQ(Lines(help.end() - 3, help.end()),
              (Lines{"    exit               : exit yqakit_client_cli", "help success", "Done"}));
}

}  // namespace
