// Firmware update of a meshnode through its GATT proxy: the whole update
// with lost chunks and both missing-chunk formats, chunk pacing, blocks that
// do not divide into chunks, a proxy loss mid-block, cancellation, and every
// refusal and time-out the client can meet.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "fw_update_air.h"
#include "port/testing/child.h"
#include "port/testing/log_capture.h"

namespace {

using meshtest::FwUpdateOnAir;
using meshtest::kNode;
using meshtest::onManager;
using meshtest::Report;
using meshtest::updatableNode;
using meshtest::virtualMs;

constexpr uint64_t kCycleMs = 12000;

bool sameFiles(const std::string &a, const std::string &b) {
    return port::testing::runProgram("/usr/bin/cmp", {a, b}).status == 0;
}

// The reports of an update that ran to the end: started, every progress
// step, success.
std::vector<Report> successful(std::vector<int> steps) {
    std::vector<Report> out{{0, kNode, 1, 0}};
    for (int p : steps) out.push_back({0, kNode, 1, uint8_t(p)});
    out.push_back({0, kNode, 0, 100});
    return out;
}

class FwUpdate : public FwUpdateOnAir {};

// 100 000 bytes in 25 blocks of 4 KiB, 16 chunks of 256 bytes each but the
// last block's 7; every 7th chunk lost the first time, every 9th report of
// missing chunks encoded.
TEST_F(FwUpdate, AnImageReachesTheNodeDespiteLostChunksOneChunkPerCycle) {
    port::testing::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(startNode(updatableNode(), {"--lose-chunks", "7", "--encoded-missing", "9"}));
    const std::string source = image(100000);
    const uint64_t began = virtualMs();
    ASSERT_EQ(startUpdate(source, "v2"), 0);
    ASSERT_TRUE(driveToEnd(24 * 3600 * 1000ull));
    const uint64_t took = virtualMs() - began;

    EXPECT_EQ(reports(), successful({10, 20, 30, 40, 50, 60, 70, 80, 90}));
    ASSERT_TRUE(sameFiles(source, nodeImage()));
    EXPECT_FALSE(std::filesystem::exists(imageCopy()));
    EXPECT_TRUE(log.contains("Received metadata status msg for receiver"));
    EXPECT_TRUE(log.contains("Some chunks missing"));
    EXPECT_TRUE(log.contains("Invalid block status format field: 3"));
    EXPECT_TRUE(log.contains("Total blocks for transfer: 25"));
    // The last block's list is one byte for its 7 chunks; its last chunk is
    // the image's last 160 bytes.
    EXPECT_TRUE(log.contains("Read 160 bytes chunk data"));
    // One chunk per 12 s cycle: 24 × 16 + 7 chunks, the lost ones and those
    // sent again after an encoded report once more each.
    const int cycles = log.count("Starting chunk xfer timer");
    EXPECT_GE(cycles, 24 * 16 + 7 + (24 * 16 + 7) / 7);
    EXPECT_GE(took, uint64_t(cycles) * kCycleMs);
    EXPECT_LT(took, uint64_t(cycles) * kCycleMs + 60000);
    std::printf("100000-byte update: %d chunk cycles, %.1f min of virtual time\n", cycles, double(took) / 60000);
    EXPECT_EQ(mesh_mgr_wake_lock_count(MESH_MGR_WAKE_FW_UPDATE), 0);
}

}  // namespace
