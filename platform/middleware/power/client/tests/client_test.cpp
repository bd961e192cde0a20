// The power client against the power host in its own process, with other
// client processes beside the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"
#include "ujo_eventmgr.h"
#include "ujo_osal.h"
#include "ujo_powercore.h"
#include "ujo_pwr_client.h"
#include "ujo_vipc.h"
#include "ujo_vipc_clock.h"
#include "ujohal_kv_storage.h"

using port::testing::Child;
using port::testing::eventually;

namespace {

// Runs the power client against a separate power host process, started in a fresh temporary root
// for each test, and checks statuses, reports and the hardware calls the host logs. The host keeps
// virtual time, which tests move on through a control socket. Further clients are this same binary
// started with a special argument, which main routes to a routine that acquires a resource,
// reports on a pipe and waits to be killed. A test reads that report before it looks at the host,
// so the resource is known to be held.
constexpr const char *kHoldingChild = "--hold-resource";

// A client process: holds `name` (renewed by `nextMs` from now when not 0),
// says so on its standard output, and waits to be killed.
int runHoldingChild(const char *name, long long nextMs) {
    ujoPWR_resource_t r = ujoPWR_createResource(3, name, 0);
    // The exit codes tell which step failed: 2 for creating or acquiring, 3 for the renewal time,
    // 4 for the report.
    if (!r || ujoPWR_acquireResources(r) != 0) return 2;
    if (nextMs > 0) {
        // The value goes out unchanged as milliseconds since the epoch, so the parent has to pass
        // an absolute time, not an offset. With 0 the resource has no renewal time.
        if (ujoPWR_setNextTimeout(r, uint64_t(nextMs)) != 0) return 3;
    }
    // Written only after the host has answered the requests above, so whoever reads these five
    // bytes can rely on their effect.
    if (write(1, "held\n", 5) != 5) return 4;
    pause();
    return 0;
}

class PowerHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        root_ = std::make_unique<port::testing::TempRoot>("pwh");
        const std::string lib = root_->makeDir("/system/lib");
        ASSERT_EQ(symlink(POWER_CONFIG, (lib + "/libujo_power_config.so").c_str()), 0);
        root_->makeDir("/run");
        startHost();
    }

    void startHost() {
        host_ = std::make_unique<Child>([] {
            // Set in the host's process only; the test's own clock keeps running normally.
            setenv("UJO_OSAL_VIRTUAL_TIME", "1", 1);
            execl(POWER_HOST, "power_host", "--library", POWER_CORE, static_cast<char *>(nullptr));
            // Reached only when execl fails, and then becomes the process's exit status.
            return 127;
        });
        const std::string socket = root_->at("/dev/vipc/3/ss");
        const std::string control = root_->at("/run/power_host.ctl");
        ASSERT_TRUE(eventually([&] { return access(socket.c_str(), F_OK) == 0 && access(control.c_str(), F_OK) == 0; },
                               std::chrono::milliseconds(20000)));
        // Existing paths do not prove that the manager answers yet, so a real request is repeated
        // until it returns 6, the value for no fixed type.
        ASSERT_TRUE(eventually([] { return ujoPWR_getTopResourceType() == 6; }));
    }

    void TearDown() override { stopHost(); }

    void stopHost() {
        // Makes a second stop harmless, as when TearDown follows a test that has already stopped
        // the host.
        if (!host_) return;
        kill(host_->pid(), SIGTERM);
        // Also checks that the host ends by itself on SIGTERM with status 0.
        EXPECT_EQ(host_->wait(), 0);
        host_.reset();
    }

    // Moves the host's clock on; returns once what fell due has run.
    void advance(uint64_t ms) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = root_->at("/run/power_host.ctl");
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
        // One text line per command, such as "advance 30000", answered by the three bytes "ok" and
        // a newline. The reply buffer is zeroed, so it can be compared as a string.
        const std::string line = "advance " + std::to_string(ms) + "\n";
        ASSERT_EQ(write(fd, line.data(), line.size()), ssize_t(line.size()));
        char reply[8] = {};
        ASSERT_EQ(read(fd, reply, 3), 3);
        close(fd);
        EXPECT_STREQ(reply, "ok\n");
        // Whatever the timers posted is handled before the next request.
        uint32_t policy;
        ujoPWR_getCurrentPolicy(&policy);
    }

    std::string resources() {
        char text[UJO_PWR_COMMAND_TEXT_LEN] = {};
        EXPECT_EQ(ujoPWR_command(2, text), 0);
        const std::string out(text);
        // Cuts off the removal history, where a released resource could still be named, so a
        // search finds only what stands before it. Without that heading the whole report is
        // returned.
        return out.substr(0, out.find("Remove History:"));
    }

    std::vector<std::string> halCalls() const {
        std::vector<std::string> lines;
        std::ifstream in(root_->at("/data/pwrhal/calls"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    Child holdingChild(const std::string &name, long long nextMs, int *out) {
        int pipeFds[2];
        EXPECT_EQ(pipe(pipeFds), 0);
        // The pipe's write end becomes the child's standard output, which is where the holding
        // routine reports.
        Child child = port::testing::spawnSelf({kHoldingChild, name, std::to_string(nextMs)}, [pipeFds] {
            dup2(pipeFds[1], 1);
            close(pipeFds[0]);
        });
        // The parent must drop its copy of the write end: otherwise a child that died before
        // reporting would leave the reader blocked instead of giving it end of file.
        close(pipeFds[1]);
        *out = pipeFds[0];
        return child;
    }

    static bool readHeld(int fd) {
        char buffer[8] = {};
        const bool ok = read(fd, buffer, 5) == 5 && std::string(buffer) == "held\n";
        // Closes the descriptor whatever was read, so it can be used for one report only.
        close(fd);
        return ok;
    }

    std::unique_ptr<port::testing::TempRoot> root_;
    std::unique_ptr<Child> host_;
};

TEST_F(PowerHostTest, ResourcesFromSeveralProcessesVote) {
    ujoPWR_resource_t player = ujoPWR_createResource(2, "player", 0);
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(ujoPWR_acquireResources(player), 0);
    // The manager refuses a second acquire of a held resource, and the client's flag stays at 1.
    EXPECT_EQ(ujoPWR_acquireResources(player), -27);
    EXPECT_EQ(ujoPWR_getRefCount(player), 1);
    int fd = -1;
    Child other = holdingChild("wakeword", 0, &fd);
    ASSERT_TRUE(readHeld(fd));
    uint32_t policy = 0;
    ASSERT_EQ(ujoPWR_getCurrentPolicy(&policy), 0);
    // Types 2 and 3 are held at this point and the policy is 3; once the child is gone it falls
    // back to 2.
    EXPECT_EQ(policy, 3u);
    EXPECT_NE(resources().find(" wakeword:3:"), std::string::npos);
    // The killed client's resource had no renewal time: released at once.
    other.kill(SIGKILL);
    ASSERT_TRUE(eventually([&] { return resources().find(" wakeword:") == std::string::npos; }));
    ASSERT_EQ(ujoPWR_getCurrentPolicy(&policy), 0);
    EXPECT_EQ(policy, 2u);
    EXPECT_EQ(ujoPWR_releaseResources(player), 0);
    EXPECT_EQ(ujoPWR_releaseResources(player), -8);
    // Both callers, newest first, with their own process ids.
    uint8_t entries[20 * 112] = {};
    uint32_t count = 20;
    // Kind 1 asks for released resources. Both qualify by now: one through its client's death, one
    // through the explicit release.
    ASSERT_EQ(ujoPWR_getStats(1, 0, &count, entries), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_STREQ(reinterpret_cast<char *>(entries), "wakeword");
    // The process id is a little-endian 32-bit value at bytes 100 to 103 of the entry.
    EXPECT_EQ(uint32_t(entries[100] | entries[101] << 8 | entries[102] << 16 | entries[103] << 24), uint32_t(other.pid()));
    EXPECT_STREQ(reinterpret_cast<char *>(entries + 112), "player");
    count = 1;
    // Skips the newest caller and asks for one entry, so the page holds only "player" while the
    // count still reports both callers.
    ASSERT_EQ(ujoPWR_getStats(2, 1, &count, entries), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_STREQ(reinterpret_cast<char *>(entries), "player");
    // The previous page had "player" in this slot; zero shows that the client overwrites the whole
    // page, not just the entries in use.
    EXPECT_EQ(entries[112], 0);
    EXPECT_EQ(ujoPWR_getStats(4, 0, &count, entries), -11);
    ujoPWR_destroyResource(player);
    // Compares the complete log, so an extra, missing or reordered hardware call fails the test
    // too.
    EXPECT_EQ(halCalls(), (std::vector<std::string>{"init", "policy 1 0", "policy 2 0", "policy 1 0"}));
}

TEST_F(PowerHostTest, KilledClientKeepsItsResourceUntilItsRenewalTime) {
    ujoTime_t now;
    ASSERT_EQ(ujoTime_time(&now), 0);
    // The host's virtual clock starts from the wall clock at its start: a
    // renewal 10 minutes ahead lies well in its future.
    const long long renewal = (long long)now.seconds * 1000 + 600000;
    // The renewal time passed to this child is 600000 ms after the current time.
    int fd = -1;
    Child client = holdingChild("streamer", renewal, &fd);
    ASSERT_TRUE(readHeld(fd));
    client.kill(SIGKILL);
    // Halfway to the renewal time the resource is still held (whether or not
    // the host has seen the disconnect yet), past it it is gone.
    EXPECT_NE(resources().find(" streamer:3:"), std::string::npos);
    advance(300000);
    EXPECT_NE(resources().find(" streamer:3:"), std::string::npos);
    // Brings the total to 900000 ms, 300000 beyond the renewal time, which leaves room for the
    // host's clock having started slightly apart from the time read here.
    advance(600000);
    ASSERT_TRUE(eventually([&] { return resources().find(" streamer:") == std::string::npos; }));
}

TEST_F(PowerHostTest, RebootReachesTheHalAndTheStoreThenShutdownIsRefused) {
    ASSERT_EQ(ujoPWR_reboot(0, 1, "Remote reboot"), 0);
    // Answered with 0, yet the log below holds only the reboot, so the status alone does not show
    // that a shutdown was carried out.
    EXPECT_EQ(ujoPWR_shutdown(0, 0, nullptr), 0);
    EXPECT_EQ(ujoPWR_reboot(0, 1, std::string(3000, 'x').c_str()), -11);
    EXPECT_EQ(halCalls(), (std::vector<std::string>{"init", "reboot 0 Remote reboot"}));
    char stored[64] = {};
    // Offering one byte less than the zeroed buffer keeps a terminator after whatever is stored.
    ASSERT_GT(ujoKeyValueDsHal_get("shutdown_reason", stored, sizeof(stored) - 1), 0);
    EXPECT_STREQ(stored, "reboot, Remote reboot");
}

TEST_F(PowerHostTest, IdleIsPublishedToASubscriberInAnotherProcess) {
    struct Seen {
        std::mutex mutex;
        std::vector<uint32_t> events;
    } seen;
    ujoEventMgr_subscriberParams_t params = {UJO_EVENTMGR_CALLBACK_KIND,
                                             [](ujoEventMgr_eventParams_t *e, void *self) {
                                                 // The pointer is the last member of the subscriber
                                                 // parameters, so the callback can reach the local
                                                 // record without a global.
                                                 auto *s = static_cast<Seen *>(self);
                                                 std::lock_guard<std::mutex> lock(s->mutex);
                                                 s->events.push_back(e->eventId);
                                             },
                                             &seen};
    ujoEventMgr_subscriberHandle_t handle = nullptr;
    ASSERT_EQ(ujoEventMgr_registerSubscriber(8, &params, &handle), 0);
    // Subscribed before the resource is acquired, so that the ACTIVE event checked below is not
    // missed.
    ASSERT_EQ(ujoEventMgr_subscribe(&handle, 1, 0), 0);
    ujoPWR_resource_t r = ujoPWR_createResource(4, "speaker", 0);
    ASSERT_EQ(ujoPWR_acquireResources(r), 0);
    ASSERT_EQ(ujoPWR_releaseResources(r), 0);
    // Moves only the host's clock by 30 seconds, so the idle state is reached without waiting that
    // long.
    advance(30000);
    auto has = [&](uint32_t event) {
        // Locked for each look, and released between polls, so the callback can add events in the
        // meantime.
        std::lock_guard<std::mutex> lock(seen.mutex);
        for (uint32_t e : seen.events)
            if (e == event) return true;
        return false;
    };
    ASSERT_TRUE(eventually([&] { return has(256) && has(4); }));
    EXPECT_TRUE(has(1));  // ACTIVE while the speaker held its resource
    char text[UJO_PWR_COMMAND_TEXT_LEN] = {};
    ASSERT_EQ(ujoPWR_command(2, text), 0);
    EXPECT_NE(std::string(text).find("Current State: IDLE"), std::string::npos);
    // Has to come before `seen` goes out of scope, because the callback writes to it.
    ujoEventMgr_deregisterSubscriber(&handle);
    ujoPWR_destroyResource(r);
}

TEST_F(PowerHostTest, ClientReconnectsToARestartedHost) {
    ujoPWR_resource_t r = ujoPWR_createResource(1, "survivor", 0);
    ASSERT_EQ(ujoPWR_acquireResources(r), 0);
    // The resource keeps its held flag while the host is gone, but acquiring sends a request
    // whatever the flag says, so the later calls still go out.
    stopHost();
    {
        // The client waits its connect limit for the service to come back;
        // on the skipping clock that limit passes without being spent.
        ujo_vipc::SkippingClock clock;
        EXPECT_EQ(ujoPWR_acquireResources(r), -1);  // nobody answers
    }
    startHost();
    // A fresh manager holds nothing: the same resource is acquired anew.
    EXPECT_EQ(ujoPWR_acquireResources(r), 0);
    EXPECT_NE(resources().find(" survivor:1:"), std::string::npos);
    ujoPWR_destroyResource(r);
}

TEST_F(PowerHostTest, MalformedRequestsAreRefused) {
    // Uses the socket IPC directly, because the client library sends these requests at full length
    // and with its own types only.
    ujoVipc_clientConfig_t config;
    std::memset(&config, 0, sizeof(config));
    config.service_uuid = UJO_POWER_SERVICE_ID;
    config.handler = [](ujoVipc_parameter_t *) { return 0; };
    int32_t handle = UJO_VIPC_INVALID_HANDLE;
    ASSERT_EQ(ujoVipc_connect(&handle, &config), 0);
    struct Case {
        uint32_t length;
        uint32_t type;
        int status;
    };
    // The first two cases are too short, the second by a single byte; the others have the full
    // length and a type the service does not accept from a client.
    const Case cases[] = {{100, 0, -11}, {UJO_POWER_REQUEST_SIZE - 1, 0, -11}, {UJO_POWER_REQUEST_SIZE, 10, -11},
                          {UJO_POWER_REQUEST_SIZE, 99, -11},
                          {UJO_POWER_REQUEST_SIZE, UJO_POWER_REQ_REMOVE_BY_CLIENT, -11}};
    for (const Case &c : cases) {
        std::vector<uint8_t> payload(UJO_POWER_REQUEST_SIZE, 0);
        // Setting the low byte is enough for these types: 99 is sent as 63 00 00 00.
        payload[0] = uint8_t(c.type);
        ujoVipc_rpcSyncParams_t call;
        std::memset(&call, 0, sizeof(call));
        call.function_id = UJO_POWER_FUNC_REQUEST;
        call.request = payload.data();
        call.request_length = c.length;
        // The exchange itself succeeds even for a refused request; the refusal is in the status
        // checked next.
        ASSERT_EQ(ujoVipc_rpcSync(handle, &call), 0);
        EXPECT_EQ(call.response_mode, c.status) << c.length << " " << c.type;
    }
    ujoVipc_disconnect(&handle);
    EXPECT_EQ(resources().find("ClientId)\n2"), std::string::npos);  // nothing was acquired
}

}  // namespace

int main(int argc, char **argv) {
    // Checked before the test framework starts, so a holding child runs no tests. The four
    // arguments are the program, the flag, the resource name and the renewal time.
    if (argc == 4 && std::strcmp(argv[1], kHoldingChild) == 0) return runHoldingChild(argv[2], std::atoll(argv[3]));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
