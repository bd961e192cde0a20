// Firmware updates of a real meshnode through its GATT proxy, under virtual
// time: a firmware update client registered through the client interface,
// the node in the home database with the platform's firmware update and BLOB
// transfer servers, and a driver that moves virtual time on a chunk cycle at
// a time while chunks are paced and in small steps otherwise.
#ifndef MESHMGR_TESTS_FW_UPDATE_AIR_H
#define MESHMGR_TESTS_FW_UPDATE_AIR_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mesh_air_fixture.h"
#include "mesh_mgr_fw_update.h"
#include "mesh_mgr_gatt.h"
#include "meshmgr/mesh_dfu_if.h"

namespace meshtest {

struct Report {
    int status;
    uint16_t node;
    uint32_t inProgress;
    uint8_t progress;
    bool operator==(const Report &o) const {
        return status == o.status && node == o.node && inProgress == o.inProgress && progress == o.progress;
    }
};
inline std::ostream &operator<<(std::ostream &os, const Report &r) {
    return os << "{" << r.status << " node " << r.node << " " << r.inProgress << " " << int(r.progress) << "%}";
}

struct InfoAnswer {
    int status;
    uint16_t node;
    std::vector<std::vector<uint8_t>> ids;
    uint64_t atMs;
};

inline std::mutex dfuMutex;
inline std::vector<Report> dfuReports;
inline std::vector<InfoAnswer> dfuInfos;
inline std::atomic<int> dfuClientId{-1};

inline uint64_t virtualMs() {
    mesh_mgr_timestamp_t now{};
    mesh_mgr_timestamp(&now);
    return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}

inline void onDfuRegistered(uint8_t status, uint8_t id) { dfuClientId = status == 0 ? id : 0; }
inline void onDfuStatus(int status, const mesh_if_dfu_status *r, uint8_t count) {
    ASSERT_EQ(count, 1);
    std::lock_guard<std::mutex> lock(dfuMutex);
    dfuReports.push_back({status, r->node_addr, r->in_progress, r->progress});
}
inline void onDfuInfo(int status, uint16_t node, const mesh_if_dfu_fw_info *entries, uint8_t count) {
    InfoAnswer a{status, node, {}, virtualMs()};
    for (uint8_t i = 0; i < count; ++i) a.ids.emplace_back(entries[i].fw_id, entries[i].fw_id + entries[i].fw_id_len);
    std::lock_guard<std::mutex> lock(dfuMutex);
    dfuInfos.push_back(a);
}
inline const mesh_if_dfu_client_callbacks dfuCallbacks{onDfuRegistered, onDfuStatus, onDfuInfo};

// The node as a generic OnOff server with the firmware update server and,
// unless left out, the BLOB transfer server, both bound to app key 0.
inline std::string updatableNode(bool blobServer = true) {
    std::string models = "{\"modelId\": \"fe00\", \"subscribe\": [], \"bind\": [0]}";
    if (blobServer) models += ", {\"modelId\": \"ff00\", \"subscribe\": [], \"bind\": [0]}";
    return std::string(kGeneric) + " | .nodes[1].elements[0].models += [" + models + "]";
}

class FwUpdateOnAir : public MeshOnAir {
protected:
    void SetUp() override {
        MeshOnAir::SetUp();
        {
            std::lock_guard<std::mutex> lock(dfuMutex);
            dfuReports.clear();
            dfuInfos.clear();
        }
        dfuClientId = -1;
        ASSERT_EQ(mesh_mgr_if_dfu_register_callbacks(1, &dfuCallbacks), 0);
        ASSERT_TRUE(port::testing::eventually([] { return dfuClientId.load() != -1; }));
        ASSERT_GT(dfuClientId.load(), 0);
    }
    void TearDown() override {
        onManager([this] {
            mesh_mgr_if_dfu_init();
            if (wrapped_) mesh_gateway = mesh_interface ? mesh_interface->pxGetGateway() : nullptr;
        });
        if (HasFailure() && node_)
            for (const std::string &line : node_->lines()) std::fprintf(stderr, "node: %s\n", line.c_str());
        MeshOnAir::TearDown();
    }

