// The manager's plug-in in its host program `meshhost` on the simulated
// radio, as another process drives it: the radio broker, the host loading
// the library on the virtual clock, and the small file checks those tests
// share.
#ifndef MESHMGR_TESTS_MESH_HOST_BASE_H
#define MESHMGR_TESTS_MESH_HOST_BASE_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/session.h"
#include "port/testing/temp_root.h"

namespace meshtest {

// Init runs every module's set-up and the stack's first exchange with the
// air process; on a loaded machine that takes longer than one reply.
constexpr std::chrono::milliseconds kHostInitLimit{10000};

// A jq filter's compact answer on a file, without the closing newline.
inline std::string jqCompact(const std::string &filter, const std::string &file) {
    std::string out = port::testing::runProgram("/usr/bin/jq", {"-c", filter, file}).output;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

inline bool fileExists(const std::string &path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

class MeshHostBase : public port::testing::PortRootTest {
protected:
    // The radio broker; its socket stays in the environment for the
    // programs started next, until startHost.
    void startAir() {
        socket_ = root_ + "/air.sock";
        air_ = std::make_unique<port::testing::ProgramSession>(MESHAIR_PROGRAM,
                                                               std::vector<std::string>{"--socket", socket_});
        ASSERT_FALSE(air_->waitFor("ready").empty());
        setenv("MESHAIR_SOCKET", socket_.c_str(), 1);
    }
    // The host loading the manager as the speaker at `address`.
    void startHost(const std::string &address) {
        setenv("BLEMESH_BDADDR", address.c_str(), 1);
        setenv("BLEMESH_VIRTUAL_TIME", "1", 1);
        host_ = std::make_unique<port::testing::ProgramSession>(MESHHOST_PROGRAM,
                                                                std::vector<std::string>{"--lib", MESHMGR_LIBRARY});
        unsetenv("MESHAIR_SOCKET");
        unsetenv("BLEMESH_BDADDR");
        unsetenv("BLEMESH_VIRTUAL_TIME");
    }
    void stopHostAndAir() {
        host_.reset();
        if (air_ && air_->running()) air_->send("quit"), air_->finish();
    }
    // Sends a command line and waits for the line that starts with `answer`.
    std::string ask(const std::string &line, const std::string &answer,
                    std::chrono::milliseconds limit = kHostInitLimit) {
        host_->send(line);
        return host_->waitFor(answer, limit);
    }

    std::string socket_;
    std::unique_ptr<port::testing::ProgramSession> air_, host_;
};

}  // namespace meshtest

#endif
