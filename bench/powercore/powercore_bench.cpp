/* Power manager benchmark: one acquire plus one release of a resource
 * through service 3 of the power host (a process of its own, its 99 other
 * resources held), beside two synchronous calls of the same payload size
 * (the 2272-byte request record) to an echo service in another process,
 * in alternated blocks of the same run. Target: at most 3x the echo. */
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/report.h"
#include "bench/timing.h"
#include "ujo_pwr_client.h"
#include "ujo_vipc.h"

namespace {

constexpr uint16_t kEchoUuid = 101;
constexpr uint32_t kPayload = 2272;
constexpr int kHeld = 99;
// One block is 200 operations, and with 9 rounds each side performs 1800 measured ones.
constexpr int kPerBlock = 200;
constexpr int kRounds = 9;
constexpr double kTarget = 3.0;

bench::Report g_report;

// Leaves the request bytes untouched and only sets the status, so an in-place response carries the
// same payload back.
int echoHandler(ujoVipc_parameter_t *p) {
    if (p->type == UJO_VIPC_MSG_SYNC) *p->status = 0;  // the request is the reply
    return 0;
}

// The parent gets the child's pid at once; the child never returns from here and serves until
// finish() kills it.
pid_t startEcho() {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    ujoVipc_serverConfig_t config;
    memset(&config, 0, sizeof(config));
    config.service_uuid = kEchoUuid;
    config.service_handler = echoHandler;
    config.max_payload_size = 10240;
    config.thread_option = UJO_VIPC_THREAD_NON_BLOCKING;
    int32_t handle = -1;
    // _exit skips the exit handlers and buffered output inherited from the parent.
    if (ujoVipc_start(&handle, &config) != 0) _exit(1);
    // The process must stay alive for the service to answer, and pause returns after a handled
    // signal, hence the loop.
    for (;;) pause();
}

pid_t startHost() {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    execl(POWER_HOST, "power_host", "--library", POWER_CORE, static_cast<char *>(nullptr));
    // Reached only when execl fails, since a successful call replaces the process.
    _exit(127);
}

// Polls every millisecond for at least 20 s before giving up.
bool waitFor(const std::string &path) {
    for (int i = 0; i < 20000; ++i) {
        if (access(path.c_str(), F_OK) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Returns the handle, or -1 if the connection fails.
int32_t connectEcho() {
    ujoVipc_clientConfig_t c;
    memset(&c, 0, sizeof(c));
    c.service_uuid = kEchoUuid;
    c.handler = [](ujoVipc_parameter_t *) { return 0; };
    int32_t h = -1;
    return ujoVipc_connect(&h, &c) == 0 ? h : -1;
}

}  // namespace

int main() {
    std::string root;
    if (!getenv("PORT_ROOT")) {
        char folder[] = "/tmp/pwrbenchXXXXXX";
        if (!mkdtemp(folder)) return 1;
        root = folder;
        // Exported before the forks, so both child processes inherit the same root.
        setenv("PORT_ROOT", folder, 1);
    } else {
        root = getenv("PORT_ROOT");
    }
    // The final 0 keeps a level already set in the environment.
    setenv("PORT_LOG_LEVEL", "9", 0);  // the core's log lines are not what is measured
    std::filesystem::create_directories(root + "/system/lib");
    std::filesystem::create_directories(root + "/dev/vipc");
    // create_symlink throws if the name exists, as it can when PORT_ROOT points to a directory
    // used before.
    std::filesystem::remove(root + "/system/lib/libujo_power_config.so");
    std::filesystem::create_symlink(POWER_CONFIG, root + "/system/lib/libujo_power_config.so");

    const pid_t echo = startEcho();
    const pid_t host = startHost();
    // Every exit after the forks goes through here. Both children are reaped before the tree is
    // removed, so neither is still using it.
    auto finish = [&](int code) {
        kill(host, SIGTERM);
        kill(echo, SIGKILL);
        waitpid(host, nullptr, 0);
        waitpid(echo, nullptr, 0);
        // Only a root whose path starts with the temporary prefix is deleted; a directory supplied
        // elsewhere is kept.
        if (!getenv("PORT_ROOT_KEEP") && root.rfind("/tmp/pwrbench", 0) == 0) std::filesystem::remove_all(root);
        return code;
    };
    if (!waitFor(root + "/dev/vipc/3/ss") || !waitFor(root + "/dev/vipc/" + std::to_string(kEchoUuid) + "/ss")) {
        g_report.fail("the power host or the echo service did not start");
        return finish(g_report.exitCode());
    }
    std::vector<ujoPWR_resource_t> held;
    for (int i = 0; i < kHeld; ++i) {
        // i % 6 spreads the 99 resources over 0 to 5: values 0 to 2 get 17 each and 3 to 5 get 16
        // each.
        held.push_back(ujoPWR_createResource(uint32_t(i % 6), ("held" + std::to_string(i)).c_str(), 0));
        // The host may still be making its module ready: retry briefly.
        int rc = -1;
        for (int attempt = 0; attempt < 1000 && rc != 0; ++attempt) {
            rc = ujoPWR_acquireResources(held.back());
            if (rc != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (rc != 0) {
            g_report.fail("holding the other resources failed: " + std::to_string(rc));
            return finish(g_report.exitCode());
        }
    }
    const int32_t echoHandle = connectEcho();
    if (echoHandle < 0) {
        g_report.fail("cannot connect to the echo service");
        return finish(g_report.exitCode());
    }
    ujoPWR_resource_t measured = ujoPWR_createResource(3, "bench", 0);
    long oursDone = 0, peerDone = 0;
    std::vector<uint8_t> buffer(kPayload), sent(kPayload);
    auto ours = [&] {
        return bench::timed(bench::wallSeconds, [&] {
            for (int i = 0; i < kPerBlock; ++i) {
                // Release is tried only after a successful acquire, and the pair counts only if
                // both return 0.
                if (ujoPWR_acquireResources(measured) == 0 && ujoPWR_releaseResources(measured) == 0) ++oursDone;
            }
        });
    };
    auto peer = [&] {
        return bench::timed(bench::wallSeconds, [&] {
            for (int i = 0; i < kPerBlock; ++i) {
                bool ok = true;
                for (int call = 0; call < 2; ++call) {
                    // The pattern depends on the iteration and the call, so a stale reply does not
                    // pass as a new one. For i = 1, byte 0 is 7 in the first call and 8 in the
                    // second.
                    for (uint32_t k = 0; k < kPayload; ++k) sent[k] = uint8_t(k * 31 + i * 7 + call);
                    // The reply lands in the request buffer, so `sent` keeps the original bytes
                    // for the comparison.
                    buffer = sent;
                    ujoVipc_rpcSyncParams_t p{};
                    p.function_id = 1;
                    p.request = buffer.data();
                    p.request_length = kPayload;
                    p.response_mode = UJO_VIPC_RESPONSE_IN_PLACE;
                    // After a failed first call, && skips the second, and the iteration is not
                    // counted.
                    ok = ok && ujoVipc_rpcSync(echoHandle, &p) == 0 && p.request_length == kPayload && buffer == sent;
                }
                if (ok) ++peerDone;
            }
        });
    };
    ours();  // warm both paths
    peer();
    // Drops the warm-up counts, so the totals can be compared with exactly 9 x 200 = 1800.
    oursDone = peerDone = 0;
    const bench::Blocks blocks = bench::alternate(kRounds, ours, peer);
    const long expected = long(kRounds) * kPerBlock;
    g_report.expect(oursDone == expected && peerDone == expected,
                    "every acquire, release and echo succeeds (" + std::to_string(oursDone) + ", " +
                        std::to_string(peerDone) + " of " + std::to_string(expected) + ")");
    uint32_t policy = 0;
    // 5 is the largest value given to the held resources; the measured one uses 3 and is released
    // by now.
    g_report.expect(ujoPWR_getCurrentPolicy(&policy) == 0 && policy == 5, "the 99 held resources still vote 5");
    // Turns the median block time into microseconds per operation: a 0.02 s block of 200 gives 100
    // us.
    const double oursUs = blocks.medianOurs() / kPerBlock * 1e6;
    const double peerUs = blocks.medianPeer() / kPerBlock * 1e6;
    g_report.compare("acquire+release via service 3 with 99 held vs two 2272-byte echo calls", oursUs, peerUs, "us",
                     oursUs / peerUs, bench::atMost(kTarget));
    // ujoVipc_disconnect takes a pointer to a modifiable handle, and echoHandle is const.
    int32_t handle = echoHandle;
    ujoVipc_disconnect(&handle);
    // The resources are destroyed while the host still runs, because finish() stops it.
    for (ujoPWR_resource_t r : held) ujoPWR_destroyResource(r);
    ujoPWR_destroyResource(measured);
    return finish(g_report.exitCode());
}
