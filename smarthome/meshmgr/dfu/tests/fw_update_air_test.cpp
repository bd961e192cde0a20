// Firmware update of a meshnode through its GATT proxy: the whole update
// with lost chunks and both missing-chunk formats, chunk pacing, blocks that
// do not divide into chunks, a proxy loss mid-block, cancellation, and every
// refusal and time-out the client can meet.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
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

std::atomic<uint64_t> blobCancelAt{0}, updateCancelAt{0};

class FwUpdate : public FwUpdateOnAir {
protected:
    // When the BLOB transfer's cancel and the update's cancel are sent, in
    // virtual time.
    void recordCancels() {
        blobCancelAt = updateCancelAt = 0;
        wrapGateway([](BLEMesh_Gateway &g) {
            g.pxBlobCliXferCancel = [](uint16_t n, uint16_t a, uint16_t d, uint64_t id, const uint8_t *tx) {
                blobCancelAt = virtualMs();
                return original_.pxBlobCliXferCancel(n, a, d, id, tx);
            };
            g.pxFwUpdateCliCancel = [](uint16_t n, uint16_t a, uint16_t d, const uint8_t *tx) {
                updateCancelAt = virtualMs();
                return original_.pxFwUpdateCliCancel(n, a, d, tx);
            };
        });
    }
};

std::mutex chunkMutex;
std::vector<uint64_t> chunkSentAt;

