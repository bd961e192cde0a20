// The simulated radio and a manager started the way the service starts it,
// under virtual time; the network comes from a database the test installs.
#ifndef MESHMGR_TESTS_MESH_AIR_BASE_H
#define MESHMGR_TESTS_MESH_AIR_BASE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "blemesh_osal.h"
#include "manager_thread.h"
#include "mesh_mgr_adv.h"
#include "mesh_mgr_gatt.h"
#include "mesh_mgr_persist.h"
#include "meshmgr/mesh_cdb.h"
#include "meshmgr/mesh_mgr.h"
#include "meshmgr/mesh_pdb.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/quiet.h"
#include "port/testing/session.h"
#include "port/testing/temp_root.h"

namespace meshtest {

inline std::atomic<int> airInitStatus{-1};

// Whether everything that answers the manager in real time (the radio and
// the nodes this test started) and the manager's own threads here have
// handled what they were sent: a test moves the virtual clock on only then,
// so that no answer is still on its way when a time-out falls due.
inline bool settled() { return port::testing::waitQuiet({getpid()}); }
inline void onAirInit(int s) { airInitStatus = s; }

// The speaker's own device UUID in every database these tests install.
inline constexpr uint8_t kSpeakerUuid[16] = {0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8,
                                             0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf, 0xb0};

// Has the meshnode `node` end the manager's GATT link `gattHandle` from its
// side. The node hears of a link a moment after the manager (the radio
// tells each end on its own), and a "drop" before that finds nothing to
// close: the node's report of that link comes first.
inline void dropFromNode(port::testing::ProgramSession &node, uint16_t gattHandle) {
    int32_t connection = 0;
    ASSERT_TRUE(onManager([&] { connection = gatt_links[gattHandle].conn_handle; }));
    const std::string up = "link " + std::to_string(connection) + " up";
    ASSERT_EQ(node.waitFor(up), up);
    ASSERT_TRUE(node.send("drop"));
    ASSERT_EQ(node.waitFor("drop"), "ok drop");
}

class MeshAirBase : public port::testing::PortRootTest {
protected:
    // Starts the radio, then the manager; the init callback must report 0.
    void startAirAndManager() {
        ASSERT_NO_FATAL_FAILURE(startAir());
        ASSERT_NO_FATAL_FAILURE(startManager());
    }
    void startAir() {
        ASSERT_EQ(blemeshOsal_virtualTimeEnable(1), 0);
        socket_ = root_ + "/air.sock";
        air_ = std::make_unique<port::testing::ProgramSession>(MESHAIR_PROGRAM,
                                                               std::vector<std::string>{"--socket", socket_});
        ASSERT_FALSE(air_->waitFor("ready").empty());
        setenv("MESHAIR_SOCKET", socket_.c_str(), 1);
    }
    void startManager() {
        airInitStatus = -1;
        ASSERT_EQ(mesh_mgr_if_start(), 0);
        int block = 0;
        ASSERT_EQ(mesh_mgr_if_init(onAirInit, &block), 0);
        ASSERT_TRUE(port::testing::eventually([] { return airInitStatus.load() != -1; }));
        ASSERT_EQ(airInitStatus.load(), 0);
    }
    void stopAir() {
        unsetenv("MESHAIR_SOCKET");
        if (air_ && air_->running()) air_->send("quit"), air_->finish();
        blemeshOsal_virtualTimeEnable(0);
    }

    // The home database fixture edited by a jq filter.
    static std::string homeEdited(const std::string &filter) {
        return port::testing::runProgram("/usr/bin/jq", {filter, std::string(MESHMGR_DB_FIXTURES) + "/home.json"})
            .output;
    }

    // Loads `cdb` as the network on the manager's thread, restores the stack
    // configuration (from the stored sequence numbers when `storedPdb`) and
    // starts scanning.
    static void installNetwork(const std::string &cdb, bool storedPdb = false) {
        ASSERT_TRUE(onManager([&] {
            mesh_cdb *loaded = nullptr;
            ASSERT_EQ(mesh_cdb_load_file(&loaded, cdb.c_str(), nullptr), MESH_CDB_SUCCESS);
            ASSERT_EQ(mesh_cdb_set(loaded), MESH_CDB_SUCCESS);
            mesh_cdb_load_tessel_info(loaded, kSpeakerUuid);
            mesh_pdb pdb{};
            if (storedPdb) {
                ASSERT_EQ(mesh_pdb_read(&pdb), MESH_CDB_SUCCESS);
            }
            ASSERT_EQ(mesh_mgr_persist_restore_stack_config_from_cdb_pdb(kSpeakerUuid, &pdb), 0);
            ASSERT_EQ(mesh_mgr_adv_scan(1), 0);
        }));
    }

    std::string socket_;
    std::unique_ptr<port::testing::ProgramSession> air_;
};

}  // namespace meshtest

#endif
