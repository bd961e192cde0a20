// The module initialisation against the simulated radio and the stand-in
// stack: every step in order, and a step that fails after the stack came up.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>

#include "mesh_mgr_core.h"
#include "mesh_mgr_timer.h"
#include "meshmgr/mesh_cdb.h"
#include "meshmgr/mesh_mgr.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/session.h"
#include "port/testing/temp_root.h"

namespace {

using port::testing::eventually;

// Runs the manager inside the test process, so its globals can be checked directly after
// initialisation. The fixture starts the broker, publishes its socket and starts the manager;
// init() then requests the module set-up and waits for the callback to replace the -1 in status.
// The value is atomic because the callback and the polling test run on different threads. One test
// lets every step succeed, the other blocks the storage folder.
std::atomic<int> status{-1};
void onStatus(int s) { status = s; }

class ModuleInit : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        socket_ = root_ + "/air.sock";
        air_ = std::make_unique<port::testing::ProgramSession>(MESHAIR_PROGRAM,
                                                               std::vector<std::string>{"--socket", socket_});
        ASSERT_FALSE(air_->waitFor("ready").empty());
        setenv("MESHAIR_SOCKET", socket_.c_str(), 1);
        // The global outlives a test; a result left from the previous one would end the wait in
        // init() at once.
        status = -1;
        ASSERT_EQ(mesh_mgr_if_start(), 0);
    }
    void TearDown() override {
        mesh_mgr_if_deinit();
        unsetenv("MESHAIR_SOCKET");
        // TearDown also runs after a failed SetUp, when there may be no broker to stop.
        if (air_ && air_->running()) {
            air_->send("quit");
            air_->finish();
        }
        PortRootTest::TearDown();
    }
    // A return of 0 from mesh_mgr_if_init only means the request was accepted; the outcome arrives
    // through onStatus. If none arrives in time, this returns -1, which matches neither test's
    // expected 0 or 1.
    int init() {
        int block = 0;
        EXPECT_EQ(mesh_mgr_if_init(onStatus, &block), 0);
        EXPECT_TRUE(eventually([] { return status.load() != -1; }));
        return status.load();
    }
    std::string socket_;
    std::unique_ptr<port::testing::ProgramSession> air_;
};

TEST_F(ModuleInit, EveryStepRunsAndDeinitReleasesTheStack) {
    EXPECT_EQ(init(), 0);
    EXPECT_NE(mesh_interface, nullptr);
    EXPECT_NE(mesh_gateway, nullptr);
    EXPECT_NE(mmgr_callbacks, nullptr);
    mesh_cdb *cdb = nullptr;
    mesh_cdb_get(&cdb);
    EXPECT_NE(cdb, nullptr);  // an empty current database
    EXPECT_TRUE(std::filesystem::exists(root_ + "/data/misc/blemesh/mesh_pdb.json"));
    // Called here so the globals can be checked after the release; TearDown then calls it a second
    // time.
    mesh_mgr_if_deinit();
    EXPECT_EQ(mesh_interface, nullptr);
    EXPECT_EQ(mesh_gateway, nullptr);
}

TEST_F(ModuleInit, AStepFailingAfterTheStackLeavesWhatCameBefore) {
    port::testing::LogCapture log;
    // A file where the storage folder belongs: persistence cannot start.
    std::filesystem::create_directories(root_ + "/data/misc");
    // The temporary stream closes at the end of the statement, so the file is in place before
    // init() runs.
    std::ofstream(root_ + "/data/misc/blemesh") << "not a folder";
    EXPECT_EQ(init(), 1);
    EXPECT_TRUE(log.contains("failed to init persist module"));
    EXPECT_EQ(mmgr_callbacks, nullptr);
    EXPECT_NE(mesh_gateway, nullptr);  // earlier steps are not undone
    EXPECT_EQ(mesh_mgr_wake_mod_acquire(MESH_MGR_WAKE_MSG), 0);  // the wake lock is open
    // The one hold is the one just acquired: the failed initialisation left none of its own.
    EXPECT_EQ(blemeshOsal_lpmHeldCount(), 1);
    mesh_mgr_wake_mod_release(MESH_MGR_WAKE_MSG);
    EXPECT_EQ(mesh_mgr_service_is_initialized(), 0);
}

}  // namespace
