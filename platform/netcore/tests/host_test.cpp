// The network service as the device runs it: netsvc_host loads the library,
// other processes call it over the socket IPC, SIGTERM stops it cleanly,
// and under virtual time a test moves its clock through the host's control
// socket.
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "port/testing/unix_socket.h"
#include "ujo_vipc.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

std::string ask(const std::string &path, const std::string &line) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return "";
    }
    const std::string out = line + "\n";
    std::string reply;
    if (write(fd, out.data(), out.size()) == ssize_t(out.size())) {
        char c;
        while (read(fd, &c, 1) == 1 && c != '\n') reply += c;
    }
    close(fd);
    return reply;
}

int networkState(int32_t client) {
    uint8_t buffer[8] = {0xEE};
    ujoVipc_rpcSyncParams_t call{};
    call.function_id = 11;
    call.request = buffer;
    call.request_length = 1;
    call.response_mode = UJO_VIPC_RESPONSE_IN_PLACE;
    if (ujoVipc_rpcSync(client, &call) != 0 || call.response_mode != 0) return -1;
    return buffer[0];
}

TEST(NetSvcHost, ServesOtherProcessesAndStopsOnSigterm) {
    port::testing::TempRoot root("nh");
    root.makeDir("/run");
    port::testing::Process::Options options;
    options.setEnv = {"PORT_ROOT=" + root.path(), "UJO_OSAL_VIRTUAL_TIME=1"};
    port::testing::Process host({NETSVC_HOST, "--library", NETCORE_LIBRARY, "-x"}, options);
    ASSERT_TRUE(host.running());
    const std::string service = root.at("/dev/vipc/1/ss");
    const std::string control = root.at("/run/netsvc_host.ctl");
    // The service's socket file appears at bind, a moment before it
    // listens, and a client that comes in between waits for a folder event
    // that never comes: wait until a connection is taken.
    ASSERT_TRUE(port::testing::waitForUnixSocket(service));
    ASSERT_TRUE(port::testing::waitForUnixSocket(control, SOCK_STREAM));

    ujoVipc_clientConfig_t config{};
    config.service_uuid = 1;
    config.handler = [](ujoVipc_parameter_t *) { return 0; };
    int32_t client = -1;
    ASSERT_EQ(ujoVipc_connect(&client, &config), 0);
    EXPECT_EQ(networkState(client), 3);  // no active interface: disconnected

    EXPECT_EQ(ask(control, "advance 120000"), "ok");
    EXPECT_EQ(ask(control, "advance soon"), "error");
    EXPECT_EQ(ask(control, "jump 5"), "error");

    ujoVipc_disconnect(&client);
    ASSERT_EQ(kill(host.pid(), SIGTERM), 0);
    const int status = host.wait(std::chrono::milliseconds(10000));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A stop asked for while the service still starts (its manager not yet
// running) is kept: the host ends as soon as it may.
TEST(NetSvcHost, StopsOnSigtermDuringStartUp) {
    port::testing::TempRoot root("nh");
    root.makeDir("/run");
    port::testing::Process::Options options;
    options.setEnv = {"PORT_ROOT=" + root.path(), "UJO_OSAL_VIRTUAL_TIME=1"};
    port::testing::Process host({NETSVC_HOST, "--library", NETCORE_LIBRARY}, options);
    ASSERT_TRUE(host.running());
    // The control socket is served before the service starts, with the
    // stop signals already taken by the host.
    ASSERT_TRUE(port::testing::waitForUnixSocket(root.at("/run/netsvc_host.ctl"), SOCK_STREAM));
    ASSERT_EQ(kill(host.pid(), SIGTERM), 0);
    const int status = host.wait(std::chrono::milliseconds(10000));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