// 100 000 bytes in 25 blocks of 4 KiB, 16 chunks of 256 bytes each but the
// last block's 7; every 7th chunk lost the first time, every 9th report of
// missing chunks encoded.
TEST_F(FwUpdate, AnImageReachesTheNodeDespiteLostChunksOneChunkPerCycle) {
    port::testing::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(startNode(updatableNode(), {"--lose-chunks", "7", "--encoded-missing", "9"}));
    chunkSentAt.clear();
    wrapGateway([](BLEMesh_Gateway &g) {
        g.pxBlobCliChunkSend = [](uint16_t n, uint16_t a, uint16_t d, uint16_t chunk, uint16_t length,
                                  const uint8_t *data, const uint8_t *tx) {
            {
                std::lock_guard<std::mutex> lock(chunkMutex);
                chunkSentAt.push_back(virtualMs());
            }
            return original_.pxBlobCliChunkSend(n, a, d, chunk, length, data, tx);
        };
    });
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
    std::vector<uint64_t> sent;
    {
        std::lock_guard<std::mutex> lock(chunkMutex);
        sent = chunkSentAt;
    }
    ASSERT_GE(sent.size(), size_t(24 * 16 + 7 + (24 * 16 + 7) / 7));
    std::vector<uint64_t> gaps;
    for (size_t i = 1; i < sent.size(); ++i) gaps.push_back(sent[i] - sent[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    EXPECT_GE(gaps.front(), kCycleMs);
    EXPECT_LT(gaps[gaps.size() / 2], kCycleMs + 1000);  // the cycle, and the status exchange that ends it
    EXPECT_GE(took, uint64_t(sent.size()) * kCycleMs);
    std::printf("100000-byte update: %zu chunk cycles, %.1f min of virtual time\n", sent.size(), double(took) / 60000);
    EXPECT_EQ(mesh_mgr_wake_lock_count(MESH_MGR_WAKE_FW_UPDATE), 0);
}

// Blocks of 256 bytes in chunks of at most 100: every block ends with a
// 56-byte chunk, cut at the block's end.
TEST_F(FwUpdate, ABlockThatIsNoMultipleOfTheChunkSizeEndsWithAShorterChunk) {
    port::testing::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(startNode(updatableNode(), {"--blob-limits", "8,100"}));
    const std::string source = image(3000);
    ASSERT_EQ(startUpdate(source), 0);
    ASSERT_TRUE(driveToEnd(3600 * 1000));
    EXPECT_EQ(reports(), successful({10, 20, 30, 40, 50, 60, 70, 80, 90}));
    ASSERT_TRUE(sameFiles(source, nodeImage()));
    EXPECT_TRUE(log.contains("using Block size: 256 chunk Size: 100 no. of chunks: 3"));
    EXPECT_EQ(log.count("Read 56 bytes chunk data"), 11);  // the last block holds 184 bytes: 100 and 84
    EXPECT_EQ(log.count("Read 84 bytes chunk data"), 1);
    EXPECT_FALSE(log.contains("Received metadata status msg"));  // no metadata, no check
}

// A receiver offering chunks of 300 bytes is sent chunks of 256 at most;
// the image's one block gives no progress between 0 and 100.
TEST_F(FwUpdate, AReceiverOfferingLargerChunksIsSent256Bytes) {
    port::testing::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(startNode(updatableNode(), {"--blob-limits", "12,300"}));
    const std::string source = image(1000);
    ASSERT_EQ(startUpdate(source), 0);
    ASSERT_TRUE(driveToEnd(3600 * 1000));
    EXPECT_EQ(reports(), successful({}));
    ASSERT_TRUE(sameFiles(source, nodeImage()));
    EXPECT_TRUE(log.contains("using Block size: 4096 chunk Size: 256 no. of chunks: 16"));
    EXPECT_EQ(log.count("Read 256 bytes chunk data"), 3);
    EXPECT_EQ(log.count("Read 232 bytes chunk data"), 1);
}

// The node's 4 KiB blocks: an image of whole blocks takes exactly that many,
// one byte more one block more. Each update is cancelled once its chunks flow.
TEST_F(FwUpdate, AnImageOfWholeBlocksTakesThoseBlocksAndOneByteMoreAddsOne) {
    ASSERT_NO_FATAL_FAILURE(startNode(updatableNode()));
    struct Case {
        size_t size;
        uint16_t blocks;
    };
    for (const Case &c : {Case{2 * 4096, 2}, Case{2 * 4096 + 1, 3}, Case{1, 1}}) {
        SCOPED_TRACE(c.size);
        port::testing::LogCapture log;
        const size_t before = reports().size();
        ASSERT_EQ(startUpdate(image(c.size)), 0);
        ASSERT_TRUE(drive([this] { return state() == FW_UPDATE_BLOB_SEND_CHUNKS; }, 60000));
        uint16_t blocks = 0;
        ASSERT_TRUE(onManager([&] { blocks = fw_update_ctx.total_blocks; }));
        EXPECT_EQ(blocks, c.blocks);
        EXPECT_TRUE(log.contains("Total blocks for transfer: " + std::to_string(c.blocks)));
        ASSERT_EQ(mesh_mgr_if_dfu_fwupdte_cancel(uint16_t(meshtest::dfuClientId.load())), 0);
        ASSERT_TRUE(drive([&] { return reports().size() == before + 2 && state() == FW_UPDATE_IDLE; }, 60000))
            << ::testing::PrintToString(reports());
        EXPECT_EQ(last(), (Report{-1, kNode, 1, 0}));
        ASSERT_FALSE(node_->waitFor("update phase 0").empty());  // ready for the next one
    }
}

std::atomic<int> updateGets{0};
std::atomic<uint64_t> firstGetAt{0};


TEST_F(FwUpdate, ACancelDuringChunksStopsTheTransferAndThenTheUpdate) {
    ASSERT_NO_FATAL_FAILURE(startNode(updatableNode()));
    recordCancels();
    const std::string source = image(20000);
    ASSERT_EQ(startUpdate(source), 0);
    ASSERT_TRUE(drive([this] { return snapshot().block == 1 && state() == FW_UPDATE_BLOB_SEND_CHUNKS; }, 3600 * 1000));

    // A second start is refused as busy and the running update goes on.
    // Its answer comes in the manager's turn: driving time for it could
    // take a whole chunk cycle in one step.
    ASSERT_EQ(startUpdate(image(100, "other.bin")), 0);
    ASSERT_TRUE(onManager([] {}));
    ASSERT_EQ(reports().size(), 3u);
    EXPECT_EQ(reports().back(), (Report{-15, kNode, 1, 20}));
    EXPECT_EQ(state(), uint32_t(FW_UPDATE_BLOB_SEND_CHUNKS));

    const uint64_t cancelled = virtualMs();
    ASSERT_EQ(mesh_mgr_if_dfu_fwupdte_cancel(uint16_t(meshtest::dfuClientId.load())), 0);
    ASSERT_TRUE(driveToEnd(60000));
    EXPECT_EQ(reports().back(), (Report{-1, kNode, 1, 20}));
    EXPECT_NE(blobCancelAt.load(), 0u);
    EXPECT_LT(blobCancelAt.load() - cancelled, 100u);
    EXPECT_GE(updateCancelAt.load() - blobCancelAt.load(), 6000u);
    EXPECT_LT(updateCancelAt.load() - blobCancelAt.load(), 6100u);
    EXPECT_FALSE(node_->waitFor("update phase 0").empty());  // the node dropped the update
    EXPECT_FALSE(std::filesystem::exists(imageCopy()));
    // A cancel with no update running is answered on its own.
    ASSERT_EQ(mesh_mgr_if_dfu_fwupdte_cancel(uint16_t(meshtest::dfuClientId.load())), 0);
    ASSERT_TRUE(drive([this] { return last().status == -8; }, 1000));
    EXPECT_EQ(last(), (Report{-8, 0, 0, 0}));
}

// The node answers the start of block 1 with block 2's status: the receiver
// is dropped and the update ends through cancel, both cancels sent.
TEST_F(FwUpdate, ABlockStatusForAnotherBlockEndsTheUpdateThroughCancel) {
    port::testing::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(startNode(updatableNode(), {"--misreport-block", "1"}));
    recordCancels();
    ASSERT_EQ(startUpdate(image(3 * 4096)), 0);
    ASSERT_TRUE(driveToEnd(3600 * 1000));
    EXPECT_EQ(last().status, -1);
    EXPECT_TRUE(log.contains("rcvd block status block num != current receiver block, setting rcvr inactive"));
    EXPECT_NE(blobCancelAt.load(), 0u);
    EXPECT_GE(updateCancelAt.load() - blobCancelAt.load(), 6000u);
    EXPECT_FALSE(node_->waitFor("update phase 0").empty());  // the node dropped the update
    EXPECT_FALSE(std::filesystem::exists(imageCopy()));
}

TEST_F(FwUpdate, StartsThatCannotRunAreRefused) {
    ASSERT_NO_FATAL_FAILURE(startNode(updatableNode()));
    const std::string good = image(1000);
    const std::string empty = image(0, "empty.bin");
    struct Case {
        const char *what;
        std::string path;
        uint16_t node;
        int status;
        int result;
    };
    const std::vector<Case> cases{
        {"missing file", root_ + "/none.bin", kNode, -11, MESH_MGR_STATUS_SUCCESS},
        {"empty image", empty, kNode, -11, MESH_MGR_STATUS_SUCCESS},
        {"path of 1024 bytes", std::string(1024, 'a'), kNode, -11, MESH_MGR_STATUS_SUCCESS},
        {"empty path", "", kNode, -11, MESH_MGR_STATUS_SUCCESS},
        {"node not in the database", good, 0x0777, -11, MESH_MGR_STATUS_INVALID_PARAM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = reports().size();
        int result = -1;
        ASSERT_TRUE(onManager([&] {
            result = mesh_mgr_fw_update_start(1, c.node, c.path.data(), uint32_t(c.path.size()), nullptr, 0);
        }));
        EXPECT_EQ(result, c.result);
        ASSERT_EQ(reports().size(), before + 1);
        EXPECT_EQ(reports().back(), (Report{c.status, c.node, 0, 0}));
        EXPECT_EQ(state(), uint32_t(FW_UPDATE_IDLE));
        EXPECT_FALSE(std::filesystem::exists(imageCopy()));
    }
    // A node the manager does not manage.
    ASSERT_TRUE(onManager([] { mesh_mgr_rtable_set_node_list(0, nullptr); }));
    const size_t before = reports().size();
    ASSERT_EQ(startUpdate(good), 0);
    ASSERT_TRUE(drive([&] { return reports().size() > before; }, 1000));
    EXPECT_EQ(last(), (Report{-11, kNode, 0, 0}));
    EXPECT_EQ(state(), uint32_t(FW_UPDATE_IDLE));
    EXPECT_EQ(mesh_mgr_wake_lock_count(MESH_MGR_WAKE_FW_UPDATE), 0);
}

// No route to the node: the connect is refused, the update fails at once and
// its wake lock goes when the machine is back in idle.
TEST_F(FwUpdate, ANodeWithNoRouteFailsAndReleasesTheWakeLock) {
    ASSERT_NO_FATAL_FAILURE(startNode(updatableNode()));
    ASSERT_TRUE(onManager([] {
        const uint16_t node = kNode;
        mesh_mgr_rtable_reachability_table_remove_onehops(&node, 1);
    }));
    ASSERT_EQ(startUpdate(image(1000)), 0);
    ASSERT_TRUE(driveToEnd(60000, 100));
    EXPECT_EQ(reports(), (std::vector<Report>{{0, kNode, 1, 0}, {-1, kNode, 1, 0}}));
    EXPECT_EQ(mesh_mgr_wake_lock_count(MESH_MGR_WAKE_FW_UPDATE), 0);
    EXPECT_FALSE(std::filesystem::exists(imageCopy()));
}

TEST_F(FwUpdate, ANodeWithoutTheBlobServerIsNotSupported) {
    ASSERT_NO_FATAL_FAILURE(startNode(updatableNode(false)));
    const std::string path = image(1000);
    int result = -1;
    ASSERT_TRUE(onManager([&] { result = mesh_mgr_fw_update_start(1, kNode, path.data(), uint32_t(path.size()), nullptr, 0); }));
    EXPECT_EQ(result, MESH_MGR_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(reports(), (std::vector<Report>{{-6, kNode, 0, 0}}));
    EXPECT_EQ(state(), uint32_t(FW_UPDATE_IDLE));
}

// The node's update server still in an earlier update's transfer: a node
// muted while that update was cancelled never heard the cancel.
TEST_F(FwUpdate, ANodeThatIsNotIdleIsToldToTryAgain) {
    ASSERT_NO_FATAL_FAILURE(startNode(updatableNode()));
    const std::string path = image(5000);
    ASSERT_EQ(startUpdate(path), 0);
    // The node is in the transfer once chunks flow; the states before them
    // pass within one exchange and cannot be caught reliably.
    ASSERT_TRUE(drive([this] { return state() == FW_UPDATE_BLOB_SEND_CHUNKS; }, 60000));
    ASSERT_EQ(snapshot().block, 0);
    ASSERT_NO_FATAL_FAILURE(mute());
    ASSERT_EQ(mesh_mgr_if_dfu_fwupdte_cancel(uint16_t(meshtest::dfuClientId.load())), 0);
    ASSERT_TRUE(driveToEnd(60000));
    EXPECT_EQ(last(), (Report{-1, kNode, 1, 0}));
    // The update cancel (vendor opcode 0xc0 | 0x18) has reached the node
    // unheard; the node may speak again without hearing it late.
    ASSERT_FALSE(node_->waitFor("muted d8").empty());
    ASSERT_NO_FATAL_FAILURE(speak());

    ASSERT_EQ(startUpdate(path), 0);
    ASSERT_TRUE(drive([this] { return reports().size() == 4 && state() == FW_UPDATE_IDLE; }, 60000))
        << ::testing::PrintToString(reports()) << " in state " << state();
    EXPECT_EQ(last(), (Report{-14, kNode, 1, 0}));
    EXPECT_FALSE(node_->waitFor("update phase 0").empty());  // the cancel that followed reached it
}

TEST_F(FwUpdate, ThreeUnansweredRequestsTimeOut) {
    ASSERT_NO_FATAL_FAILURE(startNode(updatableNode()));
    ASSERT_NO_FATAL_FAILURE(mute());
    updateGets = 0;
    wrapGateway([](BLEMesh_Gateway &g) {
        g.pxFwUpdateCliUpdateGet = [](uint16_t n, uint16_t a, uint16_t d, const uint8_t *tx) {
            if (++updateGets == 1) firstGetAt = virtualMs();
            return original_.pxFwUpdateCliUpdateGet(n, a, d, tx);
        };
    });
    // Metadata of 128 bytes is not passed on: no metadata check follows.
    ASSERT_EQ(startUpdate(image(1000), std::string(128, 'm')), 0);
    ASSERT_TRUE(drive([this] { return state() == FW_UPDATE_GET_NODE_STATUS; }, 60000));
    ASSERT_TRUE(onManager([] { EXPECT_EQ(fw_update_ctx.has_metadata, 0); }));
    ASSERT_TRUE(driveToEnd(60000));
    EXPECT_EQ(last(), (Report{-2, kNode, 1, 0}));
    EXPECT_EQ(updateGets.load(), 3);
    // Timed from the first request itself: the drive's steps may pass it.
    EXPECT_GE(virtualMs() - firstGetAt.load(), 3 * 6000u);
}

TEST_F(FwUpdate, FiveFailedConnectionsTimeOut) {
    port::testing::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(startNode(updatableNode()));
    node_->send("quit");
    node_->finish();
    ASSERT_EQ(startUpdate(image(1000)), 0);
    ASSERT_TRUE(driveToEnd(600000, 100));
    EXPECT_EQ(last(), (Report{-2, kNode, 1, 0}));
    EXPECT_EQ(log.count("Proxy client id:"), 5);
    EXPECT_EQ(log.count("status is "), 5);
}

TEST_F(FwUpdate, AProxyLostMidBlockResumesThatBlock) {
    port::testing::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(startNode(updatableNode()));
    const std::string source = image(3 * 4096);
    ASSERT_EQ(startUpdate(source), 0);
    ASSERT_TRUE(drive([this] { return snapshot().block == 1 && snapshot().lastChunk >= 3; }, 3600 * 1000));
    node_->send("drop");
    ASSERT_FALSE(node_->waitFor("ok drop").empty());
    // The loss reaches the manager in real time; time moved meanwhile could
    // pass the reconnection's own time-outs.
    ASSERT_TRUE(log.waitFor("Proxy disconnected, trying to reconnect"));
    ASSERT_TRUE(drive([this] { return state() == FW_UPDATE_BLOB_SEND_CHUNKS; }, 60000));
    EXPECT_EQ(snapshot().block, 1);
    ASSERT_TRUE(driveToEnd(3600 * 1000));
    EXPECT_EQ(last(), (Report{0, kNode, 0, 100}));
    ASSERT_TRUE(sameFiles(source, nodeImage()));
    EXPECT_EQ(log.count("Filter set, moving to query the node fw update status"), 1);  // the filter is not set again
    EXPECT_EQ(log.count("Proxy client id:"), 2);
    EXPECT_EQ(reports(), successful({50}));
}

TEST_F(FwUpdate, FirmwareInformationIsAnsweredOrTimesOut) {
    ASSERT_NO_FATAL_FAILURE(startNode(updatableNode()));
    const uint16_t client = uint16_t(meshtest::dfuClientId.load());
    ASSERT_EQ(mesh_mgr_if_dfu_fwupdte_info_get(client, kNode), 0);
    ASSERT_TRUE(drive([this] { return infos().size() == 1; }, 5000));
    auto got = infos();
    EXPECT_EQ(got[0].status, 0);
    ASSERT_EQ(got[0].ids.size(), 1u);
    // company, product, version, then the count of applied updates
    EXPECT_EQ(got[0].ids[0].size(), 7u);

    // A muted node: the answer is a time-out 5500 ms on; a second request
    // meanwhile is busy and leaves the first one as it was.
    ASSERT_NO_FATAL_FAILURE(mute());
    const uint64_t asked = virtualMs();
    ASSERT_EQ(mesh_mgr_if_dfu_fwupdte_info_get(client, kNode), 0);
    ASSERT_TRUE(onManager([] {}));
    ASSERT_EQ(mesh_mgr_if_dfu_fwupdte_info_get(client, kNode), 0);
    ASSERT_TRUE(drive([this] { return infos().size() == 3; }, 10000, 10));
    got = infos();
    EXPECT_EQ(got[1].status, -15);
    EXPECT_EQ(got[2].status, -2);
    EXPECT_EQ(got[2].node, kNode);
    EXPECT_GE(got[2].atMs - asked, 5500u);
    EXPECT_LT(got[2].atMs - asked, 5520u);
}

}  // namespace
