// The host driving a stand-in manager library under virtual time.
#include <gtest/gtest.h>

#include "port/testing/session.h"
#include "port/testing/temp_root.h"

namespace {

using port::testing::ProgramSession;

class MeshHost : public port::testing::PortRootTest {
protected:
    std::unique_ptr<ProgramSession> host(const std::string &library = FAKE_MESHMGR) {
        setenv("BLEMESH_VIRTUAL_TIME", "1", 1);
        auto h = std::make_unique<ProgramSession>(MESHHOST_PROGRAM, std::vector<std::string>{"--lib", library});
        unsetenv("BLEMESH_VIRTUAL_TIME");
        return h;
    }
};

TEST_F(MeshHost, RunsTheServiceSequenceAndReportsTheManagersOwnExit) {
    auto h = host();
    h->send("start");
    EXPECT_EQ(h->waitFor("start"), "start 0");
    h->send("init");
    EXPECT_EQ(h->waitFor("init-status"), "init-status 0");  // reported inside the call
    EXPECT_EQ(h->waitFor("init "), "init 0");
    h->send("bogus");
    EXPECT_EQ(h->waitFor("error"), "error bogus");
    // Two minutes of virtual time: the manager's timer ends its process.
    h->send("advance 119999");
    EXPECT_EQ(h->waitFor("advance"), "advance 0");
    h->send("advance 1");
    EXPECT_EQ(h->waitFor("exit"), "exit 1");
    EXPECT_EQ(h->finish(), 0);
}

TEST_F(MeshHost, DeinitAndQuitEndCleanly) {
    auto h = host();
    h->send("start");
    h->send("deinit");
    EXPECT_EQ(h->waitFor("deinit"), "deinit 0");
    h->send("quit");
    EXPECT_EQ(h->waitFor("exit"), "exit 0");
    EXPECT_EQ(h->finish(), 0);
}

// The manager still runs: quit, or the end of the commands, deinitialises
// it before the process exits (the stand-in ends with status 3 otherwise).
TEST_F(MeshHost, QuitAndTheEndOfInputDeinitialiseAStartedManager) {
    for (const bool quit : {true, false}) {
        auto h = host();
        h->send("start");
        EXPECT_EQ(h->waitFor("start"), "start 0");
        if (quit) {
            h->send("quit");
            EXPECT_EQ(h->waitFor("exit"), "exit 0");
            EXPECT_EQ(h->finish(), 0);
        } else {
            EXPECT_EQ(h->finish(), 0);  // ends its input
            EXPECT_EQ(h->waitFor("exit"), "exit 0");
        }
    }
}

TEST_F(MeshHost, AMissingLibraryEndsTheServiceWithStatus2) {
    auto h = host(root_ + "/nothing.so");
    EXPECT_EQ(h->waitFor("exit"), "exit 2");
    EXPECT_EQ(h->finish(), 0);
}

}  // namespace