    // The network with the node as `filter` makes it, the node started with
    // `args` and known as its own one-hop proxy, and managed.
    void startNode(const std::string &filter, const std::vector<std::string> &args = {}, bool managed = true) {
        ASSERT_NO_FATAL_FAILURE(start(filter, false));
        std::filesystem::create_directories(root_ + "/data/misc/meshnode");  // where the node keeps its image
        // The node is never restarted here: its replay protection list stays
        // in memory instead of being written to a file for every segment.
        std::vector<std::string> all{"--cdb", cdb_, "--uuid", kNodeUuid, "--bdaddr", "c0:00:00:00:00:10",
                                     "--replay-list", "memory"};
        all.insert(all.end(), args.begin(), args.end());
        node_ = std::make_unique<port::testing::ProgramSession>(MESHNODE_PROGRAM, all);
        ASSERT_FALSE(node_->waitFor("ready").empty());
        ASSERT_FALSE(air_->waitFor("scan c0:00:00:00:00:10 1").empty());
        ASSERT_NO_FATAL_FAILURE(knownProxy(kNodeBda));
        const uint16_t list[] = {kNode};
        ASSERT_TRUE(onManager([&] { mesh_mgr_rtable_set_node_list(managed ? 1 : 0, list); }));
    }

    // An image of `size` pseudo-random bytes in the test's folder.
    std::string image(size_t size, const std::string &name = "image.bin") {
        const std::string path = root_ + "/" + name;
        std::vector<uint8_t> bytes(size);
        uint32_t x = uint32_t(size) * 2654435761u + 1;
        for (auto &b : bytes) b = uint8_t((x = x * 1103515245u + 12345u) >> 16);
        FILE *f = std::fopen(path.c_str(), "wb");
        EXPECT_TRUE(f);
        if (f) {
            if (size) {
                EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
            }
            std::fclose(f);
        }
        return path;
    }
    // Where the node keeps an image it received.
    std::string nodeImage() {
        std::string uuid = kNodeUuid;
        return root_ + "/data/misc/meshnode/node-" + uuid + ".state.image";
    }
    std::string imageCopy() { return root_ + FW_UPDATE_IMAGE_COPY; }

    int startUpdate(const std::string &path, const std::string &metadata = "") {
        return mesh_mgr_if_dfu_fwupdte_start(uint16_t(dfuClientId.load()), kNode, path.c_str(),
                                             uint32_t(path.size()),
                                             reinterpret_cast<const uint8_t *>(metadata.data()),
                                             uint32_t(metadata.size()));
    }

    std::vector<Report> reports() {
        std::lock_guard<std::mutex> lock(dfuMutex);
        return dfuReports;
    }
    std::vector<InfoAnswer> infos() {
        std::lock_guard<std::mutex> lock(dfuMutex);
        return dfuInfos;
    }
    // True once a report other than progress (status 0 below 100) has come.
    bool finished() {
        for (const Report &r : reports())
            if (r.status != 0 || r.progress == 100) return true;
        return false;
    }
    Report last() {
        const auto all = reports();
        return all.empty() ? Report{1, 0, 0, 0} : all.back();
    }

    struct Snapshot {
        uint32_t state = 0;
        bool chunkPaced = false;
        bool awaitsAnswer = false;  // the message timer runs: a request is out
        uint32_t events = 0;
        bool gattIdle = true;
        bool linkUp = false;
        uint16_t block = 0;
        uint32_t lastChunk = 0;
    };
    Snapshot snapshot() {
        Snapshot s;
        onManager([&] {
            s.state = fw_update_ctx.state;
            s.chunkPaced = mesh_mgr_timer_is_running(fw_update_mod.chunk_timer) == 1;
            s.awaitsAnswer = mesh_mgr_timer_is_running(fw_update_mod.msg_timer) == 1;
            s.events = fw_update_mod.events_taken;
            s.block = fw_update_ctx.current_block;
            s.lastChunk = fw_update_ctx.last_chunk_sent;
            for (const gatt_context &link : gatt_links) {
                if (link.in_use && link.send_head) s.gattIdle = false;
                if (link.in_use && link.ready) s.linkUp = true;
            }
        });
        return s;
    }
    uint32_t state() { return snapshot().state; }

