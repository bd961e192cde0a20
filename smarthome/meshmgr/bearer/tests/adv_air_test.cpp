// The advertising bearer on the simulated radio, with the manager started
// the way the service starts it: packets on the four instances and the queue.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "manager_thread.h"
#include "mesh_mgr_adv.h"
#include "mesh_mgr_core.h"
#include "meshmgr/mesh_mgr.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/session.h"
#include "port/testing/temp_root.h"

namespace {

using meshtest::onManager;
using port::testing::eventually;

// Holds -1 until the init callback reports, so a reported 0 can be told from no report yet. It is
// atomic because the test thread polls it while the callback writes it.
std::atomic<int> status{-1};
void onStatus(int s) { status = s; }

class MeshAdvOnAir : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        socket_ = root_ + "/air.sock";
        air_ = std::make_unique<port::testing::ProgramSession>(MESHAIR_PROGRAM,
                                                               std::vector<std::string>{"--socket", socket_, "--pcap", capture()});
        // The manager is started only after the air program reports ready on the socket path
        // handed over through MESHAIR_SOCKET.
        ASSERT_FALSE(air_->waitFor("ready").empty());
        setenv("MESHAIR_SOCKET", socket_.c_str(), 1);
        // The variable outlives each test, so without this reset a 0 left by the previous test
        // would end the wait below at once.
        status = -1;
        ASSERT_EQ(mesh_mgr_if_start(), 0);
        int block = 0;
        ASSERT_EQ(mesh_mgr_if_init(onStatus, &block), 0);
        // A return of 0 from the init call is not the final result. That comes through onStatus,
        // so sending has to wait for it.
        ASSERT_TRUE(eventually([] { return status.load() != -1; }));
        ASSERT_EQ(status.load(), 0);
    }
    void TearDown() override {
        mesh_mgr_if_deinit();
        unsetenv("MESHAIR_SOCKET");
        // The capture test has already quit the program, and a failed SetUp may never have created
        // it, so both cases skip the shutdown.
        if (air_ && air_->running()) {
            air_->send("quit");
            air_->finish();
        }
        PortRootTest::TearDown();
    }
    std::string capture() const { return root_ + "/air.pcap"; }
    std::string socket_;
    std::unique_ptr<port::testing::ProgramSession> air_;
};

TEST_F(MeshAdvOnAir, FivePacketsTakeTheFourInstancesAndTheFifthWaits) {
    port::testing::LogCapture log;
    EXPECT_EQ(mesh_mgr_adv_get_num_max_instances(), 4);
    ASSERT_TRUE(onManager([] {
        // Sent in one turn of the manager thread: no instance completes in between.
        for (uint8_t i = 0; i < 5; ++i) {
            // The length byte 0x04 covers the type 0x2A and three data bytes. The last byte runs
            // from 0x30 to 0x34, which lets the log line ending in 34 identify the fifth packet.
            const uint8_t packet[] = {0x04, 0x2A, 0x10, 0x20, uint8_t(0x30 + i)};
            EXPECT_EQ(mesh_mgr_adv_send(packet, sizeof packet, nullptr, nullptr, nullptr), 0);
        }
    }));
    for (int index = 0; index < 4; ++index)
        EXPECT_TRUE(log.contains("found available multi adv instance, index = " + std::to_string(index)));
    EXPECT_TRUE(log.contains("no available multi adv instance. enqueued mesh message. adv queue size = 0"));
    // The radio completes each at once; the queued packet starts on the first free instance.
    EXPECT_TRUE(eventually([&] { return log.contains("sending adv message, index = 0, data = 042a102034, len = 5"); }))
        << log.dump();
    // Four packets sent directly plus the one from the queue give at least five completions.
    EXPECT_TRUE(eventually([&] { return log.count("processing adv send complete. index = ") >= 5; }));
    EXPECT_FALSE(log.contains("dropping adv packet"));
}

TEST_F(MeshAdvOnAir, ThirtyOneBytesAreAdvertisedZeroAndThirtyTwoRefused) {
    port::testing::LogCapture log;
    ASSERT_TRUE(onManager([] {
        // 0x1E is 30, which with the length byte itself makes the 31 bytes of a full
        // advertisement. The array has 32 bytes so that the refused length still lies inside it.
        uint8_t packet[32] = {0x1E, 0x2A};
        EXPECT_EQ(mesh_mgr_adv_send(packet, 31, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(mesh_mgr_adv_send(packet, 0, nullptr, nullptr, nullptr), 1);
        EXPECT_EQ(mesh_mgr_adv_send(packet, 32, nullptr, nullptr, nullptr), 1);
    }));
    // Exactly one completion shows that neither refused length reached an instance.
    EXPECT_TRUE(eventually([&] { return log.count("processing adv send complete. index = 0") == 1; }));
    EXPECT_FALSE(log.contains("dropping adv packet"));
}

TEST_F(MeshAdvOnAir, TheManagersPacketsInTheCaptureDecodeWithTshark) {
    port::testing::LogCapture log;
    ASSERT_TRUE(onManager([] {
        // PB-ADV Link Open on link 0x01020304, with a device UUID.
        const uint8_t packet[] = {0x17, 0x29, 0x01, 0x02, 0x03, 0x04, 0x00, 0x03, 0xAB, 1, 2, 3, 4, 5, 6, 7,
                                  8,    9,    10,   11,   12,   13,   14,   15};
        // 0x17 counts the 23 bytes after it: type 0x29, four link id bytes, transaction number 0,
        // the Link Open byte 0x03 and the 16 UUID bytes starting at 0xAB.
        EXPECT_EQ(mesh_mgr_adv_send(packet, sizeof packet, nullptr, nullptr, nullptr), 0);
    }));
    ASSERT_TRUE(eventually([&] { return log.contains("processing adv send complete. index = 0"); }));
    // The program is ended before tshark opens the capture, so the file is no longer being written
    // when it is read.
    air_->send("quit");
    air_->finish();
    const auto result = port::testing::runProgram(
        "/usr/bin/tshark", {"-r", capture(), "-Y", "pbadv", "-T", "fields", "-e", "pbadv.linkid"}, "", false);
    ASSERT_EQ(result.code, 0) << result.output;
    // tshark prints the link id in decimal: 0x01020304 is 16909060.
    EXPECT_NE(result.output.find("16909060"), std::string::npos) << result.output;
}

}  // namespace