    // The node stops answering, and the driver stops waiting for its
    // answers, until the node is told to speak again.
    void mute() {
        ASSERT_NO_FATAL_FAILURE(MeshOnAir::mute());
        muted_ = true;
    }
    void speak() {
        node_->send("script normal");
        ASSERT_FALSE(node_->waitFor("ok script normal").empty());
        muted_ = false;
    }

    // Moves virtual time on until `done` or `limitMs` of it have passed: a
    // chunk cycle in one move once its chunk has left, small steps otherwise.
    // Time stands while the proxy link still has packets to write: the radio
    // writes them in real time, and a loaded machine must not see the
    // stack's retransmissions and the update's time-outs run ahead of them.
    // Time also stands while a request is out on a link that is up (not
    // while chunks are paced: they are not answered; nor while a cancel
    // waits out its pause: the update takes no answer then), until
    // the update takes its next event (the answer, as a rule) or a bounded
    // wait for it runs out (a node that does not answer: then time moves
    // on to the request's time-out, and the wait is not repeated until the
    // update takes another event), so that the node's real-time answers
    // reach the update before its virtual time-outs. A muted node is not
    // waited for at all.
    template <typename Pred>
    bool drive(Pred done, uint64_t limitMs, uint64_t stepMs = 20) {
        constexpr uint64_t kCycleMs = 12000;
        constexpr auto kAnswerWait = std::chrono::milliseconds(3000);
        uint32_t gaveUpAt = ~0u;  // the event count a wait for an answer last ran out at
        for (uint64_t spent = 0; spent < limitMs;) {
            if (done()) return true;
            Snapshot s = snapshot();
            if (!s.gattIdle) {
                port::testing::eventually([&] { return (s = snapshot()).gattIdle; });
                if (done()) return true;
            }
            if (!muted_ && s.awaitsAnswer && !s.chunkPaced && s.state != FW_UPDATE_CANCEL && s.linkUp && s.gattIdle &&
                s.events != gaveUpAt) {
                const uint32_t before = s.events;
                if (port::testing::eventually([&] { return done() || snapshot().events != before; }, kAnswerWait,
                                              std::chrono::milliseconds(1)))
                    continue;
                gaveUpAt = before;
            }
            uint64_t step = stepMs;
            // A whole cycle only while the update waits for its chunk timer
            // on a link that is still up: a link lost meanwhile would see
            // its reconnection time out within the step.
            const auto waitsForCycle = [](const Snapshot &x) {
                return x.state == FW_UPDATE_BLOB_SEND_CHUNKS && x.chunkPaced && x.gattIdle && x.linkUp;
            };
            if (waitsForCycle(s)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the chunk's acknowledgement
                if (waitsForCycle(snapshot())) step = kCycleMs;
            }
            if (blemeshOsal_virtualTimeAdvance(step) != 0) return false;
            spent += step;
            onManager([] {});
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            onManager([] {});
        }
        return done();
    }
    bool driveToEnd(uint64_t limitMs, uint64_t stepMs = 20) {
        return drive([this] { return finished() && state() == FW_UPDATE_IDLE; }, limitMs, stepMs);
    }

    // The stack's operations as the manager calls them, with those that
    // `edit` replaces; `original_` keeps the stack's own.
    void wrapGateway(const std::function<void(BLEMesh_Gateway &)> &edit) {
        ASSERT_TRUE(onManager([&] {
            original_ = *mesh_gateway;
            gatewayCopy_ = *mesh_gateway;
            edit(gatewayCopy_);
            mesh_gateway = &gatewayCopy_;
            wrapped_ = true;
        }));
    }
    static inline BLEMesh_Gateway original_{};
    BLEMesh_Gateway gatewayCopy_{};
    bool wrapped_ = false;
    bool muted_ = false;
};

}  // namespace meshtest

#endif
